// The termios library on real pseudo-terminal pairs: the master side plays the
// far end of the line (the module, or an adapter that gets unplugged).
#include "Pty.h"
#include "RunEventLoop.h"
#include "SystemSerialLibrary.h"
#include "TermiosSerialLibrary.h"
#include "UserSettings.h"
#include "cComm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using Bytes = std::vector<uint8_t>;

namespace {

constexpr int32_t kPort = 5;

} // namespace

// QtTest runs init() before each test function and each data row, so every test starts on a new
// pty with link pointing at it, while home and the settings file in it last for the whole run. A
// test may therefore hang up its pty or take its permissions away without spoiling the next one.
class TestTermios : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Stands for a /dev/serial/by-id name: re-pointed when a new pty takes over.
    QString link;
    // Assigning a new pair in plugIn() destroys the previous one, but only after the new one has
    // been made.
    std::unique_ptr<Pty> pty;

    // A failed QVERIFY here returns from plugIn() only: the test is marked as failed, yet a caller
    // such as unpluggedAdapter() goes on with its next line.
    void plugIn()
    {
        pty = std::make_unique<Pty>();
        QVERIFY(pty->ok());
        // QFile::link() does not overwrite an existing name, so the old link has to go first. On
        // the first call there is none, which is why the result is not checked.
        QFile::remove(link);
        QVERIFY(QFile::link(QString::fromStdString(pty->slave()), link));
    }
    // Names the link and not the pty's own path, so the map still holds after plugIn() has
    // re-pointed the link.
    PortMap map() const { return {{kPort, link.toStdString()}}; }
    // The library the program makes from the settings file.
    std::shared_ptr<SerialLibrary> SystemLibrary() const
    {
        return CreateSystemSerialLibrary(
            ReadSettingsFile(home.filePath("kt52m-tool.ini").toStdString()).values.ports);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        // Written by hand as run.sh does, in a folder whose name QSettings alone cut.
        const QString folder = home.filePath("bench, rig; 2");
        QVERIFY(QDir().mkpath(folder));
        // Only the name is set here. The link itself is made by plugIn(), which init() calls after
        // this.
        link = folder + "/kt52-adapter";
        QFile ini(home.filePath("kt52m-tool.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // With port 5 the key is COM5, and the path follows without quotes although it holds a
        // comma and a semicolon, so each test that opens through SystemLibrary() also depends on
        // the value being read whole. The text is on disk once ini closes at the end of this
        // function.
        ini.write(QString("[Ports]\nCOM%1=%2\nScan=false\n").arg(kPort).arg(link).toUtf8());
    }
    void init() { plugIn(); }

    void openThroughSettingsReceiveAndSend()
    {
        QTimer timer;
        cComm comm(SystemLibrary());
        comm.InitObject(&timer);
        std::vector<int32_t> ports;
        QCOMPARE(comm.GetComPortList(ports), 1);
        QCOMPARE(ports[0], kPort);

        QVERIFY(pty->send({0xEE, 0xEE})); // waiting before the open: flushed
        QCOMPARE(comm.OpenComm(kPort, 9600, 1, 2), 0);
        const termios t = pty->line();
        QCOMPARE(cfgetospeed(&t), speed_t(B9600));
        QVERIFY(t.c_cflag & CSTOPB);
        // CSIZE is a field of more than one bit and is compared whole, since a plain bit test for
        // CS8 would also pass with CS6 or CS7.
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(t.c_lflag & (ICANON | ECHO)));

        // The spy has to exist before the bytes are sent. Its wait() runs the event loop, without
        // which the timer's poll could not fetch them.
        QSignalSpy onComm(&comm, &cComm::OnComm);
        const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x38, 0x5B};
        QVERIFY(pty->send(reply));
        QVERIFY(onComm.wait(5000));
        // The comparison is exact, so the two 0xEE bytes sent before the open would show up here
        // if they had survived it.
        QCOMPARE(comm.GetData(), reply);

        const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
        comm.SendData(request);
        QCOMPARE(pty->receive(request.size()), request);

        comm.CloseComm();
        const termios restored = pty->line();
        QCOMPARE(cfgetospeed(&restored), speed_t(B1200));
        QVERIFY(!(restored.c_cflag & CSTOPB));
    }

    void secondOpenFails()
    {
        TermiosSerialLibrary first(map()), second(map());
        QCOMPARE(first.sio_open(kPort), 0);
        uint8_t buffer[16];
        QCOMPARE(first.sio_read(kPort, buffer, sizeof buffer), 0); // live, nothing waits
        QVERIFY(first.sio_open(kPort) != 0);
        QVERIFY(second.sio_open(kPort) != 0);
        QVERIFY(first.sio_open(kPort + 1) != 0); // not mapped
        first.sio_close(kPort + 1);              // not open: nothing happens
        first.sio_close(kPort);
        QCOMPARE(second.sio_open(kPort), 0);
    }

    void lineSettings_data()
    {
        QTest::addColumn<int>("baudCode");
        QTest::addColumn<int>("lineControl");
        QTest::addColumn<int>("rate"); // 0: refused
        // The rows show how lineControl is made up: 3 for 8 data bits, plus 4 for two stop bits,
        // plus 8 for odd or 24 for even parity. So 31 is 3 + 4 + 24 and 11 is 3 + 8, while 19 (3 +
        // 16) and 67 (3 + 64) carry bits that must be refused.
        QTest::newRow("300 8N1") << 5 << 3 << 300;
        QTest::newRow("9600 8E2") << 12 << 31 << 9600;
        QTest::newRow("115200 8O1") << 16 << 11 << 115200;
        QTest::newRow("7200, no termios constant") << 11 << 3 << 7200;
        QTest::newRow("code outside the table") << 20 << 3 << 0;
        QTest::newRow("unknown parity") << 12 << 19 << 0;
        QTest::newRow("unknown bits") << 12 << 67 << 0;
    }
    void lineSettings()
    {
        QFETCH(int, baudCode);
        QFETCH(int, lineControl);
        QFETCH(int, rate);
        TermiosSerialLibrary lib(map());
        QCOMPARE(lib.sio_open(kPort), 0);
        const int32_t result = lib.sio_ioctl(kPort, baudCode, lineControl);
        if (rate == 0) {
            QVERIFY(result != 0);
            // Baud code 12 is valid in the two rows with a bad lineControl, so a speed still at
            // 1200 shows that a refused call does not apply its good half.
            QCOMPARE(lib.sio_getbaud(kPort), 1200);
            return;
        }
        QCOMPARE(result, 0);
        QCOMPARE(lib.sio_getbaud(kPort), rate);
        QCOMPARE(bool(pty->line().c_cflag & CSTOPB), bool(lineControl & 4));
        QCOMPARE(lib.sio_flowctrl(kPort, 3), 0);
        QVERIFY(pty->line().c_cflag & CRTSCTS);
        QCOMPARE(lib.sio_flowctrl(kPort, 0), 0);
        QVERIFY(!(pty->line().c_cflag & CRTSCTS));
        QCOMPARE(lib.sio_DTR(kPort, 1), 0); // a pty has no modem lines
        QCOMPARE(lib.sio_RTS(kPort, 0), 0);
    }

    void writeGivesUpAtItsTimeout()
    {
        TermiosSerialLibrary lib(map());
        QCOMPARE(lib.sio_open(kPort), 0);
        QCOMPARE(lib.sio_SetWriteTimeouts(kPort, 200), 0);
        int32_t timeout = 0;
        lib.sio_GetWriteTimeouts(kPort, &timeout);
        QCOMPARE(timeout, 200);

        const Bytes big(1 << 20, 0x5A); // far more than a pty holds; nobody reads
        QElapsedTimer clock;
        clock.start();
        const int32_t written = lib.sio_write(kPort, big.data(), int32_t(big.size()));
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 190 && elapsed < 900, qPrintable(QString::number(elapsed)));
        QVERIFY(written > 0 && written < int32_t(big.size()));
        // Asks for the full megabyte but gets only what went through, which proves that the
        // partial count returned by sio_write() is exact.
        QCOMPARE(pty->receive(big.size()).size(), size_t(written));
    }

    void unpluggedAdapter()
    {
        // The test keeps its own handle on the library it gives to comm, so it can read and write
        // the same open port directly.
        auto lib = SystemLibrary();
        QTimer timer;
        cComm comm(lib);
        comm.InitObject(&timer);
        QCOMPARE(comm.OpenComm(kPort, 9600, 0, 0), 0);
        pty->closeFarEnd();

        uint8_t buffer[16];
        QVERIFY(lib->sio_read(kPort, buffer, sizeof buffer) < 0);
        // The error has to last: a second read must not fall back to 0, which is the result for a
        // live port with nothing waiting.
        QVERIFY(lib->sio_read(kPort, buffer, sizeof buffer) < 0);
        QVERIFY(lib->sio_write(kPort, buffer, sizeof buffer) < 0);

        const long cpuBefore = CpuMs();
        RunEventLoopFor(2000); // the poll keeps running on the dead port
        const long cpu = CpuMs() - cpuBefore;
        // A poll that spun on the hung-up port would use close to 2000 ms here.
        QVERIFY2(cpu < 300, qPrintable(QString("%1 ms CPU in 2 s").arg(cpu)));
        QVERIFY(timer.isActive());

        comm.CloseComm();
        plugIn();
        // The same port number now leads to the new pty through the link, and the open succeeds
        // only if CloseComm() let go of the dead one.
        QCOMPARE(comm.OpenComm(kPort, 9600, 0, 0), 0);
        QSignalSpy onComm(&comm, &cComm::OnComm);
        QVERIFY(pty->send({0x42}));
        QVERIFY(onComm.wait(5000));
        QCOMPARE(comm.GetData(), Bytes({0x42}));
    }

    void noPermissionHintedOnce()
    {
        std::ostringstream hints;
        PortMap ports = map();
        ports[kPort + 1] = home.filePath("absent").toStdString();
        TermiosSerialLibrary lib(ports, hints);
        QVERIFY(lib.sio_open(kPort + 1) != 0);
        QCOMPARE(hints.str(), std::string()); // missing is not a permission problem

        // Root passes permission checks; a file-system uid of nobody does not.
        const bool root = geteuid() == 0;
        if (root) {
            setfsuid(65534);
            // setfsuid() does not report failure, it returns the previous id. Calling it with -1,
            // which is no valid id, changes nothing and so reads back whether the first call
            // worked.
            if (setfsuid(uid_t(-1)) != 65534)
                QSKIP("cannot take a file-system uid of nobody here");
        } else
            QCOMPARE(chmod(pty->slave().c_str(), 0), 0);
        // Both results are stored and checked only after the id is restored, because a failing
        // check would return at once and leave the later tests running as nobody.
        const int32_t denied1 = lib.sio_open(kPort);
        const int32_t denied2 = lib.sio_open(kPort);
        if (root)
            setfsuid(0);
        QVERIFY(denied1 != 0 && denied2 != 0);
        const std::string text = hints.str();
        QVERIFY2(text.find(link.toStdString()) != std::string::npos, text.c_str());
        QVERIFY(text.find("dialout") != std::string::npos);
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), 1L); // once
    }

    // Prints the CPU an open, idle port's poll uses in 10 s; set KT52_MEASURE_POLL_CPU to run.
    void measureIdlePollCpu()
    {
        if (qEnvironmentVariableIsEmpty("KT52_MEASURE_POLL_CPU"))
            QSKIP("set KT52_MEASURE_POLL_CPU=1 to measure");
        QTimer timer;
        cComm comm(SystemLibrary());
        comm.InitObject(&timer);
        QCOMPARE(comm.OpenComm(kPort, 9600, 0, 0), 0);
        // Taken after the open, so that only the polling is counted. The limit below, 1000 ms in
        // 10 s, is a tenth of one core.
        const long before = CpuMs();
        RunEventLoopFor(10000);
        const long cpu = CpuMs() - before;
        qInfo("CPU used by the poll of an idle open port over 10 s: %ld ms", cpu);
        QVERIFY(cpu < 1000);
    }
};

QTEST_GUILESS_MAIN(TestTermios)
#include "tst_termios.moc"
