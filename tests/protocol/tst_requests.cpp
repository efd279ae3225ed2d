// Requests of the read and set buttons: frames with their CRC, blanking and
// PendingCmd, value bytes from the typed numbers, and the refusals.
#include "FieldNames.h"
#include "requests.h"

#include <QtTest>

// Feeds button presses and typed field texts through ComposeRequest and compares what comes out
// with literal Modbus bytes. Accepted requests go two ways: frames also checks PendingCmd, the
// blanked fields and the finished frame from BuildFrame, while valueBytes stops at the request
// text before the CRC. Refused requests must name an error and a field, and RefusalMessage turns
// them into the text shown to the user. A table function and its test share column names and
// types, so a change to one needs the same change in the other. The metatype declarations let the
// table cells carry these types.
Q_DECLARE_METATYPE(Button)
Q_DECLARE_METATYPE(FieldTexts)
Q_DECLARE_METATYPE(RequestError)
Q_DECLARE_METATYPE(Field)

namespace {

// The fields as the window shows them at start, with address text.
FieldTexts Texts(const std::string &address)
{
    // Members not set below keep their defaults, and rows rely on that: a default bt counts as
    // nothing selected, so Command6 is refused with these texts.
    FieldTexts texts;
    texts.Slaveaddr = address;
    texts.fhGPRSaddr = "1";
    texts.just1 = "0";
    texts.just2 = "0";
    return texts;
}

FieldTexts Offsets(const std::string &just1, const std::string &just2)
{
    // The address is fixed at 1, so the expected frames built from these texts start with 01.
    FieldTexts texts = Texts("1");
    texts.just1 = just1;
    texts.just2 = just2;
    return texts;
}

// "CH1 CH2" for text blanks, "usart_stop-" for a removed selection.
QString BlankNames(const std::vector<Blank> &blanks)
{
    // Keeps the order of the blanks, so a row also pins the order in which fields are blanked. No
    // blanks give an empty text, which the write rows expect.
    QStringList names;
    for (const Blank &blank : blanks)
        names << FieldName(blank.field) + (blank.kind == BlankKind::NoSelection ? "-" : "");
    return names.join(' ');
}

QString FrameOf(const RequestResult &result)
{
    // BuildFrame may return nothing. The substitute text makes such a row fail with a readable
    // comparison instead of dereferencing an empty optional.
    const std::optional<ByteArray> frame = BuildFrame(result.hexText);
    return frame ? QString::fromStdString(GetHEXString(*frame)) : QString("no frame");
}

} // namespace

// Qt Test runs the private slots in the order declared, and calls a slot ending in _data first to
// fill the table for the slot of the same name. Renaming one of a pair breaks that link.
class TestRequests : public QObject {
    Q_OBJECT

  private slots:
    void frames_data();
    void frames();
    void valueBytes_data();
    void valueBytes();
    void refusals_data();
    void refusals();
    void refusalMessages();
    void sendPath();
};

void TestRequests::frames_data()
{
    // The values streamed into a row must follow the order and types of these columns. Plain
    // literals are accepted for the QString columns.
    QTest::addColumn<Button>("button");
    QTest::addColumn<FieldTexts>("texts");
    QTest::addColumn<int>("pendingCmd");
    QTest::addColumn<QString>("blanks");
    QTest::addColumn<QString>("frame");

    // Worked frames; CRCs checked against an independent CRC-16/MODBUS.
    FieldTexts bt9600 = Texts("1");
    // The selected list position is itself the register value: position 5 goes out as 00 05 in the
    // Command6 row.
    bt9600.bt = 5;
    FieldTexts types = Texts("1");
    types.Array_type_CH1 = 0;
    types.Array_type_CH2 = 1;
    // Station 01, function 03 (read holding registers), first register 00 28, count 00 01, then
    // the CRC with its low byte first.
    QTest::newRow("address 1, Command8") << Button::Command8 << Texts("1") << 2 << "CH1"
                                         << "01 03 00 28 00 01 04 02";
    QTest::newRow("address 0, Command8") << Button::Command8 << Texts("0") << 2 << "CH1"
                                         << "00 03 00 28 00 01 05 D3";
    // One request covers both channels: the same first register as Command8 but a count of 2, so
    // both fields are blanked together.
    QTest::newRow("Command12") << Button::Command12 << Texts("1") << 6 << "CH1 CH2"
                               << "01 03 00 28 00 02 44 03";
    // Function 06 writes one register: here register 3 gets the value 5. The write rows expect
    // PendingCmd 0 and no blanks.
    QTest::newRow("Command6 with 9600") << Button::Command6 << bt9600 << 0 << ""
                                        << "01 06 00 03 00 05 B9 C9";
    // Offsets travel as tenths in 16-bit two's complement: -1.5 is -15 tenths, and 65536 - 15 =
    // 65521 = FF F1.
    QTest::newRow("Command3 with -1.5") << Button::Command3 << Offsets("-1.5", "0") << 0 << ""
                                        << "01 06 01 F4 FF F1 49 B0";
    // Function 10 hex writes several registers: start 01 F4, count 00 02, byte count 04, then 15
    // tenths as 00 0F and -15 as FF F1.
    QTest::newRow("Command19 with 1.5 and -1.5") << Button::Command19 << Offsets("1.5", "-1.5") << 0 << ""
                                                 << "01 10 01 F4 00 02 04 00 0F FF F1 40 FF";
    QTest::newRow("Command15 with PT100 and PT1000") << Button::Command15 << types << 0 << ""
                                                     << "01 10 02 58 00 02 04 00 00 00 01 2F 95";
    // A missing sensor type is not refused, unlike a missing rate: it is sent as 00 FF.
    QTest::newRow("Command26 with no type") << Button::Command26 << Texts("1") << 0 << ""
                                            << "01 06 02 58 00 FF 49 E1";

    // Every other read button with address 1.
    QTest::newRow("Command9") << Button::Command9 << Texts("1") << 3 << "CH2"
                              << "01 03 00 29 00 01 55 C2";
    // PendingCmd and blanks are independent: this read sets a PendingCmd yet blanks no field, as
    // does Command7 below.
    QTest::newRow("Command25") << Button::Command25 << Texts("1") << 8 << ""
                               << "01 03 00 05 00 01 94 0B";
    QTest::newRow("Command20") << Button::Command20 << Texts("1") << 9 << "fhGPRSaddr"
                               << "01 03 00 01 00 01 D5 CA";
    QTest::newRow("Command7") << Button::Command7 << Texts("1") << 10 << ""
                              << "01 03 00 03 00 01 74 0A";
    QTest::newRow("Command36") << Button::Command36 << Texts("1") << 11 << "random_ID"
                               << "01 03 00 21 00 01 D4 00";
    QTest::newRow("Command27") << Button::Command27 << Texts("1") << 20 << "Array_type_CH1"
                               << "01 03 02 58 00 01 04 61";
    QTest::newRow("Command40") << Button::Command40 << Texts("1") << 21 << "Array_type_CH2"
                               << "01 03 02 59 00 01 55 A1";
    // Reads the registers of Command27 and Command40 in one go, starting at 02 58 with a count of
    // 2.
    QTest::newRow("Command11") << Button::Command11 << Texts("1") << 28 << "Array_type_CH1 Array_type_CH2"
                               << "01 03 02 58 00 02 44 60";
    QTest::newRow("Command2") << Button::Command2 << Texts("1") << 31 << "just1"
                              << "01 03 01 F4 00 01 C4 04";
    QTest::newRow("Command14") << Button::Command14 << Texts("1") << 32 << "just2"
                               << "01 03 01 F5 00 01 95 C4";
    QTest::newRow("Command22") << Button::Command22 << Texts("1") << 35 << "just1 just2"
                               << "01 03 01 F4 00 02 84 05";
    // The trailing minus means that the blank is of the NoSelection kind. The type fields in the
    // rows above are blanked without it.
    QTest::newRow("Command65") << Button::Command65 << Texts("1") << 50 << "usart_stop-"
                               << "01 03 00 08 00 01 05 C8";
    QTest::newRow("Command55") << Button::Command55 << Texts("1") << 51 << "usart_PS-"
                               << "01 03 00 09 00 01 54 08";
}

void TestRequests::frames()
{
    QFETCH(Button, button);
    QFETCH(FieldTexts, texts);
    QFETCH(int, pendingCmd);
    QFETCH(QString, blanks);
    QFETCH(QString, frame);
    // A failed check leaves the function at once, so a refused request is reported by ok() and not
    // as a confusing mismatch further down.
    const RequestResult result = ComposeRequest(button, texts, ".");
    QVERIFY(result.ok());
    QCOMPARE(result.PendingCmd, pendingCmd);
    QCOMPARE(BlankNames(result.blanks), blanks);
    QCOMPARE(FrameOf(result), frame);
}

void TestRequests::valueBytes_data()
{
    // There are no columns for PendingCmd or the CRC here. The separator is one, because it
    // decides how typed decimals are read.
    QTest::addColumn<Button>("button");
    QTest::addColumn<FieldTexts>("texts");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("request");

    // 255 is the largest address accepted; refusals_data holds 256, the first one beyond it.
    QTest::newRow("address 255") << Button::Command8 << Texts("255") << "."
                                 << "FF 03 00 28 00 01";
    QTest::newRow("address 0, the broadcast") << Button::Command8 << Texts("0") << "."
                                              << "00 03 00 28 00 01";
    // Blanks around the number and one leading plus are tolerated. Blanks inside it or a doubled
    // sign are refused, see refusals_data.
    QTest::newRow("address with blanks and sign") << Button::Command8 << Texts(" +2 ") << "."
                                                  << "02 03 00 28 00 01";

    // Values go out high byte first: 258 = 1 * 256 + 2 gives 01 02. The first pair is spelled out
    // so that the list's type can be deduced; the others take it over.
    for (const auto &[text, bytes] : {std::pair{"1", "00 01"},
                                      {"258", "01 02"},
                                      {"65535", "FF FF"},
                                      {"0", "00 00"},
                                      {"+7", "00 07"}}) {
        FieldTexts texts = Texts("1");
        texts.fhGPRSaddr = text;
        QTest::addRow("fhGPRSaddr %s", text)
            << Button::Command21 << texts << "." << QString("01 06 00 01 ") + bytes;
    }

    // Tenths rounded half to even, decided on the decimal digits themselves.
    const std::pair<const char *, const char *> offsets[] = {
        {"0", "00 00"},      {"0.25", "00 02"},    {"0.75", "00 08"},     {"1.25", "00 0C"},
        {"-1.5", "FF F1"},   {"12.7", "00 7F"},    {"-12.8", "FF 80"},    {"0.35", "00 04"},
        {"0.251", "00 03"},  {"-0.05", "00 00"},   {".5", "00 05"},       {"5.", "00 32"},
        {"3276.7", "7F FF"}, {"-3276.8", "80 00"}, {"-3276.85", "80 00"}, {" \t1.5 ", "00 0F"}};
    // 0.25 is 2.5 tenths, a tie that goes to the even 2, while 0.75 is 7.5 and goes to 8. 0.35
    // must give 4, although the nearest double lies just below the tie. -3276.85 is -32768.5
    // tenths and rounds to -32768, which still fits in 16 bits.
    for (const auto &[text, bytes] : offsets)
        QTest::addRow("just1 %s", text)
            << Button::Command3 << Offsets(text, "0") << "." << QString("01 06 01 F4 ") + bytes;

    // -12,8 is -128 tenths, hence FF 80. The separator comes from the row, not from the locale of
    // the machine running the test.
    QTest::newRow("comma separator") << Button::Command19 << Offsets("1,5", "-12,8") << ","
                                     << "01 10 01 F4 00 02 04 00 0F FF 80";
    // U+066B takes two bytes in UTF-8, so code that compares a single char with the separator
    // would fail here. 2.5 is 25 tenths, 00 19, and Command13 writes just2 to register 01 F5.
    QTest::newRow("multi-byte separator") << Button::Command13 << Offsets("0", "2\u066B5") << "\u066B"
                                          << "01 06 01 F5 00 19";

    // usart_stop changes along with bt to show that it does not leak into the Command6 request.
    // The expected byte is padded to two hex digits and put in upper case, so 11 becomes 0B.
    for (int position : {0, 7, 9, 11}) {
        FieldTexts texts = Texts("1");
        texts.bt = position;
        texts.usart_stop = position % 3;
        QTest::addRow("bt position %d", position)
            << Button::Command6 << texts << "."
            << QString("01 06 00 03 00 %1").arg(position, 2, 16, QChar('0')).toUpper();
    }
    // One set of selections serves the four rows below. A button that read the wrong list would
    // mostly show another value, and Array_type_CH1 stays unset for the last row.
    FieldTexts lists = Texts("1");
    lists.usart_stop = 2;
    lists.usart_PS = 1;
    lists.Array_type_CH2 = 1;
    QTest::newRow("usart_stop") << Button::Command64 << lists << "."
                                << "01 06 00 08 00 02";
    QTest::newRow("usart_PS") << Button::Command60 << lists << "."
                              << "01 06 00 09 00 01";
    QTest::newRow("Array_type_CH2") << Button::Command41 << lists << "."
                                    << "01 06 02 59 00 01";
    // The unset CH1 type becomes 00 FF and still takes its place, so the CH2 value stays in the
    // second register.
    QTest::newRow("Command15 with no CH1 type") << Button::Command15 << lists << "."
                                                << "01 10 02 58 00 02 04 00 FF 00 01";
}

void TestRequests::valueBytes()
{
    QFETCH(Button, button);
    QFETCH(FieldTexts, texts);
    QFETCH(QString, separator);
    QFETCH(QString, request);
    // toStdString gives UTF-8, which keeps a separator of several bytes whole.
    const RequestResult result = ComposeRequest(button, texts, separator.toStdString());
    QCOMPARE(result.error, RequestError::None);
    QCOMPARE(QString::fromStdString(result.hexText), request);
}

void TestRequests::refusals_data()
{
    QTest::addColumn<Button>("button");
    QTest::addColumn<FieldTexts>("texts");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<RequestError>("error");
    QTest::addColumn<Field>("field");

    // The address is valid, so only the missing selection can cause the refusal.
    QTest::newRow("Command6 without rate")
        << Button::Command6 << Texts("1") << "." << RequestError::SelectFirst << Field::bt;
    QTest::newRow("Command64 without stop bits")
        << Button::Command64 << Texts("1") << "." << RequestError::SelectFirst << Field::usart_stop;
    QTest::newRow("Command60 without parity")
        << Button::Command60 << Texts("1") << "." << RequestError::SelectFirst << Field::usart_PS;
    // Both the address and the selection are bad here. The row pins the order of the checks: the
    // selection is reported first.
    QTest::newRow("guard before address")
        << Button::Command6 << Texts("x") << "." << RequestError::SelectFirst << Field::bt;

    // Well-formed whole numbers outside 0 to 255 are OutOfRange, however long: 2147483648 no
    // longer fits a signed 32-bit integer and the last entry not even 64 bits. Whatever is not a
    // plain whole number is NotANumber, including 1.0, hex and exponents.
    const std::pair<const char *, RequestError> addresses[] = {
        {"", RequestError::NotANumber},
        {" ", RequestError::NotANumber},
        {"abc", RequestError::NotANumber},
        {"1e3", RequestError::NotANumber},
        {"1,000", RequestError::NotANumber},
        {"0x10", RequestError::NotANumber},
        {"1.2.3", RequestError::NotANumber},
        {"--1", RequestError::NotANumber},
        {"1 2", RequestError::NotANumber},
        {".", RequestError::NotANumber},
        // No address byte may wrap onto another station, least of all 256 onto the broadcast 0.
        {"256", RequestError::OutOfRange},
        {"300", RequestError::OutOfRange},
        {"-1", RequestError::OutOfRange},
        // A fraction is no station: rounded, 0.5 and -0.4 would reach the broadcast 0.
        {"0.5", RequestError::NotANumber},
        {"-0.4", RequestError::NotANumber},
        {"1.5", RequestError::NotANumber},
        {"1.0", RequestError::NotANumber},
        {"2147483648", RequestError::OutOfRange},
        {"99999999999999999999999", RequestError::OutOfRange}};
    // The quotes in the row name keep the empty text and the single blank apart in the test
    // output.
    for (const auto &[text, error] : addresses)
        QTest::addRow("Slaveaddr \"%s\"", text)
            << Button::Command8 << Texts(text) << "." << error << Field::Slaveaddr;
    // With a comma as separator the dot has no meaning in a number at all, and the address is
    // refused in the same way.
    QTest::newRow("Slaveaddr 1.5 with comma separator")
        << Button::Command25 << Texts("1.5") << "," << RequestError::NotANumber << Field::Slaveaddr;

    // 65535.5 is both fractional and above the limit; NotANumber wins, so the fraction decides
    // before the range does.
    for (const auto &[text, error] : {std::pair{" ", RequestError::NotANumber},
                                      {"x1", RequestError::NotANumber},
                                      {"65536", RequestError::OutOfRange},
                                      {"-1", RequestError::OutOfRange},
                                      {"258.5", RequestError::NotANumber},
                                      {"65535.5", RequestError::NotANumber}}) {
        FieldTexts texts = Texts("1");
        texts.fhGPRSaddr = text;
        QTest::addRow("fhGPRSaddr \"%s\"", text)
            << Button::Command21 << texts << "." << error << Field::fhGPRSaddr;
    }

    // The range is checked after rounding: 3276.75 is 32767.5 tenths, goes to the even 32768 and
    // is one too many. -3276.851 rounds to -32769, while -3276.85 in valueBytes_data still passes.
    for (const auto &[text, error] : {std::pair{" ", RequestError::NotANumber},
                                      {"", RequestError::NotANumber},
                                      {"1.5e1", RequestError::NotANumber},
                                      {"3276.75", RequestError::OutOfRange},
                                      {"-3276.851", RequestError::OutOfRange},
                                      {"40000", RequestError::OutOfRange}})
        QTest::addRow("just1 \"%s\"", text)
            << Button::Command3 << Offsets(text, "0") << "." << error << Field::just1;
    QTest::newRow("Command19 names just2")
        << Button::Command19 << Offsets("1", " ") << "." << RequestError::NotANumber << Field::just2;
    // With both offsets bad only one field can be reported, and it is the first.
    QTest::newRow("Command19 names just1 first")
        << Button::Command19 << Offsets(" ", " ") << "." << RequestError::NotANumber << Field::just1;
}

void TestRequests::refusals()
{
    QFETCH(Button, button);
    QFETCH(FieldTexts, texts);
    QFETCH(QString, separator);
    QFETCH(RequestError, error);
    QFETCH(Field, field);
    const RequestResult result = ComposeRequest(button, texts, separator.toStdString());
    QCOMPARE(result.error, error);
    // Compared by name so that a failure prints the two fields as text.
    QCOMPARE(FieldName(result.errorField), FieldName(field));
    QVERIFY(!result.ok());
    // Nothing to blank and nothing to send.
    QVERIFY(result.blanks.empty());
    // BuildFrame returns nothing for an empty text, as sendPath checks, so a refusal cannot turn
    // into a frame.
    QVERIFY(result.hexText.empty());
}

void TestRequests::refusalMessages()
{
    // The same separator goes to both calls, because the message writes its own limits with it.
    const auto message = [](Button button, const FieldTexts &texts, const std::string &separator) {
        return QString::fromStdString(RefusalMessage(ComposeRequest(button, texts, separator), separator));
    };
    // This message names no field and ends with a line break, unlike the range messages below.
    QCOMPARE(message(Button::Command64, Texts("1"), "."), QString("请先选择\r\n"));

    FieldTexts badStation = Texts("1");
    badStation.fhGPRSaddr = "70000";
    // The first text is NotANumber and the second OutOfRange, yet both messages have the same
    // form: they state the permitted range and do not tell the two errors apart.
    const QString texts[] = {message(Button::Command8, Texts("abc"), "."),
                             message(Button::Command21, badStation, "."),
                             message(Button::Command3, Offsets("x", "0"), ","),
                             message(Button::Command13, Offsets("0", "x"), ".")};
    QCOMPARE(texts[0], QString("地址必须是0到255之间的整数"));
    QCOMPARE(texts[1], QString("站地址必须是0到65535之间的整数"));
    // The limits are those of a signed 16-bit number of tenths, -32768 to 32767, written here with
    // the comma passed in.
    QCOMPARE(texts[2], QString("CH1偏移值必须是-3276,8到3276,7之间的数"));
    QCOMPARE(texts[3], QString("CH2偏移值必须是-3276.8到3276.7之间的数"));
}

void TestRequests::sendPath()
{
    const std::optional<ByteArray> frame = BuildFrame("01 03 00 28 00 01");
    // Must come before the dereferences below: QVERIFY returns from the function when there is no
    // frame.
    QVERIFY(frame);
    QCOMPARE(QString::fromStdString(SentLogText(*frame)), QString("发送: \r\n01 03 00 28 00 01 04 02"));
    // Over Modbus TCP: the header apart, the CRC (not on the wire) left out;
    // a header whose length does not fit the bytes (two frames) leaves them plain.
    const ByteArray header = {0x00, 0x2A, 0x00, 0x00, 0x00, 0x06};
    // The header's last two bytes give the length 6: eight frame bytes less two of CRC. As that
    // fits, header and request are shown apart.
    QCOMPARE(QString::fromStdString(SentLogText(*frame, header)),
             QString("发送: \r\nMBAP 00 2A 00 00 00 06 | 01 03 00 28 00 01"));
    // Two frames make 16 bytes, 14 without the last CRC, which does not match the header's 6.
    ByteArray twice = *frame;
    twice.insert(twice.end(), frame->begin(), frame->end());
    QCOMPARE(FrameLogHex(twice, header), GetHEXString(twice));
    // Text that is not hex and empty text both give no frame rather than a partial one.
    QVERIFY(!BuildFrame("01 3G"));
    QVERIFY(!BuildFrame(""));
}

// Runs without a GUI application object. The moc file has to be included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRequests)
#include "tst_requests.moc"
