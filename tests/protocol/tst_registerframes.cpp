// Requests for named registers, checked against the frames the window's buttons
// send, and the values of read answers.
#include "registerframes.h"
#include "requests.h"

#include <QtTest>

namespace {

// Text that cannot be parsed becomes an empty array instead of an error, so a row's bytes must be
// well formed for the row to test what its name says.
ByteArray Hex(const char *text)
{
    return GetByteArrForHexString(text, " ").value_or(ByteArray());
}

// Frames are compared as text so that a failed QCOMPARE prints readable bytes.
QString HexText(const ByteArray &bytes)
{
    return QString::fromStdString(GetHEXString(bytes));
}

} // namespace

// Makes Button usable as a data column and in QFETCH. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Button)

class TestRegisterFrames : public QObject {
    Q_OBJECT

  private slots:
    void readsAreTheButtonsFrames_data();
    void readsAreTheButtonsFrames();
    void writes_data();
    void writes();
    void readValues_data();
    void readValues();
};

void TestRegisterFrames::readsAreTheButtonsFrames_data()
{
    QTest::addColumn<Button>("button");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::newRow("ch1") << Button::Command8 << 0x28 << 1;
    QTest::newRow("ch1 and ch2") << Button::Command12 << 0x28 << 2;
    QTest::newRow("module temperature") << Button::Command25 << 0x05 << 1;
    QTest::newRow("station address") << Button::Command20 << 0x01 << 1;
    QTest::newRow("stop bits") << Button::Command65 << 0x08 << 1;
    QTest::newRow("both offsets") << Button::Command22 << 0x1F4 << 2;
    QTest::newRow("both sensor types") << Button::Command11 << 0x258 << 2;
}

// Builds each read twice, once from register numbers and once the way a button click does, through
// ComposeRequest's hex text and BuildFrame. Both must agree byte for byte.
void TestRegisterFrames::readsAreTheButtonsFrames()
{
    QFETCH(Button, button);
    QFETCH(int, first);
    QFETCH(int, count);
    FieldTexts texts;
    // 247 is the highest Modbus station address, 0 the lowest value the field can hold.
    for (const char *station : {"1", "0", "247"}) {
        texts.Slaveaddr = station;
        const std::optional<ByteArray> window = BuildFrame(ComposeRequest(button, texts, ".").hexText);
        // QVERIFY leaves the function on failure, so the dereference below never meets an empty
        // optional.
        QVERIFY(window);
        QCOMPARE(HexText(ReadRequest(static_cast<uint8_t>(std::stoi(station)), static_cast<uint16_t>(first),
                                     static_cast<uint16_t>(count))),
                 HexText(*window));
    }
    // The detection probe is an ordinary read of five registers from 0 at station 0. Its answer is
    // 3 header bytes, 10 data bytes and 2 CRC bytes.
    QCOMPARE(ReadRequest(0, 0, 5), DetectProbe());
}

void TestRegisterFrames::writes_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("frame");
    QTest::newRow("rate 9600") << 1 << 0x03 << 5 << "01 06 00 03 00 05 B9 C9";
    // -1.5 is -15 tenths, sent as 65536 - 15 = 0xFFF1. The CRC follows with its low byte first.
    QTest::newRow("offset -1.5") << 1 << 0x1F4 << 0xFFF1 << "01 06 01 F4 FF F1 49 B0";
    QTest::newRow("type FF") << 1 << 0x258 << 0xFF << "01 06 02 58 00 FF 49 E1";
}

void TestRegisterFrames::writes()
{
    QFETCH(int, station);
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(QString, frame);
    QCOMPARE(HexText(WriteRequest(static_cast<uint8_t>(station), static_cast<uint16_t>(reg),
                                  static_cast<uint16_t>(value))),
             frame);
}

void TestRegisterFrames::readValues_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<int>>("values");
    // Values come back as raw unsigned words: 0xFF9C stays 65436 here, and reading it as -100 is
    // left to the caller.
    QTest::newRow("two values") << QByteArray("01 03 04 00 FD FF 9C 2A 5A") << QList<int>{0x00FD, 0xFF9C};
    QTest::newRow("one value") << QByteArray("01 03 02 F8 00 FB 84") << QList<int>{0xF800};
    QTest::newRow("exception") << QByteArray("01 83 02 C0 F1") << QList<int>{};
    // The answer announces four data bytes but carries two; no value at all is returned, not even
    // the complete first one.
    QTest::newRow("byte count past the end") << QByteArray("01 03 04 00 FD 79 C5") << QList<int>{};
    QTest::newRow("odd byte count") << QByteArray("01 03 01 00 B0 44") << QList<int>{};
    QTest::newRow("a write answer") << QByteArray("01 06 00 03 00 05 B9 C9") << QList<int>{};
    QTest::newRow("too short") << QByteArray("01 03") << QList<int>{};
}

void TestRegisterFrames::readValues()
{
    QFETCH(QByteArray, answer);
    QFETCH(QList<int>, values);
    const std::vector<uint16_t> got = ReadValues(Hex(answer.constData()));
    // Widening to int keeps the unsigned value, so it matches the hex constants in the rows.
    QCOMPARE(QList<int>(got.begin(), got.end()), values);
}

QTEST_GUILESS_MAIN(TestRegisterFrames)
#include "tst_registerframes.moc"
