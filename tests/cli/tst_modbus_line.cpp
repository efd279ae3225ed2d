// Framing and sending rules of the blocking Modbus line, in stepped time against
// a scripted far end; and a few cases on the real termios layer, with the far
// end of a pseudo-terminal played by a child process from the same script.
#include "ModbusLine.h"
#include "TermiosSerialLibrary.h"
#include "ModuleClient.h"
#include "Pty.h"
#include "SteppedLine.h"
#include "registerframes.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>

namespace {

constexpr int32_t kPort = 1;

ByteArray Hex(const QString &text)
{
    return GetByteArrForHexString(text.trimmed().toStdString(), " ").value_or(ByteArray());
}

// One step of the far end: wait for count bytes, pause ms, or send bytes.
struct Step {
    enum Kind { Await, Pause, Send } kind;
    int amount = 0;
    ByteArray bytes;
};

// "await 8; pause 20; send 01 03 02 00 FD +crc; send FF": +crc appends the CRC.
std::vector<Step> ParseScript(const QString &script)
{
    std::vector<Step> steps;
    for (const QString &part : script.split(';', Qt::SkipEmptyParts)) {
        const QString text = part.trimmed();
        const QString word = text.section(' ', 0, 0);
        const QString rest = text.section(' ', 1);
        if (word == "await" || word == "pause") {
            steps.push_back({word == "await" ? Step::Await : Step::Pause, rest.toInt(), {}});
        } else {
            const bool crc = rest.endsWith("+crc");
            const ByteArray bytes = Hex(crc ? rest.chopped(4) : rest);
            steps.push_back({Step::Send, 0, crc ? WithCrc(bytes) : bytes});
        }
    }
    return steps;
}

// A pseudo-terminal whose far end runs a script in a child process, then
// holds the line until the test lets go of it.
class ScriptedFarEnd {
  public:
    explicit ScriptedFarEnd(const std::vector<Step> &steps)
    {
        if (!pty_.ok())
            return;
        child_ = fork();
        if (child_ == 0)
            Play(steps);
    }
    ~ScriptedFarEnd() { HangUp(); }
    ScriptedFarEnd(const ScriptedFarEnd &) = delete;
    ScriptedFarEnd &operator=(const ScriptedFarEnd &) = delete;

    bool ok() const { return child_ > 0; }
    const std::string &slave() const { return pty_.slave(); }
    // Ends the far end at once: the line hangs up.
    void HangUp()
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        child_ = -1;
        pty_.closeFarEnd();
    }

  private:
    [[noreturn]] void Play(const std::vector<Step> &steps)
    {
        for (const Step &step : steps) {
            if (step.kind == Step::Pause)
                usleep(static_cast<useconds_t>(step.amount) * 1000);
            else if (step.kind == Step::Send && !pty_.send(step.bytes))
                _exit(1);
            else if (step.kind == Step::Await && pty_.receive(static_cast<size_t>(step.amount)).size() !=
                                                     static_cast<size_t>(step.amount))
                _exit(1);
        }
        for (;;)
            pause();
    }

    Pty pty_;
    pid_t child_ = -1;
};

QString Describe(const Exchange &exchange)
{
    QStringList parts;
    for (const ReceivedFrame &piece : exchange.pieces)
        parts << QString::fromStdString(PieceName(piece.kind)) + " " + QString::number(piece.bytes.size());
    return parts.join(" | ");
}

const QString kReadCh1 = "01 03 00 28 00 01";    // 8 bytes with its CRC
const QString kReadTemp = "01 03 00 05 00 01";   // another register, an answer of the same layout
const QString kReadCh2At7 = "07 03 00 29 00 01"; // another station
const QString kCh1Reply = "01 03 02 00 FD +crc"; // 7 bytes
const QString kSetRate = "01 06 00 03 00 05";    // its answer is its copy

} // namespace

Q_DECLARE_METATYPE(ExchangeStatus)

namespace {

// A stepped line and the exchanges on it, each timed on the stepped clock.
struct Stepped {
    explicit Stepped(const QString &script, int rate = 9600) : far(clock, script)
    {
        // Far from the clock's zero, so "quiet since the last byte" holds at the start.
        clock.now = LineClock::TimePoint(std::chrono::hours(1));
        opened = line.Open({rate, false, 0}) == OpenFailure::None;
    }
    Exchange Transact(const QString &request, int replyMs)
    {
        const LineClock::TimePoint start = clock.now;
        Exchange e = line.Transact(WithCrc(Hex(request)), std::chrono::milliseconds(replyMs));
        lastMs = std::chrono::duration<double, std::milli>(clock.now - start).count();
        return e;
    }
    // When the n-th write went out, in ms after the first.
    double WrittenAtMs(size_t n) const
    {
        return std::chrono::duration<double, std::milli>(far.writes[n].at - far.writes[0].at).count();
    }

    SteppedClock clock;
    SteppedLine far;
    ModbusLine line{far, kPort, clock};
    bool opened = false;
    double lastMs = 0;
};

} // namespace

class TestModbusLine : public QObject {
    Q_OBJECT

  private slots:
    void frames_data();
    void frames();
    void goneDuringTheWait();
    void lateAnswers_data();
    void lateAnswers();
    void noSendWhileAnswering_data();
    void noSendWhileAnswering();
    void writeCountsItsTries();
    void closeAwaitsLateAnswers();
    void lastTryListensForItsLateAnswer_data();
    void lastTryListensForItsLateAnswer();
    void wireFrames_data();
    void wireFrames();
    void wireFarEndGone();
    void configures();
};

void TestModbusLine::frames_data()
{
    QTest::addColumn<int>("rate");
    // Exchanges before the one judged, each answered as the script says.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("script");
    QTest::addColumn<ExchangeStatus>("status");
    QTest::addColumn<QString>("pieces");
    // When the exchange is over, after the request was written, and how far
    // later it may be (the line sleeps through a frame's missing bytes at once).
    QTest::addColumn<double>("endMs");
    QTest::addColumn<double>("slackMs");

    const QString reply = "await 8; send " + kCh1Reply;
    const QString echo = "await 8; send 01 03 00 28 00 01 +crc";
    const QString echoAndReply = echo + "; pause 20; send " + kCh1Reply + ";";
    const QStringList none;
    // 9600 8N1: a character 1.0417 ms, the request 8.334 ms, the answer 7.292 ms,
    // the frame silence 3.646 ms. At 300 bit/s the silence is 116.7 ms.
    QTest::newRow("answer taken at its length, not at a silence")
        << 300 << none << kReadCh1 << 2000 << reply + "; pause 100; send FF FF" << ExchangeStatus::Answered
        << "answer 7" << 500.001 << 0.01;
    // Noise does not end the wait: the answer may still follow it.
    QTest::newRow("noise alone waits out the reply time")
        << 9600 << none << kReadCh1 << 300 << "await 8; send 55 AA 55" << ExchangeStatus::BadReply
        << "no frame 3" << 8.334 + 300 << 0.01;
    QTest::newRow("wrong CRC at its length")
        << 9600 << none << kReadCh1 << 5000 << "await 8; send 01 03 02 00 FD 00 00" << ExchangeStatus::BadReply
        << "wrong CRC 7" << 8.334 + 7.292 + 3.646 << 0.01;
    QTest::newRow("another station") << 9600 << none << kReadCh1 << 5000 << "await 8; send 05 03 02 00 FD +crc"
                                     << ExchangeStatus::BadReply << "another station address 7"
                                     << 8.334 + 7.292 + 3.646 << 0.01;
    QTest::newRow("another function")
        << 9600 << none << kReadCh1 << 5000 << "await 8; send 01 04 02 00 FD +crc" << ExchangeStatus::BadReply
        << "wrong function 7" << 8.334 + 7.292 + 3.646 << 0.01;
    QTest::newRow("refusal") << 9600 << none << kReadCh1 << 5000 << "await 8; send 01 83 02 +crc"
                             << ExchangeStatus::Refused << "refusal 5" << 8.334 + 5.209 << 0.01;
    QTest::newRow("noise before the answer")
        << 9600 << none << kReadCh1 << 5000 << "await 8; send 3C 7E; send " + kCh1Reply
        << ExchangeStatus::Answered << "no frame 2 | answer 7" << 8.334 + 2.084 + 7.292 << 0.01;
    // The noise arrives first, a pause longer than the frame silence follows; the
    // answer it announces is still waited for.
    QTest::newRow("noise, a pause, then the answer")
        << 9600 << none << kReadCh1 << 5000 << "await 8; send 3C 01 03 02; pause 10; send 00 FD 79 C5"
        << ExchangeStatus::Answered << "no frame 1 | answer 7" << 8.334 + 4.167 + 10 + 4.167 << 0.01;
    QTest::newRow("echo skipped") << 9600 << none << kReadCh1 << 5000 << echoAndReply
                                  << ExchangeStatus::Answered << "echo 8 | answer 7" << 8.334 + 8.334 + 20 + 7.292 << 0.01;
    // USB adapters hand frames over in chunks; a pause within the 20 ms allowed.
    QTest::newRow("a frame in two chunks")
        << 115200 << none << kReadCh1 << 5000 << "await 8; send 01 03 02; pause 12; send 00 FD 79 C5"
        << ExchangeStatus::Answered << "answer 7" << 0.695 + 0.261 + 12 + 0.348 << 0.01;
    QString paced = "await 8";
    for (const QString &byte : QString("01 03 02 00 FD 79 C5").split(' '))
        paced += "; send " + byte + "; pause 9";
    QTest::newRow("a reply paced at 1200 bit/s")
        << 1200 << none << kReadCh1 << 2000 << paced << ExchangeStatus::Answered << "answer 7"
        << 66.667 + 7 * 8.334 + 6 * 9 << 8.334;
    QTest::newRow("a late answer within the reply time")
        << 9600 << none << kReadCh1 << 2000 << "await 8; pause 300; send " + kCh1Reply
        << ExchangeStatus::Answered << "answer 7" << 8.334 + 300 + 7.292 << 0.01;
    QTest::newRow("no answer") << 9600 << none << kReadCh1 << 300 << "await 8" << ExchangeStatus::NoReply << ""
                               << 8.334 + 300 << 0.01;
    QTest::newRow("only the echo") << 9600 << none << kReadCh1 << 300 << echo << ExchangeStatus::NoReply
                                   << "echo 8" << 8.334 + 300 << 0.01;
    // A write's answer is its copy: once a read has shown the echo, the first
    // copy is the echo; without an echo the first copy is the answer, at once.
    QTest::newRow("write on an echoing line")
        << 9600 << QStringList{kReadCh1} << kSetRate << 5000
        << echoAndReply + "await 8; send " + kSetRate + " +crc; pause 30; send " + kSetRate + " +crc"
        << ExchangeStatus::Answered << "echo 8 | answer 8" << 8.334 + 8.334 + 30 + 8.334 << 0.01;
    QTest::newRow("write on an echoing line, module silent")
        << 9600 << QStringList{kReadCh1} << kSetRate << 300
        << echoAndReply + "await 8; send " + kSetRate + " +crc" << ExchangeStatus::NoReply << "echo 8"
        << 8.334 + 300 << 0.01;
    // Before any read has shown it, a lone copy of a write may be the echo:
    // the answer that follows it is waited for.
    QTest::newRow("write, echo not known yet")
        << 9600 << none << kSetRate << 5000
        << "await 8; send " + kSetRate + " +crc; pause 30; send " + kSetRate + " +crc"
        << ExchangeStatus::Answered << "echo 8 | answer 8" << 8.334 + 8.334 + 30 + 8.334 << 0.01;
    QTest::newRow("write on a line without echo")
        << 9600 << QStringList{kReadCh1} << kSetRate << 5000 << reply + "; await 8; send " + kSetRate + " +crc"
        << ExchangeStatus::Answered << "answer 8" << 8.334 + 8.334 << 0.01;
    QTest::newRow("write refused on an echoing line")
        << 9600 << QStringList{kReadCh1} << kSetRate << 5000
        << echoAndReply + "await 8; send " + kSetRate + " +crc; pause 10; send 01 86 03 +crc"
        << ExchangeStatus::Refused << "echo 8 | refusal 5" << 8.334 + 8.334 + 10 + 5.209 << 0.01;
}

void TestModbusLine::frames()
{
    QFETCH(int, rate);
    QFETCH(QStringList, before);
    QFETCH(QString, request);
    QFETCH(int, timeoutMs);
    QFETCH(QString, script);
    QFETCH(ExchangeStatus, status);
    QFETCH(QString, pieces);
    QFETCH(double, endMs);
    QFETCH(double, slackMs);

    Stepped s(script, rate);
    QVERIFY(s.opened);
    for (const QString &earlier : before)
        QCOMPARE(s.Transact(earlier, 5000).status, ExchangeStatus::Answered);
    const size_t written = s.far.writes.size();
    const Exchange exchange = s.Transact(request, timeoutMs);
    QCOMPARE(Describe(exchange), pieces);
    QCOMPARE(exchange.status, status);
    QCOMPARE(s.far.writes.size(), written + 1);
    const double tookMs =
        std::chrono::duration<double, std::milli>(s.clock.now - s.far.writes.back().at).count();
    QVERIFY2(tookMs > endMs - 0.01 && tookMs < endMs + slackMs,
             qPrintable(QString("%1 ms, expected %2").arg(tookMs).arg(endMs)));
    if (status == ExchangeStatus::Answered || status == ExchangeStatus::Refused)
        QCOMPARE(exchange.answer, exchange.pieces.back().bytes);
}

// The adapter pulled while the answer is awaited: reported as gone at once,
// and every later request too, without waiting out the reply time.
void TestModbusLine::goneDuringTheWait()
{
    Stepped s("await 8; pause 50; gone");
    QVERIFY(s.opened);
    QCOMPARE(s.Transact(kReadCh1, 5000).status, ExchangeStatus::PortGone);
    QVERIFY2(std::abs(s.lastMs - (8.334 + 50)) < 0.01, qPrintable(QString::number(s.lastMs)));
    QCOMPARE(s.Transact(kReadCh1, 5000).status, ExchangeStatus::PortGone);
    QCOMPARE(s.lastMs, 0.0);
}

void TestModbusLine::lateAnswers_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("requests"); // each tried up to twice on no answer, as ModuleClient does
    QTest::addColumn<QString>("outcome");      // per request: the register value taken, or "-"
    QTest::addColumn<QString>("late");         // pieces taken as late before each request, by request
    // A module on a slow link: it answers every request, in order, 1200 ms late.
    // CH1 reads 25.3 (00 FD), the module temperature 25.0 (00 FA).
    const QString slow = "await 8; pause 1200; send 01 03 02 00 FD +crc; "
                         "await 8; pause 1200; send 01 03 02 00 FD +crc; "
                         "await 8; pause 1200; send 01 03 02 00 FA +crc";
    // The first try gives up after 1000 ms, the second (the same request) takes
    // the first try's answer; the second try's answer is awaited before the
    // module temperature is asked, and dropped as late.
    QTest::newRow("slow link, same layout")
        << slow << QStringList{kReadCh1, kReadTemp} << "253 250" << "| late answer 7";
    // Another station's answer could not be taken for ours: no holding back.
    QTest::newRow("another station is not held back")
        << "await 8; await 8; await 8; pause 5; send 07 03 02 00 11 +crc"
        << QStringList{kReadCh1, kReadCh2At7} << "- 17" << "|";
}

void TestModbusLine::lateAnswers()
{
    QFETCH(QString, script);
    QFETCH(QStringList, requests);
    QFETCH(QString, outcome);
    QFETCH(QString, late);
    Stepped s(script);
    QVERIFY(s.opened);
    QStringList values;
    QStringList lateParts;
    for (const QString &request : requests) {
        Exchange e = s.Transact(request, 1000);
        QStringList lateHere;
        for (const ReceivedFrame &piece : e.before)
            lateHere << QString::fromStdString(PieceName(piece.kind)) + " " + QString::number(piece.bytes.size());
        if (e.status == ExchangeStatus::NoReply)
            e = s.Transact(request, 1000);
        lateParts << lateHere.join(", ");
        const std::vector<uint16_t> read = ReadValues(e.answer);
        values << (read.empty() ? QString("-") : QString::number(read[0]));
    }
    QCOMPARE(values.join(' '), outcome);
    QCOMPARE(lateParts.join("| ").trimmed(), late);
}

// After an unanswered request the next one waits until a module could no
// longer be sending an answer begun within the reply time.
void TestModbusLine::noSendWhileAnswering_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("second");
    QTest::addColumn<ExchangeStatus>("status");
    QTest::addColumn<double>("gapMs"); // from the first request to the second, at 9600 bit/s
    // Unanswered: the request's 8.334 ms, the 20 ms allowance and the longest answer's 7.292 ms.
    QTest::newRow("after no answer") << "await 8; await 8" << kReadCh2At7 << ExchangeStatus::NoReply
                                     << 8.334 + 20 + 7.292;
    // Answered: whole at its last byte, yet the module sees a new request only
    // after 3.5 characters of silence: 8 + 7 + 3.5 characters.
    QTest::newRow("after an answer") << "await 8; send 01 03 02 00 FD +crc; await 8; send 01 03 02 00 FA +crc"
                                     << kReadCh1 << ExchangeStatus::Answered << 18.5 * 10 / 9.6;
}

void TestModbusLine::noSendWhileAnswering()
{
    QFETCH(QString, script);
    QFETCH(QString, second);
    QFETCH(ExchangeStatus, status);
    QFETCH(double, gapMs);
    Stepped s(script);
    QVERIFY(s.opened);
    QCOMPARE(s.Transact(kReadCh1, 20).status, status);
    QCOMPARE(s.Transact(second, 20).status, status);
    const double gap = s.WrittenAtMs(1);
    QVERIFY2(std::abs(gap - gapMs) < 0.01, qPrintable(QString::number(gap)));
}

// A write that no answer confirms reports every try it made.
void TestModbusLine::writeCountsItsTries()
{
    Stepped s("await 8; send 01 03 02 00 05 +crc; await 8; await 8; await 8");
    QVERIFY(s.opened);
    ModuleClient client(s.line, 1, std::chrono::milliseconds(100), 2, nullptr);
    const Outcome outcome = client.Write(0x01F4, 5);
    QCOMPARE(outcome.status, 6);
    QCOMPARE(QString::fromStdString(outcome.message),
             QString("no answer from station 1 at 9600 bit/s within 100 ms (3 tries)"));
    QCOMPARE(s.far.writes.size(), size_t(4)); // the read that tells the echo, then three tries
}

// After its last try the client listens until three reply times have passed
// since that try went out: an answer then is the request's own; later, nothing.
void TestModbusLine::lastTryListensForItsLateAnswer_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("status");
    QTest::newRow("2.5 reply times late") << 2500 << 0;
    QTest::newRow("3.5 reply times late") << 3500 << 6;
}

void TestModbusLine::lastTryListensForItsLateAnswer()
{
    QFETCH(int, lateMs);
    QFETCH(int, status);
    Stepped s(QString("await 8; pause %1; send 01 03 02 00 FD +crc").arg(lateMs));
    QVERIFY(s.opened);
    ModuleClient client(s.line, 1, std::chrono::milliseconds(1000), 0, nullptr);
    const ReadResult read = client.Read(0x0028, 1);
    QCOMPARE(read.outcome.status, status);
    if (status == 0)
        QCOMPARE(read.values, std::vector<uint16_t>{0xFD});
    QCOMPARE(s.far.writes.size(), size_t(1));
}

// A program that took a slow link's late answer for its retry leaves only once
// the retry's own answer has come too: the next program on the line gets its own.
void TestModbusLine::closeAwaitsLateAnswers()
{
    Stepped s("await 8; pause 1200; send 01 03 02 00 FD +crc; await 8; pause 1200; send 01 03 02 00 FD +crc; "
              "await 8; send 01 03 02 00 FA +crc");
    QVERIFY(s.opened);
    QCOMPARE(s.Transact(kReadCh1, 1000).status, ExchangeStatus::NoReply);
    QCOMPARE(ReadValues(s.Transact(kReadCh1, 1000).answer), std::vector<uint16_t>{0xFD});
    s.line.Close();
    ModbusLine next(s.far, kPort, s.clock);
    QCOMPARE(next.Open({9600, false, 0}), OpenFailure::None);
    const Exchange temp = next.Transact(WithCrc(Hex(kReadTemp)), std::chrono::milliseconds(1000));
    QCOMPARE(ReadValues(temp.answer), std::vector<uint16_t>{0xFA});
}

// The same cases on the real termios layer and a pseudo-terminal, in real time.
void TestModbusLine::wireFrames_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<ExchangeStatus>("status");
    QTest::addColumn<QString>("pieces");
    QTest::addColumn<int>("maxMs");
    QTest::newRow("echo, then the answer")
        << "await 8; send 01 03 00 28 00 01 +crc; pause 20; send " + kCh1Reply << ExchangeStatus::Answered
        << "echo 8 | answer 7" << 2000;
    // A short pause: the 20 ms allowed inside a frame is checked in stepped time,
    // and a loaded machine may stretch a sleep of the far end's.
    QTest::newRow("noise, a pause, then the answer")
        << "await 8; send 3C 01 03 02; pause 2; send 00 FD 79 C5" << ExchangeStatus::Answered
        << "no frame 1 | answer 7" << 2000;
}

void TestModbusLine::wireFrames()
{
    QFETCH(QString, script);
    QFETCH(ExchangeStatus, status);
    QFETCH(QString, pieces);
    QFETCH(int, maxMs);
    ScriptedFarEnd farEnd(ParseScript(script));
    QVERIFY(farEnd.ok());
    TermiosSerialLibrary library({{kPort, farEnd.slave()}});
    SystemLineClock lineClock;
    ModbusLine line(library, kPort, lineClock);
    QCOMPARE(line.Open({9600, false, 0}), OpenFailure::None);
    QElapsedTimer clock;
    clock.start();
    const Exchange exchange = line.Transact(WithCrc(Hex(kReadCh1)), std::chrono::seconds(5));
    QCOMPARE(Describe(exchange), pieces);
    QCOMPARE(exchange.status, status);
    QVERIFY2(clock.elapsed() <= maxMs, qPrintable(QString("%1 ms").arg(clock.elapsed())));
}

void TestModbusLine::wireFarEndGone()
{
    ScriptedFarEnd farEnd(ParseScript("await 8; send " + kCh1Reply));
    QVERIFY(farEnd.ok());
    TermiosSerialLibrary library({{kPort, farEnd.slave()}});
    SystemLineClock lineClock;
    ModbusLine line(library, kPort, lineClock);
    QCOMPARE(line.Open({9600, false, 0}), OpenFailure::None);
    const ByteArray request = ReadRequest(1, 0x28, 1);
    QCOMPARE(line.Transact(request, std::chrono::seconds(5)).status, ExchangeStatus::Answered);
    farEnd.HangUp();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(line.Transact(request, std::chrono::seconds(5)).status, ExchangeStatus::PortGone);
    QVERIFY(clock.elapsed() < 2000);
}

// The line follows the module to new settings; a pseudo-terminal, which
// cannot carry parity, takes every parity again and again.
void TestModbusLine::configures()
{
    ScriptedFarEnd farEnd({});
    QVERIFY(farEnd.ok());
    TermiosSerialLibrary library({{kPort, farEnd.slave()}});
    SystemLineClock lineClock;
    ModbusLine line(library, kPort, lineClock);
    QCOMPARE(line.Open({9600, false, 2}), OpenFailure::None);
    for (const LineSettings &settings : {LineSettings{9600, false, 2}, LineSettings{9600, true, 1},
                                         LineSettings{115200, true, 1}, LineSettings{300, false, 0}}) {
        QVERIFY(line.Configure(settings));
        QCOMPARE(line.Settings().rate, settings.rate);
    }
    QVERIFY(!line.Configure({43000, false, 0}));
    QCOMPARE(line.Settings().rate, 300);
}

QTEST_GUILESS_MAIN(TestModbusLine)
#include "tst_modbus_line.moc"
