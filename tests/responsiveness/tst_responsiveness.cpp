// Longest gap between the ticks of a 10 ms timer while the window loads, while
// a whole detection runs and while 100 reads are sent and answered, all against
// the simulated module on a pseudo-terminal in the same event loop. The figures
// are printed; detection and requests must keep every gap under 50 ms, a bound
// that holds on a loaded two-core machine under the sanitizers.

#include "MonitorText.h"
#include "TermiosSerialLibrary.h"
#include "cAutoComm.h"
#include "cComm.h"
#include "cSimModule.h"
#include "frmMain.h"
#include "replies.h"
#include "requests.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

constexpr int kTickMs = 10;
constexpr double kBoundMs = 50.0;
constexpr int32_t kSimPort = 1;
constexpr int32_t kSimRate = 9600;
constexpr int kReads = 100;

// A 10 ms timer that remembers the longest time between two of its ticks.
class GapMeter {
  public:
    GapMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kTickMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longestNs = std::max(longestNs, now - lastNs);
            lastNs = now;
        });
    }
    void Start()
    {
        longestNs = 0;
        clock.start();
        lastNs = 0;
        timer.start();
    }
    // Stops the meter; the longest gap in milliseconds.
    double Stop()
    {
        timer.stop();
        return static_cast<double>(longestNs) / 1e6;
    }

  private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    qint64 longestNs = 0;
};

// Runs the event loop as the program does (QTest's waits sleep between rounds,
// which would show up as gaps) until loop.quit() or the time-out; false on time-out.
bool RunLoop(QEventLoop &loop, int timeoutMs)
{
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        loop.quit();
    });
    guard.start(timeoutMs);
    loop.exec();
    return !timedOut;
}

// Lets the event loop run for a while.
void Spin(int ms)
{
    QEventLoop loop;
    RunLoop(loop, ms);
}

} // namespace

class tst_Responsiveness : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void windowLoad();
    void wholeDetection();
    void hundredReads();

  private:
    std::shared_ptr<SerialLibrary> SimLibrary() const
    {
        return std::make_shared<TermiosSerialLibrary>(PortMap{{kSimPort, sim->SlavePath().toStdString()}});
    }
    static void Report(const char *what, double gapMs)
    {
        qInfo("responsiveness: %s: longest gap between 10 ms ticks %.1f ms", what, gapMs);
    }

    QTemporaryDir config;
    std::unique_ptr<cSimModule> sim;
    std::unique_ptr<frmMain> window; // shown; the monitor pane takes the log lines
    GapMeter meter;
};

void tst_Responsiveness::initTestCase()
{
    QVERIFY(config.isValid());
    QVERIFY(qputenv("XDG_CONFIG_HOME", config.path().toUtf8()));
    sim = std::make_unique<cSimModule>(ModuleState{});
    QString error;
    QVERIFY2(sim->Open(error), qPrintable(error));
}

void tst_Responsiveness::windowLoad()
{
    meter.Start();
    Spin(5 * kTickMs);
    window = std::make_unique<frmMain>(SimLibrary());
    window->show();
    Spin(5 * kTickMs);
    QVERIFY(window->isVisible());
    Report("window load", meter.Stop());
}

void tst_Responsiveness::wholeDetection()
{
    QVERIFY(window);
    cComm comm(SimLibrary());
    QTimer pollTimer;
    comm.InitObject(&pollTimer);
    QTimer Timer1;
    cAutoComm detector;
    int32_t foundPort = 0;
    int32_t foundRate = 0;
    QEventLoop scan;
    // What the window's handlers do: log every step, take the first answer.
    connect(&detector, &cAutoComm::StartDetect, [this](int32_t port, int32_t rate) {
        window->AppendMonitor(StartDetectText(port, rate));
    });
    connect(&detector, &cAutoComm::EndDetect, [this](int32_t port, int32_t rate, bool isOK) {
        window->AppendMonitor(EndDetectText(port, rate, isOK));
    });
    connect(&detector, &cAutoComm::RecvData, [&](std::vector<uint8_t> &outData, bool &isContinue) {
        window->AppendMonitor(RecvDataText(outData));
        isContinue = false;
        foundPort = detector.ComPort();
        foundRate = detector.Baudrate();
    });
    connect(&detector, &cAutoComm::AllOK, [&] {
        window->AppendMonitor(AllOKText());
        scan.quit();
    });
    detector.InitComm(&comm, &Timer1, DetectProbe());

    meter.Start();
    detector.StartAutoDetect();
    QVERIFY(RunLoop(scan, 60000));
    const double gap = meter.Stop();
    Report("whole detection", gap);
    QCOMPARE(foundPort, kSimPort);
    QCOMPARE(foundRate, kSimRate);
    QVERIFY2(gap < kBoundMs, qPrintable(QString::number(gap)));
}

void tst_Responsiveness::hundredReads()
{
    QVERIFY(window);
    cComm comm(SimLibrary());
    QTimer pollTimer;
    comm.InitObject(&pollTimer);
    QCOMPARE(comm.OpenComm(kSimPort, kSimRate, 0, 0), 0);
    QEventLoop exchange;
    connect(&comm, &cComm::OnComm, &exchange, &QEventLoop::quit);
    FieldTexts texts;
    texts.Slaveaddr = "1";
    const RequestResult request = ComposeRequest(Button::Command12, texts, ".");
    QVERIFY(request.ok());
    const auto frame = BuildFrame(request.hexText);
    QVERIFY(frame);

    meter.Start();
    for (int i = 0; i < kReads; ++i) {
        comm.SendData(*frame);
        window->AppendMonitor(QString::fromStdString(SentLogText(*frame)));
        QVERIFY2(RunLoop(exchange, 5000), qPrintable(QString::number(i)));
        const auto reply = DecodeReply(request.PendingCmd, comm.GetData(), ".");
        QVERIFY2(reply && reply->updates.size() == 2, qPrintable(QString::number(i)));
        window->AppendMonitor(QString::fromStdString(reply->logText));
    }
    const double gap = meter.Stop();
    comm.CloseComm();
    Report("100 reads answered", gap);
    QVERIFY2(gap < kBoundMs, qPrintable(QString::number(gap)));
}

QTEST_MAIN(tst_Responsiveness)
#include "tst_responsiveness.moc"
