// The window's port handling on a real bench in miniature: the termios layer,
// adapters that are pseudo-terminals behind a fake sysfs and /dev tree, and
// the simulated module. Adapters are unplugged, plugged in late, not permitted
// and shared with another program.

#include "DeviceInfo.h"
#include "FakeDeviceTree.h"
#include "Pty.h"
#include "RunEventLoop.h"
#include "TempConfig.h"
#include "TermiosSerialLibrary.h"
#include "Unprivileged.h"
#include "UserSettings.h"
#include "cSimModule.h"
#include "frmMain.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace {

struct Message {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

using Adapter = FakeDeviceTree::Adapter;

const Adapter kFtdi{"FT232R USB UART", "FTDI", "A10K1234"};
const Adapter kCh340{"USB Serial", "", ""};

// The window over the termios layer and a numbering of the fake tree.
struct PortBench {
    FakeDeviceTree tree;
    std::map<QString, std::unique_ptr<Pty>> adapters;
    std::ostringstream diagnostics;
    std::shared_ptr<TermiosSerialLibrary> library;
    std::vector<Message> messages;
    // When the latest box was asked for, on `clock`.
    qint64 messageAtMs = -1;
    QElapsedTimer clock;
    std::unique_ptr<frmMain> w;

    // A USB adapter whose device is a fresh pseudo-terminal.
    Pty *Plug(const QString &name, const Adapter &adapter = kFtdi)
    {
        auto pty = std::make_unique<Pty>();
        if (!pty->ok() || !tree.AddUsbTty(name, adapter, QString::fromStdString(pty->slave())))
            return nullptr;
        return (adapters[name] = std::move(pty)).get();
    }
    // The same adapter back on its old path (a new pseudo-terminal behind it).
    Pty *Replug(const QString &name)
    {
        auto pty = std::make_unique<Pty>();
        if (!pty->ok() || !tree.DevFile(name, QString::fromStdString(pty->slave())))
            return nullptr;
        return (adapters[name] = std::move(pty)).get();
    }
    bool Unplug(const QString &name)
    {
        adapters.erase(name);
        return tree.Remove(name);
    }
    QString Dev(const QString &name) const { return tree.DevicePath(name); }

    // Shows (and so loads) the window.
    void Start()
    {
        DeviceRoots roots = tree.Roots();
        roots.proc = "/proc"; // the real programs on this machine
        auto numbering = std::make_shared<PortNumbering>(PortsSection{}, roots);
        library = std::make_shared<TermiosSerialLibrary>(numbering, diagnostics);
        w = std::make_unique<frmMain>(library);
        w->ShowMessage = [this](const QString &title, const QString &text, QMessageBox::Icon icon) {
            messages.push_back({title, text, icon});
            messageAtMs = clock.elapsed();
        };
        clock.start();
        w->show();
    }

    QStringList Ports() const
    {
        QStringList ports;
        for (int i = 0; i < w->ComboPort->count(); ++i)
            ports << w->ComboPort->itemText(i);
        return ports;
    }
    // What the technician sees on opening the drop-down.
    QStringList DropDown()
    {
        w->ComboPort->showPopup();
        w->ComboPort->hidePopup();
        return Ports();
    }
    QString ToolTip(const QString &port) const
    {
        return w->ComboPort->itemData(w->ComboPort->findText(port), Qt::ToolTipRole).toString();
    }
    QStringList Lines() const
    {
        QStringList lines = w->txtMonitor->toPlainText().split('\n');
        lines.removeLast();
        return lines;
    }
    bool Open(const QString &port, int ratePosition = 5)
    {
        w->ComboPort->setCurrentIndex(w->ComboPort->findText(port));
        w->Combt->setCurrentIndex(ratePosition);
        w->cmdOpenPort->click();
        return w->oComm->PortOpen();
    }
};

} // namespace

class TestFrmMainPorts : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }
    void init() { OpenUserSettings()->clear(); }

    void unpluggedWhileOpen();
    void unpluggedDuringDetection();
    void pluggedInLate();
    void notPermitted();
    void otherProgramHoldsDevice();
};

void TestFrmMainPorts::unpluggedWhileOpen()
{
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyUSB0"));
    b.Start();
    frmMain &w = *b.w;
    QCOMPARE(b.Ports(), QStringList{"COM1"});
    QCOMPARE(b.ToolTip("COM1"), b.Dev("ttyUSB0") + " · FT232R USB UART · FTDI · A10K1234");
    QVERIFY(b.Open("COM1"));
    const int before = b.Lines().size();

    RunEventLoopFor(230); // the poll on its usual beat, the pull between two polls
    const qint64 pulledAtMs = b.clock.elapsed();
    b.adapters["ttyUSB0"]->closeFarEnd();
    QTRY_COMPARE_WITH_TIMEOUT(b.messages.size(), size_t(1), 5000);
    qInfo("from the pull to the port shown closed: %lld ms", b.messageAtMs - pulledAtMs);

    // Closed as the close button does, said once in the pane and once in a box.
    QVERIFY(!w.oComm->PortOpen());
    QVERIFY(w.ComboPort->isEnabled() && w.cmdOpenPort->isEnabled() && !w.cmdClosePort->isEnabled());
    QVERIFY(w.Command1->isEnabled());
    const QString said = "串口已断开: COM1 (" + b.Dev("ttyUSB0") + ")";
    QCOMPARE(b.Lines().mid(before), QStringList{said});
    QCOMPARE(b.messages[0].title, QStringLiteral("警告"));
    QCOMPARE(b.messages[0].text, said);
    QCOMPARE(b.messages[0].icon, QMessageBox::Warning);

    // A read now is refused as with any closed port, and logs nothing.
    w.Command8->click();
    QCOMPARE(b.messages.size(), size_t(2));
    QCOMPARE(b.messages[1].text, QStringLiteral("串口未打开!"));
    QCOMPARE(b.Lines().mid(before), QStringList{said});

    // No spinning on the dead device, nothing said again.
    const long cpuBefore = CpuMs();
    RunEventLoopFor(10000);
    const long cpu = CpuMs() - cpuBefore;
    qInfo("CPU over the 10 s after the pull: %ld ms", cpu);
    QVERIFY2(cpu < 1000, qPrintable(QString("%1 ms").arg(cpu)));
    QCOMPARE(b.messages.size(), size_t(2));
    QCOMPARE(b.Lines().mid(before), QStringList{said});

    // Plugged back in on the same path: it opens without a restart and carries frames.
    Pty *back = b.Replug("ttyUSB0");
    QVERIFY(back);
    QCOMPARE(b.DropDown(), QStringList{"COM1"});
    QVERIFY(b.Open("COM1"));
    w.Slaveaddr->setText("1");
    w.Command8->click();
    QCOMPARE(back->receive(8), Pty::Bytes({0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02}));
    QCOMPARE(b.messages.size(), size_t(2));
}

void TestFrmMainPorts::unpluggedDuringDetection()
{
    // COM1: an adapter with nothing behind it, pulled while its first probe waits for
    // an answer; COM2: the module at 300 bit/s.
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyUSB0"));
    ModuleState state;
    state.ratePosition = 0;
    cSimModule sim(state);
    QString error;
    QVERIFY2(sim.Open(error), qPrintable(error));
    QVERIFY(b.tree.AddUsbTty("ttyUSB1", kCh340, sim.SlavePath()));
    b.Start();
    frmMain &w = *b.w;
    QCOMPARE(b.Ports(), QStringList({"COM1", "COM2"}));
    const int before = b.Lines().size();

    w.Command1->click();
    QVERIFY(w.oAC);
    connect(w.oAC.get(), &cAutoComm::StartDetect, this, [&b](int32_t port, int32_t rate) {
        if (port == 1 && rate == 300)
            QTimer::singleShot(150, [&b] { b.adapters["ttyUSB0"]->closeFarEnd(); });
    });
    QTRY_VERIFY_WITH_TIMEOUT(w.Command1->isEnabled(), 30000);

    const QStringList expected = {
        "开始检测: COM-1, 波特率 = 300",           "完成检测: COM-1, 波特率 = 300, 通讯超时",
        "开始检测: COM-2, 波特率 = 300",           "收到: ",
        "完成检测: COM-2, 波特率 = 300, 通讯正常", "检测完成!"};
    QStringList lines = b.Lines().mid(before);
    QCOMPARE(lines.size(), expected.size() + 1);
    lines.removeAt(4); // the answer's bytes
    QCOMPARE(lines, expected);
    QVERIFY(b.messages.empty());
    QCOMPARE(w.ComboPort->currentText(), QStringLiteral("COM2"));
    QCOMPARE(w.Combt->currentText(), QStringLiteral("300"));
    QVERIFY(!w.oComm->PortOpen());
}

void TestFrmMainPorts::pluggedInLate()
{
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyUSB0"));
    b.Start();
    QCOMPARE(b.Ports(), QStringList{"COM1"});

    // A second adapter, plugged in after the start: the drop-down has it, the choice stays.
    QVERIFY(b.Plug("ttyUSB1", kCh340));
    QCOMPARE(b.DropDown(), QStringList({"COM1", "COM2"}));
    QCOMPARE(b.w->ComboPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(b.ToolTip("COM2"), b.Dev("ttyUSB1") + " · USB Serial");

    // The first one pulled, a third plugged in: COM1 stays reserved for the first.
    QVERIFY(b.Unplug("ttyUSB0"));
    QCOMPARE(b.DropDown(), QStringList{"COM2"});
    QCOMPARE(b.w->ComboPort->currentText(), QStringLiteral("COM2"));
    QVERIFY(b.Plug("ttyACM0", {"KT52 USB", "Quenlor", "0042"}));
    QCOMPARE(b.DropDown(), QStringList({"COM2", "COM3"}));
    QVERIFY(b.Plug("ttyUSB0"));
    QCOMPARE(b.DropDown(), QStringList({"COM1", "COM2", "COM3"}));
    QCOMPARE(b.w->ComboPort->currentText(), QStringLiteral("COM2"));
    QCOMPARE(b.ToolTip("COM3"), b.Dev("ttyACM0") + " · KT52 USB · Quenlor · 0042");
    QVERIFY(b.Open("COM3"));
    QVERIFY(b.messages.empty());
}

void TestFrmMainPorts::notPermitted()
{
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyUSB0"));
    // Only the device itself refuses: the folders on the way and the settings are open to all.
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    for (const QString &folder : {b.tree.Path(""), config})
        QVERIFY(chmod(folder.toLocal8Bit().constData(), 0755) == 0);
    const QByteArray ini = OpenUserSettings()->fileName().toLocal8Bit();
    QVERIFY(chmod(ini.constData(), 0644) == 0 || errno == ENOENT);
    {
        Unprivileged unprivileged;
        if (!unprivileged.ok())
            QSKIP("cannot give up root's file rights here");
        if (geteuid() != 0)
            QVERIFY(chmod(b.adapters["ttyUSB0"]->slave().c_str(), 0) == 0);
        b.Start();
        b.DropDown();
    }
    QVERIFY(chmod(config.toLocal8Bit().constData(), 0700) == 0);

    QCOMPARE(b.messages.size(), size_t(1));
    QCOMPARE(b.messages[0].text, QStringLiteral("未发现串口!"));
    const QStringList named = b.Lines().filter(b.Dev("ttyUSB0"));
    QCOMPARE(named.size(), 1); // once, though the drop-down tried again
    QCOMPARE(named[0], "无权打开串口设备 " + b.Dev("ttyUSB0") + "。请执行 sudo usermod -aG dialout " +
                           QString::fromStdString(CurrentUserName()) + " ，然后注销并重新登录。");
    QVERIFY(b.diagnostics.str().find("dialout") != std::string::npos); // standard error still has it
}

void TestFrmMainPorts::otherProgramHoldsDevice()
{
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyACM0", {"KT52 USB", "Quenlor", "0042"}));
    // Another program (a terminal, a modem manager) has the device open and reads from it.
    QProcess holder;
    holder.start("sh", {"-c", "exec sleep 60 <>" + b.Dev("ttyACM0")});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(!FindOtherHolders(b.Dev("ttyACM0").toStdString(), DeviceRoots{}).empty());
    b.Start();
    const int before = b.Lines().size();

    QVERIFY(b.Open("COM1"));
    const QStringList said = b.Lines().mid(before);
    QCOMPARE(said.size(), 1);
    QCOMPARE(said[0],
             QString("注意: COM1 (%1) 同时被其他程序打开: sleep (pid %2)。它可能收走模块的应答，请先关闭它。"
                     "ttyACM 设备常被 ModemManager 占用。")
                 .arg(b.Dev("ttyACM0"))
                 .arg(holder.processId()));

    // Alone on the device: nothing said.
    b.w->cmdClosePort->click();
    holder.kill();
    QVERIFY(holder.waitForFinished());
    QVERIFY(b.Open("COM1"));
    QCOMPARE(b.Lines().size(), before + 1);
}

QTEST_MAIN(TestFrmMainPorts)
#include "tst_frmMainPorts.moc"
