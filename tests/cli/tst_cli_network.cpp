// kt52m-cli over network ports, as the real program: against the simulator's
// own device server (--tcp) and Modbus TCP gateway (--modbus-tcp), and ser2net
// (raw and RFC 2217) in front of the simulator's pseudo-terminal. A test that
// needs ser2net and cannot start it fails.
#include "Ser2netServer.h"
#include "SimProcess.h"
#include "TempConfig.h"
#include "UserSettings.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The default status of -1 can equal no exit code a test expects, so a run that never finished
// fails its status check.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run CliProgram(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(KT52M_CLI_PATH), args);
    Run run;
    // False when the program cannot start as well as after 60 seconds. The Run then goes back with
    // status -1 and empty texts, and the QProcess destructor kills a program still running.
    if (!process.waitForFinished(60000))
        return run;
    // An exit code means something only after a normal exit. A crash gives -1, but what the
    // program printed until then is still collected below.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString Diagnose(const Run &run)
{
    // Both texts go in with one arg() call, so a "%3" inside the program's output is not taken for
    // a placeholder.
    return QString("status %1\nout: %2\nerr: %3").arg(run.status).arg(run.out, run.err);
}

// What the simulator (started with --verbose) printed until now.
QString Heard(SimProcess &sim)
{
    QString heard;
    // Ends at the first wait of 300 ms that brings nothing, so every call costs at least that long
    // unless the simulator has ended.
    while (sim.process.waitForReadyRead(300))
        heard += QString::fromUtf8(sim.process.readAllStandardError());
    // Reading empties the buffer, so the next call returns only what was printed after this one.
    // malformedAddressesRefused relies on that.
    return heard + QString::fromUtf8(sim.process.readAllStandardError());
}

// A port on 127.0.0.1 that nothing listens at.
quint16 ClosedPort()
{
    // Listening at port 0 makes the system choose a free port. The probe's destructor closes it on
    // return, which leaves the number without a listener. A result of 0 means that listening
    // failed.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// A server on 127.0.0.1 that takes one connection, reads a request and
// closes the connection: a server lost in the middle of a command.
class ClosingServer {
  public:
    ClosingServer()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The zeroed address has port 0, so bind picks a free one and getsockname writes it back
        // in network byte order. On a failure the constructor returns with port still 0 and no
        // thread started, which the test checks before it connects.
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        // The socket listens already, so a client that connects before this thread reaches accept
        // waits in the queue and is not refused.
        thread = std::thread([this] {
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0)
                return;
            // What arrives does not matter. recv blocks until the client has sent something, so
            // the close comes after a successful connect and a request, not in place of them.
            char request[64];
            (void)recv(connection, request, sizeof request, 0);
            close(connection);
        });
    }
    ~ClosingServer()
    {
        shutdown(listener, SHUT_RDWR); // ends an accept still waiting
        // Not joinable when the constructor gave up early. Otherwise the join has to come before
        // the members go, since destroying a running std::thread ends the program.
        if (thread.joinable())
            thread.join();
        close(listener);
    }
    // The thread holds this object's address and the destructor closes the descriptor, so a copy
    // would close the same socket twice. Deleting the copies also rules out moves.
    ClosingServer(const ClosingServer &) = delete;
    ClosingServer &operator=(const ClosingServer &) = delete;

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    quint16 port = 0;
    std::thread thread;
};

} // namespace

class TestCliNetwork : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this first, then the tests in the order declared here, and runs none of them
    // if it fails. They share one simulated module, so a test that changes its settings affects
    // those after it.
    void initTestCase();
    void readsOverEveryKind();
    void gatewaySaysNoDeviceAnswered();
    void detectOverTcpKeepsTheServersRate();
    void scanOverModbusTcpListsOnlyModules();
    void malformedAddressesRefused_data();
    void malformedAddressesRefused();
    void connectFailuresSaid();
    void lostConnectionSaid();
    void listNamesNetworkEntries();
    void severalPortsAtOnce();
    void rebaudOverRfc2217MovesTheServersLine(); // last: the module then talks at 19200
    void cleanupTestCase();

  private:
    TempConfig config;
    // Station 5 on a pseudo-terminal, served by the simulator and by ser2net.
    std::unique_ptr<SimProcess> sim;
    // Opens the simulator's pseudo-terminal, so it is declared after sim: members are destroyed in
    // reverse order, the same order cleanupTestCase uses.
    std::unique_ptr<Ser2netServer> ser2net;
    QString tcp;       // the simulator's device server
    QString modbusTcp; // the simulator's gateway
    QString raw;       // ser2net's raw accepter
    QString rfc2217;   // ser2net's RFC 2217 accepter
};

void TestCliNetwork::initTestCase()
{
    QVERIFY(config.Activate());
    sim = std::make_unique<SimProcess>(
        QStringList{"--address", "5", "--tcp", "0", "--modbus-tcp", "0", "--verbose"});
    QVERIFY(!sim->path.isEmpty());
    // The simulator prints the device server's address first and the gateway's second. The prefix
    // checks below catch a change of that order.
    tcp = sim->NextLine();
    modbusTcp = sim->NextLine();
    QVERIFY2(tcp.startsWith("tcp://127.0.0.1:"), qPrintable(tcp));
    QVERIFY2(modbusTcp.startsWith("modbus-tcp://127.0.0.1:"), qPrintable(modbusTcp));
    ser2net = std::make_unique<Ser2netServer>(sim->path);
    QVERIFY2(ser2net->Running(), qPrintable(ser2net->Error()));
    raw = QString("tcp://127.0.0.1:%1").arg(ser2net->RawPort());
    rfc2217 = QString("rfc2217://127.0.0.1:%1").arg(ser2net->Rfc2217Port());
}

void TestCliNetwork::readsOverEveryKind()
{
    // Four ways to the same module must print the same text, with the values in the order asked
    // for. The port goes into the failure message because the loop would otherwise not show which
    // way failed.
    for (const QString &port : {tcp, modbusTcp, raw, rfc2217}) {
        const Run run = CliProgram({"-p", port, "-a", "5", "read", "ch1", "address"});
        QVERIFY2(run.status == 0, qPrintable(port + ": " + Diagnose(run)));
        QCOMPARE(run.out, QString("ch1=21.5\naddress=5\n"));
    }
}

// A gateway's exception 0B is no refusal of the module's.
void TestCliNetwork::gatewaySaysNoDeviceAnswered()
{
    // The simulated module is station 5, so nobody is at 9. Status 6 is also what
    // severalPortsAtOnce expects when a station on a serial line stays silent.
    const Run run = CliProgram({"-p", modbusTcp, "-a", "9", "read", "ch1"});
    QCOMPARE(run.status, 6);
    QCOMPARE(
        run.err,
        QString(
            "kt52m-cli: ch1: the gateway answered that no device responded at station 9 (exception 0B)\n"));
}

void TestCliNetwork::detectOverTcpKeepsTheServersRate()
{
    const Run run = CliProgram({"-p", tcp, "detect"});
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    // The result goes to standard output and the note to standard error, so a script that reads
    // the key=value lines never meets the note.
    QCOMPARE(run.out, "port=" + tcp + "\ndevice=" + tcp + "\nbaud=9600\naddress=5\n");
    QCOMPARE(run.err,
             "kt52m-cli: note: " + tcp +
                 " is a serial device server (raw TCP): its line rate is fixed by the server and was "
                 "not changed; baud= is the rate the module's rate register names\n");
}

// Every empty station's exception 0B is silence, not a foreign device.
void TestCliNetwork::scanOverModbusTcpListsOnlyModules()
{
    const Run run = CliProgram({"-p", modbusTcp, "scan", "-b", "9600", "--from", "4", "--to", "6", "--csv"});
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    const QStringList rows = run.out.split('\n', Qt::SkipEmptyParts);
    // The header and station 5. If the gateway's exceptions for stations 4 and 6 counted as
    // devices, there would be four rows.
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[1].startsWith("5,9600,module,"), qPrintable(rows[1]));
}

void TestCliNetwork::malformedAddressesRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("why");
    const QString port = tcp.mid(tcp.lastIndexOf(':') + 1);
    const QString badPort = "the TCP port must be a number from 1 to 65535";
    QTest::newRow("port 0") << "tcp://127.0.0.1:0" << badPort;
    QTest::newRow("port 70000") << "modbus-tcp://127.0.0.1:70000" << badPort;
    QTest::newRow("no port") << "tcp://127.0.0.1"
                             << "the address gives no TCP port (write HOST:PORT)";
    QTest::newRow("space") << "tcp://127.0.0.1 :" + port
                           << "the address has a space or a control character in it";
    QTest::newRow("bad host") << "rfc2217://127.0.0.1%:" + port
                              << "the host is no name, IPv4 address or bracketed IPv6 address";
}

// Refused as bad arguments, before anything is opened or sent.
void TestCliNetwork::malformedAddressesRefused()
{
    QFETCH(QString, address);
    QFETCH(QString, why);
    // Throws away what earlier tests made the simulator print. Otherwise the check at the end
    // would blame this command for it.
    Heard(*sim);
    const Run run = CliProgram({"-p", address, "read", "ch1"});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err.section('\n', 0, 0),
             "kt52m-cli: --port " + address + ": wants a well-formed network address (" + why + ")");
    QVERIFY(run.out.isEmpty());
    QVERIFY(Heard(*sim).isEmpty());
}

void TestCliNetwork::connectFailuresSaid()
{
    const quint16 closed = ClosedPort();
    QVERIFY(closed != 0);
    const QString refused = QString("tcp://127.0.0.1:%1").arg(closed);
    const Run run = CliProgram({"-p", refused, "read", "ch1"});
    QCOMPARE(run.status, 14);
    QCOMPARE(run.err, QString("kt52m-cli: %1: connection refused: nothing listens at 127.0.0.1 port %2\n")
                          .arg(refused)
                          .arg(closed));
    const Run unknown = CliProgram({"-p", "modbus-tcp://no-such-host.invalid", "read", "ch1"});
    QCOMPARE(unknown.status, 14);
    QCOMPARE(
        unknown.err,
        QString("kt52m-cli: modbus-tcp://no-such-host.invalid: host name no-such-host.invalid not found\n"));
}

void TestCliNetwork::lostConnectionSaid()
{
    ClosingServer server;
    QVERIFY(server.port != 0);
    const Run run =
        CliProgram({"-p", QString("tcp://127.0.0.1:%1").arg(server.port), "-a", "5", "read", "ch1"});
    // The same status as a connection that never came about. The message names ch1 because the
    // failure struck while that value was being read.
    QCOMPARE(run.status, 14);
    QCOMPARE(run.err, QString("kt52m-cli: ch1: the server closed the connection or stopped answering\n"));
}

// Network entries of the window's Ports section: their kind in the product column.
void TestCliNetwork::listNamesNetworkEntries()
{
    std::string error;
    QVERIFY(WriteSettings(UserSettingsPath(kWindowSettingsName),
                          {{"Ports", "COM7", tcp.toStdString()},
                           {"Ports", "COM8", rfc2217.toStdString()},
                           {"Ports", "COM9", modbusTcp.toStdString()},
                           {"Ports", "Scan", "false"}},
                          error));
    const Run list = CliProgram({"list"});
    QVERIFY2(list.status == 0, qPrintable(Diagnose(list)));
    // Five columns with tabs between them, the last two empty for network entries. The whole text
    // is compared, so no other port of the computer may appear.
    QCOMPARE(list.out, "COM7\t" + tcp + "\tserial device server (raw TCP)\t\t\n" + "COM8\t" + rfc2217 +
                           "\tserial device server (RFC 2217)\t\t\n" + "COM9\t" + modbusTcp +
                           "\tModbus TCP gateway\t\t\n");
    // The COM name from the settings works as a port and leads to the gateway. The rate is still
    // 9600 because the rebaud test runs later.
    const Run read = CliProgram({"-p", "COM9", "-a", "5", "read", "baud"});
    QCOMPARE(read.out, QString("baud=9600\n"));
}

// Two module lines at once: one line (one row) a module, the port first; the
// worst status of the ports.
void TestCliNetwork::severalPortsAtOnce()
{
    SimProcess other({"--address", "7"});
    QVERIFY(!other.path.isEmpty());
    // No -a is given, yet each line must show its own module's address, 5 and 7. The lines follow
    // the order of the -p options.
    const Run read = CliProgram({"-p", tcp, "-p", other.path, "read", "address", "ch2"});
    QVERIFY2(read.status == 0, qPrintable(Diagnose(read)));
    QCOMPARE(read.out, "port=" + tcp + " address=5 ch2=23\nport=" + other.path + " address=7 ch2=23\n");
    // A wait of 200 ms without retries keeps the silent port from holding up the test. The port
    // that does answer must still give its JSON line.
    const Run json = CliProgram({"-p", other.path, "-p", modbusTcp, "-a", "5", "-t", "200", "--retries", "0",
                                 "read", "--json", "address"});
    QCOMPARE(json.status, 6); // station 5 is on the gateway's line only
    QCOMPARE(json.out, "{\"port\":\"" + modbusTcp + "\",\"address\":5}\n");
    QVERIFY2(json.err.startsWith("kt52m-cli: " + other.path + ": address: no answer from station 5"),
             qPrintable(json.err));

    QElapsedTimer clock;
    clock.start();
    const Run scan =
        CliProgram({"-p", tcp, "-p", other.path, "scan", "-b", "9600", "--from", "4", "--to", "8", "--csv"});
    QVERIFY2(scan.status == 0, qPrintable(Diagnose(scan)));
    const QStringList rows = scan.out.split('\n', Qt::SkipEmptyParts);
    // The header and one module from each line: station 5 on the first port and 7 on the second.
    // With several ports a port column comes before the station.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QString("port,station,baud,state,id,ch1,ch2,module-temp,note"));
    QVERIFY2(rows[1].startsWith(tcp + ",5,9600,module,"), qPrintable(rows[1]));
    QVERIFY2(rows[2].startsWith(other.path + ",7,9600,module,"), qPrintable(rows[2]));
    // Only logged. No limit is checked, so a slow computer cannot fail the test here.
    qInfo("scan of two ports: %lld ms", static_cast<long long>(clock.elapsed()));

    const quint16 closed = ClosedPort();
    const Run partly = CliProgram(
        {"-p", other.path, "-p", QString("tcp://127.0.0.1:%1").arg(closed), "-a", "7", "read", "address"});
    // The refused connection sets the status, but the value read from the other port is still
    // printed.
    QCOMPARE(partly.status, 14);
    QCOMPARE(partly.out, "port=" + other.path + " address=7\n");
}

// The RFC 2217 server sets the pseudo-terminal's rate: the simulated module
// answers only when the line runs at its rate.
void TestCliNetwork::rebaudOverRfc2217MovesTheServersLine()
{
    const Run moved = CliProgram({"-p", rfc2217, "rebaud", "5", "19200"});
    QVERIFY2(moved.status == 0, qPrintable(Diagnose(moved)));
    QCOMPARE(moved.out, QString("baud=19200\n"));
    // A new process opens the line at 19200, so an answer shows that the server really changed the
    // rate and that the module kept its new one.
    const Run there = CliProgram({"-p", rfc2217, "-b", "19200", "-a", "5", "read", "baud"});
    QVERIFY2(there.status == 0, qPrintable(Diagnose(there)));
    QCOMPARE(there.out, QString("baud=19200\n"));
}

void TestCliNetwork::cleanupTestCase()
{
    // Stopped before the simulator, whose pseudo-terminal it serves.
    ser2net.reset();
    sim.reset();
}

QTEST_GUILESS_MAIN(TestCliNetwork)
#include "tst_cli_network.moc"
