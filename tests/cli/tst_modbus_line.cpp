// Framing at the speed of the line: ModbusLine on the real termios layer, with
// the far end of a pseudo-terminal played by a child process from a script, so
// the line may block while the far end answers byte for byte as scripted.
#include "ModbusLine.h"
#include "TermiosSerialLibrary.h"
#include "ModuleClient.h"
#include "Pty.h"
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
const QString kCh1Reply = "01 03 02 00 FD +crc"; // 7 bytes
const QString kSetRate = "01 06 00 03 00 05";    // its answer is its copy

} // namespace

Q_DECLARE_METATYPE(ExchangeStatus)

class TestModbusLine : public QObject {
    Q_OBJECT

  private slots:
    void frames_data();
    void frames();
    void farEndGone();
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
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    const QString reply = "await 8; send " + kCh1Reply;
    const QString echo = "await 8; send 01 03 00 28 00 01 +crc";
    const QString echoAndReply = echo + "; pause 20; send " + kCh1Reply + ";";
    const QStringList none;
    // At 300 bit/s the frame silence is 128 ms: an answer taken at its length
    // leaves junk sent 100 ms later out; one that waited for silence would not.
    QTest::newRow("answer taken at its length")
        << 300 << none << kReadCh1 << 2000 << reply + "; pause 100; send FF FF" << ExchangeStatus::Answered
        << "answer 7" << 0 << 1500;
    QTest::newRow("junk ends at the frame silence")
        << 9600 << none << kReadCh1 << 5000 << "await 8; send 55 AA 55" << ExchangeStatus::BadReply
        << "no frame 3" << 0 << 2000;
    QTest::newRow("wrong CRC at its length")
        << 9600 << none << kReadCh1 << 5000 << "await 8; send 01 03 02 00 FD 00 00"
        << ExchangeStatus::BadReply << "wrong CRC 7" << 0 << 2000;
    QTest::newRow("another station") << 9600 << none << kReadCh1 << 5000
                                     << "await 8; send 05 03 02 00 FD +crc" << ExchangeStatus::BadReply
                                     << "another station address 7" << 0 << 2000;
    QTest::newRow("another function")
        << 9600 << none << kReadCh1 << 5000 << "await 8; send 01 04 02 00 FD +crc" << ExchangeStatus::BadReply
        << "wrong function 7" << 0 << 2000;
    QTest::newRow("refusal") << 9600 << none << kReadCh1 << 5000 << "await 8; send 01 83 02 +crc"
                             << ExchangeStatus::Refused << "refusal 5" << 0 << 2000;
    QTest::newRow("noise before the answer")
        << 9600 << none << kReadCh1 << 5000 << "await 8; send 3C 7E; send " + kCh1Reply
        << ExchangeStatus::Answered << "no frame 2 | answer 7" << 0 << 2000;
    QTest::newRow("echo skipped") << 9600 << none << kReadCh1 << 5000 << echoAndReply
                                  << ExchangeStatus::Answered << "echo 8 | answer 7" << 0 << 2000;
    // USB adapters hand frames over in chunks.
    QTest::newRow("a frame in two chunks")
        << 115200 << none << kReadCh1 << 5000 << "await 8; send 01 03 02; pause 12; send 00 FD 79 C5"
        << ExchangeStatus::Answered << "answer 7" << 0 << 2000;
    // A character takes 9.2 ms at 1200 bit/s: the reply arrives byte by byte
    // over 64 ms, longer than the pause allowed within a frame.
    QString paced = "await 8";
    for (const QString &byte : QString("01 03 02 00 FD 79 C5").split(' '))
        paced += "; send " + byte + "; pause 9";
    QTest::newRow("a reply paced at 1200 bit/s")
        << 1200 << none << kReadCh1 << 2000 << paced << ExchangeStatus::Answered << "answer 7" << 0 << 1500;
    QTest::newRow("a late answer within the time-out")
        << 9600 << none << kReadCh1 << 2000 << "await 8; pause 300; send " + kCh1Reply
        << ExchangeStatus::Answered << "answer 7" << 250 << 1500;
    QTest::newRow("no answer") << 9600 << none << kReadCh1 << 300 << "await 8" << ExchangeStatus::NoReply
                               << "" << 300 << 1500;
    QTest::newRow("only the echo") << 9600 << none << kReadCh1 << 300 << echo << ExchangeStatus::NoReply
                                   << "echo 8" << 300 << 1500;
    // A write's answer is its copy: once a read has shown the echo, the first
    // copy is the echo; without an echo the first copy is the answer, at once.
    QTest::newRow("write on an echoing line")
        << 9600 << QStringList{kReadCh1} << kSetRate << 5000
        << echoAndReply + "await 8; send " + kSetRate + " +crc; pause 30; send " + kSetRate + " +crc"
        << ExchangeStatus::Answered << "echo 8 | answer 8" << 0 << 2000;
    QTest::newRow("write on an echoing line, module silent")
        << 9600 << QStringList{kReadCh1} << kSetRate << 300
        << echoAndReply + "await 8; send " + kSetRate + " +crc" << ExchangeStatus::NoReply << "echo 8" << 300
        << 1500;
    QTest::newRow("write on a line without echo") << 9600 << QStringList{kReadCh1} << kSetRate << 5000
                                                  << reply + "; await 8; send " + kSetRate + " +crc"
                                                  << ExchangeStatus::Answered << "answer 8" << 0 << 2000;
    QTest::newRow("write refused on an echoing line")
        << 9600 << QStringList{kReadCh1} << kSetRate << 5000
        << echoAndReply + "await 8; send " + kSetRate + " +crc; pause 10; send 01 86 03 +crc"
        << ExchangeStatus::Refused << "echo 8 | refusal 5" << 0 << 2000;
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
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    ScriptedFarEnd farEnd(ParseScript(script));
    QVERIFY(farEnd.ok());
    TermiosSerialLibrary library({{kPort, farEnd.slave()}});
    SystemLineClock lineClock;
    ModbusLine line(library, kPort, lineClock);
    QCOMPARE(line.Open({rate, false, 0}), OpenFailure::None);
    for (const QString &earlier : before)
        QCOMPARE(line.Transact(WithCrc(Hex(earlier)), std::chrono::seconds(5)).status,
                 ExchangeStatus::Answered);

    QElapsedTimer clock;
    clock.start();
    const Exchange exchange = line.Transact(WithCrc(Hex(request)), std::chrono::milliseconds(timeoutMs));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(Describe(exchange), pieces);
    QCOMPARE(exchange.status, status);
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString("%1 ms").arg(elapsed)));
    if (status == ExchangeStatus::Answered || status == ExchangeStatus::Refused)
        QCOMPARE(exchange.answer, exchange.pieces.back().bytes);
}

void TestModbusLine::farEndGone()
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
