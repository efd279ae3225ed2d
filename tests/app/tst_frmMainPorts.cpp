// The window's port handling on a real bench in miniature: the termios layer,
// adapters that are pseudo-terminals behind a fake sysfs and /dev tree, and
// the simulated module. Adapters are unplugged, plugged in late, not permitted
// and shared with or held by another program; the settings' Ports section
// changes while the window runs; the session ends the program with a signal.

#include "DeviceInfo.h"
#include "FakeDeviceTree.h"
#include "Module1.h"
#include "Pty.h"
#include "QuitOnSignals.h"
#include "RunEventLoop.h"
#include "TempConfig.h"
#include "TermiosSerialLibrary.h"
#include "Unprivileged.h"
#include "cSimModule.h"
#include "frmMain.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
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

    // Shows (and so loads) the window, which reads the settings file as the
    // program does; `proc` is where it looks for other programs.
    void Start(const std::string &proc = "/proc")
    {
        DeviceRoots roots = tree.Roots();
        roots.proc = proc;
        SettingsFile settings = ReadSettingsFile(WindowSettingsPath());
        auto numbering = std::make_shared<PortNumbering>(settings.values.ports, roots);
        library = std::make_shared<TermiosSerialLibrary>(numbering, diagnostics);
        w = std::make_unique<frmMain>(library, std::move(settings));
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
    void init() { std::remove(WindowSettingsPath().c_str()); }

    void unpluggedWhileOpen();
    void unpluggedDuringDetection();
    void pluggedInLate();
    void portsChangedWhileRunning();
    void notPermitted();
    void otherProgramHoldsDevice();
    void heldExclusively();
    void signalClosesPort_data();
    void signalClosesPort();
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
    QTRY_VERIFY_WITH_TIMEOUT(!b.messages.empty(), 5000);
    QCOMPARE(b.messages.size(), size_t(1));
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

    // The pull is reported as at any other time, and the search goes on.
    const QString gone = "串口已断开: COM1 (" + b.Dev("ttyUSB0") + ")";
    const QStringList expected = {"开始检测: COM-1, 波特率 = 300",
                                  gone,
                                  "完成检测: COM-1, 波特率 = 300, 通讯超时",
                                  "开始检测: COM-2, 波特率 = 300",
                                  "收到: ",
                                  "完成检测: COM-2, 波特率 = 300, 通讯正常",
                                  "检测完成!"};
    QStringList lines = b.Lines().mid(before);
    QCOMPARE(lines.size(), expected.size() + 1);
    lines.removeAt(5); // the answer's bytes
    QCOMPARE(lines, expected);
    QCOMPARE(b.messages.size(), size_t(1));
    QCOMPARE(b.messages[0].text, gone);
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

    // The chosen one pulled, a third plugged in: COM1 stays reserved for the
    // first, and chosen, marked as absent.
    QVERIFY(b.Unplug("ttyUSB0"));
    QCOMPARE(b.DropDown(), QStringList({"COM1", "COM2"}));
    QCOMPARE(b.w->ComboPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(b.ToolTip("COM1"), b.Dev("ttyUSB0") + " · 未连接");
    QVERIFY(b.Plug("ttyACM0", {"KT52 USB", "Quenlor", "0042"}));
    QCOMPARE(b.DropDown(), QStringList({"COM1", "COM2", "COM3"}));
    QVERIFY(!b.Open("COM1")); // nothing else opened in its place
    QVERIFY(b.Plug("ttyUSB0"));
    QCOMPARE(b.DropDown(), QStringList({"COM1", "COM2", "COM3"}));
    QCOMPARE(b.w->ComboPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(b.ToolTip("COM1"), b.Dev("ttyUSB0") + " · FT232R USB UART · FTDI · A10K1234");
    QCOMPARE(b.ToolTip("COM3"), b.Dev("ttyACM0") + " · KT52 USB · Quenlor · 0042");
    QVERIFY(b.Open("COM3"));
    QVERIFY(b.messages.empty());
}

void TestFrmMainPorts::portsChangedWhileRunning()
{
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyUSB0"));
    const QString ini = QString::fromStdString(WindowSettingsPath());
    QVERIFY(FakeDeviceTree::Write(ini, "; the bench's own notes\n[Config]\nComPort=0\n"));
    b.Start();
    QCOMPARE(b.Ports(), QStringList{"COM1"});

    // Someone adds a simulated module under COM7 while the window runs: the next listing has it.
    Pty simulated;
    QVERIFY(simulated.ok());
    QFile file(ini);
    QVERIFY(file.open(QIODevice::Append));
    file.write(("[Ports]\nCOM7=" + simulated.slave() + "\n").c_str());
    file.close();
    QCOMPARE(b.DropDown(), QStringList({"COM1", "COM7"}));
    QCOMPARE(b.ToolTip("COM7"), QString::fromStdString(simulated.slave()));
    QVERIFY(b.Open("COM7"));

    // The window's own save kept the line and the notes.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(
        QString::fromUtf8(file.readAll()),
        QString::fromStdString("; the bench's own notes\n[Config]\nComPort=1\nBaudrate=5\n[Ports]\nCOM7=" +
                               simulated.slave() + "\n"));
    file.close();

    // Scan=false added: only the entries are listed.
    b.w->cmdClosePort->click();
    QVERIFY(file.open(QIODevice::Append));
    file.write("Scan=false\n");
    file.close();
    QCOMPARE(b.DropDown(), QStringList{"COM7"});
}

void TestFrmMainPorts::notPermitted()
{
    const group *dialout = getgrnam("dialout");
    if (geteuid() != 0 || !dialout)
        QSKIP("needs root and a dialout group to hand the devices out");
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyUSB0") && b.Plug("ttyUSB1", kCh340));
    // ttyUSB0 as udev hands out serial adapters (crw-rw---- root dialout), ttyUSB1 for root alone.
    const std::string forDialout = b.adapters["ttyUSB0"]->slave();
    const std::string forRoot = b.adapters["ttyUSB1"]->slave();
    QVERIFY(chown(forDialout.c_str(), 0, dialout->gr_gid) == 0 && chmod(forDialout.c_str(), 0660) == 0);
    QVERIFY(chown(forRoot.c_str(), 0, 0) == 0 && chmod(forRoot.c_str(), 0600) == 0);
    std::string error;
    // A rate kept: the pane holds no note of the rate list.
    QVERIFY(WriteSettings(WindowSettingsPath(),
                          {{"Monitor", "TimeStamps", "true"}, {"Config", "Baudrate", "5"}}, error));
    // Only the devices refuse: the folders on the way and the settings are open to all.
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    for (const QString &folder : {b.tree.Path(""), config})
        QVERIFY(chmod(folder.toLocal8Bit().constData(), 0755) == 0);
    {
        Unprivileged unprivileged;
        if (!unprivileged.ok())
            QSKIP("cannot give up root's file rights here");
        b.Start();
        b.DropDown();
    }
    QVERIFY(chmod(config.toLocal8Bit().constData(), 0700) == 0);

    QCOMPARE(b.messages.size(), size_t(1));
    QCOMPARE(b.messages[0].text, QStringLiteral("未发现串口!"));
    // Each named once, though the drop-down tried again, with the way in that fits it;
    // time-stamped as the settings ask, though written during the load.
    const QStringList named = b.Lines().mid(2);
    QCOMPARE(named.size(), 2);
    for (const QString &line : named)
        QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ").match(line).hasMatch(),
                 qPrintable(line));
    const std::string join = AsRoot("usermod -aG dialout " + CurrentUserName());
    QCOMPARE(named[0].mid(13), "无权打开串口设备 " + b.Dev("ttyUSB0") + "。请执行 " +
                                   QString::fromStdString(join) + " ，然后注销并重新登录。");
    QCOMPARE(named[1].mid(13),
             "无权打开串口设备 " + b.Dev("ttyUSB1") +
                 "。只有 root 能打开它，请管理员用 udev 规则开放访问权限（例如交给 dialout 组）。");
    // Standard error has both, each once.
    QCOMPARE(b.diagnostics.str(),
             "No permission to open the serial port " + b.Dev("ttyUSB0").toStdString() +
                 ": add your user to the dialout group (" + AsRoot("usermod -aG dialout $USER") +
                 "), then log out and in again.\n" + "No permission to open the serial port " +
                 b.Dev("ttyUSB1").toStdString() +
                 ": only root may open it; the administrator must grant access (a udev rule giving it to a "
                 "group such as dialout).\n");
}

void TestFrmMainPorts::otherProgramHoldsDevice()
{
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyACM0", {"KT52 USB", "Quenlor", "0042"}));
    // Another program (a terminal, a modem manager) has the device open and reads from it.
    QProcess holder;
    holder.start("sh", {"-c", "exec sleep 60 <>" + b.Dev("ttyACM0")});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(!FindOtherHolders(b.Dev("ttyACM0").toStdString(), DeviceRoots{}).named.empty());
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

namespace {

// True when another open file holds the device's lock, as this tool's own open takes it.
bool Locked(const std::string &device)
{
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0)
        ::close(fd);
    return locked;
}

// The device's exclusive flag (TIOCEXCL): 1 set, 0 clear; -1 when it cannot be read.
int ExclusiveFlag(const std::string &device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EBUSY ? 1 : -1;
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    return exclusive;
}

} // namespace

void TestFrmMainPorts::heldExclusively()
{
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyUSB0"));
    const std::string device = b.adapters["ttyUSB0"]->slave();
    // A program that locks the device as this tool does: every other open fails, root's too.
    QProcess holder;
    holder.start("flock", {"--nonblock", "--no-fork", QString::fromStdString(device), "sleep", "60"});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(Locked(device));
    b.Start();
    QCOMPARE(b.Ports(), QStringList{"COM1"}); // listed all the same

    // Opening it names the holder.
    int before = b.Lines().size();
    QVERIFY(!b.Open("COM1"));
    QCOMPARE(b.Lines().mid(before),
             QStringList{QString("COM1 (%1) 被其他程序占用，无法打开: sleep (pid %2)。请先关闭它。")
                             .arg(b.Dev("ttyUSB0"))
                             .arg(holder.processId())});

    // A holder of another user's, whose files we may not look into, cannot be
    // named; nor told from a flag a killed program left: both said.
    const QString proc = b.tree.Path("proc");
    QVERIFY(QDir().mkpath(proc + "/4242/fd") && QDir().mkpath(proc + "/4243/fd"));
    QVERIFY(chmod((proc + "/4242/fd").toLocal8Bit().constData(), 0) == 0);
    const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    for (const QString &folder : {b.tree.Path(""), config})
        QVERIFY(chmod(folder.toLocal8Bit().constData(), 0755) == 0);
    QVERIFY(chmod(device.c_str(), 0666) == 0); // the lock, not the mode, keeps us out
    {
        Unprivileged unprivileged;
        if (!unprivileged.ok())
            QSKIP("cannot give up root's file rights here");
        b.Start(proc.toStdString());
        QCOMPARE(b.Ports(), QStringList{"COM1"});
        before = b.Lines().size();
        QVERIFY(!b.Open("COM1"));
    }
    QVERIFY(chmod(config.toLocal8Bit().constData(), 0700) == 0);
    QCOMPARE(b.Lines().mid(before).filter("被其他程序占用"),
             QStringList{"COM1 (" + b.Dev("ttyUSB0") +
                         ") 被其他程序占用，无法打开。没有找到占用它的本用户程序: "
                         "可能是其他用户的程序（无法查明是哪一个），"
                         "也可能是被强行结束的程序留下的独占标志，拔下再插上适配器即可清除。"});
    holder.kill();
    QVERIFY(holder.waitForFinished());
}

void TestFrmMainPorts::signalClosesPort_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM (a logout)") << SIGTERM;
    QTest::newRow("SIGHUP (the terminal went)") << SIGHUP;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
}

void TestFrmMainPorts::signalClosesPort()
{
    QFETCH(int, signal);
    PortBench b;
    QVERIFY(b.tree.ok() && b.Plug("ttyUSB0"));
    b.Start();
    QVERIFY(b.Open("COM1"));
    const std::string device = b.adapters["ttyUSB0"]->slave();
    QCOMPARE(ExclusiveFlag(device), 1);
    QVERIFY(Locked(device));
    {
        const QuitOnSignals quitOnSignals;
        QVERIFY(::raise(signal) == 0);
        // Closed as the user closes it: the port first.
        QTRY_VERIFY(!b.w->isVisible());
        QVERIFY(!b.w->oComm);
    }
    // The next program finds the device free.
    QCOMPARE(ExclusiveFlag(device), 0);
    QVERIFY(!Locked(device));
    QVERIFY(b.messages.empty());
}

QTEST_MAIN(TestFrmMainPorts)
#include "tst_frmMainPorts.moc"
