// Reply decoding: the decode table, temperature text, silent drops and the
// mend for replies too short for their code or carrying a Modbus exception.
#include "FieldNames.h"
#include "decimal.h"
#include "replies.h"

#include <QtTest>
#include <charconv>

namespace {

// A parse failure gives an empty array, which DecodeReply drops, so a mistyped row in
// decode_data() fails at the QVERIFY in decode().
ByteArray Hex(const QString &text)
{
    return GetByteArrForHexString(text.toStdString(), " ").value_or(ByteArray());
}

// "CH1=25.3" for a text, "bt#5" for a list position, in order.
QString Describe(const std::vector<FieldUpdate> &updates)
{
    QStringList parts;
    for (const FieldUpdate &update : updates) {
        // An update carries either a text or a list position, and its kind says which of the two
        // members to read.
        parts << FieldName(update.field) + (update.kind == UpdateKind::Text
                                                ? "=" + QString::fromStdString(update.text)
                                                : "#" + QString::number(update.position));
    }
    // Joining in the given order makes the order of the updates part of the comparison, for
    // example CH1 before CH2.
    return parts.join("; ");
}

} // namespace

// Separates two outcomes of DecodeReply: no result at all for bytes to be dropped, tested by
// dropped(), and a result that may hold no updates but still has log text, tested by decode(). The
// other slots test the conversions beneath: tenths to text, two bytes to a signed number, and
// register values to and from what a user reads or types.
class TestReplies : public QObject {
    Q_OBJECT

  private slots:
    void decode_data();
    void decode();
    void dropped_data();
    void dropped();
    void tenthsText();
    void signedValue_data();
    void signedValue();
    void registerValues_data();
    void registerValues();
    void registerValuesRefused();
};

void TestReplies::decode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("updates");

    // The data word 0x00FD is 253 tenths, shown as 25.3.
    QTest::newRow("CH1 25.3") << 2 << "01 03 02 00 FD 79 C5"
                              << "."
                              << "CH1=25.3";
    // 0xF800 is the marker for a failed measurement. It counts as such only for measured
    // temperatures; an offset with the same bits is the plain number -2048 tenths, as the next row
    // shows.
    QTest::newRow("CH1 failed measurement") << 2 << "01 03 02 F8 00 FB 84"
                                            << "."
                                            << "CH1=错误";
    QTest::newRow("just1 -204.8 is no error") << 31 << "01 03 02 F8 00 FB 84"
                                              << "."
                                              << "just1=-204.8";
    // 0xFF9C is -100 tenths, and a zero after the separator is left out, so the text is -10 and
    // not -10.0.
    QTest::newRow("both channels") << 6 << "01 03 04 00 FD FF 9C 2A 5A"
                                   << "."
                                   << "CH1=25.3; CH2=-10";
    QTest::newRow("CH2 -0.5") << 3 << "01 03 02 FF FB B8 37"
                              << "."
                              << "CH2=-0.5";
    QTest::newRow("NtcTemp 25") << 8 << "01 03 02 00 FA 38 07"
                                << "."
                                << "NtcTemp=25";
    QTest::newRow("NtcTemp failed measurement") << 8 << "01 03 02 F8 00 FB 84"
                                                << "."
                                                << "NtcTemp=错误";
    QTest::newRow("just2 0") << 32 << "01 03 02 00 00 B8 44"
                             << "."
                             << "just2=0";
    QTest::newRow("both offsets") << 35 << "01 03 04 00 FD FF 9C 2A 5A"
                                  << "."
                                  << "just1=25.3; just2=-10";
    QTest::newRow("largest tenths") << 31 << "01 03 02 7F FF D8 34"
                                    << "."
                                    << "just1=3276.7";
    QTest::newRow("smallest tenths") << 2 << "01 03 02 80 00 D9 84"
                                     << "."
                                     << "CH1=-3276.8";
    QTest::newRow("comma separator") << 2 << "01 03 02 00 FD 79 C5"
                                     << ","
                                     << "CH1=25,3";
    // DecodeReply is not told which station was asked, so the address byte does not affect the
    // result here.
    QTest::newRow("reply from another address") << 2 << "05 03 02 00 FD 88 05"
                                                << "."
                                                << "CH1=25.3";

    QTest::newRow("station address 258") << 9 << "01 03 02 01 02 38 15"
                                         << "."
                                         << "fhGPRSaddr=258";
    // Addresses and random numbers are unsigned: read as a temperature is, the same word would be
    // -1.
    QTest::newRow("station address unsigned") << 9 << "01 03 02 FF FF B9 F4"
                                              << "."
                                              << "fhGPRSaddr=65535";
    QTest::newRow("random number unsigned") << 11 << "01 03 02 FF FF B9 F4"
                                            << "."
                                            << "random_ID=65535";

    QTest::newRow("rate 9600") << 10 << "01 03 02 00 05 78 47"
                               << "."
                               << "bt#5";
    // Only the low byte counts for the rate: 0x0105 selects position 5, as 0x0005 does.
    QTest::newRow("rate ignores high byte") << 10 << "01 03 02 01 05 79 D7"
                                            << "."
                                            << "bt#5";
    QTest::newRow("rate 43000 left to the window") << 10 << "01 03 02 00 08 B9 82"
                                                   << "."
                                                   << "bt#8";
    // The last rate is at position 11. A position outside the list gives no update, so the field
    // keeps its selection, while the reply still counts as received.
    QTest::newRow("rate position 12 not in list") << 10 << "01 03 02 00 0C B8 41"
                                                  << "."
                                                  << "";

    QTest::newRow("CH1 type PT1000") << 20 << "01 03 02 00 01 79 84"
                                     << "."
                                     << "Array_type_CH1#1";
    // A read of one type judges the whole word, so 0x0100 is 256 and not position 0.
    QTest::newRow("CH1 type 256 not in list") << 20 << "01 03 02 01 00 B9 D4"
                                              << "."
                                              << "";
    QTest::newRow("CH2 type PT1000") << 21 << "01 03 02 00 01 79 84"
                                     << "."
                                     << "Array_type_CH2#1";
    // A read of both types looks at the low bytes only: 0x0100 gives 0 for CH1, where the single
    // read above refuses the same word.
    QTest::newRow("both types ignore high bytes") << 28 << "01 03 04 01 00 00 01 3A 0F"
                                                  << "."
                                                  << "Array_type_CH1#0; Array_type_CH2#1";
    // Each channel is judged by itself, so position 2 being refused for CH1 does not keep CH2 from
    // its update.
    QTest::newRow("both types, one not in list") << 28 << "01 03 04 00 02 00 01 9A 33"
                                                 << "."
                                                 << "Array_type_CH2#1";

    QTest::newRow("stop bits 2.0") << 50 << "01 03 02 00 02 39 85"
                                   << "."
                                   << "usart_stop#2";
    QTest::newRow("stop bits 3 not in list") << 50 << "01 03 02 00 03 F8 45"
                                             << "."
                                             << "";
    QTest::newRow("parity ODD") << 51 << "01 03 02 00 01 79 84"
                                << "."
                                << "usart_PS#1";

    // Code 0 belongs to requests that fill no field; the answer is only logged.
    QTest::newRow("echo of a set") << 0 << "01 06 00 03 00 05 B9 C9"
                                   << "."
                                   << "";
    QTest::newRow("write-multiple answer") << 0 << "01 10 01 F4 00 02 01 C6"
                                           << "."
                                           << "";
    QTest::newRow("code without a row") << 7 << "01 03 02 00 FD 79 C5"
                                        << "."
                                        << "";

    // Steps whose bytes are not in the data are skipped; the others still run.
    QTest::newRow("exception reply") << 2 << "01 83 02 C0 F1"
                                     << "."
                                     << "";
    // Long enough for its code's bytes: the exception bit alone keeps the fields as they are.
    QTest::newRow("exception reply of a read's length") << 2 << "01 83 02 00 FD 50 05"
                                                        << "."
                                                        << "";
    // Without its CRC this is 01 03 02 00, which has the high byte of the value but not the low
    // one. Taking the CRC's F0 as the low byte would show a false 24.
    QTest::newRow("reply one byte short") << 2 << "01 03 02 00 F0 B8"
                                          << "."
                                          << "";
    // CH2's two bytes would lie where the CRC is. Reading them would give 0x79C5, or 3117.3
    // degrees, so only CH1 is filled.
    QTest::newRow("one register for two") << 6 << "01 03 02 00 FD 79 C5"
                                          << "."
                                          << "CH1=25.3";
    QTest::newRow("one type for two") << 28 << "01 03 02 00 01 79 84"
                                      << "."
                                      << "Array_type_CH1#1";
    // The byte count says four but two data bytes came. Decoding goes by the bytes present, not by
    // the count, so CH1 is still filled.
    QTest::newRow("good CRC, nothing else") << 2 << "01 03 04 00 FD 99 C4"
                                            << "."
                                            << "CH1=25.3";
}

void TestReplies::decode()
{
    QFETCH(int, code);
    QFETCH(QString, reply);
    QFETCH(QString, separator);
    QFETCH(QString, updates);
    const auto decoded = DecodeReply(code, Hex(reply), separator.toStdString());
    QVERIFY(decoded);
    QCOMPARE(Describe(decoded->updates), updates);
    // The log repeats the reply as hex, so the rows must be written in the form the log uses:
    // capitals, with single spaces.
    QCOMPARE(QString::fromStdString(decoded->logText), "接收: \r\n" + reply);
}

void TestReplies::dropped_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reply");

    QTest::newRow("empty") << 2 << "";
    QTest::newRow("one byte") << 2 << "01";
    // The Modbus CRC starts at FF FF, so these two bytes are the correct CRC of an empty message.
    // A CRC check alone would accept them; the length has to be tested as well.
    QTest::newRow("two bytes") << 2 << "FF FF";
    QTest::newRow("data byte corrupted") << 2 << "01 03 02 00 FE 79 C5";
    QTest::newRow("CRC byte corrupted") << 6 << "01 03 04 00 FD FF 9C 2A 5B";
    QTest::newRow("set echo corrupted") << 0 << "01 06 00 03 00 05 B9 C8";
    // These bytes are accepted under code 2 in decode_data(), so it is the code -1 alone that
    // drops them.
    QTest::newRow("detection owns the line") << -1 << "01 03 02 00 FD 79 C5";
}

void TestReplies::dropped()
{
    QFETCH(int, code);
    QFETCH(QString, reply);
    QVERIFY(!DecodeReply(code, Hex(reply), "."));
}

void TestReplies::tenthsText()
{
    // The first pair is spelled out because the list's element type is deduced from it; the braces
    // after it convert to that type.
    for (const auto &[tenths, text] : {std::pair{253, "25.3"},
                                       {250, "25"},
                                       {-5, "-0.5"},
                                       {0, "0"},
                                       {-100, "-10"},
                                       {32767, "3276.7"},
                                       {-32768, "-3276.8"},
                                       {7, "0.7"}})
        QCOMPARE(QString::fromStdString(TenthsText(static_cast<int16_t>(tenths), ".")), QString(text));

    // Every 16-bit value gives the shortest plain form of the single-precision
    // value / 10, with the separator in place of the point.
    for (int tenths = -32768; tenths <= 32767; ++tenths) {
        // The longest text, -3276.8, has seven characters, so the buffer cannot overflow and the
        // error code of to_chars is not looked at.
        char buffer[32];
        const float value = static_cast<float>(tenths) / 10.0f;
        // to_chars ignores the locale and writes a point, which makes the replacement below
        // reliable; the fixed format rules out exponents.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
        const QString expected = QString::fromLatin1(buffer, end - buffer).replace('.', ',');
        const QString actual = QString::fromStdString(TenthsText(static_cast<int16_t>(tenths), ","));
        // Comparing first keeps 65536 passing values cheap, and the message names the tenths that
        // failed. QFAIL ends the test at the first mismatch.
        if (actual != expected)
            QFAIL(qPrintable(QString("%1 gives %2, expected %3").arg(tenths).arg(actual, expected)));
    }
}

void TestReplies::signedValue_data()
{
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");
    QTest::addColumn<float>("value");

    QTest::newRow("zero") << 0x00 << 0x00 << 0.0f;
    QTest::newRow("253") << 0x00 << 0xFD << 253.0f;
    QTest::newRow("largest") << 0x7F << 0xFF << 32767.0f;
    QTest::newRow("smallest") << 0x80 << 0x00 << -32768.0f;
    QTest::newRow("-1") << 0xFF << 0xFF << -1.0f;
    // The conversion knows no error marker: 0xF800 is simply -2048 here, and turning it into the
    // error text is up to the code that shows a temperature.
    QTest::newRow("failed measurement") << 0xF8 << 0x00 << -2048.0f;
}

void TestReplies::signedValue()
{
    QFETCH(int, high);
    QFETCH(int, low);
    QFETCH(float, value);
    // A value no row expects, so a call that leaves its output untouched fails.
    float Nums = 12345;
    byte_to_Integer(Nums, static_cast<uint8_t>(high), static_cast<uint8_t>(low));
    QCOMPARE(Nums, value);
}

// Each row is used in both directions: the value must give the shown text, and the typed text must
// give back the same value. The two texts differ where typing is more lenient than display, as in
// case or extra decimals.
void TestReplies::registerValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed"); // what a user may type for the value; empty: read-only

    QTest::newRow("temperature") << "ch1" << 253 << "25.3" << "";
    QTest::newRow("failed measurement") << "module-temp" << 0xF800 << "错误" << "";
    QTest::newRow("negative offset") << "offset1" << 0xFFF1 << "-1.5" << "-1.5";
    // 1.25 is 12.5 tenths, halfway between 12 and 13, and goes to the even 12.
    QTest::newRow("offset rounds half to even") << "offset2" << 12 << "1.2" << "1.25";
    QTest::newRow("random number") << "id" << 0xBEEF << "48879" << "";
    QTest::newRow("station address") << "address" << 258 << "258" << "258";
    QTest::newRow("rate") << "baud" << 6 << "19200" << "19200";
    // A position without an entry is shown as its bare number, so the user still sees what the
    // module holds.
    QTest::newRow("rate beyond the list") << "baud" << 12 << "12" << "";
    QTest::newRow("stop bits") << "stop" << 2 << "2.0" << "2.0";
    QTest::newRow("parity, any case") << "parity" << 1 << "ODD" << "odd";
    QTest::newRow("sensor type") << "type2" << 1 << "PT1000" << "pt1000";
}

void TestReplies::registerValues()
{
    QFETCH(QString, name);
    QFETCH(int, value);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    const std::optional<ModuleRegister> reg = FindRegister(name.toStdString());
    QVERIFY(reg);
    QCOMPARE(QString::fromStdString(ValueText(reg->form, static_cast<uint16_t>(value), ".")), shown);
    const std::optional<uint16_t> parsed = ValueFromText(reg->form, typed.toStdString(), ".");
    // A value may come back only when the row has typed text and the register is writable.
    // Read-only registers and positions beyond a list must both give nothing.
    QCOMPARE(parsed.has_value(), !typed.isEmpty() && reg->writable);
    if (parsed)
        QCOMPARE(int(*parsed), value);
}

void TestReplies::registerValuesRefused()
{
    // Out of range, not a number, not an entry: nothing, never a cut value.
    QVERIFY(!ValueFromText(ValueForm::Offset, "3276.8", "."));
    // The separator passed in is the only one accepted; reading just the leading 1 would set a
    // wrong offset.
    QVERIFY(!ValueFromText(ValueForm::Offset, "1,5", "."));
    // Cut to 16 bits, 65536 would become 0 and the -1 below 65535, both valid-looking values that
    // must not reach the module.
    QVERIFY(!ValueFromText(ValueForm::Unsigned, "65536", "."));
    QVERIFY(!ValueFromText(ValueForm::Unsigned, "-1", "."));
    // Whole-number registers take no fraction, not even 1.0. Rounding would turn 0.5 and -0.4 into
    // 0.
    for (const char *fraction : {"1.5", "0.5", "-0.4", "1.0"})
        QVERIFY2(!ValueFromText(ValueForm::Unsigned, fraction, "."), fraction);
    // A rate has to match an entry exactly; the nearest one, 9600, is not chosen instead.
    QVERIFY(!ValueFromText(ValueForm::Rate, "9601", "."));
    // PT1000 is a prefix of this text, so the whole text has to match.
    QVERIFY(!ValueFromText(ValueForm::SensorType, "PT10000", "."));
    // A temperature is measured, so its form turns no text into a value, even a well-formed one.
    QVERIFY(!ValueFromText(ValueForm::Temperature, "25.3", "."));
    // Register names are case-sensitive, unlike the entries typed as values: ch1 is found, CH1 is
    // not.
    QVERIFY(!FindRegister("CH1"));
    // Adding or removing a register means changing this count too.
    QCOMPARE(ModuleRegisters().size(), size_t(12));
}

// Generates a main() without a GUI application. The include after it is needed because a Q_OBJECT
// class defined in a .cpp file gets its moc output from there.
QTEST_GUILESS_MAIN(TestReplies)
#include "tst_replies.moc"
