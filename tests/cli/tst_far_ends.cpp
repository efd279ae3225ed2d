// Every kt52m-cli command against every row of the far-end table, in stepped
// time: the right value, or a clear failure where the far end cannot be told
// apart from a fault; never a wrong value, and never success without the effect.
#include "Cli.h"
#include "Detect.h"
#include "FarEnds.h"
#include "ModbusLine.h"
#include "Options.h"
#include "Ports.h"
#include "linetiming.h"

#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <sstream>

namespace {

constexpr int32_t kPort = 1;

enum class Verdict { Right, FailedClearly, Wrong };

struct Run {
    int status = -1;
    QString out;
    QString err;
};

struct Cell {
    Verdict verdict;
    QString why;
};

// The module's values as the commands print them.
const QMap<QString, QString> kTruth = {
    {"module-temp", "25.3"}, {"ch1", "21.5"}, {"ch2", "23"},
    {"address", "1"},        {"id", "4242"},  {"offset1", "0"},
};

QString Diagnose(const Run &run)
{
    return QString("status %1, out: %2 err: %3").arg(run.status).arg(run.out.trimmed(), run.err.trimmed());
}

// A failure is clear when it has a non-zero status and says why.
Cell Failed(const Run &run)
{
    if (run.status > 0 && !run.err.trimmed().isEmpty())
        return {Verdict::FailedClearly, Diagnose(run)};
    return {Verdict::Wrong, "unclear: " + Diagnose(run)};
}

Cell Judge(const Run &run, bool valuesRight, bool effectSeen)
{
    if (!valuesRight)
        return {Verdict::Wrong, "wrong value: " + Diagnose(run)};
    if (run.status == 0)
        return effectSeen ? Cell{Verdict::Right, QString()}
                          : Cell{Verdict::Wrong, "no effect: " + Diagnose(run)};
    return Failed(run);
}

// Every name=value printed agrees with the module; all of `names` printed.
bool ValuesAgree(const QString &text, const QStringList &names, bool &complete)
{
    QMap<QString, QString> printed;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            printed[line.left(eq)] = line.mid(eq + 1);
    }
    complete = true;
    for (const QString &name : names) {
        if (!printed.contains(name))
            complete = false;
        else if (printed[name] != kTruth.value(name))
            return false;
    }
    return true;
}

Run RunOnBus(FakeBus &bus, const std::vector<std::string> &args)
{
    Run run;
    ModbusLine line(bus, kPort, bus);
    if (line.Open({kFarEndRate}) != OpenFailure::None)
        return run;
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> withPort = {"--port", "/dev/far-end"};
    withPort.insert(withPort.end(), args.begin(), args.end());
    run.status = RunCliOnLine(withPort, line, in, out, err);
    line.Close();
    run.out = QString::fromStdString(out.str());
    run.err = QString::fromStdString(err.str());
    return run;
}

const ModuleState &Module(const FakeBus &bus)
{
    return bus.modules.front().state;
}

Cell Read(FakeBus &bus)
{
    const QStringList names = {"module-temp", "ch1", "address", "id", "offset1"};
    std::vector<std::string> args = {"read"};
    for (const QString &name : names)
        args.push_back(name.toStdString());
    const Run run = RunOnBus(bus, args);
    bool complete = false;
    const bool agree = ValuesAgree(run.out, names, complete);
    return Judge(run, agree, complete);
}

Cell Set(FakeBus &bus)
{
    const Run run = RunOnBus(bus, {"set", "offset1=1.5"});
    return Judge(run, !run.out.contains("offset1=") || run.out.contains("offset1=1.5"),
                 Module(bus).offset[0] == 15);
}

Cell Watch(FakeBus &bus)
{
    const Run run = RunOnBus(bus, {"watch", "--interval", "0.01", "--count", "3", "module-temp", "ch1"});
    const QStringList rows = run.out.split('\n', Qt::SkipEmptyParts).mid(1);
    bool agree = true;
    int full = 0;
    for (const QString &row : rows) {
        const QStringList cells = row.split(',');
        if (cells.size() != 3)
            return {Verdict::Wrong, "row " + row};
        agree =
            agree && (cells[1].isEmpty() || cells[1] == "25.3") && (cells[2].isEmpty() || cells[2] == "21.5");
        full += cells[1] == "25.3" && cells[2] == "21.5";
    }
    return Judge(run, agree, full == 3);
}

// At the module's rate, or at every rate from the slowest up: a late answer
// to a probe at one rate must not make another rate the module's.
Cell Detect(FakeBus &bus, bool everyRate)
{
    const ParsedArguments parsed = ParseArguments(
        everyRate ? std::vector<std::string>{"detect"} : std::vector<std::string>{"detect", "-b", "9600"});
    std::ostringstream out;
    std::ostringstream err;
    Run run;
    run.status = DetectCommand(bus, bus, {PortEntry{kPort, "/dev/far-end"}}, *parsed.invocation, out, err);
    run.out = QString::fromStdString(out.str());
    run.err = QString::fromStdString(err.str());
    return Judge(run, !run.out.contains("baud=") || run.out.contains("baud=9600"),
                 run.out.contains("baud=9600"));
}

// Nothing but station 1 may be listed. Station 1 listed as something else
// than a module (a clash, a foreign device) is a clear report where the far
// end is not a clean KT52-M, and a wrong one where it is.
Cell Scan(FakeBus &bus, bool answerable)
{
    const Run run = RunOnBus(bus, {"scan", "-b", "9600", "--from", "1", "--to", "8", "--csv"});
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return Failed(run);
    const QStringList header = lines.front().split(',');
    bool agree = true;
    bool found = false;
    bool reported = false;
    for (const QString &line : lines.mid(1)) {
        const QStringList cells = line.split(',');
        const QString station = cells.value(0);
        const QString state = cells.value(2);
        const QString id = cells.value(static_cast<int>(header.indexOf("id")));
        if (station != "1") {
            agree = false; // nothing else is on the line
        } else if (state == "module") {
            found = id == "4242";
            agree = agree && (id.isEmpty() || id == "4242");
        } else {
            reported = true;
            agree = agree && !answerable;
        }
    }
    if (agree && reported)
        return {Verdict::FailedClearly, Diagnose(run)};
    return Judge(run, agree, found);
}

Cell Readdress(FakeBus &bus)
{
    const Run run = RunOnBus(bus, {"--trace", "readdress", "1", "5"});
    const bool moved = Module(bus).stationAddress == 5;
    return Judge(run, !run.out.contains("address=") || moved, moved);
}

Cell Rebaud(FakeBus &bus)
{
    const Run run = RunOnBus(bus, {"rebaud", "1", "19200"});
    const bool moved = Module(bus).ratePosition == FakeBus::RatePosition(19200);
    return Judge(run, !run.out.contains("baud=") || moved, moved);
}

Cell Calibrate(FakeBus &bus)
{
    const Run run = RunOnBus(bus, {"calibrate", "ch1", "--reference", "23", "--samples", "2", "--yes"});
    const bool written = Module(bus).offset[0] == 15;
    return Judge(run, !run.out.contains("PASS") || written, written);
}

Cell ProfileApply(FakeBus &bus, const QString &file)
{
    const Run run = RunOnBus(bus, {"profile", "apply", file.toStdString()});
    const bool applied = Module(bus).offset[1] == -5 && Module(bus).sensorType[1] == 1;
    return Judge(run, !run.out.contains("PASS") || applied, applied);
}

const char *VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Right:
        return "right";
    case Verdict::FailedClearly:
        return "failed clearly";
    case Verdict::Wrong:
        break;
    }
    return "WRONG";
}

} // namespace

class TestFarEnds : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void cleanupTestCase();

  private:
    QTemporaryDir dir_;
    QString profile_;
    QMap<QString, QMap<Verdict, int>> tally_;
};

void TestFarEnds::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The calibration log goes to the user's data folder.
    qputenv("XDG_DATA_HOME", dir_.path().toUtf8());
    profile_ = dir_.filePath("profile.txt");
    QFile file(profile_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("offset2=-0.5\ntype2=PT1000\n");
}

void TestFarEnds::commands_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("command");
    const std::vector<FarEndRow> rows = FarEndRows();
    for (const char *command : {"read", "set", "watch", "detect", "detect every rate", "scan", "readdress",
                                "rebaud", "calibrate", "profile apply"}) {
        for (size_t i = 0; i < rows.size(); ++i)
            QTest::addRow("%s / %s", command, rows[i].name) << static_cast<int>(i) << QString(command);
    }
}

void TestFarEnds::commands()
{
    QFETCH(int, row);
    QFETCH(QString, command);
    const FarEndRow far = FarEndRows()[static_cast<size_t>(row)];
    FakeBus bus = FarEndBus(far);
    Cell cell{Verdict::Wrong, "no such command"};
    if (command == "read")
        cell = Read(bus);
    else if (command == "set")
        cell = Set(bus);
    else if (command == "watch")
        cell = Watch(bus);
    else if (command.startsWith("detect"))
        cell = Detect(bus, command == "detect every rate");
    else if (command == "scan")
        cell = Scan(bus, far.answerable);
    else if (command == "readdress")
        cell = Readdress(bus);
    else if (command == "rebaud")
        cell = Rebaud(bus);
    else if (command == "calibrate")
        cell = Calibrate(bus);
    else
        cell = ProfileApply(bus, profile_);
    tally_[command][cell.verdict] += 1;
    qInfo("%s",
          qPrintable(QString("%1 / %2: %3 %4").arg(command, far.name, VerdictName(cell.verdict), cell.why)));
    QVERIFY2(cell.verdict != Verdict::Wrong, qPrintable(cell.why));
    // Detection waits the module's turnaround at a rate; a scan listens a while
    // after its last station: a module later than that is not found there;
    // the others wait for a late answer as long as it takes.
    using std::chrono::milliseconds;
    const milliseconds patience = command.startsWith("detect") ? milliseconds(kModuleTurnaroundMs)
                                  : command == "scan"          ? milliseconds(kScanLateListenMs)
                                                               : std::chrono::hours(1);
    if (far.answerable && far.lateness <= patience)
        QVERIFY2(cell.verdict == Verdict::Right, qPrintable(cell.why));
}

void TestFarEnds::cleanupTestCase()
{
    for (auto it = tally_.cbegin(); it != tally_.cend(); ++it) {
        qInfo("%-14s right %2d, failed clearly %2d, wrong %2d", qPrintable(it.key()),
              it.value().value(Verdict::Right), it.value().value(Verdict::FailedClearly),
              it.value().value(Verdict::Wrong));
    }
}

QTEST_GUILESS_MAIN(TestFarEnds)
#include "tst_far_ends.moc"
