// The window over network ports: why one did not open, a connection the
// server drops, detection on a port whose server fixes the rate; then the wire,
// through ser2net's RFC 2217 accepter and the simulator's Modbus TCP gateway
// and raw TCP server.

#include "AwaitWorkEnd.h"
#include "FakeNumberingLibrary.h"
#include "Ser2netServer.h"
#include "SimProcess.h"
#include "SystemSerialLibrary.h"
#include "TempConfig.h"
#include "WindowHarness.h"
#include "frmMain.h"
#include "frmScan.h"
#include "frmTrend.h"
#include "requests.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <QElapsedTimer>
#include <QGuiApplication>

#include <arpa/inet.h>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(OpenFailure)

namespace {

constexpr int kScanWaitMs = 20000;
constexpr int kWireWaitMs = 10000;
const QString kServer = QStringLiteral("COM20 (tcp://10.0.0.5:4001)");

QStringList PaneLines(const frmMain &w)
{
    return w.txtMonitor->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// A window over a fake numbering whose COM20 is a device server; COM3 a local device.
struct NetworkHarness : Harness {
    explicit NetworkHarness(bool stepped = false)
        : Harness({}, stepped,
                  std::make_shared<FakeNumberingLibrary>(PortsSection{{{20, "tcp://10.0.0.5:4001"}}, false}))
    {
        Show();
    }
    void Open(const QString &port)
    {
        w->ComboPort->setCurrentIndex(PortEntry(port));
        w->cmdOpenPort->click();
    }
    int PortEntry(const QString &port)
    {
        if (w->ComboPort->findText(port) < 0)
            w->ComboPort->addItem(port);
        return w->ComboPort->findText(port);
    }
};

// The program's own library over one numbered network port, and a window on it
// whose message boxes are recorded.
struct WireWindow {
    std::vector<Message> messages;
    std::unique_ptr<frmMain> w;

    explicit WireWindow(int32_t port, const std::string &address)
    {
        std::shared_ptr<SerialLibrary> library =
            CreateFixedSerialLibrary(PortMap{{port, address}}, std::cerr);
        w = std::make_unique<frmMain>(library, ReadSettingsFile(WindowSettingsPath()));
        w->ShowMessage = [this](const QString &title, const QString &text, QMessageBox::Icon icon) {
            messages.push_back({title, text, icon});
        };
        w->show();
        w->ComboPort->setCurrentIndex(w->ComboPort->findText(QString::fromStdString(ComName(port))));
        w->Combt->setCurrentText(QStringLiteral("9600"));
    }
    // Opens the chosen port and reads channel 1 of `station`: whether `expected` shows.
    bool ReadsCh1(int station, const QString &expected)
    {
        w->cmdOpenPort->click();
        if (!w->oComm->PortOpen()) {
            qWarning("not opened: %s", qPrintable(messages.empty() ? QString() : messages.back().text));
            return false;
        }
        w->Slaveaddr->setText(QString::number(station));
        w->Command8->click();
        return QTest::qWaitFor([&] { return w->CH1->text() == expected; }, kWireWaitMs);
    }
};

} // namespace

class TestFrmMainNetwork : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }

    void openFailureNamed_data();
    void openFailureNamed();
    void localDeviceFailureUnchanged();
    void scanSaysWhy();
    void droppedConnection();
    void detectionProbesFixedRateOnce();

    void readsThroughSer2netRfc2217();
    void readsThroughModbusTcpGateway();
    void serverGoneStopsTrend();
    void silentHostTimesOut();
};

void TestFrmMainNetwork::openFailureNamed_data()
{
    QTest::addColumn<OpenFailure>("failure");
    QTest::addColumn<bool>("lineRefused"); // opens, but the server refuses the line
    QTest::addColumn<QString>("said");
    QTest::newRow("malformed") << OpenFailure::BadAddress << false << "地址格式不对";
    QTest::newRow("name not found") << OpenFailure::NameNotFound << false << "找不到这个主机名";
    QTest::newRow("refused") << OpenFailure::Refused << false << "服务器拒绝连接";
    QTest::newRow("connect timed out") << OpenFailure::ConnectTimeout << false << "服务器 3 秒内没有应答";
    QTest::newRow("no route") << OpenFailure::Unreachable << false << "没有通往这台主机的路由";
    QTest::newRow("no RFC 2217") << OpenFailure::NoLineControl << false
                                 << "不支持 RFC 2217 的串口设置, 请改用 tcp://";
    QTest::newRow("closed at once") << OpenFailure::ClosedByServer << false << "服务器接受连接后立即断开";
    QTest::newRow("line refused") << OpenFailure::None << true << "服务器不接受所选的波特率、停止位或校验";
}

void TestFrmMainNetwork::openFailureNamed()
{
    QFETCH(OpenFailure, failure);
    QFETCH(bool, lineRefused);
    QFETCH(QString, said);
    NetworkHarness h;
    if (lineRefused) {
        h.fake->openablePorts = {20};
        h.fake->results["sio_ioctl"] = -1;
    } else {
        h.fake->portFailures[20] = failure;
    }
    const int before = PaneLines(*h.w).size();
    h.Open("COM20");

    QVERIFY(!h.w->oComm->PortOpen());
    QVERIFY(h.w->cmdOpenPort->isEnabled());
    QCOMPARE(h.messages.size(), size_t(1));
    QCOMPARE(h.messages[0].title, QStringLiteral("警告"));
    QCOMPARE(h.messages[0].icon, QMessageBox::Warning);
    const QString text = h.messages[0].text;
    QVERIFY2(text.startsWith("无法打开 " + kServer + ": ") && text.contains(said), qPrintable(text));
    // Said before the connect, which may take its whole time-out.
    QCOMPARE(PaneLines(*h.w).mid(before), QStringList({"正在连接 " + kServer + " ...", text}));
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestFrmMainNetwork::localDeviceFailureUnchanged()
{
    // A local device pulled since it was listed says so in the pane; one that
    // fails for another reason says nothing, as it always has. Neither is a box.
    const std::pair<OpenFailure, QStringList> rows[] = {
        {OpenFailure::Missing, {QStringLiteral("无法打开 COM3: 设备不存在, 可能已被拔出")}},
        {OpenFailure::Other, {}},
    };
    for (const auto &[failure, said] : rows) {
        NetworkHarness h;
        h.fake->portFailures[3] = failure;
        const int before = PaneLines(*h.w).size();
        h.Open("COM3");
        QVERIFY(!h.w->oComm->PortOpen());
        QVERIFY(h.messages.empty());
        QCOMPARE(PaneLines(*h.w).mid(before), said);
    }
}

void TestFrmMainNetwork::scanSaysWhy()
{
    // The bus scan opens the port itself: its status names the reason too.
    NetworkHarness h;
    h.fake->portFailures[20] = OpenFailure::Refused;
    h.w->ComboPort->setCurrentIndex(h.PortEntry("COM20"));
    h.w->Combt->setCurrentText("9600");
    frmScan *dialog = h.w->OpenScanDialog();
    QVERIFY(dialog);
    dialog->cboRate->setCurrentIndex(dialog->cboRate->findText("9600"));
    dialog->cmdScan->click();
    QVERIFY(AwaitWorkEnd(dialog, kWireWaitMs));
    QVERIFY2(dialog->labStatus->text().startsWith("串口无法以 9600 波特率打开: 服务器拒绝连接"),
             qPrintable(dialog->labStatus->text()));
}

void TestFrmMainNetwork::droppedConnection()
{
    NetworkHarness h(true);
    h.fake->openablePorts = {20};
    h.Open("COM20");
    QVERIFY(h.w->oComm->PortOpen());
    QSignalSpy lost(h.w.get(), &frmMain::LineLost);
    const int before = PaneLines(*h.w).size();

    h.fake->idleReadResult = -1; // the server closed the connection
    h.Fire(h.w->timerPCComm);

    const QString said = "与服务器的连接已断开: " + kServer;
    QVERIFY(!h.w->oComm->PortOpen());
    QVERIFY(h.w->cmdOpenPort->isEnabled() && !h.w->cmdClosePort->isEnabled());
    QCOMPARE(PaneLines(*h.w).mid(before), QStringList{said});
    QCOMPARE(h.messages.size(), size_t(1));
    QCOMPARE(h.messages[0].text, said);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(lost[0][0].toString(), said);
}

void TestFrmMainNetwork::detectionProbesFixedRateOnce()
{
    // COM1 a gateway that gives no answer; COM2 a raw TCP device server, its
    // line at the server's 2400 bit/s, where the module (station 7) answers the
    // probe at whatever rate the window says.
    Harness h({1, 2}, true);
    h.fake->kinds = {{1, LinkKind::ModbusTcp}, {2, LinkKind::RawTcp}};
    h.Show();
    frmMain &w = *h.w;
    ByteArray answer = {0x07, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};
    uint8_t low = 0;
    uint8_t high = 0;
    GetCRC(answer, static_cast<int16_t>(answer.size()), low, high);
    answer.insert(answer.end(), {low, high});
    h.fake->onWrite = [&](int32_t port, const std::vector<uint8_t> &) {
        if (port == 2)
            h.fake->incoming.push_back(answer);
    };
    w.Command1->click();
    QVERIFY(h.RunUntil([&] { return w.Command1->isEnabled(); }, kScanWaitMs));

    const QStringList lines = PaneLines(w);
    const QString note = "    网络端口的线路速率由服务器设定: 只探测一次, 不扫描波特率";
    for (const QString port : {"COM-1", "COM-2"}) {
        const QString start = "开始检测: " + port + ", 波特率 = 300";
        const qsizetype at = lines.indexOf(start);
        QVERIFY2(at >= 0, qPrintable(start));
        QCOMPARE(lines.mid(at, 2), QStringList({start, note}));
        // No other rate: one start on each network port.
        QCOMPARE(lines.filter("开始检测: " + port + ",").size(), 1);
    }
    QVERIFY(lines.contains("完成检测: COM-1, 波特率 = 300, 通讯超时"));
    QVERIFY(lines.contains("    模块站地址 = 7, 模块波特率寄存器 = 2400 (线路速率由服务器设定)"));
    QCOMPARE(w.ComboPort->currentText(), "COM2");
    QCOMPARE(w.Combt->currentText(), "2400");
}

void TestFrmMainNetwork::readsThroughSer2netRfc2217()
{
    SimProcess sim({"--address", "4", "--temp1", "19.5"});
    QVERIFY(!sim.path.isEmpty());
    Ser2netServer ser2net(sim.path);
    QVERIFY2(ser2net.Running(), qPrintable(ser2net.Error()));
    WireWindow window(20, "rfc2217://127.0.0.1:" + std::to_string(ser2net.Rfc2217Port()));
    QVERIFY(window.ReadsCh1(4, "19.5"));
    QVERIFY(window.messages.empty());
}

void TestFrmMainNetwork::readsThroughModbusTcpGateway()
{
    SimProcess sim({"--address", "6", "--temp1", "-3.5", "--modbus-tcp", "0"});
    const quint16 port = sim.NextServerPort("modbus-tcp");
    QVERIFY(port != 0);
    WireWindow window(20, "modbus-tcp://127.0.0.1:" + std::to_string(port));
    QVERIFY(window.ReadsCh1(6, "-3.5"));
    QVERIFY(window.messages.empty());
    // The pane shows the bytes on the wire: the MBAP header apart, no CRC.
    const QStringList lines = PaneLines(*window.w);
    QCOMPARE(lines.mid(lines.size() - 4), QStringList({"发送: ", "MBAP 00 01 00 00 00 06 | 06 03 00 28 00 01",
                                                       "接收: ", "MBAP 00 01 00 00 00 05 | 06 03 02 FF DD"}));
}

void TestFrmMainNetwork::serverGoneStopsTrend()
{
    // A trend runs over a raw TCP server that then goes away.
    auto sim = std::make_unique<SimProcess>(QStringList{"--address", "2", "--temp1", "21.5", "--tcp", "0"});
    const quint16 port = sim->NextServerPort("tcp");
    QVERIFY(port != 0);
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    WireWindow window(5, address);
    QVERIFY(window.ReadsCh1(2, "21.5"));
    window.w->ShowTrend();
    auto *trend = window.w->findChild<frmTrend *>();
    QVERIFY(trend);
    trend->cmdStart->click();
    QVERIFY(QTest::qWaitFor([&] { return trend->Samples() > 0; }, kWireWaitMs));

    sim.reset();
    QVERIFY(QTest::qWaitFor([&] { return !window.messages.empty(); }, kWireWaitMs));
    const QString said = "与服务器的连接已断开: COM5 (" + QString::fromStdString(address) + ")";
    QCOMPARE(window.messages[0].text, said);
    QVERIFY(!window.w->oComm->PortOpen());
    QVERIFY(!trend->Running());
    QVERIFY2(trend->Status->text().startsWith("已停止: " + said), qPrintable(trend->Status->text()));
}

void TestFrmMainNetwork::silentHostTimesOut()
{
    // A listener whose backlog is full: the kernel drops further SYNs, so a
    // connect hears nothing, as from a host that is off.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
            ::listen(listener, 0) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr *>(&address), length);
    }
    QTest::qWait(100);
    WireWindow window(20, "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    QElapsedTimer frozen;
    frozen.start();
    window.w->cmdOpenPort->click();
    // The window takes no input meanwhile.
    qInfo("the window was frozen for %lld ms opening a port whose host does not answer", frozen.elapsed());
    for (const int socket : queued)
        ::close(socket);
    ::close(listener);
    QCOMPARE(window.messages.size(), size_t(1));
    QVERIFY2(window.messages[0].text.contains("服务器 3 秒内没有应答"), qPrintable(window.messages[0].text));
}

QTEST_MAIN(TestFrmMainNetwork)
#include "tst_frmMainNetwork.moc"
