// Auto-detection end to end: the window scans ports 1 to 16 through the termios
// serial layer; only COM3 exists, with the simulated module on a pseudo-terminal.

#include "Bench.h"
#include "TempConfig.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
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

// Presses the hidden auto-search button and waits for the end of the scan.
struct Scan {
    QElapsedTimer clock;
    std::vector<Attempt> attempts;
    double allOkMs = -1;

    bool Run(frmMain &w)
    {
        clock.start();
        w.Command1->click();
        if (!w.oAC)
            return false;
        QObject::connect(w.oAC.get(), &cAutoComm::StartDetect, [this](int32_t port, int32_t rate) {
            attempts.push_back({port, rate, Ms()});
        });
        QObject::connect(w.oAC.get(), &cAutoComm::AllOK, [this] { allOkMs = Ms(); });
        return QTest::qWaitFor([this] { return allOkMs >= 0; }, kScanWaitMs);
    }
    double Ms() const { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }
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

} // namespace

class tst_E2eDetect : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }
    void init() { std::remove(WindowSettingsPath().c_str()); }

    void found_data();
    void found();
    void noModule();
    void noiseIsNoModule();
};

void tst_E2eDetect::found_data()
{
    QTest::addColumn<uint16_t>("ratePosition");
    QTest::addColumn<int32_t>("rate");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<int>("turnaroundMs");

    QTest::newRow("9600") << uint16_t(5) << 9600 << false << 0;
    // Past the 56000 that the serial layer refuses.
    QTest::newRow("115200") << uint16_t(11) << 115200 << false << 0;
    // A two-wire adapter hands back every probe: found at 9600, not at the first echo.
    QTest::newRow("echoing line, 9600") << uint16_t(5) << 9600 << true << 0;
    // Real modules take up to 100 ms to answer: the answer wait must cover it.
    QTest::newRow("turnaround 100 ms, 1200") << uint16_t(2) << 1200 << false << 100;
    QTest::newRow("turnaround 50 ms, 2400") << uint16_t(3) << 2400 << false << 50;
    QTest::newRow("turnaround 100 ms, 2400") << uint16_t(3) << 2400 << false << 100;
    QTest::newRow("turnaround 100 ms, 4800") << uint16_t(4) << 4800 << false << 100;
}

void tst_E2eDetect::found()
{
    QFETCH(uint16_t, ratePosition);
    QFETCH(int32_t, rate);
    QFETCH(bool, echo);
    QFETCH(int, turnaroundMs);

    ModuleState state;
    state.ratePosition = ratePosition;
    state.measured = {-123, 0};
    Bench bench;
    QVERIFY(bench.Start(state));
    SimFaults faults;
    faults.echo = echo;
    faults.replyDelayMs = turnaroundMs;
    bench.sim->SetFaults(faults);
    frmMain &w = *bench.w;
    const int before = bench.MonitorLines().size();
    ByteArray answer = *HandleRequest(state, DetectProbe()).reply;
    if (echo) {
        const ByteArray probe = DetectProbe();
        answer.insert(answer.begin(), probe.begin(), probe.end());
    }

    Scan scan;
    QVERIFY(scan.Run(w));
    qInfo("module at %d bit/s on COM3: found after %.0f ms", rate, scan.allOkMs);

    const QStringList expected = FailedAttemptsBefore(rate, echo)
                                 << StartLine(kModulePort, rate) << QStringLiteral("收到: ")
                                 << QStringLiteral("    ") + Hex(answer)
                                 << EndLine(kModulePort, rate, true) << QStringLiteral("检测完成!");
    QCOMPARE(bench.MonitorLines().mid(before), expected);
    QCOMPARE(w.ComboPort->currentText(), QStringLiteral("COM3"));
    QCOMPARE(w.Combt->currentText(), QString::number(rate));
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

void tst_E2eDetect::noModule()
{
    // COM3 opens at every rate the serial layer knows, and nothing ever answers.
    Bench bench;
    QVERIFY(bench.Start(ModuleState{}));
    SimFaults faults;
    faults.noReply = true;
    bench.sim->SetFaults(faults);
    frmMain &w = *bench.w;
    const int before = bench.MonitorLines().size();
    const QString port = w.ComboPort->currentText();
    const QString rate = w.Combt->currentText();
    QSignalSpy probes(bench.sim.get(), &cSimModule::RequestReceived);

    Scan scan;
    QVERIFY(scan.Run(w));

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
    QCOMPARE(probes.count(), int(std::size(kScanRates)) - 1); // every rate but the refused 56000

    // The detector's waits for the ten probes: 1200 and 600 (4.5 probe times), then
    // probe, the module's 150 ms turnaround and the answer: 342 247 199 175 163 157
    // 155 153; 3391 ms, and eleven pauses of 10 ms: 3501 ms. The scan adds the first
    // 300 ms and fifteen more pauses (one per other port): 3951 ms.
    const double portMs = scan.PortMs(kModulePort);
    qInfo("COM3 open without a module: %.0f ms (waits add up to 3501 ms); whole scan %.0f ms (3951 ms)",
          portMs, scan.allOkMs);
    // Timers may fire up to 5 % early; the upper bounds leave room for a loaded machine.
    QVERIFY2(portMs > 0.95 * 3501 && portMs < 3501 + 3000, qPrintable(QString::number(portMs)));
    QVERIFY2(scan.allOkMs > 0.95 * 3951 && scan.allOkMs < 3951 + 4000,
             qPrintable(QString::number(scan.allOkMs)));
}

void tst_E2eDetect::noiseIsNoModule()
{
    // No module, but every probe brings sixteen bytes of noise: shown, never taken for an answer.
    Bench bench;
    QVERIFY(bench.Start(ModuleState{}));
    SimFaults faults;
    faults.noReply = true;
    faults.noiseBytes = 16;
    bench.sim->SetFaults(faults);
    frmMain &w = *bench.w;
    const int before = bench.MonitorLines().size();
    const QString port = w.ComboPort->currentText();
    const QString rate = w.Combt->currentText();

    Scan scan;
    QVERIFY(scan.Run(w));
    const QStringList lines = bench.MonitorLines().mid(before);
    QCOMPARE(lines.count(QStringLiteral("    (不是应答, 已忽略)")), int(std::size(kScanRates)) - 1);
    QCOMPARE(lines.filter(QStringLiteral("通讯正常")), QStringList());
    QCOMPARE(lines.last(), QStringLiteral("检测完成!"));
    QCOMPARE(w.ComboPort->currentText(), port);
    QCOMPARE(w.Combt->currentText(), rate);
}

QTEST_MAIN(tst_E2eDetect)
#include "tst_e2e_detect.moc"
