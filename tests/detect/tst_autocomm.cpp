// The detector against the recording serial fake, with both timers and the
// millisecond counter driven by the test.

#include "FakeSerialLibrary.h"
#include "Global.h"
#include "MonitorText.h"
#include "cAutoComm.h"

#include <QPointer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace {

// The poll timer is fired by hand; this interval keeps the real one from firing
// while the detector processes events.
constexpr int kHandDriven = 24 * 3600 * 1000;
constexpr int kPollMs = 50;
// A module's answer to the probe: five registers from station 1.
const std::vector<uint8_t> kAnswer = WithCrc({0x01, 0x03, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00});

struct Attempt {
    int32_t port;
    int32_t rate;
    int wait; // interval of the first tick after it began: the answer wait, or the pause
};

// The window's side of a detection: the port object with its poll timer, Timer1
// with the window's own handler attached first, the monitor lines of the four
// handlers, and a module that answers on one port at some rates.
class Rig {
public:
    std::shared_ptr<FakeSerialLibrary> lib = std::make_shared<FakeSerialLibrary>();
    uint32_t now = 0;
    QTimer pollTimer;
    QTimer timer1;
    cComm comm{lib, [this] { return now; }};
    QPointer<cAutoComm> detector;

    QStringList monitor;
    std::vector<Attempt> attempts;
    int allOK = 0;
    bool continueScan = false;
    std::function<void()> onAllOK;
    std::function<void()> onStartDetect;
    // Port and rate as the detector's properties tell them inside RecvData.
    std::vector<std::pair<int32_t, int32_t>> foundAt;
    int continueOnEntry = 0;

    int32_t modulePort = 0;
    std::set<int32_t> moduleRates;
    uint32_t replyDelayMs = 0;
    // What the line gives back on every port at once, whatever the rate: the
    // probe itself (a two-wire adapter), or noise.
    std::optional<std::vector<uint8_t>> lineNoise;
    bool echo = false;

    explicit Rig(const std::vector<uint8_t> &probe = DetectProbe())
    {
        comm.InitObject(&pollTimer);
        pollTimer.setInterval(kHandDriven);
        // The window's Timer1 handler: while detecting it only stops the timer.
        QObject::connect(&timer1, &QTimer::timeout, &timer1, &QTimer::stop);
        QObject::connect(&comm, &cComm::OnComm, [this] { ++onCommCount; });
        lib->onWrite = [this](int32_t port, const std::vector<uint8_t> &bytes) {
            // The probe follows the open in the same tick, and the open restarted the poll timer.
            pollDue = now + kPollMs;
            if (echo)
                lib->incoming.push_back(bytes);
            if (lineNoise)
                lib->incoming.push_back(*lineNoise);
            if (port == modulePort && moduleRates.count(CodeToBaud(comm.PortSettings().BaudCode)))
                replies.push_back(now + replyDelayMs);
        };

        detector = new cAutoComm;
        QObject::connect(detector, &cAutoComm::StartDetect, [this](int32_t port, int32_t rate) {
            monitor << StartDetectText(port, rate);
            attempts.push_back({port, rate, -1});
            if (onStartDetect)
                onStartDetect();
        });
        QObject::connect(detector, &cAutoComm::EndDetect, [this](int32_t port, int32_t rate, bool isOK) {
            monitor << EndDetectText(port, rate, isOK);
        });
        QObject::connect(detector, &cAutoComm::RecvData,
                         [this](std::vector<uint8_t> &data, bool &isContinue) {
                             monitor << RecvDataText(data);
                             continueOnEntry += isContinue;
                             foundAt.emplace_back(detector->ComPort(), detector->Baudrate());
                             isContinue = continueScan;
                         });
        QObject::connect(detector, &cAutoComm::RecvIgnored,
                         [this](const std::vector<uint8_t> &data) { monitor << RecvIgnoredText(data); });
        QObject::connect(detector, &cAutoComm::AllOK, [this] {
            monitor << AllOKText();
            ++allOK;
            if (onAllOK)
                onAllOK();
        });
        detector->InitComm(&comm, &timer1, probe);
    }
    ~Rig() { delete detector; }

    void Start()
    {
        detector->StartAutoDetect();
        timer1Due = now + static_cast<uint32_t>(timer1.interval());
    }

    // Fires Timer1 as the event loop would; false when it was not running.
    bool FireTimer1()
    {
        if (!timer1.isActive())
            return false;
        Arrive();
        if (!attempts.empty() && attempts.back().wait < 0)
            attempts.back().wait = timer1.interval();
        QMetaObject::invokeMethod(&timer1, "timeout");
        if (timer1.isActive())
            timer1Due = now + static_cast<uint32_t>(timer1.interval());
        return true;
    }

    // Replies that are due by now are on the line.
    void Arrive()
    {
        while (!replies.empty() && replies.front() <= now) {
            replies.pop_front();
            lib->incoming.push_back(kAnswer);
        }
    }

    // One poll of the port object.
    void FirePoll()
    {
        Arrive();
        const int before = onCommCount;
        QMetaObject::invokeMethod(&pollTimer, "timeout");
        if (onCommCount != before && timer1.isActive())
            timer1Due = now + static_cast<uint32_t>(timer1.interval());
    }

    // Runs both timers on the driven clock until AllOK or until neither runs;
    // Timer1 goes first on a tie.
    bool Run()
    {
        for (int guard = 0; guard < 100000 && allOK == 0; ++guard) {
            const bool polling = pollTimer.isActive();
            if (timer1.isActive() && (!polling || timer1Due <= pollDue)) {
                now = timer1Due;
                FireTimer1();
            } else if (polling) {
                now = pollDue;
                pollDue += kPollMs;
                FirePoll();
            } else {
                break;
            }
        }
        return allOK == 1;
    }

private:
    int onCommCount = 0;
    uint32_t timer1Due = 0;
    uint32_t pollDue = 0;
    std::deque<uint32_t> replies;
};

QString Utf8(const char *bytes)
{
    return QString::fromUtf8(bytes);
}

const std::vector<int32_t> kRates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

} // namespace

class TestAutoComm : public QObject {
    Q_OBJECT
private slots:
    void monitorTexts_data();
    void monitorTexts();
    void probeAndCodec();
    void moduleFound_data();
    void moduleFound();
    void noPortOpens();
    void answerWaits_data();
    void answerWaits();
    void isContinueGoesOn();
    void onlyAnAnswerCounts();
    void slowModuleFoundAtItsRate_data();
    void slowModuleFoundAtItsRate();
    void lateFrameReport_data();
    void lateFrameReport();
    void releaseInsideAllOK_data();
    void releaseInsideAllOK();
    void releaseDuringYield();
};

void TestAutoComm::monitorTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("utf8");
    // Expected texts as UTF-8 bytes, independent of how this file is typed.
    QTest::newRow("start") << StartDetectText(3, 300)
                           << Utf8("\xE5\xBC\x80\xE5\xA7\x8B\xE6\xA3\x80\xE6\xB5\x8B: COM-3, "
                                   "\xE6\xB3\xA2\xE7\x89\xB9\xE7\x8E\x87 = 300");
    QTest::newRow("end ok") << EndDetectText(3, 300, true)
                            << Utf8("\xE5\xAE\x8C\xE6\x88\x90\xE6\xA3\x80\xE6\xB5\x8B: COM-3, "
                                    "\xE6\xB3\xA2\xE7\x89\xB9\xE7\x8E\x87 = 300, "
                                    "\xE9\x80\x9A\xE8\xAE\xAF\xE6\xAD\xA3\xE5\xB8\xB8");
    QTest::newRow("end timeout") << EndDetectText(16, 115200, false)
                                 << Utf8("\xE5\xAE\x8C\xE6\x88\x90\xE6\xA3\x80\xE6\xB5\x8B: COM-16, "
                                         "\xE6\xB3\xA2\xE7\x89\xB9\xE7\x8E\x87 = 115200, "
                                         "\xE9\x80\x9A\xE8\xAE\xAF\xE8\xB6\x85\xE6\x97\xB6");
    QTest::newRow("received") << RecvDataText({0x00, 0x0a, 0xff})
                              << Utf8("\xE6\x94\xB6\xE5\x88\xB0: \r\n    00 0A FF");
    QTest::newRow("received nothing") << RecvDataText({}) << Utf8("\xE6\x94\xB6\xE5\x88\xB0: \r\n    ");
    QTest::newRow("received, no answer") << RecvIgnoredText({0x00, 0x0a})
                                         << Utf8("\xE6\x94\xB6\xE5\x88\xB0: \r\n    00 0A\r\n    (\xE4\xB8\x8D\xE6\x98\xAF"
                                                 "\xE5\xBA\x94\xE7\xAD\x94, \xE5\xB7\xB2\xE5\xBF\xBD\xE7\x95\xA5)");
    QTest::newRow("all done") << AllOKText() << Utf8("\xE6\xA3\x80\xE6\xB5\x8B\xE5\xAE\x8C\xE6\x88\x90!");
}

void TestAutoComm::monitorTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, utf8);
    QCOMPARE(text, utf8);
}

void TestAutoComm::probeAndCodec()
{
    const std::vector<uint8_t> probe{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
    QCOMPARE(DetectProbe(), probe);

    cAutoComm detector;
    QVERIFY(detector.CheckCRC(probe, 8));
    QVERIFY(!detector.CheckCRC(probe, 7));
    uint8_t crcL = 0, crcH = 0;
    detector.GetCRC(probe, 6, crcL, crcH);
    QCOMPARE(std::make_pair(crcL, crcH), std::make_pair(uint8_t{0x84}, uint8_t{0x18}));
    QCOMPARE(detector.GetHEXString(probe), std::string("00 03 00 00 00 05 84 18"));
    QCOMPARE(detector.GetByteArrForHexString("00 03 00 00 00 05 84 18", " "),
             std::optional<ByteArray>(probe));
    QCOMPARE(detector.GetByteArrForHexString("00 0G", " "), std::optional<ByteArray>());
    QCOMPARE(detector.ComPort(), 0);
    QCOMPARE(detector.Baudrate(), 0);
}

void TestAutoComm::moduleFound_data()
{
    QTest::addColumn<int32_t>("port");
    QTest::addColumn<int32_t>("rate");
    QTest::addColumn<uint32_t>("duration");
    // 300 ms to the first attempt; each earlier attempt costs its wait and the 10 ms
    // pause (56000 only the pause); the answer is read at the first poll, 50 ms after
    // the probe, reported once more than 100 ms of silence followed it (at the next
    // poll but one, or at the end of a shorter wait, which polls once more) and taken
    // 300 ms after that; then the probe goes out again at that rate and its
    // answer costs the same once more. The waits without a module, 300 to
    // 115200 bit/s (see answerWaits): 1200 600 342 247 199 175 163 157 (10) 155 153.
    QTest::newRow("COM1 at 300") << 1 << 300 << 300u + 2u * (50u + 150u + 300u);
    QTest::newRow("COM1 at 9600") << 1 << 9600
                                  << 300u + (1200u + 600u + 342u + 247u + 199u + 5u * 10u) + 2u * (175u + 300u);
    QTest::newRow("COM2 at 115200")
        << 2 << 115200 << 300u + (3391u + 10u * 10u + 10u) + (3391u - 153u + 9u * 10u + 10u) + 2u * (153u + 300u);
}

void TestAutoComm::moduleFound()
{
    QFETCH(int32_t, port);
    QFETCH(int32_t, rate);
    QFETCH(uint32_t, duration);
    Rig rig;
    for (int32_t p = 1; p <= port + 1; ++p)
        rig.lib->openablePorts.insert(p);
    rig.modulePort = port;
    rig.moduleRates = {rate};
    QCOMPARE(rig.timer1.interval(), 300);
    QVERIFY(!rig.timer1.isActive());

    rig.Start();
    QVERIFY(rig.Run());

    QStringList expected;
    for (int32_t p = 1; p < port; ++p)
        for (int32_t r : kRates)
            expected << StartDetectText(p, r) << EndDetectText(p, r, false);
    for (size_t i = 0; kRates[i] != rate; ++i)
        expected << StartDetectText(port, kRates[i]) << EndDetectText(port, kRates[i], false);
    expected << StartDetectText(port, rate) << RecvDataText(kAnswer) << EndDetectText(port, rate, true)
             << AllOKText();
    QCOMPARE(rig.monitor, expected);
    QCOMPARE(rig.foundAt, (std::vector<std::pair<int32_t, int32_t>>{{port, rate}}));
    QCOMPARE(rig.now, duration);
    QCOMPARE(rig.lib->written.back(), DetectProbe());
    QCOMPARE(rig.lib->callsNamed("sio_ioctl").back(),
             "sio_ioctl(" + std::to_string(port) + ", " + std::to_string(BaudToCode(rate)) + ", 3)");
    QVERIFY(!rig.comm.PortOpen());
    QCOMPARE(rig.lib->calls.back(), "sio_close(" + std::to_string(port) + ")");
    QVERIFY(!rig.timer1.isActive());
    QCOMPARE(rig.timer1.interval(), 300);
}

void TestAutoComm::noPortOpens()
{
    Rig rig;
    rig.Start();
    QVERIFY(rig.Run());

    QStringList expected;
    for (int32_t port = 1; port <= 16; ++port)
        expected << StartDetectText(port, 300) << EndDetectText(port, 300, false);
    expected << AllOKText();
    QCOMPARE(rig.monitor, expected);
    QCOMPARE(rig.lib->callsNamed("sio_open").size(), size_t{16});
    QVERIFY(rig.lib->written.empty());
    // 300 ms to the first attempt, then one 10 ms pause after each.
    QCOMPARE(rig.now, 300u + 16u * 10u);
    QVERIFY(!rig.timer1.isActive());
    QCOMPARE(rig.timer1.interval(), 10);
    QCOMPARE(rig.detector->ComPort(), 17);
    QCOMPARE(rig.detector->Baudrate(), 0);
}

void TestAutoComm::answerWaits_data()
{
    QTest::addColumn<std::vector<uint8_t>>("probe");
    QTest::addColumn<std::vector<int>>("waits");
    // Rates 300 to 115200; 56000 is refused by the port object, so its tick is the 10 ms pause.
    // Each wait, ten bits a byte (8N1): 4.5 probe times (at least 100 ms), or the probe's line
    // time, the module's 150 ms turnaround and the longest answer's line time (the probe's:
    // 15 bytes; another function's longest answer is an exception, 5 bytes), if longer.
    // The probe: 1200 (267 + 150 + 500 is less), 600, then 67 + 150 + 125, 34 + 150 + 63, ...
    QTest::newRow("probe") << DetectProbe()
                           << std::vector<int>{1200, 600, 342, 247, 199, 175, 163, 157, 10, 155, 153};
    // 4.5 times 6 bytes: 900 and 450; 225 at 1200 is less than 50 + 150 + 42.
    QTest::newRow("probe of 6") << std::vector<uint8_t>(6, 0x11)
                                << std::vector<int>{900, 450, 242, 196, 174, 163, 157, 154, 10, 153, 152};
    // 112.5 at 2400 for 5 bytes would go down to the even 112; the turnaround makes it 192.
    QTest::newRow("probe of 5") << std::vector<uint8_t>(5, 0x11)
                                << std::vector<int>{750, 375, 234, 192, 172, 162, 156, 154, 10, 152, 152};
}

// A port that opens and holds no module: every rate is tried, 56000 ends at once.
void TestAutoComm::answerWaits()
{
    QFETCH(std::vector<uint8_t>, probe);
    QFETCH(std::vector<int>, waits);
    Rig rig(probe);
    rig.lib->openablePorts = {5};
    rig.Start();
    QVERIFY(rig.Run());

    std::vector<int> port5Waits;
    QStringList port5Lines;
    for (size_t i = 0; i < kRates.size(); ++i)
        port5Lines << StartDetectText(5, kRates[i]) << EndDetectText(5, kRates[i], false);
    for (const Attempt &a : rig.attempts)
        if (a.port == 5)
            port5Waits.push_back(a.wait);
    QCOMPARE(port5Waits, waits);
    QCOMPARE(rig.monitor.mid(8, port5Lines.size()), port5Lines);
    QCOMPARE(rig.attempts.size(), size_t{15 + 11});
    QCOMPARE(rig.monitor.last(), AllOKText());
    // The probe went out at every rate but the refused one.
    QCOMPARE(rig.lib->written.size(), size_t{10});
    QVERIFY(!rig.comm.PortOpen());

    // Scan time: 300 ms to the first attempt, the waits, and a 10 ms pause after every attempt.
    uint32_t port5Time = 0;
    for (int w : waits)
        port5Time += static_cast<uint32_t>(w == 10 ? 0 : w) + 10u;
    qInfo("port that opens, no module: %u ms; whole scan: %u ms", port5Time, rig.now);
    QCOMPARE(rig.now, 300u + 15u * 10u + port5Time);
}

void TestAutoComm::isContinueGoesOn()
{
    Rig rig;
    rig.lib->openablePorts = {2};
    rig.modulePort = 2;
    rig.moduleRates = {300, 600, 115200};
    rig.continueScan = true;
    rig.Start();
    QVERIFY(rig.Run());

    QStringList expected{StartDetectText(1, 300), EndDetectText(1, 300, false)};
    for (int32_t rate : kRates) {
        expected << StartDetectText(2, rate);
        if (rig.moduleRates.count(rate))
            expected << RecvDataText(kAnswer) << EndDetectText(2, rate, true);
        else
            expected << EndDetectText(2, rate, false);
    }
    expected << StartDetectText(3, 300) << EndDetectText(3, 300, false);
    QCOMPARE(rig.monitor.mid(0, expected.size()), expected);
    QCOMPARE(rig.foundAt, (std::vector<std::pair<int32_t, int32_t>>{{2, 300}, {2, 600}, {2, 115200}}));
    QCOMPARE(rig.continueOnEntry, 0);
    QCOMPARE(rig.monitor.last(), AllOKText());
    QCOMPARE(rig.detector->ComPort(), 17);
}

void TestAutoComm::onlyAnAnswerCounts()
{
    // An echoing line hands the probe back at every rate: no answer until the
    // module's own at 9600 follows the echo.
    {
        Rig rig;
        rig.lib->openablePorts = {1};
        rig.modulePort = 1;
        rig.moduleRates = {9600};
        rig.echo = true;
        rig.Start();
        QVERIFY(rig.Run());
        QStringList expected;
        for (int32_t rate : {300, 600, 1200, 2400, 4800})
            expected << StartDetectText(1, rate) << RecvIgnoredText(DetectProbe()) << EndDetectText(1, rate, false);
        std::vector<uint8_t> echoAndAnswer = DetectProbe();
        echoAndAnswer.insert(echoAndAnswer.end(), kAnswer.begin(), kAnswer.end());
        expected << StartDetectText(1, 9600) << RecvDataText(echoAndAnswer) << EndDetectText(1, 9600, true)
                 << AllOKText();
        QCOMPARE(rig.monitor, expected);
        QCOMPARE(rig.foundAt, (std::vector<std::pair<int32_t, int32_t>>{{1, 9600}}));
    }
    // Noise, even sixteen bytes of it, is no module: the scan runs to its end.
    {
        Rig rig;
        rig.lib->openablePorts = {2};
        rig.lineNoise = std::vector<uint8_t>{0x01, 0x03, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00,
                                             0x05, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56};
        rig.Start();
        QVERIFY(rig.Run());
        QVERIFY(rig.foundAt.empty());
        QCOMPARE(rig.monitor.count(RecvIgnoredText(*rig.lineNoise)), 10); // every rate but 56000
        QCOMPARE(rig.monitor.count(EndDetectText(2, 115200, false)), 1);
        QCOMPARE(rig.monitor.last(), AllOKText());
        QCOMPARE(rig.detector->ComPort(), 17);
    }
    // Any frame of function 03 with a good CRC shows a module, whatever its byte
    // count and station, and so does its refusal 83.
    for (const std::vector<uint8_t> &answer : {WithCrc({0x05, 0x83, 0x02}), WithCrc({0x07, 0x03, 0x02, 0x00, 0x01})}) {
        Rig rig;
        rig.lib->openablePorts = {3};
        rig.lineNoise = answer;
        rig.Start();
        QVERIFY(rig.Run());
        QCOMPARE(rig.foundAt, (std::vector<std::pair<int32_t, int32_t>>{{3, 300}}));
        QCOMPARE(rig.monitor.mid(4), (QStringList{StartDetectText(3, 300), RecvDataText(answer),
                                                  EndDetectText(3, 300, true), AllOKText()}));
    }
}

void TestAutoComm::slowModuleFoundAtItsRate_data()
{
    QTest::addColumn<int32_t>("rate");
    for (int32_t rate : kRates)
        if (rate != 56000)
            QTest::addRow("%d", rate) << rate;
}

// A module that begins its answer 150 ms after the probe's end is found at its
// own rate, though its answer arrives as the attempt's wait ends, between two
// polls of the port object.
void TestAutoComm::slowModuleFoundAtItsRate()
{
    QFETCH(int32_t, rate);
    Rig rig;
    rig.lib->openablePorts = {1};
    rig.modulePort = 1;
    rig.moduleRates = {rate};
    const LineSettings line{rate};
    rig.replyDelayMs = static_cast<uint32_t>(LineTimeMs(8, line) + kModuleTurnaroundMs + LineTimeMs(15, line));
    rig.Start();
    QVERIFY(rig.Run());
    QCOMPARE(rig.foundAt, (std::vector<std::pair<int32_t, int32_t>>{{1, rate}}));
    QVERIFY(!rig.monitor.contains(EndDetectText(1, rate, false)));
}

void TestAutoComm::lateFrameReport_data()
{
    QTest::addColumn<uint32_t>("replyDelayMs");
    QTest::addColumn<QStringList>("lines");
    // Probe written at 300 ms, waited for 1200 ms until 1500. An answer read at 1450
    // is reported at 1600: its attempt waits for the report (to 1700), so it is
    // found with the attempt it answers.
    QTest::newRow("read before the wait ends")
        << 1100u << QStringList{StartDetectText(1, 300), RecvDataText(kAnswer), EndDetectText(1, 300, true), AllOKText()};
    // Read at 1610, after the wait, reported at 1760 while the 600 baud attempt waits
    // (1510 to 2110): the probe goes out again at 600, and nothing answers it
    // there. A late answer never makes a rate the module's: it is not found.
    QTest::newRow("read after the wait ended")
        << 1300u << QStringList{StartDetectText(1, 300), EndDetectText(1, 300, false), StartDetectText(1, 600),
                                EndDetectText(1, 600, false), StartDetectText(1, 1200)};
}

void TestAutoComm::lateFrameReport()
{
    QFETCH(uint32_t, replyDelayMs);
    QFETCH(QStringList, lines);
    Rig rig;
    rig.lib->openablePorts = {1};
    rig.modulePort = 1;
    rig.moduleRates = {300};
    rig.replyDelayMs = replyDelayMs;
    rig.Start();
    QVERIFY(rig.Run());
    QCOMPARE(rig.monitor.mid(0, lines.size()), lines);
    QCOMPARE(rig.monitor.back(), AllOKText());
    QCOMPARE(rig.foundAt.size(), size_t(lines.contains(AllOKText()) ? 1 : 0));
    QVERIFY(!rig.comm.PortOpen());
}

void TestAutoComm::releaseInsideAllOK_data()
{
    QTest::addColumn<bool>("deferred");
    QTest::newRow("delete") << false;
    QTest::newRow("deleteLater") << true;
}

void TestAutoComm::releaseInsideAllOK()
{
    QFETCH(bool, deferred);
    Rig rig;
    rig.lib->openablePorts = {1};
    rig.modulePort = 1;
    rig.moduleRates = {300};
    rig.onAllOK = [&] {
        if (deferred)
            rig.detector->deleteLater();
        else
            delete rig.detector;
    };
    rig.Start();
    QVERIFY(rig.Run());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(rig.detector.isNull());
    QCOMPARE(rig.monitor.last(), AllOKText());

    // Released, it no longer answers the timer or the port object.
    rig.timer1.start();
    QVERIFY(rig.FireTimer1());
    QVERIFY(!rig.timer1.isActive());
    rig.lib->incoming.push_back(kAnswer);
    rig.FirePoll();
    rig.now += 200;
    rig.FirePoll();
    QVERIFY(!rig.timer1.isActive());
    QCOMPARE(rig.monitor.size(), 4);
}

// The window may close while the detector yields inside a tick.
void TestAutoComm::releaseDuringYield()
{
    Rig rig;
    rig.lib->openablePorts = {1};
    QObject owner;
    rig.onStartDetect = [&] {
        QMetaObject::invokeMethod(
            &owner, [&] { delete rig.detector; }, Qt::QueuedConnection);
    };
    rig.Start();
    QVERIFY(rig.FireTimer1());
    QVERIFY(rig.detector.isNull());
    QCOMPARE(rig.monitor, QStringList{StartDetectText(1, 300)});
    QVERIFY(rig.lib->callsNamed("sio_open").empty());
    QVERIFY(!rig.comm.PortOpen());
    QVERIFY(!rig.timer1.isActive());
}

QTEST_GUILESS_MAIN(TestAutoComm)
#include "tst_autocomm.moc"
