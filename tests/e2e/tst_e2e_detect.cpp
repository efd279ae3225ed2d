// Auto-detection from the window's button: the window scans ports 1 to 16;
// only COM3 exists, with the simulated module. Every case in stepped time; one
// or two of each kind also through the termios serial layer, with the module
// on a pseudo-terminal and real timers.

#include "Bench.h"
#include "TempConfig.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The detector's rates, slowest first.
const int32_t kScanRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

// Room for a whole scan on a loaded machine; a scan without a module takes about 4 s.
constexpr int kScanWaitMs = 60000;

QString StartLine(int32_t port, int32_t rate)
{
    return QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate);
}

QString EndLine(int32_t port, int32_t rate, bool ok)
{
    return QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
        .arg(port)
        .arg(rate)
        .arg(ok ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时"));
}

QString Hex(const ByteArray &bytes)
{
    return QString::fromStdString(GetHEXString(bytes));
}

// COM1 and COM2 do not open; COM3 is tried from 300 up to, not including, `until`.
// An echoing line hands each probe back, which is shown and ignored (not at the
// refused 56000, where nothing is sent).
QStringList FailedAttemptsBefore(int32_t until, bool echo = false)
{
    QStringList lines;
    for (int32_t port : {1, 2})
        lines << StartLine(port, 300) << EndLine(port, 300, false);
    for (int32_t rate : kScanRates) {
        if (rate == until)
            break;
        lines << StartLine(kModulePort, rate);
        if (echo && rate != 56000)
            lines << QStringLiteral("收到: ") << "    " + Hex(DetectProbe()) << QStringLiteral("    (不是应答, 已忽略)");
        lines << EndLine(kModulePort, rate, false);
    }
    return lines;
}

// One attempt's start, in milliseconds since the click.
struct Attempt {
    int32_t port;
    int32_t rate;
    double atMs;
};

// Presses the hidden auto-search button and waits for the end of the scan, on
// the bench's clock.
struct Scan {
    std::function<double()> Ms;
    std::vector<Attempt> attempts;
    double allOkMs = -1;

    bool Run(Bench &bench)
    {
        QElapsedTimer clock;
        clock.start();
        Ms = [clock] { return static_cast<double>(clock.nsecsElapsed()) / 1e6; };
        return Click(*bench.w) && QTest::qWaitFor([this] { return allOkMs >= 0; }, kScanWaitMs);
    }
    bool Run(SteppedBench &bench)
    {
        const auto start = bench.clock.now;
        Ms = [&bench, start] { return static_cast<double>((bench.clock.now - start).count()); };
        return Click(*bench.w) &&
               bench.clock.RunUntil([this] { return allOkMs >= 0; }, std::chrono::milliseconds(kScanWaitMs));
    }
    bool Click(frmMain &w)
    {
        w.Command1->click();
        if (!w.oAC)
            return false;
        QObject::connect(w.oAC.get(), &cAutoComm::StartDetect, [this](int32_t port, int32_t rate) {
            attempts.push_back({port, rate, Ms()});
        });
        QObject::connect(w.oAC.get(), &cAutoComm::AllOK, [this] { allOkMs = Ms(); });
        return true;
    }
    // From the first attempt on the port to the first on the next one.
    double PortMs(int32_t port) const
    {
        double begin = -1;
        for (const Attempt &a : attempts) {
            if (a.port == port && begin < 0)
                begin = a.atMs;
            if (a.port == port + 1)
                return a.atMs - begin;
        }
        return -1;
    }
};

struct FoundCase {
    const char *tag;
    uint16_t ratePosition;
    int32_t rate;
    bool echo;
    int turnaroundMs;
    bool onTheWire;
};

const FoundCase kFound[] = {
    {"9600", 5, 9600, false, 0, true},
    // Past the 56000 that the serial layer refuses.
    {"115200", 11, 115200, false, 0, false},
    // A two-wire adapter hands back every probe: found at 9600, not at the first echo.
    {"echoing line, 9600", 5, 9600, true, 0, true},
    // Real modules take up to 100 ms to answer: the answer wait must cover it.
    {"turnaround 100 ms, 1200", 2, 1200, false, 100, true},
    {"turnaround 50 ms, 2400", 3, 2400, false, 50, false},
    {"turnaround 100 ms, 2400", 3, 2400, false, 100, false},
    {"turnaround 100 ms, 4800", 4, 4800, false, 100, false},
};

// The row's case on a bench of type B.
template <class B> void Found()
{
    QFETCH(int, row);
    const FoundCase &c = kFound[row];
    B bench;
    ModuleState state;
    state.ratePosition = c.ratePosition;
    state.measured = {-123, 0};
    QVERIFY(bench.Start(state));
    SimFaults faults;
    faults.echo = c.echo;
    faults.replyDelayMs = c.turnaroundMs;
    bench.SetFaults(faults);
    frmMain &w = *bench.w;
    const int before = bench.MonitorLines().size();
    ByteArray answer = *HandleRequest(state, DetectProbe()).reply;
    if (c.echo) {
        const ByteArray probe = DetectProbe();
        answer.insert(answer.begin(), probe.begin(), probe.end());
    }

    Scan scan;
    QVERIFY(scan.Run(bench));
    qInfo("module at %d bit/s on COM3: found after %.0f ms", c.rate, scan.allOkMs);

    const QStringList expected = FailedAttemptsBefore(c.rate, c.echo)
                                 << StartLine(kModulePort, c.rate) << QStringLiteral("收到: ")
                                 << QStringLiteral("    ") + Hex(answer) << EndLine(kModulePort, c.rate, true)
                                 << QStringLiteral("检测完成!");
    QCOMPARE(bench.MonitorLines().mid(before), expected);
    QCOMPARE(w.ComboPort->currentText(), QStringLiteral("COM3"));
    QCOMPARE(w.Combt->currentText(), QString::number(c.rate));
    QVERIFY(!w.oComm->PortOpen());
    QVERIFY(w.Command1->isEnabled());
    QCOMPARE(w.PendingCmd, -1);
    QTRY_VERIFY(!w.oAC); // let go once its last tick has returned

    // The port was left closed and the selection is right: it opens and the module answers.
    w.cmdOpenPort->click();
    QVERIFY(w.oComm->PortOpen());
    QVERIFY(bench.Exchange(w.Command8));
    QCOMPARE(w.CH1->text(), QStringLiteral("-12.3"));
    QVERIFY(bench.messages.empty());
}

// COM3 opens at every rate the serial layer knows, and nothing ever answers:
// the lines of the scan; its duration on COM3 and in all.
template <class B> void NoModule(B &bench, double &portMs, double &scanMs)
{
    QVERIFY(bench.Start(ModuleState{}));
    SimFaults faults;
    faults.noReply = true;
    bench.SetFaults(faults);
    frmMain &w = *bench.w;
    const int before = bench.MonitorLines().size();
    const QString port = w.ComboPort->currentText();
    const QString rate = w.Combt->currentText();
    const qsizetype heard = bench.Requests().size();

    Scan scan;
    QVERIFY(scan.Run(bench));

    QStringList expected = FailedAttemptsBefore(0);
    for (int32_t other = kModulePort + 1; other <= 16; ++other)
        expected << StartLine(other, 300) << EndLine(other, 300, false);
    expected << QStringLiteral("检测完成!");
    QCOMPARE(bench.MonitorLines().mid(before), expected);
    QCOMPARE(w.ComboPort->currentText(), port);
    QCOMPARE(w.Combt->currentText(), rate);
    QVERIFY(!w.oComm->PortOpen());
    QVERIFY(w.Command1->isEnabled());
    QCOMPARE(w.Timer1->interval(), 10);
    // Every rate but the refused 56000.
    QCOMPARE(int(bench.Requests().size() - heard), int(std::size(kScanRates)) - 1);
    portMs = scan.PortMs(kModulePort);
    scanMs = scan.allOkMs;
    qInfo("COM3 open without a module: %.0f ms (waits add up to 3501 ms); whole scan %.0f ms (3951 ms)",
          portMs, scanMs);
}

// The detector's waits for the ten probes: 1200 and 600 (4.5 probe times), then
// probe, the module's 150 ms turnaround and the answer: 342 247 199 175 163 157
// 155 153; 3391 ms, and eleven pauses of 10 ms: 3501 ms. The scan adds the first
// 300 ms and fifteen more pauses (one per other port): 3951 ms.
constexpr double kNoModulePortMs = 3501;
constexpr double kNoModuleScanMs = 3951;

} // namespace

class tst_E2eDetect : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }
    void init() { std::remove(WindowSettingsPath().c_str()); }

    void found_data() { CaseRows(kFound, &FoundCase::tag, false); }
    void found() { Found<SteppedBench>(); }
    void foundOnTheWire_data() { CaseRows(kFound, &FoundCase::tag, true); }
    void foundOnTheWire() { Found<Bench>(); }
    void noModule();
    void noModuleOnTheWire();
    void noiseIsNoModule();
};

void tst_E2eDetect::noModule()
{
    SteppedBench bench;
    double portMs = 0;
    double scanMs = 0;
    NoModule(bench, portMs, scanMs);
    QCOMPARE(portMs, kNoModulePortMs);
    QCOMPARE(scanMs, kNoModuleScanMs);
}

void tst_E2eDetect::noModuleOnTheWire()
{
    Bench bench;
    double portMs = 0;
    double scanMs = 0;
    NoModule(bench, portMs, scanMs);
    // Timers may fire up to 5 % early; the upper bounds leave room for a loaded machine.
    QVERIFY2(portMs > 0.95 * kNoModulePortMs && portMs < kNoModulePortMs + 3000,
             qPrintable(QString::number(portMs)));
    QVERIFY2(scanMs > 0.95 * kNoModuleScanMs && scanMs < kNoModuleScanMs + 4000,
             qPrintable(QString::number(scanMs)));
}

void tst_E2eDetect::noiseIsNoModule()
{
    // No module, but every probe brings sixteen bytes of noise: shown, never taken for an answer.
    SteppedBench bench;
    QVERIFY(bench.Start(ModuleState{}));
    SimFaults faults;
    faults.noReply = true;
    faults.noiseBytes = 16;
    bench.SetFaults(faults);
    frmMain &w = *bench.w;
    const int before = bench.MonitorLines().size();
    const QString port = w.ComboPort->currentText();
    const QString rate = w.Combt->currentText();

    Scan scan;
    QVERIFY(scan.Run(bench));
    const QStringList lines = bench.MonitorLines().mid(before);
    QCOMPARE(lines.count(QStringLiteral("    (不是应答, 已忽略)")), int(std::size(kScanRates)) - 1);
    QCOMPARE(lines.filter(QStringLiteral("通讯正常")), QStringList());
    QCOMPARE(lines.last(), QStringLiteral("检测完成!"));
    QCOMPARE(w.ComboPort->currentText(), port);
    QCOMPARE(w.Combt->currentText(), rate);
}

QTEST_MAIN(tst_E2eDetect)
#include "tst_e2e_detect.moc"
