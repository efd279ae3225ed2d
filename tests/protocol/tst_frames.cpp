// Received bytes split into frames and judged against the request they should
// answer: echoes, doubled replies, noise, other stations, refusals.
#include "frames.h"
#include "requests.h"

#include <QtTest>

namespace {

// The parser refuses empty text, and value_or turns that into no bytes. The tables rely on it for
// nothing awaited and nothing received. Malformed hex ends up empty in the same way.
ByteArray Hex(const QString &text)
{
    return GetByteArrForHexString(text.toStdString(), " ").value_or(ByteArray());
}

// Hex text of a payload with its CRC appended.
QString Framed(const QString &payload)
{
    // Returned as spaced hex text, so frames can be joined with a space between them to form one
    // received block.
    return QString::fromStdString(GetHEXString(WithCrc(Hex(payload))));
}

QString KindName(FrameKind kind)
{
    // Indexed by the numeric value of the kind, so the order must follow the FrameKind
    // enumeration. A kind inserted there needs its name at the same place here.
    static const char *const kNames[] = {"Answer",      "Exception",     "Echo",          "BadCrc",
                                         "WrongStation", "WrongFunction", "WrongLength",   "WrongRegister",
                                         "Unexpected",  "Late",          "Junk"};
    return kNames[static_cast<int>(kind)];
}

// "Echo 8 | Answer 7": each piece's kind and length.
QString Describe(const std::vector<ReceivedFrame> &pieces)
{
    // With no pieces the result is an empty string, which the row for nothing received expects.
    QStringList parts;
    for (const ReceivedFrame &piece : pieces)
        parts << KindName(piece.kind) + " " + QString::number(piece.bytes.size());
    return parts.join(" | ");
}

const QString kReadCh1 = Framed("01 03 00 28 00 01");     // 01 03 00 28 00 01 04 02
const QString kCh1Reply = Framed("01 03 02 00 FD");       // 7 bytes
// Its form fits the read of channel 1 as well as the real reply does, so only its position in the
// block can mark it as surplus.
const QString kIdReply = Framed("01 03 02 BE EF");        // same shape, another value
const QString kSetRate = Framed("01 06 00 03 00 05");     // its reply is its copy
// Writes two registers from 01F4: seven bytes of header, four of data and two of CRC make 13.
const QString kSetBoth = Framed("01 10 01 F4 00 02 04 00 0F FF F1");
// The reply repeats the start register and the count but not the data, so it has 8 bytes and
// differs from the request.
const QString kSetBothReply = Framed("01 10 01 F4 00 02");
const QString kProbe = Framed("00 03 00 00 00 05");       // 00 03 00 00 00 05 84 18
// The probe asks for five registers, so the answer announces 0A, ten data bytes, and is 3 + 10 + 2
// = 15 bytes long.
const QString kProbeAnswer = Framed("01 03 0A 00 01 00 00 00 05 00 00 00 00");

} // namespace

class TestFrames : public QObject {
    Q_OBJECT

  private slots:
    void split_data();
    void split();
    void splitKeepsEveryByte();
    void answerOfAWriteSingleIsItsCopy();
    void replyLength_data();
    void replyLength();
    void replyLengths();
    void monitorTexts();
    void confusable_data();
    void confusable();
    void probeAnswers_data();
    void probeAnswers();
};

void TestFrames::split_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("pieces");

    QTest::newRow("one reply") << kReadCh1 << kCh1Reply << "Answer 7";
    // One request takes one answer. The second frame would fit just as well but is set apart as
    // unexpected.
    QTest::newRow("two replies in one block") << kReadCh1 << kCh1Reply + " " + kIdReply
                                              << "Answer 7 | Unexpected 7";
    // The first 8 bytes repeat the request exactly. They are taken as the adapter's echo, and the
    // search for the answer goes on behind them.
    QTest::newRow("echo then reply") << kReadCh1 << kReadCh1 + " " + kCh1Reply << "Echo 8 | Answer 7";
    QTest::newRow("echo and no module") << kReadCh1 << kReadCh1 << "Echo 8";
    // The byte count 02 announces 7 bytes and 7 are there, so they stay together as one damaged
    // frame.
    QTest::newRow("wrong CRC") << kReadCh1 << "01 03 02 00 FD 79 9F" << "BadCrc 7";
    // The splitter must look past the noise for a place where a valid frame starts, and gather the
    // skipped bytes into one piece.
    QTest::newRow("noise before") << kReadCh1 << "5A A5 13 " + kCh1Reply << "Junk 3 | Answer 7";
    QTest::newRow("junk after") << kReadCh1 << kCh1Reply + " FF 00" << "Answer 7 | Junk 2";
    // Four of the seven announced bytes do not make a frame, not even one with a bad CRC.
    QTest::newRow("cut short") << kReadCh1 << "01 03 02 00" << "Junk 4";
    QTest::newRow("other station") << Framed("07 03 00 28 00 01") << Framed("05 03 02 00 FD")
                                   << "WrongStation 7";
    // A request to address 0 does not name a station, so the reply from 05 is accepted here and
    // refused in the row before.
    QTest::newRow("request to 0, any station answers") << Framed("00 03 00 28 00 01")
                                                       << Framed("05 03 02 00 FD") << "Answer 7";
    // One register means two data bytes. Four make a valid frame of 9 bytes that does not fit the
    // request.
    QTest::newRow("two registers for one") << kReadCh1 << Framed("01 03 04 00 FD 00 E6")
                                           << "WrongLength 9";
    QTest::newRow("another function") << kReadCh1 << Framed("01 04 02 00 FD") << "WrongFunction 7";
    // A write-single is confirmed by an identical frame, so a lone copy counts as the answer and
    // not as an echo.
    QTest::newRow("set echoed by the module") << kSetRate << kSetRate << "Answer 8";
    // With two copies the first is the echo and the second the answer.
    QTest::newRow("set, adapter echo and module") << kSetRate << kSetRate + " " + kSetRate
                                                  << "Echo 8 | Answer 8";
    // The reply to a write names its register, so 0008 in place of 0003 gives it away.
    QTest::newRow("set, another register") << kSetRate << Framed("01 06 00 08 00 05") << "WrongRegister 8";
    QTest::newRow("write multiple") << kSetBoth << kSetBoth + " " + kSetBothReply << "Echo 13 | Answer 8";
    // A refusal is the function with its high bit set, 06 to 86, then one code byte and the CRC: 5
    // bytes.
    QTest::newRow("refused") << kSetRate << Framed("01 86 03") << "Exception 5";
    QTest::newRow("refused by another station") << kSetRate << Framed("02 86 03") << "WrongStation 5";
    // The copy alone would count as the answer, but the refusal behind it shows that it was an
    // echo. The first piece can therefore not be judged without looking at what follows.
    QTest::newRow("echo then refusal") << kSetRate << kSetRate + " " + Framed("01 86 03")
                                       << "Echo 8 | Exception 5";
    // With an empty request there is nothing to compare with, so even a sound frame is unexpected.
    QTest::newRow("nothing awaited") << "" << kCh1Reply << "Unexpected 7";
    QTest::newRow("nothing awaited, wrong CRC") << "" << "01 03 02 00 FD 79 9F" << "BadCrc 7";
    QTest::newRow("probe answered after its echo") << kProbe << kProbe + " " + kProbeAnswer
                                                   << "Echo 8 | Answer 15";
    // The header announces 15 bytes but 16 arrived, and none of it has a valid CRC. The block
    // stays one piece of junk, unlike the wrong CRC row, where the length fits.
    QTest::newRow("probe: sixteen bytes of noise") << kProbe << "01 03 0A 00 01 00 00 00 05 00 00 00 00 12 34 56"
                                                   << "Junk 16";
    QTest::newRow("nothing received") << kReadCh1 << "" << "";
}

void TestFrames::split()
{
    QFETCH(QString, request);
    QFETCH(QString, received);
    QFETCH(QString, pieces);
    QCOMPARE(Describe(SplitReply(Hex(received), Hex(request))), pieces);
}

void TestFrames::splitKeepsEveryByte()
{
    // Noise, an echo, a good reply, a doubled one and junk: every byte lands in
    // exactly one piece, in order, and only the first reply answers.
    const ByteArray received = Hex("00 FF " + kReadCh1 + " " + kCh1Reply + " " + kIdReply + " 01 03");
    const std::vector<ReceivedFrame> pieces = SplitReply(received, Hex(kReadCh1));
    ByteArray joined;
    for (const ReceivedFrame &piece : pieces)
        joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
    // Joining the pieces must restore the block exactly, which shows that nothing is lost,
    // repeated or moved.
    QCOMPARE(joined, received);
    const std::optional<ReceivedFrame> answer = FindAnswer(pieces);
    // A failed QVERIFY leaves the function, so the answer is not dereferenced when there is none.
    QVERIFY(answer);
    QCOMPARE(answer->bytes, Hex(kCh1Reply));
    QCOMPARE(Describe(pieces), QStringLiteral("Junk 2 | Echo 8 | Answer 7 | Unexpected 7 | Junk 2"));
}

void TestFrames::answerOfAWriteSingleIsItsCopy()
{
    // Without a module an echoing adapter's copy of a read is no answer, but
    // nothing tells it apart from a module's reply to a write-single.
    QVERIFY(!FindAnswer(SplitReply(Hex(kReadCh1), Hex(kReadCh1))));
    const std::optional<ReceivedFrame> answer = FindAnswer(SplitReply(Hex(kSetRate), Hex(kSetRate)));
    QVERIFY(answer);
    QCOMPARE(answer->kind, FrameKind::Answer);
}

void TestFrames::replyLength_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<int>("length"); // -1: not known yet

    QTest::newRow("address only") << "01" << -1;
    // A read reply has a variable length, and its third byte is needed to know it.
    QTest::newRow("read, no count yet") << "01 03" << -1;
    // Address, function and count, then 2 data bytes and 2 of CRC: 7.
    QTest::newRow("read of one register") << "01 03 02" << 7;
    QTest::newRow("read of five registers") << "00 03 0A" << 15;
    // Write replies have a fixed length, so two bytes are enough to tell.
    QTest::newRow("write single") << "01 06" << 8;
    QTest::newRow("write multiple") << "01 10" << 8;
    // The high bit in 83 marks an exception, whose length does not depend on the function.
    QTest::newRow("exception") << "01 83" << 5;
    // For a function it does not know, the length stays open even with a third byte present.
    QTest::newRow("unknown function") << "01 2B 0E" << -1;
}

void TestFrames::replyLength()
{
    QFETCH(QString, head);
    QFETCH(int, length);
    const std::optional<size_t> got = ReplyFrameLength(Hex(head));
    QCOMPARE(got ? static_cast<int>(*got) : -1, length);
}

void TestFrames::replyLengths()
{
    // The length is worked out from the request: 5 bytes of frame plus 2 for each register asked
    // for. The probe asks for five and gets 15.
    QCOMPARE(LongestReplyLength(Hex(kReadCh1)), size_t(7));
    QCOMPARE(LongestReplyLength(Hex(kProbe)), size_t(15));
    // The request has 13 bytes, but its reply is the short confirmation of 8.
    QCOMPARE(LongestReplyLength(Hex(kSetBoth)), size_t(8));
    // For an unknown function the exception of 5 bytes is the one reply whose length is known.
    QCOMPARE(LongestReplyLength(Hex("01 2B")), size_t(5));
}

void TestFrames::monitorTexts()
{
    QCOMPARE(QString::fromStdString(RejectedLogText({FrameKind::BadCrc, Hex("01 03 02 00 FD 79 9F")})),
             QStringLiteral("接收(丢弃: CRC错误): \r\n01 03 02 00 FD 79 9F"));
    QCOMPARE(QString::fromStdString(RejectedLogText({FrameKind::Echo, Hex(kReadCh1)})),
             QStringLiteral("接收(丢弃: 回显): \r\n") + kReadCh1);
    // The function is shown as requested, without the exception bit: 86 becomes 06.
    QCOMPARE(QString::fromStdString(ExceptionExplanation(Hex(Framed("01 86 03")))),
             QStringLiteral("异常应答: 功能码 06 (写单个寄存器), 异常码 03 (非法数据值: 模块拒绝了该值)"));
    QCOMPARE(QString::fromStdString(ExceptionExplanation(Hex(Framed("01 83 02")))),
             QStringLiteral("异常应答: 功能码 03 (读保持寄存器), 异常码 02 (非法数据地址)"));
    // AB is function 2B with the exception bit. It has no name, so the bare number appears, and an
    // unknown code keeps its number too.
    QCOMPARE(QString::fromStdString(ExceptionExplanation(Hex(Framed("01 AB 0C")))),
             QStringLiteral("异常应答: 功能码 2B, 异常码 0C (未知异常)"));
    // The same refusals in English for the command line.
    QCOMPARE(QString::fromStdString(RefusalText(Hex(Framed("01 86 03")))),
             QStringLiteral("function 06 (write single register), exception 03 (illegal data value: the module "
                            "does not accept the value)"));
    QCOMPARE(QString::fromStdString(RefusalText(Hex(Framed("01 83 02")))),
             QStringLiteral("function 03 (read holding registers), exception 02 (illegal data address)"));
    // A gateway's exceptions.
    QCOMPARE(QString::fromStdString(ExceptionExplanation(Hex(Framed("05 83 0A")))),
             QStringLiteral("异常应答: 功能码 03 (读保持寄存器), 异常码 0A (网关路径不可用)"));
    QCOMPARE(QString::fromStdString(ExceptionExplanation(Hex(Framed("05 83 0B")))),
             QStringLiteral("异常应答: 功能码 03 (读保持寄存器), 异常码 0B (网关目标设备无应答)"));
    QCOMPARE(QString::fromStdString(RefusalText(Hex(Framed("05 83 0A")))),
             QStringLiteral("function 03 (read holding registers), exception 0A (gateway path unavailable)"));
    QCOMPARE(QString::fromStdString(RefusalText(Hex(Framed("05 86 0B")))),
             QStringLiteral("function 06 (write single register), exception 0B (gateway target device failed "
                            "to respond)"));
    // Answer and Exception are left out because they are replies to the request and not rejected
    // pieces. For the rest, the first character of both texts is tested, which is zero in an empty
    // one.
    for (FrameKind kind : {FrameKind::Echo, FrameKind::BadCrc, FrameKind::WrongStation, FrameKind::WrongFunction,
                           FrameKind::WrongLength, FrameKind::WrongRegister, FrameKind::Unexpected, FrameKind::Late,
                           FrameKind::Junk})
        QVERIFY2(*RejectReason(kind) && *PieceName(kind), qPrintable(KindName(kind)));
    QCOMPARE(QString(PieceName(FrameKind::BadCrc)), QString("wrong CRC"));
    QCOMPARE(QString(PieceName(FrameKind::WrongStation)), QString("another station address"));
}

void TestFrames::confusable_data()
{
    QTest::addColumn<QString>("earlier");
    QTest::addColumn<QString>("later");
    QTest::addColumn<bool>("confusable");
    QTest::newRow("the same request") << "01 03 00 28 00 01" << "01 03 00 28 00 01" << true;
    // A read reply carries the count and the data but no register address, so a late reply to the
    // first request would pass for one to the second.
    QTest::newRow("one register each, other registers") << "01 03 00 28 00 01" << "01 03 00 05 00 01" << true;
    // Station 1 may answer a request to address 0, so the two can be mixed up. The next row shows
    // the same in the opposite order.
    QTest::newRow("a broadcast and station 1") << "00 03 00 28 00 01" << "01 03 00 05 00 01" << true;
    QTest::newRow("station 1 and a broadcast") << "01 03 00 28 00 01" << "00 03 00 21 00 01" << true;
    QTest::newRow("another station") << "01 03 00 28 00 01" << "02 03 00 28 00 01" << false;
    // The replies have 7 and 9 bytes, so the length tells them apart.
    QTest::newRow("one and two registers") << "01 03 00 28 00 01" << "01 03 00 28 00 02" << false;
    QTest::newRow("a read and a write") << "01 03 00 28 00 01" << "01 06 00 28 00 01" << false;
    // The value in the reply differs, yet the requests count as confusable because station,
    // function and register agree.
    QTest::newRow("writes to one register, other values") << "01 06 01 F4 00 05" << "01 06 01 F4 FF F1" << true;
    // A write reply names its register, which separates these two, unlike reads of different
    // registers.
    QTest::newRow("writes to other registers") << "01 06 01 F4 00 05" << "01 06 01 F5 00 05" << false;
}

void TestFrames::confusable()
{
    QFETCH(QString, earlier);
    QFETCH(QString, later);
    // QTEST compares with the named column directly, so that column needs no QFETCH.
    QTEST(Confusable(Hex(Framed(earlier)), Hex(Framed(later))), "confusable");
}

void TestFrames::probeAnswers_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<bool>("module");
    QTest::newRow("the ten data bytes") << Framed("01 03 0A 00 00 00 01 00 00 00 05 00 FD") << true;
    // A reply of the wrong length for five registers still shows that a module is there.
    QTest::newRow("another byte count") << Framed("01 03 04 00 00 00 01") << true;
    // A refusal counts as well: something had to receive the probe to turn it down.
    QTest::newRow("a refusal") << Framed("05 83 02") << true;
    // The echo comes from the adapter and must not be reported as a module.
    QTest::newRow("the probe's echo") << Framed("00 03 00 00 00 05") << false;
    QTest::newRow("another function") << Framed("01 04 02 00 01") << false;
    QTest::newRow("a wrong CRC") << "01 03 04 00 00 00 01 00 00" << false;
    QTest::newRow("noise") << "3C 7E 11" << false;
}

void TestFrames::probeAnswers()
{
    QFETCH(QString, received);
    const std::vector<ReceivedFrame> pieces = SplitReply(Hex(received), DetectProbe());
    // One fitting piece is enough, so an echo or noise in the same block does not hide a module.
    QTEST(std::any_of(pieces.begin(), pieces.end(), AnswersProbe), "module");
}

QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
