// kt52m-cli against the simulated module on a pseudo-terminal. The simulator
// runs as a process of its own, since the CLI blocks while the module answers;
// the CLI runs in-process (RunCli) or as the real program where its exit
// status and output streams are the point.
#include "Cli.h"
#include "ModbusMaster.h"
#include "Pty.h"
#include "SimProcess.h"
#include "TempConfig.h"
#include "TermiosSerialLibrary.h"
#include "Unprivileged.h"
#include "UserSettings.h"
#include "module.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

// The status starts at -1, which no program can exit with, so a run that crashed or never finished
// cannot match an expected status.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

std::vector<std::string> Words(const QStringList &args)
{
    std::vector<std::string> words;
    for (const QString &arg : args)
        words.push_back(arg.toStdString());
    return words;
}

// Runs the command inside the test process. It sees the environment as the test has changed it,
// and the reduced rights that noPermission takes on for a while. It returns once the command has
// ended, with both streams collected in memory.
Run Cli(const QStringList &args)
{
    std::ostringstream out;
    std::ostringstream err;
    Run run;
    run.status = RunCli(Words(args), out, err);
    run.out = QString::fromStdString(out.str());
    run.err = QString::fromStdString(err.str());
    return run;
}

// The real program, for its exit status and streams.
Run CliProgram(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(KT52M_CLI_PATH), args);
    Run run;
    // A program that cannot start, or is still running after 60 s, leaves the default Run: status
    // -1 and empty texts. Leaving the function then destroys the QProcess, which kills a child
    // that still runs.
    if (!process.waitForFinished(60000))
        return run;
    // After a crash the exit code has no meaning, so it is replaced by -1.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString Diagnose(const Run &run)
{
    // The two texts go in with one arg call, which replaces both places in a single pass. With
    // chained calls, a "%3" inside the program's output would be taken for the place of the error
    // text.
    return QString("status %1\nout: %2\nerr: %3").arg(run.status).arg(run.out, run.err);
}

// What the simulator (started with --verbose) printed until now.
QString Heard(SimProcess &sim)
{
    // Reading empties the buffer, so a second call returns only what was printed since the first;
    // calibrates relies on that to look at each run by itself. The last read takes what is still
    // buffered when a wait of 300 ms ends without success.
    QString heard;
    while (sim.process.waitForReadyRead(300))
        heard += QString::fromUtf8(sim.process.readAllStandardError());
    return heard + QString::fromUtf8(sim.process.readAllStandardError());
}

// True when the simulator (started with --verbose) heard no request.
bool HeardNothing(SimProcess &sim)
{
    return Heard(sim).isEmpty();
}

// A register value as the window shows it, worked out here apart from the
// shared formatter: the reference for what libmodbus reads.
QString Independently(const QString &name, uint16_t raw)
{
    // Registers hold tenths of a degree in two's complement: 0xFFF1 is -15, shown as -1.5.
    const auto tenths = static_cast<int16_t>(raw);
    // -2048 marks a failed sensor in the three temperatures only. In an offset the same number is
    // a value like any other, -204.8.
    if ((name == "ch1" || name == "ch2" || name == "module-temp") && tenths == -2048)
        return QStringLiteral("错误");
    // QString::number drops trailing zeros, so 200 tenths become "20", the form the CLI is
    // expected to print.
    if (name == "ch1" || name == "ch2" || name == "module-temp" || name.startsWith("offset"))
        return QString::number(tenths / 10.0);
    // These registers hold an index into their list: baud 6 is 19200, parity 2 is EVEN. The baud
    // list has 43000 and 56000, which the CLI's own list of line rates lacks.
    const QMap<QString, QStringList> lists = {{"baud",
                                               {"300", "600", "1200", "2400", "4800", "9600", "19200",
                                                "38400", "43000", "56000", "57600", "115200"}},
                                              {"stop", {"1.0", "1.5", "2.0"}},
                                              {"parity", {"NONE", "ODD", "EVEN"}},
                                              {"type1", {"PT100", "PT1000"}},
                                              {"type2", {"PT100", "PT1000"}}};
    // An index past the end of its list gives an empty text, which shows up as a difference from
    // the CLI's line. Names without a list, id and address, are printed as unsigned numbers.
    return lists.contains(name) ? lists[name].value(raw) : QString::number(raw);
}

// name=value lines of every register, read by libmodbus.
QString ReadAllWithLibmodbus(const QString &path, int baud, int station, char parity, int stopBits)
{
    // Problems come back as text in place of the values, so the caller's QCOMPARE fails and prints
    // the reason.
    Modbus ctx = ConnectModbus(path, baud, station, parity, stopBits);
    if (!ctx)
        return "libmodbus cannot connect";
    QString lines;
    // One request for each register, in the table's order. The result is compared as a whole with
    // what "read all" prints, so the order matters as much as the values.
    for (const ModuleRegister &r : ModuleRegisters()) {
        const std::vector<uint16_t> values = ReadModbus(ctx.get(), r.address, 1);
        if (values.empty())
            return QString("libmodbus cannot read ") + r.name;
        lines += QString("%1=%2\n").arg(r.name, Independently(r.name, values[0]));
    }
    return lines;
}

// A profile as the CLI saves it.
QString ProfileOf(const QStringList &lines)
{
    return "# KT52-M profile (kt52m-cli profile apply FILE)\n" + lines.join('\n') + '\n';
}

} // namespace

// Each test starts simulators of its own, so no module's settings carry over to the next test. The
// configuration and the files folder are shared by all of them, which is why profile names differ
// between tests and why a changed environment variable is set back.
class TestCli : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void readsAndSetsByName_data();
    void readsAndSetsByName();
    void lineChangesWrittenLast();
    void valuesMatchLibmodbus();
    void detects_data();
    void detects();
    void watchPrintsSamples();
    void watchKeepsGoingWithoutAnswers();
    void watchEndsCleanlyOnInterrupt();
    void profileSavedAppliedVerified();
    void errorPaths_data();
    void errorPaths();
    void outputLost_data();
    void outputLost();
    void setLearnsTheStation();
    void profileSavedThroughALink();
    void slowLinkAnswersInTheirFields();
    void busyPort();
    void noPermission();
    void echoingLine();
    void listsPortsAsTheWindowNumbersThem();
    void unreadableSettingsRefuseComNames();
    void profileSaveRefused_data();
    void profileSaveRefused();
    void profileBytesShownAsEscapes_data();
    void profileBytesShownAsEscapes();
    void calibrates();
    void calibrationRefused_data();
    void calibrationRefused();
    void calibrationAsksOnATerminal();
    void calibrationJudgesTheSpreadAfter();
    void scansASimulatedLine();
    void readdressesOnASimulatedLine();

  private:
    TempConfig config;
    QTemporaryDir files;
};

// Both are needed before any row runs: the CLI looks up settings that number the ports, and the
// profiles are written to the files folder.
void TestCli::initTestCase()
{
    QVERIFY(config.Activate());
    QVERIFY(files.isValid());
}

// The line options have to fit the module's options in the same row, or the first read gets no
// answer. A row with an empty assignment is a read-only value and takes the refusal branch in
// readsAndSetsByName.
void TestCli::readsAndSetsByName_data()
{
    QTest::addColumn<QStringList>("module"); // the simulator's options
    QTest::addColumn<QStringList>("line");   // the CLI's line options
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");         // what read prints
    QTest::addColumn<QString>("assignment");    // set's argument; empty for read-only values
    QTest::addColumn<QStringList>("lineAfter"); // the line options once it is set
    QTest::addColumn<QString>("valueAfter");    // what set and a read then print

    const QStringList none;
    QTest::newRow("ch1") << QStringList{"--temp1", "21.5"} << none << "ch1"
                         << "21.5"
                         << "" << none << "";
    // A failed sensor is still a successful read: the error word is printed as the value and the
    // status stays 0.
    QTest::newRow("ch1 failed") << QStringList{"--temp1", "fail"} << none << "ch1"
                                << "错误"
                                << "" << none << "";
    // The offset is part of what the channel reports: -10 measured and -0.5 offset read as -10.5.
    QTest::newRow("ch2") << QStringList{"--temp2", "-10", "--offset2", "-0.5"} << none << "ch2"
                         << "-10.5"
                         << "" << none << "";
    QTest::newRow("module-temp") << QStringList{"--module-temp", "-0.5"} << none << "module-temp"
                                 << "-0.5"
                                 << "" << none << "";
    // kt52m-sim's random number is the first draw of a Mersenne twister seeded so.
    QTest::newRow("id") << QStringList{"--seed", "1"} << none << "id"
                        << QString::number(std::mt19937(1)() & 0xFFFF) << "" << none << "";
    // The read after the set names station 9, so it succeeds only if the module really moved
    // there.
    QTest::newRow("address") << QStringList{"--address", "7"} << none << "address"
                             << "7"
                             << "address=9" << QStringList{"--station", "9"} << "9";
    // The old rate is needed to send the change and the new one to read it back, hence the two
    // different -b values.
    QTest::newRow("baud") << QStringList{"--baud", "19200"} << QStringList{"-b", "19200"} << "baud"
                          << "19200"
                          << "baud=115200" << QStringList{"-b", "115200"} << "115200";
    // After this change the module is back at the line settings the CLI uses without options, so
    // the second read names none.
    QTest::newRow("stop") << QStringList{"--stop-bits", "2"} << QStringList{"--stop-bits", "2"} << "stop"
                          << "2.0"
                          << "stop=1.0" << none << "1.0";
    QTest::newRow("parity") << QStringList{"--parity", "even"} << QStringList{"--parity", "even"} << "parity"
                            << "EVEN"
                            << "parity=odd" << QStringList{"--parity", "odd"} << "ODD";
    // Names of settings are accepted in lower case and printed in upper case; the type2 row below
    // gives its value in upper case.
    QTest::newRow("type1") << none << none << "type1"
                           << "PT100"
                           << "type1=pt1000" << none << "PT1000";
    QTest::newRow("type2") << QStringList{"--type2", "pt1000"} << none << "type2"
                           << "PT1000"
                           << "type2=PT100" << none << "PT100";
    QTest::newRow("offset1") << QStringList{"--offset1", "0.5"} << none << "offset1"
                             << "0.5"
                             << "offset1=-1.5" << none << "-1.5";
    // 12.75 degrees are 127.5 tenths, half way between two register values. The even one, 128, is
    // written and reads back as 12.8.
    QTest::newRow("offset2, halves to even") << none << none << "offset2"
                                             << "0"
                                             << "offset2=12.75" << none << "12.8";
}

void TestCli::readsAndSetsByName()
{
    QFETCH(QStringList, module);
    QFETCH(QStringList, line);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, assignment);
    QFETCH(QStringList, lineAfter);
    QFETCH(QString, valueAfter);
    SimProcess sim(module);
    // An empty path means the simulator did not come up; without this check the CLI's port error
    // would hide the cause.
    QVERIFY(!sim.path.isEmpty());
    const QStringList port = {"--port", sim.path};

    const Run read = Cli(port + line + QStringList{"read", name});
    QVERIFY2(read.status == 0, qPrintable(Diagnose(read)));
    QCOMPARE(read.out, name + "=" + value + "\n");
    if (assignment.isEmpty()) {
        // A name that can be read but not written is a usage error, status 2. The message must be
        // a complete first line, as the usage text follows it.
        const Run refused = Cli(port + line + QStringList{"set", name + "=1"});
        QCOMPARE(refused.status, 2);
        QVERIFY(refused.err.startsWith("kt52m-cli: " + name + " is read-only\n"));
        return;
    }
    // set prints the value as read back; the module then answers at its new settings.
    const Run set = Cli(port + line + QStringList{"set", assignment});
    QVERIFY2(set.status == 0, qPrintable(Diagnose(set)));
    QCOMPARE(set.out, name + "=" + valueAfter + "\n");
    // This read is a new connection at the line options that hold after the set. It checks that
    // the module took the value, and not just that set printed it.
    QCOMPARE(Cli(port + lineAfter + QStringList{"read", name}).out, set.out);
}

void TestCli::lineChangesWrittenLast()
{
    // A module that cannot be followed to its new rate (an adapter that does
    // not offer it) must have had every other value first.
    SimProcess sim({});
    // The rate is given first and must still come out last, both on the line and in the output.
    // Naming the station with -a saves the read that would otherwise look for it.
    const Run set = Cli({"--port", sim.path, "-a", "1", "--trace", "set", "baud=19200", "offset1=1"});
    QVERIFY2(set.status == 0, qPrintable(Diagnose(set)));
    QCOMPARE(set.out, QString("offset1=1\nbaud=19200\n"));
    // The frames are station 01, function 06, register and value. Offset 1 is 10 tenths, 00 0A, in
    // register 01 F4; 19200 is index 6, 00 06, in register 00 03.
    const qsizetype offsetWritten = set.err.indexOf("tx: 01 06 01 F4 00 0A");
    const qsizetype rateWritten = set.err.indexOf("tx: 01 06 00 03 00 06");
    // indexOf gives -1 for a missing frame. The first condition catches a missing offset write and
    // the second a missing rate write, as -1 is never greater than a found position.
    QVERIFY2(offsetWritten >= 0 && rateWritten > offsetWritten, qPrintable(set.err));
}

void TestCli::valuesMatchLibmodbus()
{
    // Nearly every register is moved off its default, so a mixed-up address or a lost sign shows.
    // -3276.8 is the lowest value a register can hold, and next to it the failed channel must
    // still read as failed instead of as a sum.
    SimProcess sim({"--address", "12",     "--baud",    "38400",   "--stop-bits",   "2",
                    "--parity",  "odd",    "--temp1",   "-12.3",   "--temp2",       "fail",
                    "--offset1", "0.4",    "--offset2", "-3276.8", "--module-temp", "31",
                    "--type1",   "pt1000", "--seed",    "7"});
    const Run cli = Cli(
        {"-p", sim.path, "-b", "38400", "--stop-bits", "2", "--parity", "odd", "-a", "12", "read", "all"});
    QVERIFY2(cli.status == 0, qPrintable(Diagnose(cli)));
    // libmodbus opens the same port after the CLI has ended, so the comparison also needs the CLI
    // to have let go of it.
    QCOMPARE(cli.out, ReadAllWithLibmodbus(sim.path, 38400, 12, 'O', 2));
    QVERIFY(cli.out.contains("ch1=-11.9\n")); // the offset is added to what the sensor measures

    // JSON keeps the order of the names on the command line. A failed sensor becomes null with its
    // reason in a key of its own, so a number field never holds a text.
    const Run json =
        Cli({"-p", sim.path, "-b", "38400", "--stop-bits", "2", "read", "ch1", "ch2", "type1", "--json"});
    QCOMPARE(json.out, QString("{\"ch1\":-11.9,\"ch2\":null,\"ch2_error\":\"sensor failed\",\"type1\":\"PT1000\"}\n"));
}

// Detection is tried at a low, a usual and a high rate. The rows without --timeout depend on the
// time detection allows by itself, among them the module that replies 100 ms late.
void TestCli::detects_data()
{
    QTest::addColumn<QStringList>("module");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("found");
    // A generous answer time per rate where the machine's load must not matter.
    const QStringList generous = {"--timeout", "150"};
    QTest::newRow("1200") << QStringList{"--baud", "1200", "--address", "3"} << generous
                          << "baud=1200\naddress=3\n";
    QTest::newRow("9600") << QStringList{} << QStringList{} << "baud=9600\naddress=1\n";
    // No probe goes out while the module may still be answering the last one.
    QTest::newRow("115200") << QStringList{"--baud", "115200"} << QStringList{} << "baud=115200\naddress=1\n";
    // Each probe comes back as an echo before the answer. The echo must not be taken for a module,
    // and the address must come from the real reply.
    QTest::newRow("115200 on an echoing line")
        << QStringList{"--baud", "115200", "--echo", "--address", "200"} << generous
        << "baud=115200\naddress=200\n";
    QTest::newRow("a slow module") << QStringList{"--baud", "19200", "--reply-delay", "100"} << QStringList{}
                                   << "baud=19200\naddress=1\n";
}

void TestCli::detects()
{
    QFETCH(QStringList, module);
    QFETCH(QStringList, options);
    QFETCH(QString, found);
    SimProcess sim(module);
    const Run run = Cli(QStringList{"detect", "--port", sim.path} + options);
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    // With a path given as the port, port and device are the same text.
    // listsPortsAsTheWindowNumbersThem has the case where they differ.
    QCOMPARE(run.out, "port=" + sim.path + "\ndevice=" + sim.path + "\n" + found);
}

void TestCli::watchPrintsSamples()
{
    SimProcess sim({"--temp1", "21.5", "--temp2", "fail"});
    QElapsedTimer clock;
    clock.start();
    const Run run = Cli({"-p", sim.path, "watch", "ch2", "ch1", "--interval", "0.2", "--count", "3"});
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    // The first sample is taken at once, so three samples have two pauses between them: 2 times
    // 0.2 s.
    QVERIFY(clock.elapsed() >= 400); // three samples, 0.2 s apart
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // The heading and three rows.
    QCOMPARE(lines.size(), 4);
    // The columns follow the command line, not the register order, so ch2 comes first.
    QCOMPARE(lines[0], QString("time,ch2,ch1"));
    // The time carries milliseconds and the offset from UTC. The failed sensor is a value in its
    // cell, unlike the empty cell that a missing answer leaves.
    const QRegularExpression row(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d),错误,21\.5$)");
    QList<QDateTime> times;
    for (int i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = row.match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        times << QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
    }
    // The total above could also be met by one long pause, so each gap is measured too. 190 ms
    // leaves 10 ms of play below the interval for timing and rounding.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times[i - 1].msecsTo(times[i]) >= 190, qPrintable(run.out));
}

void TestCli::watchKeepsGoingWithoutAnswers()
{
    SimProcess sim({"--no-reply"});
    // A short time-out and no retries keep the wait for a silent module brief.
    const Run run = Cli({"-p", sim.path, "--timeout", "50", "--retries", "0", "watch", "ch1", "offset1",
                         "--interval", "0.1", "--count", "2"});
    QCOMPARE(run.status, 6);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // Both samples are still printed with their time, one empty cell for each value, and the
    // failure shows in the final status 6.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].endsWith(",,") && lines[2].endsWith(",,"));
    // Each sample reports its own failure, so two samples give two messages.
    QCOMPARE(run.err.count("kt52m-cli: ch1: no answer"), 2);
}

void TestCli::watchEndsCleanlyOnInterrupt()
{
    SimProcess sim({});
    QProcess watch;
    // Without --count the watch runs until it is stopped. It has to be a separate process, since
    // an interrupt sent to this one would hit the test itself.
    watch.start(QStringLiteral(KT52M_CLI_PATH), {"-p", sim.path, "watch", "type1", "--interval", "0.05"});
    QByteArray out;
    // Three line ends are the heading and two samples, so the interrupt arrives in the middle of
    // regular work. Ten seconds without output end the loop, and the checks below then fail.
    while (out.count('\n') < 3 && watch.waitForReadyRead(10000))
        out += watch.readAllStandardOutput();
    QCOMPARE(::kill(static_cast<pid_t>(watch.processId()), SIGINT), 0);
    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    out += watch.readAllStandardOutput();
    // What was printed up to the end counts too: the last row must be whole, with its value and
    // its line end.
    QVERIFY2(out.startsWith("time,type1\n") && out.endsWith(",PT100\n"), out.constData());
    QVERIFY(watch.readAllStandardError().isEmpty());
}

void TestCli::profileSavedAppliedVerified()
{
    const QStringList settingsA = {"--address", "5",        "--baud",    "19200",   "--stop-bits",
                                   "2",         "--parity", "even",      "--type2", "pt1000",
                                   "--offset1", "-1.5",     "--offset2", "0.3"};
    const QString file = files.filePath("a.profile");
    {
        // Module A lives in this block only. Nothing but the saved file carries its settings on to
        // the modules below.
        SimProcess a(settingsA);
        const Run save = Cli({"-p", a.path, "-b", "19200", "--stop-bits", "2", "profile", "save", file});
        QVERIFY2(save.status == 0, qPrintable(Diagnose(save)));
    }
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file is compared to the byte. It holds the eight settings and leaves out the
    // temperatures and the id, which cannot be set.
    QCOMPARE(QString::fromUtf8(saved.readAll()),
             ProfileOf({"address=5", "baud=19200", "stop=2.0", "parity=EVEN", "type1=PT100", "type2=PT1000",
                        "offset1=-1.5", "offset2=0.3"}));

    // Module B has other settings, and its own address: the profile's values
    // go first, the line settings last, and the CLI follows them.
    SimProcess b({"--address", "9", "--offset2", "4", "--type1", "pt1000"});
    // The command starts at module B's old place, station 9 at the default line settings, and has
    // to finish at the profile's address and rate.
    const Run apply = Cli({"-p", b.path, "-a", "9", "profile", "apply", file});
    QVERIFY2(apply.status == 0, qPrintable(Diagnose(apply)));
    // The report keeps the profile's order, although the line settings are written last.
    QCOMPARE(apply.out, QString("address=5 ok\nbaud=19200 ok\nstop=2.0 ok\nparity=EVEN ok\ntype1=PT100 ok\n"
                                "type2=PT1000 ok\noffset1=-1.5 ok\noffset2=0.3 ok\nPASS\n"));
    // A new run at the new rate, stop bits and address shows that module B can be reached where
    // the profile put it.
    const Run verify =
        Cli({"-p", b.path, "-b", "19200", "--stop-bits", "2", "-a", "5", "profile", "verify", file});
    QCOMPARE(verify.status, 0);
    QVERIFY(verify.out.endsWith("\nPASS\n"));

    // Module C differs: the verify names each difference and fails.
    SimProcess c(
        {"--baud", "19200", "--stop-bits", "2", "--parity", "even", "--address", "5", "--offset1", "2"});
    // Module C was given no type2, so it has PT100, and its offset is 2. The offset2 of 0 differs
    // from the profile's 0.3 as well, but the text checked here ends before that line.
    const Run differs = Cli({"-p", c.path, "-b", "19200", "--stop-bits", "2", "profile", "verify", file});
    QCOMPARE(differs.status, 9);
    QVERIFY2(
        differs.out.contains("\ntype2=PT100 differs, profile PT1000\noffset1=2 differs, profile -1.5\n") &&
            differs.out.endsWith("\nFAIL\n"),
        qPrintable(differs.out));
}

// A row that has --port among its arguments brings its own port; the others get the simulator's.
// Where sendsNothing is true the mistake must be found before the first request; where it is false
// nothing is claimed about the traffic.
void TestCli::errorPaths_data()
{
    QTest::addColumn<QStringList>("module"); // the simulator's options; its path follows --port
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // the first line on standard error
    QTest::addColumn<bool>("sendsNothing");

    const QStringList none;
    QTest::newRow("unknown value")
        << none << QStringList{"read", "ch3"} << 2
        << "kt52m-cli: unknown value 'ch3' (names: ch1 ch2 module-temp id address baud "
           "stop parity type1 type2 offset1 offset2, all)"
        << true;
    // The second assignment is valid and must not be written either: all of them are checked
    // before anything is sent.
    QTest::newRow("bad value")
        << none << QStringList{"set", "offset1=1,5", "type1=PT100"} << 2
        << "kt52m-cli: offset1=1,5: offset1 wants degrees with a dot as decimal separator, "
           "-3276.8 to 3276.7"
        << true;
    // The module itself knows 56000, index 9 of its list. The CLI does not offer it, so after such
    // a write it could not read the value back.
    QTest::newRow("rate the line cannot follow")
        << none << QStringList{"set", "type1=PT100", "baud=56000"} << 2
        << "kt52m-cli: baud=56000: kt52m-cli cannot talk at 56000 bit/s, "
           "the module would be out of reach"
        << true;
    QTest::newRow("bad option value")
        << none << QStringList{"--baud", "43000", "read", "ch1"} << 2
        << "kt52m-cli: --baud 43000: wants one of 300 600 1200 2400 4800 9600 19200 "
           "38400 57600 115200"
        << true;
    QTest::newRow("missing port") << none << QStringList{"--port", "/dev/kt52m-missing", "read", "ch1"} << 3
                                  << "kt52m-cli: /dev/kt52m-missing: no such device" << false;
    // /dev/null exists and opens, so this takes another check than a missing device does.
    QTest::newRow("not a serial port") << none << QStringList{"--port", "/dev/null", "read", "ch1"} << 3
                                       << "kt52m-cli: /dev/null: not a serial port" << false;
    QTest::newRow("unlisted port number")
        << none << QStringList{"--port", "COM99", "read", "ch1"} << 3
        << "kt52m-cli: COM99: no such port (kt52m-cli list shows them)" << false;
    // The count is of tries, not of retries: one retry makes two tries. Without -a a read is sent
    // to station 0.
    QTest::newRow("no answer")
        << QStringList{"--no-reply"} << QStringList{"--timeout", "100", "--retries", "1", "read", "ch1"} << 6
        << "kt52m-cli: ch1: no answer from station 0 at 9600 bit/s within 100 ms (2 tries)" << false;
    QTest::newRow("detect, no module") << QStringList{"--no-reply"} << QStringList{"--baud", "9600", "detect"} << 6
                                       << "kt52m-cli: no module answered" << false;
    // Both names stand in one message, and without --retries there are three tries.
    QTest::newRow("bad CRC") << QStringList{"--bad-crc"} << QStringList{"read", "ch1", "ch2"} << 7
                             << "kt52m-cli: ch1 ch2: bad reply: wrong CRC (3 tries)" << false;
    QTest::newRow("another station") << QStringList{"--reply-address", "5"}
                                     << QStringList{"--station", "1", "--retries", "0", "read", "id"} << 7
                                     << "kt52m-cli: id: bad reply: another station address" << false;
    // Bytes that form no frame are a bad reply, status 7, and not the silence of status 6:
    // something is on the line.
    QTest::newRow("noise, no answer")
        << QStringList{"--no-reply", "--noise", "6"} << QStringList{"--retries", "0", "read", "id"} << 7
        << "kt52m-cli: id: bad reply: no frame" << false;
    // This value passes the CLI's own checks and is refused by the module. The status is 8, with
    // the exception explained, instead of the usage error 2.
    QTest::newRow("refused")
        << none << QStringList{"set", "address=0"} << 8
        << "kt52m-cli: address=0: refused by the module: function 06 (write single register), exception 03 "
           "(illegal data value: the module does not accept the value)"
        << false;
    QTest::newRow("scan from station 0")
        << none << QStringList{"scan", "--from", "0"} << 2 << "kt52m-cli: --from 0: wants a station address 1 to 247"
        << true;
    QTest::newRow("scan range backwards") << none << QStringList{"scan", "--from", "9", "--to", "3"} << 2
                                          << "kt52m-cli: --from 9 lies after --to 3" << true;
    QTest::newRow("readdress past 247")
        << none << QStringList{"readdress", "1", "248"} << 2
        << "kt52m-cli: readdress wants FROM and TO, station addresses 1 to 247, not the same" << true;
    QTest::newRow("readdress by name")
        << none << QStringList{"readdress", "one", "2"} << 2
        << "kt52m-cli: readdress wants FROM and TO, station addresses 1 to 247, not the same" << true;
    QTest::newRow("rebaud to a rate by name")
        << none << QStringList{"rebaud", "1", "fast"} << 2
        << "kt52m-cli: rebaud wants STATION (1 to 247) and RATE (300 600 1200 2400 4800 9600 19200 38400 57600 "
           "115200)"
        << true;
    // Both addresses are valid, so this gets past the usage check and ends as silence does, with
    // status 6.
    QTest::newRow("readdress from a silent station")
        << none << QStringList{"readdress", "9", "10"} << 6 << "kt52m-cli: readdress 9 to 10: no module answers there"
        << false;
    QTest::newRow("unreadable profile")
        << none << QStringList{"profile", "apply", "/nonexistent/a.profile"} << 10
        << "kt52m-cli: /nonexistent/a.profile: No such file or directory" << true;
    // A folder exists and needs a message of its own. As with the missing file above, the profile
    // is read before a request goes out.
    QTest::newRow("a folder for a profile")
        << none << QStringList{"profile", "verify", "/tmp"} << 10 << "kt52m-cli: /tmp: Is a directory" << true;
    // Without -a a write first learns the one module's station: two answer at once.
    QTest::newRow("set on a line of two modules")
        << QStringList{"--module", "address=5", "--module", "address=6"} << QStringList{"set", "type1=PT100"} << 7
        << "kt52m-cli: finding the module's station: station 0 did not give one clean answer (more than one "
           "module on the line?): give the module's station with -a"
        << false;
}

void TestCli::errorPaths()
{
    QFETCH(QStringList, module);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, sendsNothing);
    // HeardNothing reads the simulator's log, which is written only with --verbose.
    SimProcess sim(module + QStringList{"--verbose"});
    QVERIFY(!sim.path.isEmpty());
    const bool ownPort = args.contains("--port");
    const Run run = CliProgram((ownPort ? QStringList() : QStringList{"--port", sim.path}) + args);
    QVERIFY2(run.status == status, qPrintable(Diagnose(run)));
    // Only the first line is compared, because a usage text or further messages may follow it.
    QCOMPARE(run.err.section('\n', 0, 0), message);
    if (status == 2)
        QVERIFY(run.err.contains("\nUsage: kt52m-cli [OPTIONS] COMMAND [ARGUMENTS]\n"));
    // HeardNothing waits for a quiet spell, so it is asked only in the rows that claim silence.
    if (sendsNothing)
        QVERIFY(HeardNothing(sim));
    // A failed command leaves standard output empty, so a script cannot take a message for a
    // value.
    QVERIFY(run.out.isEmpty());
}

void TestCli::outputLost_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<QString>("message");
    const QString full = "No space left on device";
    // /dev/full can be opened like any file and fails each write for lack of space, a full disk
    // without filling one.
    QTest::newRow("read to a full disk") << "read ch1" << ">/dev/full" << full;
    // The shell's >&- starts the CLI with no standard output at all, so writing meets a bad file
    // descriptor.
    QTest::newRow("read, standard output closed") << "read ch1" << ">&-" << "Bad file descriptor";
    QTest::newRow("profile to a full disk") << "profile save -" << ">/dev/full" << full;
    QTest::newRow("watch to a full disk") << "watch ch1 --count 2 --interval 0.05" << ">/dev/full" << full;
}

// Output that could not be written is a failure, never a success.
void TestCli::outputLost()
{
    QFETCH(QString, args);
    QFETCH(QString, redirect);
    QFETCH(QString, message);
    SimProcess sim({});
    QProcess shell;
    // The shell is there for the redirection. exec puts the CLI in its place, so the exit code and
    // the error text read below are the CLI's own.
    shell.start("/bin/sh", {"-c", QString("exec \"%1\" -p \"%2\" %3 %4").arg(KT52M_CLI_PATH, sim.path, args, redirect)});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 10);
    QCOMPARE(QString::fromUtf8(shell.readAllStandardError()), "kt52m-cli: standard output: " + message + "\n");
}

void TestCli::setLearnsTheStation()
{
    // Station 7: the write goes to 7, never to 0, where every module would obey.
    SimProcess sim({"--address", "7", "--verbose"});
    // No -a here: the command has to find the station by itself before it writes.
    const Run set = CliProgram({"-p", sim.path, "set", "offset1=-1.5"});
    QVERIFY2(set.status == 0, qPrintable(Diagnose(set)));
    QCOMPARE(set.out, QString("offset1=-1.5\n"));
    const QString heard = Heard(sim);
    // FF F1 is -15 tenths, the -1.5 asked for. The second condition looks for any write to station
    // 0, whatever its register.
    QVERIFY2(heard.contains("rx: 07 06 01 F4 FF F1") && !heard.contains("rx: 00 06"), qPrintable(heard));

    // Two modules answer station 0 together: nothing is written.
    SimProcess two({"--module", "address=5", "--module", "address=6", "--verbose"});
    const Run refused = CliProgram({"-p", two.path, "set", "offset1=-1.5"});
    QCOMPARE(refused.status, 7);
    // The pattern takes any station with function 06, so a write to 5 or 6 would be found as well
    // as one to 0.
    QVERIFY(!Heard(two).contains(QRegularExpression("rx: [0-9A-F]{2} 06 ")));
}

void TestCli::profileSavedThroughALink()
{
    SimProcess sim({});
    const QString target = files.filePath("kept.profile");
    const QString link = files.filePath("link.profile");
    QFile::remove(target);
    QFile::remove(link);
    // The temporary QFile creates an empty target and closes it at the end of the statement, so
    // the link has something to point to before the save.
    QVERIFY(QFile(target).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(target, link));
    const Run save = Cli({"-p", sim.path, "profile", "save", link});
    QVERIFY2(save.status == 0, qPrintable(Diagnose(save)));
    // Putting a new file in the link's place would also leave a profile under that name, but the
    // link would be gone and the target still empty. Hence the two checks, one on the link and one
    // on the target.
    QVERIFY(QFileInfo(link).isSymLink());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains("address=1\n"));
}

// A slow link that keeps listening answers every request 1.2 s late, after
// the first try's time-out: each value still lands under its own name.
void TestCli::slowLinkAnswersInTheirFields()
{
    // The late answer to one request can arrive while the next one is waiting. Taken as it comes,
    // it would put the value of module-temp under ch1.
    SimProcess sim({"--late", "1200", "--module-temp", "25.3", "--temp1", "21.5"});
    const Run read = Cli({"-p", sim.path, "read", "module-temp", "ch1", "id"});
    QVERIFY2(read.status == 0, qPrintable(Diagnose(read)));
    // The id is random and left open; the two temperatures are far enough apart to show a swap.
    QVERIFY2(read.out.startsWith("module-temp=25.3\nch1=21.5\nid="), qPrintable(read.out));
}

void TestCli::busyPort()
{
    SimProcess sim({});
    // The test itself holds the port, through the serial library with the simulator's path as port
    // 1, so the CLI meets a real holder in another process.
    TermiosSerialLibrary holder({{1, sim.path.toStdString()}});
    QCOMPARE(holder.sio_open(1), 0);
    const Run run = CliProgram({"--port", sim.path, "read", "ch1"});
    QCOMPARE(run.status, 4);
    // The holder is named: this test, seen from the CLI's process.
    QCOMPARE(run.err, QString("kt52m-cli: %1: busy, another program holds it (tst_cli pid %2)\n")
                          .arg(sim.path)
                          .arg(getpid()));
    // Detection heard no port: busy, not "no module answered".
    const Run detect = CliProgram({"--port", sim.path, "detect"});
    // A port that detection had to skip makes the whole run busy, status 4, as nothing can be said
    // about a module on it.
    QCOMPARE(detect.status, 4);
    QVERIFY2(detect.err.endsWith("busy, another program holds it (tst_cli pid " + QString::number(getpid()) +
                                 ") (skipped)\n"),
             qPrintable(detect.err));
    holder.sio_close(1);
    // The same port answers once it is let go, so the refusals above came from the holder.
    QCOMPARE(CliProgram({"--port", sim.path, "read", "type1"}).out, QString("type1=PT100\n"));
}

void TestCli::noPermission()
{
    SimProcess sim({});
    Run run;
    Run detect;
    {
        // The slave side of a pseudo-terminal is its opener's and the tty group's.
        const Unprivileged nobody;
        // Tries the open that the CLI would be refused. If it works even with reduced rights, the
        // case cannot be set up here and the test is skipped. O_NOCTTY keeps the pseudo-terminal
        // from becoming this process's controlling terminal.
        const int fd = ::open(sim.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        if (!nobody.ok() || fd >= 0)
            QSKIP("this user may open the pseudo-terminal");
        // Both runs are kept inside the block, where the reduced rights hold, and are judged after
        // it.
        run = Cli({"--port", sim.path, "read", "ch1"});
        detect = Cli({"--port", sim.path, "detect"});
    }
    QCOMPARE(run.status, 5);
    QCOMPARE(detect.status, 5);
    // A pseudo-terminal is root's alone (crw--w---- root tty): no group to join.
    QCOMPARE(run.err,
             "kt52m-cli: " + sim.path +
                 ": no permission; only root may open it; the administrator must grant access (a udev "
                 "rule giving it to a group such as dialout)\n");
}

void TestCli::echoingLine()
{
    SimProcess sim({"--echo", "--offset1", "2"});
    // The answer to a write is a copy of it, as the echo is: a read first shows
    // the echo, so the set needs no time-out to tell them apart.
    QElapsedTimer clock;
    // The limit of 2500 ms lies below a single time-out of 3000 ms, so one wait that runs its full
    // time is enough to fail the test.
    clock.start();
    const Run set =
        Cli({"-p", sim.path, "--timeout", "3000", "--trace", "set", "offset1=-1.5", "type2=PT1000"});
    QVERIFY2(set.status == 0, qPrintable(Diagnose(set)));
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(set.out, QString("offset1=-1.5\ntype2=PT1000\n"));
    // Echo and answer are the same eight bytes. The trace must show them twice, the first marked
    // as the echo; taking the first for the answer would leave the second to upset the next
    // request.
    QVERIFY2(set.err.contains("tx: 01 06 01 F4 FF F1 49 B0\nrx: 01 06 01 F4 FF F1 49 B0 (echo)\n"
                              "rx: 01 06 01 F4 FF F1 49 B0\n"),
             qPrintable(set.err));
    const Run read = Cli({"-p", sim.path, "read", "offset1", "type2", "ch1"});
    // ch1 is 20, the 18 the sensor measures...
    QCOMPARE(read.out, QString("offset1=-1.5\ntype2=PT1000\nch1=20\n"));
}

void TestCli::listsPortsAsTheWindowNumbersThem()
{
    // The rate is not the default one, so the read by COM name needs -b and the detection at the
    // end has something to find.
    SimProcess sim({"--baud", "38400"});
    // A path the window's settings hold quoted and escaped.
    const QString folder = files.filePath(QString::fromUtf8("@bench, rig; \"2\" 温度"));
    QVERIFY(QDir().mkpath(folder));
    // The link puts the pseudo-terminal behind a path with a comma, a semicolon, quotes, a space
    // and Chinese characters, all of which must survive the settings file.
    const QString link = folder + "/pty";
    QVERIFY(QFile::link(sim.path, link));
    std::string error;
    // With Scan off, the list holds only the port written here, and the serial ports of the
    // machine running the test cannot add lines to it.
    QVERIFY(WriteSettings(UserSettingsPath(kWindowSettingsName),
                          {{"Ports", "COM7", link.toStdString()}, {"Ports", "Scan", "false"}}, error));
    const Run list = Cli({"list"});
    QCOMPARE(list.status, 0);
    QCOMPARE(list.out, "COM7\t" + link + "\t\t\t\n"); // a pseudo-terminal: no adapter
    QCOMPARE(Cli({"-p", "COM7", "-b", "38400", "read", "baud"}).out, QString("baud=38400\n"));
    const Run detect = Cli({"detect", "--timeout", "150"});
    QVERIFY2(detect.status == 0, qPrintable(Diagnose(detect)));
    // The device is the path from the settings, not the pseudo-terminal the link leads to.
    QCOMPARE(detect.out, "port=COM7\ndevice=" + link + "\nbaud=38400\naddress=1\n");
}

// A settings file that cannot be read may number the ports otherwise: a COM
// name is refused with the reason; a device path needs no numbering.
void TestCli::unreadableSettingsRefuseComNames()
{
    SimProcess sim({});
    QTemporaryDir home;
    // Kept so that the variable can be set back to the shared configuration for the tests that
    // follow.
    const QByteArray kept = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString settings = QString::fromStdString(UserSettingsPath(kWindowSettingsName));
    // A folder with the settings file's name makes reading fail for root too, whom a file without
    // read permission would not stop.
    QVERIFY(QDir().mkpath(settings)); // read as a file: "Is a directory", also for root
    const QString reason =
        "kt52m-cli: " + settings +
        ": Is a directory (the window's settings, whose Ports section numbers the ports)\n";
    // The bare number 1 is refused like COM1, and detect without a port needs the numbering as
    // well. All four end with the status of a port error, 3.
    for (const QStringList &args : {QStringList{"list"}, QStringList{"-p", "COM1", "read", "ch1"},
                                    QStringList{"-p", "1", "detect"}, QStringList{"detect"}}) {
        const Run run = CliProgram(args);
        QCOMPARE(run.status, 3);
        QCOMPARE(run.err, reason);
        QVERIFY(run.out.isEmpty());
    }
    // The variable is set back before the comparison, since a QCOMPARE that fails leaves the
    // function at once.
    const Run byPath = CliProgram({"-p", sim.path, "read", "type1"});
    qputenv("XDG_CONFIG_HOME", kept);
    QCOMPARE(byPath.out, QString("type1=PT100\n"));
}

void TestCli::profileSaveRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason"); // after "kt52m-cli: FILE: "
    // %1 stands for the temporary folder, whose name is known only when the row runs;
    // profileSaveRefused fills it in.
    QTest::newRow("missing folder") << "missing/folder/a.profile"
                                    << "no folder %1/missing/folder";
    // The kernel makes every file in /proc: "No such file or directory" would be wrong.
    QTest::newRow("/proc") << "/proc/version"
                           << (geteuid() == 0 ? "no new file can be made in /proc" : "Permission denied");
}

// Nothing made, not even a folder, and the real reason.
void TestCli::profileSaveRefused()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    // The row with an absolute path is used as it stands, and the other one is placed in the empty
    // folder.
    const QString path = file.startsWith('/') ? file : folder.filePath(file);
    SimProcess sim({});
    const Run run = CliProgram({"-p", sim.path, "profile", "save", path});
    QCOMPARE(run.status, 10);
    QCOMPARE(run.err, "kt52m-cli: " + path + ": " + reason.replace("%1", folder.path()) + "\n");
    // The folder must still be empty: neither missing/folder nor a half-written file may be left
    // behind.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestCli::profileBytesShownAsEscapes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message"); // after "kt52m-cli: FILE: "
    // The length is given because the text holds zero bytes, at the first of which a plain string
    // would end. The literals are split because "\xFE" followed by a, or "\0" followed by 1, would
    // be read as one longer escape.
    QTest::newRow("UTF-16 with a byte-order mark") << QByteArray("\xFF\xFE"
                                                                 "a\0=\0"
                                                                 "1\0\n\0",
                                                                 10)
                                                   << "UTF-16 text; save the profile as UTF-8";
    // Without the mark the text is read as bytes: the name before the equals sign is o, 0, f, 0,
    // and each zero byte is shown as \x00.
    QTest::newRow("UTF-16 without one") << QByteArray("o\0f\0=\0"
                                                      "1\0\n\0",
                                                      10)
                                        << "line 1: unknown value 'o\\x00f\\x00' (names: ch1";
    // B0 alone is not valid UTF-8 and is shown as \xB0. The backslash is doubled, so that an
    // escape in the message cannot be confused with the same characters in the file.
    QTest::newRow("Latin-1, a backslash, an escape")
        << QByteArray("offset1=1\xB0\\\x1B[2J\n")
        << QString::fromUtf8("line 1: offset1=1\\xB0\\\\\\x1B[2J: offset1 wants");
    // Valid UTF-8 beyond ASCII is text and stays readable.
    QTest::newRow("UTF-8 as it is") << QByteArray("温度=1\n")
                                    << QString::fromUtf8("line 1: unknown value '温度' (names: ch1");
}

// A profile's bytes reach the terminal only as escapes: none can move the
// cursor or clear the screen, and what the file holds stays visible.
void TestCli::profileBytesShownAsEscapes()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString file = files.filePath("bytes.profile");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(content) == content.size());
    // Closing flushes the file before another process reads it.
    out.close();
    // The port does not exist, yet the status is 2 and not 3: the profile is judged before the
    // port is opened.
    const Run run = CliProgram({"-p", "/dev/kt52m-missing", "profile", "apply", file});
    QCOMPARE(run.status, 2);
    const QString first = run.err.section('\n', 0, 0);
    QVERIFY2(first.startsWith("kt52m-cli: " + file + ": " + message), qPrintable(first));
    // Control characters and DEL are ruled out. A replacement character would mean that bytes
    // which are not UTF-8 had been passed on to the terminal.
    for (const QChar c : first)
        QVERIFY2(c >= QChar(0x20) && c != QChar(0x7F) && c != QChar::ReplacementCharacter, qPrintable(first));
}

namespace {

// The calibration log's lines after its header, from the data folder of this test.
QStringList CalibrationLog(const QString &dataHome)
{
    QFile log(dataHome + "/kt52m-tool/calibration.csv");
    // No file counts as no entries, which is what calibrates expects after a run that wrote
    // nothing.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    // The heading is removed only if it matches exactly. Otherwise it stays in the list and the
    // tests that compare the number of entries fail.
    if (!lines.isEmpty() &&
        lines.front() ==
            "time,id,channel,reference,mean_before,old_offset,new_offset,mean_after,result,proposed_offset")
        lines.removeFirst();
    return lines;
}

// The cells of a log line after its time.
QString Cells(const QString &line)
{
    // The time differs from run to run, so entries are compared from the second column on.
    return line.section(',', 1);
}

// Five modules on one line: 1, 2 and two on 4 at 9600 bit/s (3 is a silent
// gap), 5 at 19200 bit/s; the simulator's options.
QStringList FiveModules()
{
    return {"--seed", "7", "--module", "address=1", "--module", "address=2,temp1=fail", "--module", "address=4",
            "--module", "address=4,temp1=18", "--module", "address=5,baud=19200"};
}

} // namespace

void TestCli::calibrates()
{
    // Channel 1 reads 1.5 degrees low against a reference of 23.
    QTemporaryDir data;
    // Set before the CLI starts, as the child process inherits it; the log then lands in this
    // test's folder.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    SimProcess sim({"--temp1", "21.5", "--offset1", "0", "--seed", "7", "--verbose"});
    const QStringList line = {"-p", sim.path, "-a", "1", "calibrate", "ch1", "--reference", "23", "--samples", "3"};

    // Not a terminal, no --yes: the plan, and nothing written.
    const Run dry = CliProgram(line);
    // The child's standard input is a pipe, so there is nobody to ask. Status 13 keeps "planned
    // but not written" apart from success.
    QVERIFY2(dry.status == 13, qPrintable(Diagnose(dry)));
    QVERIFY2(dry.out.endsWith("new-offset1=1.5\nNOT WRITTEN (add --yes to write)\n"), qPrintable(dry.out));
    // 01 06 is a write to station 1. This call also empties the log, so the next look at it covers
    // the second run only.
    QVERIFY(!Heard(sim).contains("rx: 01 06"));
    QVERIFY(CalibrationLog(data.path()).isEmpty());

    const Run run = CliProgram(line + QStringList{"--yes"});
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    // The id is taken from the output and then looked for in the log, so the two must agree.
    const QRegularExpression id("^id=(\\d+)\n");
    const QString moduleId = id.match(run.out).captured(1);
    QVERIFY2(!moduleId.isEmpty(), qPrintable(run.out));
    // The new offset is the old one plus the reference minus the mean: 0 + 23.00 - 21.50 = 1.5.
    // The second mean is measured after writing, and PASS rests on it.
    QCOMPARE(run.out.section('\n', 1), QString("reference=23.00\noffset1=0\nmean=21.50\nspread=0\n"
                                                 "new-offset1=1.5\noffset1=1.5\nafter-mean=23.00\n"
                                                 "after-spread=0\nPASS\n"));
    // 1.5 degrees are 15 tenths, 00 0F.
    QVERIFY(Heard(sim).contains("rx: 01 06 01 F4 00 0F"));
    // The module keeps it: a read of its own says so.
    const Run check = Cli({"-p", sim.path, "read", "offset1", "ch1"});
    QCOMPARE(check.out, QString("offset1=1.5\nch1=23\n"));
    const QStringList log = CalibrationLog(data.path());
    QCOMPARE(log.size(), 1);
    QCOMPARE(Cells(log[0]), moduleId + ",ch1,23.00,21.50,0,1.5,23.00,pass,1.5");

    // Calibrated already: nothing to write.
    const Run again = CliProgram(line);
    // The run has no --yes and still ends with 0, because there is nothing left to agree to.
    QCOMPARE(again.status, 0);
    QVERIFY2(again.out.endsWith("PASS (ch1 reads the reference already; offset1 unchanged)\n"), qPrintable(again.out));
    // The entry says "unchanged" and leaves the new offset and the second mean empty, since
    // nothing was written or measured again. The proposed offset is still 1.5.
    QCOMPARE(Cells(CalibrationLog(data.path()).value(1)), moduleId + ",ch1,23.00,23.00,1.5,,,unchanged,1.5");
    qunsetenv("XDG_DATA_HOME");
}

void TestCli::calibrationRefused_data()
{
    QTest::addColumn<QStringList>("module");
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    // No sample gave a temperature, so the mean and the proposed offset stay empty in the log.
    QTest::newRow("failed sensor")
        << QStringList{"--temp2", "fail"} << QStringList{"calibrate", "ch2", "--reference", "23"}
        << "kt52m-cli: calibrate ch2: refused: the sensor failed in 3 samples; check the "
           "sensor and wiring\n"
        << "ch2,23.00,,0,,,refused-failed-sensor,";
    // The channel reads 21.5 - 1 = 20.5. The offset would have to become -1 + 34.3 - 20.5 = 12.8,
    // one step above the highest allowed value of 12.7.
    QTest::newRow("out of range")
        << QStringList{"--temp1", "21.5", "--offset1", "-1"}
        << QStringList{"calibrate", "ch1", "--reference", "34.3"}
        << "kt52m-cli: calibrate ch1: refused: the new offset 12.8 lies outside the "
           "module's range -12.8 to 12.7\n"
        << "ch1,34.30,20.50,-1,,,refused-out-of-range,12.8";
    // The seed fixes the noise, which is why the proposed offset in the log can be expected
    // exactly. The message is compared from its middle on, without the measured spread.
    QTest::newRow("unsteady bath")
        << QStringList{"--temp1", "21.5", "--noise1", "2", "--seed", "3"}
        << QStringList{"calibrate", "ch1", "--reference", "23", "--samples", "6"}
        << "more than 0.2: the module reads in steps of 0.1, and a steady bath keeps "
           "within two steps; wait until the bath settles\n"
        << "refused-unsteady,1.7";
}

void TestCli::calibrationRefused()
{
    QFETCH(QStringList, module);
    QFETCH(QStringList, line);
    QFETCH(QString, message);
    QFETCH(QString, logged);
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    SimProcess sim(module + QStringList{"--verbose"});
    // With --yes given, only the refusal itself can keep the offset from being written. The 3
    // samples named here are the ones the failed-sensor message counts.
    const Run run = CliProgram(QStringList{"-p", sim.path, "-a", "1", "--samples", "3"} + line + QStringList{"--yes"});
    QCOMPARE(run.status, 12);
    QVERIFY2(run.out.endsWith("REFUSED\n"), qPrintable(run.out));
    QVERIFY2(run.err.endsWith(message), qPrintable(run.err));
    QVERIFY(!Heard(sim).contains("rx: 01 06"));
    const QStringList log = CalibrationLog(data.path());
    // A refused calibration is logged as well, with its reason in the result column.
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].endsWith(logged), qPrintable(log[0]));
    qunsetenv("XDG_DATA_HOME");
}

void TestCli::calibrationAsksOnATerminal()
{
    // Standard input a terminal: the question comes on standard error, and the answer decides.
    QTemporaryDir data;
    SimProcess sim({"--temp1", "21.5", "--verbose"});
    // The refusal comes first: if it did write, the second question would no longer say "now 0".
    for (const char *answer : {"n\n", "y\n"}) {
        Pty terminal;
        QVERIFY(terminal.ok());
        // A terminal as a user has it: lines, and a read that waits for one.
        const int slave = ::open(terminal.slave().c_str(), O_RDWR | O_NOCTTY);
        termios settings{};
        QVERIFY(slave >= 0 && tcgetattr(slave, &settings) == 0);
        // ICANON makes a read wait for a whole line, as it does for somebody typing at a shell.
        settings.c_lflag |= ICANON;
        settings.c_cc[VMIN] = 1;
        QVERIFY(tcsetattr(slave, TCSANOW, &settings) == 0);
        ::close(slave);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", data.path());
        process.setProcessEnvironment(environment);
        // The CLI gets the slave side as its standard input, and the test types on the other side.
        process.setStandardInputFile(QString::fromStdString(terminal.slave()));
        process.start(QStringLiteral(KT52M_CLI_PATH),
                      {"-p", sim.path, "-a", "1", "calibrate", "ch1", "--reference", "23", "--samples", "2"});
        QString asked;
        QElapsedTimer clock;
        clock.start();
        // The question does not end in a line break, so the loop looks for its last characters.
        // The clock ends it if the question never comes.
        while (!asked.contains("[y/N] ") && clock.elapsed() < 20000) {
            process.waitForReadyRead(100);
            asked += QString::fromUtf8(process.readAllStandardError());
        }
        // Standard error must hold the question and nothing else.
        QCOMPARE(asked, QString("Write offset1=1.5 (now 0)? [y/N] "));
        const std::string typed = answer;
        QVERIFY(terminal.send(Pty::Bytes(typed.begin(), typed.end())));
        QVERIFY(process.waitForFinished(20000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        // Declining gives the same status as a run that could not ask, 13.
        QCOMPARE(process.exitCode(), answer[0] == 'y' ? 0 : 13);
        QVERIFY2(out.endsWith(answer[0] == 'y' ? "PASS\n" : "NOT WRITTEN\n"), qPrintable(out));
    }
    // Over both rounds the module hears this write exactly once, for the y.
    QCOMPARE(Heard(sim).count("rx: 01 06 01 F4 00 0F"), 1);
}

// Steady before writing, 0.4 apart after it: a mean that lands on the
// reference by chance is no PASS.
void TestCli::calibrationJudgesTheSpreadAfter()
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    SimProcess sim({"--temp1", "21.5", "--noise1", "0.25", "--seed", "5"});
    const Run run = CliProgram(
        {"-p", sim.path, "-a", "1", "calibrate", "ch1", "--reference", "23", "--samples", "2", "--yes"});
    // Removed before the checks, so that a failing one cannot leave the variable set for later
    // tests.
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(run.status, 9);
    // An offset of 1.6 for a reference of 23 means both samples before writing read 21.4, hence
    // the spread of 0. Afterwards they lie 0.4 apart, twice what is allowed, though their mean is
    // only 0.1 off.
    QVERIFY2(run.out.endsWith(
                 "\nspread=0\nnew-offset1=1.6\noffset1=1.6\nafter-mean=23.10\nafter-spread=0.4\nFAIL\n"),
             qPrintable(run.out));
    QCOMPARE(run.err,
             QString("kt52m-cli: calibrate ch1: the samples after writing spread over 0.4 degrees, more "
                     "than 0.2: their mean proves nothing; calibrate again once the bath settles\n"));
    // By then the offset has been written, so the log names it as the new offset even though the
    // result is "fail".
    QVERIFY2(CalibrationLog(data.path()).value(0).endsWith(",0,1.6,23.10,fail,1.6"),
             qPrintable(CalibrationLog(data.path()).value(0)));
}

void TestCli::scansASimulatedLine()
{
    SimProcess sim(FiveModules());
    QVERIFY(!sim.path.isEmpty());
    // --to 6 ends the scan one address past the last module, so it covers a silent address at the
    // end as well as the gap at 3.
    const Run run = CliProgram({"--port", sim.path, "scan", "--to", "6", "--csv"});
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    // Progress goes to a terminal only.
    QVERIFY(run.err.isEmpty());
    QStringList rows = run.out.split('\n', Qt::SkipEmptyParts);
    // The heading and four rows for five modules: the two on address 4 share a row, and the silent
    // addresses 3 and 6 have none.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[0], QString("station,baud,state,id,ch1,ch2,module-temp,note"));
    // Leaves open the station, the rate, the id and ch1. The empty last cell means there is no
    // note on a module that answers properly.
    const QRegularExpression module("^(\\d+),(\\d+),module,\\d+,([^,]*),23,25.3,$");
    QCOMPARE(module.match(rows[1]).capturedTexts().mid(1), QStringList({"1", "9600", "21.5"}));
    QCOMPARE(module.match(rows[2]).capturedTexts().mid(1), QStringList({"2", "9600", "错误"}));
    // Two modules answering at once garble each other's reply, so the row gives no values and
    // names the likely cause.
    QVERIFY2(rows[3].startsWith("4,9600,clash,,,,,likely two modules on one address ("), qPrintable(rows[3]));
    // No rate was given, and the module at 19200 bit/s is found among those at 9600.
    QCOMPARE(module.match(rows[4]).capturedTexts().mid(1), QStringList({"5", "19200", "21.5"}));
}

void TestCli::readdressesOnASimulatedLine()
{
    SimProcess sim(FiveModules());
    QVERIFY(!sim.path.isEmpty());
    // Module 2 already answers at the wanted address. Moving module 1 there would leave two that
    // can no longer be spoken to separately, so the command stops with status 11.
    const Run taken = CliProgram({"--port", sim.path, "readdress", "1", "2"});
    QCOMPARE(taken.status, 11);
    QCOMPARE(taken.err, QString("kt52m-cli: readdress 1 to 2: something answers at the new place already\n"));
    // Address 3 is the silent gap in FiveModules and so is free. Module 1 is still at its old
    // address, which also shows that the refused attempt changed nothing.
    const Run moved = CliProgram({"--port", sim.path, "readdress", "1", "3"});
    QVERIFY2(moved.status == 0, qPrintable(Diagnose(moved)));
    QCOMPARE(moved.out, QString("address=3\n"));
    // At its new address, and nothing at the old one.
    const Run there = CliProgram({"--port", sim.path, "--station", "3", "read", "address", "ch1"});
    QCOMPARE(there.out, QString("address=3\nch1=21.5\n"));
    // The old address is expected to be silent, so one short try is enough; status 6 is no answer.
    const Run gone = CliProgram({"--port", sim.path, "--station", "1", "--timeout", "100", "--retries", "0", "read", "address"});
    QCOMPARE(gone.status, 6);
}

// No window is involved, so a core application is enough, and the tests run without a display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
