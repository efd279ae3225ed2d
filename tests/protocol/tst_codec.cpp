// Frame codec: CRC-16/MODBUS against outside reference values, hex text both
// ways, the decimal list parser and the two-digit hex form.
#include "codec.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace {

// QByteArray holds plain chars, which may be signed. The copy keeps the bit pattern, so -1 arrives
// as 0xFF.
ByteArray Bytes(const QByteArray &raw)
{
    return ByteArray(raw.begin(), raw.end());
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. Rows are written with Qt
// types and converted just before the codec is called.
class TestCodec : public QObject {
    Q_OBJECT

  private slots:
    void crc_data();
    void crc();
    void checkCrc_data();
    void checkCrc();
    void bytesToHex();
    void hexToBytes_data();
    void hexToBytes();
    void decimalList_data();
    void decimalList();
    void twoDigitHex_data();
    void twoDigitHex();
};

void TestCodec::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("nums");
    QTest::addColumn<int>("crcL");
    QTest::addColumn<int>("crcH");

    // The standard check value 0x4B37, split into its low byte 37 and high byte 4B. On the wire
    // the low byte goes first.
    QTest::newRow("check value of 123456789") << QByteArray("123456789") << 9 << 0x37 << 0x4B;
    QTest::newRow("only the first Nums bytes") << QByteArray("123456789xyz") << 9 << 0x37 << 0x4B;
    // A count of 40 is cut to the 9 bytes present, so the result equals the first row.
    QTest::newRow("Nums past the end is cut") << QByteArray("123456789") << 40 << 0x37 << 0x4B;
    QTest::newRow("detection probe") << QByteArray::fromHex("000300000005") << 6 << 0x84 << 0x18;
    QTest::newRow("read request") << QByteArray::fromHex("010300280001") << 6 << 0x04 << 0x02;
    // With nothing to sum, the CRC keeps its start value FFFF. Negative counts and empty data end
    // the same way.
    QTest::newRow("Nums 0") << QByteArray("123") << 0 << 0xFF << 0xFF;
    QTest::newRow("Nums negative") << QByteArray("123") << -5 << 0xFF << 0xFF;
    QTest::newRow("empty data") << QByteArray() << 3 << 0xFF << 0xFF;
}

void TestCodec::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, nums);
    QFETCH(int, crcL);
    QFETCH(int, crcH);
    // Both start at 0, so the rows expecting FF FF also prove that GetCRC writes its outputs when
    // there is nothing to sum.
    uint8_t low = 0;
    uint8_t high = 0;
    GetCRC(Bytes(data), static_cast<int16_t>(nums), low, high);
    QCOMPARE(int(low), crcL);
    QCOMPARE(int(high), crcH);
}

void TestCodec::checkCrc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("nums");
    QTest::addColumn<bool>("good");

    // Six bytes of request followed by their CRC, 04 02, the values of the read request row above.
    const QByteArray frame = QByteArray::fromHex("0103002800010402");
    QByteArray lastByteChanged = frame;
    // Index 7 is the high CRC byte, so here the payload is intact and the checksum is wrong.
    lastByteChanged[7] = 0x03;
    QByteArray firstByteChanged = frame;
    // Here the payload changes under an intact checksum, the opposite case.
    firstByteChanged[0] = 0x02;

    QTest::newRow("good frame") << frame << 8 << true;
    // The count of 8 includes the two CRC bytes, and what follows them plays no part.
    QTest::newRow("good frame, bytes after Nums ignored") << frame + "garbage" << 8 << true;
    QTest::newRow("last byte changed") << lastByteChanged << 8 << false;
    QTest::newRow("first byte changed") << firstByteChanged << 8 << false;
    // FF FF is the CRC of nothing: two bytes must still fail.
    QTest::newRow("Nums 2") << QByteArray::fromHex("FFFF") << 2 << false;
    QTest::newRow("Nums 0") << QByteArray() << 0 << false;
    // GetCRC cuts a count that is too large, but CheckCRC must refuse it: cut to 8, this frame
    // would pass.
    QTest::newRow("Nums past the end") << frame << 9 << false;
}

void TestCodec::checkCrc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, nums);
    QFETCH(bool, good);
    QCOMPARE(CheckCRC(Bytes(data), static_cast<int16_t>(nums)), good);
}

void TestCodec::bytesToHex()
{
    // Upper case, two digits per byte and single spaces with none at the end.
    QCOMPARE(QString::fromStdString(GetHEXString({0x0A, 0xFF, 0x00})), QString("0A FF 00"));
    QCOMPARE(QString::fromStdString(GetHEXString({})), QString());

    // Every byte value survives the way there and back.
    ByteArray all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i);
    const std::string text = GetHEXString(all);
    // 256 bytes take two digits and a space, less the space after the last one: 767 characters.
    QCOMPARE(text.size(), size_t(256 * 3 - 1));
    QVERIFY(GetByteArrForHexString(text, " ") == all);
}

void TestCodec::hexToBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");

    // Spaces around the text are trimmed before splitting, otherwise they would leave empty tokens
    // at both ends.
    QTest::newRow("surrounding spaces trimmed") << " 01 03 00 28 00 01 "
                                                << " " << true << QByteArray::fromHex("010300280001");
    // One digit is enough for a byte, so 5 reads as 05.
    QTest::newRow("single digit") << "5"
                                  << " " << true << QByteArray::fromHex("05");
    QTest::newRow("lower case") << "ff a0"
                                << " " << true << QByteArray::fromHex("FFA0");
    QTest::newRow("other delimiter") << "01,2"
                                     << "," << true << QByteArray::fromHex("0102");

    // Empty text is refused and does not mean zero bytes, so an empty array turned into text by
    // GetHEXString cannot be read back.
    QTest::newRow("empty text") << ""
                                << " " << false << QByteArray();
    QTest::newRow("spaces only") << "   "
                                 << " " << false << QByteArray();
    // Two delimiters enclose an empty token, which is refused and not skipped.
    QTest::newRow("two delimiters in a row") << "01  02"
                                             << " " << false << QByteArray();
    // 100 in hex is 256 and would not fit into a byte.
    QTest::newRow("three digits") << "100"
                                  << " " << false << QByteArray();
    QTest::newRow("not hex") << "0G"
                             << " " << false << QByteArray();
    // Standard number parsers accept a sign, and in base 16 the prefix 0x as well. This and the
    // next row keep both out.
    QTest::newRow("sign") << "-1"
                          << " " << false << QByteArray();
    QTest::newRow("prefix") << "0x1"
                            << " " << false << QByteArray();
    QTest::newRow("wrong delimiter") << "01,02"
                                     << " " << false << QByteArray();
    // An empty delimiter cannot split anything, so it is refused even where the text is a single
    // valid byte.
    QTest::newRow("empty delimiter") << "01"
                                     << "" << false << QByteArray();
}

void TestCodec::hexToBytes()
{
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    const std::optional<ByteArray> result =
        GetByteArrForHexString(text.toStdString(), delimiter.toStdString());
    QCOMPARE(result.has_value(), valid);
    // A refused text holds no value to dereference, so the bytes column is ignored in those rows.
    if (valid)
        QVERIFY(*result == Bytes(bytes));
}

void TestCodec::decimalList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("values");

    QTest::newRow("detector's rates")
        << "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200" << true
        << QList<int>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
    // Both limits are included. One more, 2147483648, is refused further down.
    QTest::newRow("32-bit limits") << "-2147483648,0,2147483647" << true
                                   << QList<int>{std::numeric_limits<int>::min(), 0,
                                                 std::numeric_limits<int>::max()};
    QTest::newRow("single value") << "7" << true << QList<int>{7};

    QTest::newRow("empty text") << "" << false << QList<int>();
    QTest::newRow("empty token") << "300,,600" << false << QList<int>();
    QTest::newRow("trailing comma") << "300," << false << QList<int>();
    QTest::newRow("beyond 32 bits") << "2147483648" << false << QList<int>();
    // This overflows even a 64-bit intermediate, which has to be reported as a failure and not
    // clamped or wrapped.
    QTest::newRow("far beyond 64 bits") << "99999999999999999999999" << false << QList<int>();
    QTest::newRow("letters after digits") << "12a" << false << QList<int>();
    QTest::newRow("fraction") << "1.5" << false << QList<int>();
    QTest::newRow("sign alone") << "-" << false << QList<int>();
    QTest::newRow("plus sign") << "+300" << false << QList<int>();
    // Unlike the hex parser, this one trims nothing: a space after the comma makes the list
    // invalid.
    QTest::newRow("space before digits") << "300, 600" << false << QList<int>();
    // The string keeps its length across the NUL. A parser that stopped there would read 12 and
    // miss the 3.
    QTest::newRow("NUL inside a token") << QString("12") + QChar(0) + "3" << false << QList<int>();
}

void TestCodec::decimalList()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QList<int>, values);
    const auto result = initArr_Long(text.toStdString());
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(QList<int>(result->begin(), result->end()), values);
}

void TestCodec::twoDigitHex_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<QString>("hex");

    QTest::newRow("1") << 1.0 << "01";
    QTest::newRow("0") << 0.0 << "00";
    QTest::newRow("255") << 255.0 << "FF";
    // 300 is 0x12C, and the low byte 2C is what remains.
    QTest::newRow("300 keeps its low byte") << 300.0 << "2C";
    QTest::newRow("-1 in two's complement") << -1.0 << "FF";
    // -300 ends in FED4 in two's complement, so D4 is kept.
    QTest::newRow("-300") << -300.0 << "D4";
    QTest::newRow("2.5 rounds to even 2") << 2.5 << "02";
    QTest::newRow("3.5 rounds to even 4") << 3.5 << "04";
    // The rounding comes before the conversion: -1.5 becomes -2, whose low byte is FE.
    QTest::newRow("-1.5 rounds to even -2") << -1.5 << "FE";
    QTest::newRow("2.6 rounds up") << 2.6 << "03";
    // Converting a double too large for the integer type is undefined in C++, so such numbers, and
    // NaN below, must be caught first and give 00.
    QTest::newRow("huge") << 1e300 << "00";
    QTest::newRow("not a number") << std::nan("") << "00";
}

void TestCodec::twoDigitHex()
{
    QFETCH(double, number);
    QFETCH(QString, hex);
    QCOMPARE(QString::fromStdString(TwoDigitHex(number)), hex);
}

QTEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
