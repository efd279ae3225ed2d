// kt52m-cli's command line and profile files, read without a port.
#include "FakeDeviceTree.h"
#include "Global.h"
#include "Options.h"
#include "Output.h"
#include "Ports.h"
#include "Profile.h"

#include <QtTest>

#include <sstream>

namespace {

// Splits at spaces and drops empty pieces, so a run of spaces counts as one and an empty line
// gives an empty vector, which the "nothing" row relies on. There is no quoting: a row cannot hold
// an argument with a space in it. The words begin after the program's name, as ParseArguments is
// handed them here.
std::vector<std::string> Words(const QString &line)
{
    std::vector<std::string> words;
    for (const QString &word : line.split(' ', Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    return words;
}

// What an invocation asks for, in one line: "Read port=COM3 9600 2stop even
// station=5 timeout=- retries=2 | ch1 ch2".
QString Describe(const Invocation &inv)
{
    // Indexed by the numeric value of Command, so the names must stand in the order of that enum.
    // A command inserted in the middle of the enum needs its name at the same place here, or later
    // commands are described by the wrong name.
    static const char *const kCommands[] = {"Help",         "Version",      "List",  "Detect",
                                            "Read",         "Set",          "Watch", "ProfileSave",
                                            "ProfileApply", "ProfileVerify", "Scan",  "Readdress",
                                            "Rebaud",       "Calibrate"};
    // A dash stands for an optional that is not set, so a row can tell "not given" from a given
    // value. Parity is an index into none, odd, even: 2 reads "even". The calls to arg() run one
    // after the other over the text built so far, so a port with a percent sign and a digit in it
    // would be filled in by a later call.
    QString text = QString("%1 port=%2 %3 %4 %5 station=%6 timeout=%7 retries=%8")
                       .arg(kCommands[static_cast<int>(inv.command)])
                       .arg(QString::fromStdString(inv.port))
                       .arg(inv.rate ? QString::number(*inv.rate) : "-")
                       .arg(inv.twoStopBits ? "2stop" : "1stop")
                       .arg(QStringList{"none", "odd", "even"}[inv.parity])
                       .arg(inv.station ? QString::number(*inv.station) : "-")
                       .arg(inv.timeoutMs ? QString::number(*inv.timeoutMs) : "-")
                       .arg(inv.retries);
    // Flags add a word when set and nothing otherwise, which keeps the rows for plain commands
    // short.
    if (inv.json)
        text += " json";
    if (inv.trace)
        text += " trace";
    // The interval is held in whole microseconds: --interval 0.25 is expected as 250000.
    if (inv.command == Command::Watch)
        text += QString(" every %1us count %2").arg(inv.intervalUs).arg(inv.count);
    if (!inv.file.empty())
        text += " file=" + QString::fromStdString(inv.file);
    if (inv.command == Command::Scan)
        text += QString(" stations %1-%2 allowance=%3%4")
                    .arg(inv.scanFirst)
                    .arg(inv.scanLast)
                    .arg(inv.allowanceMs ? QString::number(*inv.allowanceMs) : "-")
                    .arg(inv.csv ? " csv" : "");
    if (inv.command == Command::Readdress)
        text += QString(" %1 to %2").arg(inv.changeStation).arg(inv.newStation);
    if (inv.command == Command::Rebaud)
        text += QString(" %1 to %2 bit/s").arg(inv.changeStation).arg(inv.newRate);
    // The reference is dereferenced without a check. That holds because the parser refuses
    // calibrate without --reference, which a row of refused_data() pins down. It is in hundredths
    // of a degree: 23.05 gives 2305.
    if (inv.command == Command::Calibrate)
        text += QString(" reference=%1 samples=%2%3").arg(*inv.reference).arg(inv.samples).arg(inv.yes ? " yes" : "");
    // Registers to read give bare names, assignments give name:value with the raw register value.
    // Both keep the order in which the parser stored them, so the rows check the order too.
    QStringList values;
    for (const ModuleRegister &r : inv.registers)
        values << r.name;
    for (const Assignment &a : inv.assignments)
        values << QString("%1:%2").arg(a.reg.name).arg(a.value);
    // The bar appears only when at least one value follows, so commands such as detect and scan
    // end without it.
    return values.isEmpty() ? text : text + " | " + values.join(' ');
}

} // namespace

// Qt Test runs the private slots as tests in the order of declaration. A slot whose name ends in
// _data is not a test itself: it fills the table for the slot of the same name without the suffix,
// which then runs once for each row. Renaming one of a pair means renaming the other.
class TestCliArguments : public QObject {
    Q_OBJECT

  private slots:
    void pcRatesAreTheSerialLayers();
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void profiles_data();
    void profiles();
    void profileRoundTrip();
    void isoTime();
    void listNamesAdapters();
};

void TestCliArguments::accepted_data()
{
    // The column names and types must match the QFETCH lines in accepted(); a mismatch shows up
    // when the test runs, not when it is compiled.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("invocation");
    QTest::newRow("defaults") << "-p COM3 read ch1"
                              << "Read port=COM3 - 1stop none station=- timeout=- retries=2 | ch1";
    // Options may stand before or after the command, with the value as the next word or after an
    // equals sign. 1.5 stop bits come out as two, parity ignores case, and ch2 ch1 keeps the order
    // typed.
    QTest::newRow("options anywhere, both forms")
        << "read ch2 ch1 --port=/dev/ttyUSB0 -b 115200 --stop-bits 1.5 --parity=EVEN -a 247 -t 250 --retries "
           "0 "
           "--json --trace"
        << "Read port=/dev/ttyUSB0 115200 2stop even station=247 timeout=250 retries=0 json trace | ch2 ch1";
    // The port stays as typed, "2", and is not turned into COM2 by the parser. The word all
    // expands to twelve names, in a fixed order that this row pins down.
    QTest::newRow("all") << "-p 2 read all"
                         << "Read port=2 - 1stop none station=- timeout=- retries=2 | ch1 ch2 module-temp id "
                            "address baud stop parity type1 type2 offset1 offset2";
    // Offsets are tenths of a degree in a 16-bit two's complement register: -1.5 becomes -15, and
    // 65536 - 15 = 65521. -0.05 is less than one tenth and must come out as 0, not 65535. Baud,
    // parity and sensor type become codes, such as 6 for 19200.
    QTest::newRow("set, values as the window shows them")
        << "-p com1 set offset1=-1.5 type2=pt1000 baud=19200 stop=1.5 parity=EVEN offset2=-0.05 address=247"
        << "Set port=com1 - 1stop none station=- timeout=- retries=2 | offset1:65521 type2:1 baud:6 stop:1 "
           "parity:2 offset2:0 address:247";
    QTest::newRow("watch")
        << "-p COM1 watch ch1 --interval 0.25 --count 40"
        << "Watch port=COM1 - 1stop none station=- timeout=- retries=2 every 250000us count 40 "
           "| ch1";
    QTest::newRow("detect without a port") << "detect -t 40"
                                           << "Detect port= - 1stop none station=- timeout=40 retries=2";
    // A lone dash is taken as the file's name, not as an option.
    QTest::newRow("profile from standard input") << "-p COM1 profile apply -"
                                                 << "ProfileApply port=COM1 - 1stop none station=- timeout=- "
                                                    "retries=2 file=-";
    // Without --from and --to the range is 1 to 247, and the unset rate stays a dash.
    QTest::newRow("scan, every station at every rate")
        << "-p COM1 scan"
        << "Scan port=COM1 - 1stop none station=- timeout=- retries=2 stations 1-247 allowance=-";
    QTest::newRow("scan, a range at one rate")
        << "scan -p COM1 -b 115200 --from 5 --to=5 --allowance 40 --csv"
        << "Scan port=COM1 115200 1stop none station=- timeout=- retries=2 stations 5-5 allowance=40 csv";
    QTest::newRow("readdress") << "-p COM1 readdress 1 247"
                               << "Readdress port=COM1 - 1stop none station=- timeout=- retries=2 1 to 247";
    QTest::newRow("rebaud") << "-p COM1 -b 19200 rebaud 12 9600"
                            << "Rebaud port=COM1 19200 1stop none station=- timeout=- retries=2 12 to 9600 bit/s";
    // The reference keeps two decimals, finer than the tenths of the offset registers. The sample
    // count is 10 when not given.
    QTest::newRow("calibrate") << "-p COM1 calibrate ch2 --reference 23.05"
                               << "Calibrate port=COM1 - 1stop none station=- timeout=- retries=2 reference=2305 "
                                  "samples=10 | ch2";
    // With the equals form the minus sign of a negative reference cannot be mistaken for the start
    // of an option. -0.5 gives -50 hundredths.
    QTest::newRow("calibrate, all options") << "calibrate ch1 --yes -p COM1 --samples 4 --reference=-0.5"
                                            << "Calibrate port=COM1 - 1stop none station=- timeout=- retries=2 "
                                               "reference=-50 samples=4 yes | ch1";
    QTest::newRow("network ports")
        << "scan -p tcp://127.0.0.1:4001 --port modbus-tcp://[::1]"
        << "Scan port=tcp://127.0.0.1:4001 - 1stop none station=- timeout=- retries=2 stations 1-247 "
           "allowance=-";
    // Help overrides the rest of the line: neither the missing port nor the unknown word is
    // reported.
    QTest::newRow("help wins") << "read --help nonsense"
                               << "Help port= - 1stop none station=- timeout=- retries=2";
    // Version likewise drops what was given before it: the port is empty in spite of -p COM1.
    QTest::newRow("version") << "-p COM1 --version read"
                             << "Version port= - 1stop none station=- timeout=- retries=2";
}

void TestCliArguments::accepted()
{
    QFETCH(QString, line);
    QFETCH(QString, invocation);
    const ParsedArguments parsed = ParseArguments(Words(line));
    // This must come before the dereference below: on failure the macro leaves the function and
    // prints the parser's message.
    QVERIFY2(parsed.invocation, parsed.error.c_str());
    QCOMPARE(Describe(*parsed.invocation), invocation);
}

void TestCliArguments::refused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << ""
                             << "no command";
    QTest::newRow("unknown command") << "-p COM1 fetch ch1"
                                     << "unknown command 'fetch'";
    QTest::newRow("unknown option") << "-p COM1 read ch1 --verbose"
                                    << "unknown option --verbose";
    // The missing value is reported ahead of the missing port, though both are true of this line.
    QTest::newRow("option without its value") << "read ch1 -p"
                                              << "-p wants a value";
    QTest::newRow("flag with a value") << "-p COM1 read ch1 --json=yes"
                                       << "--json takes no value";
    QTest::newRow("no port") << "read ch1"
                             << "no port: give --port COMn or --port /dev/...";
    QTest::newRow("bad port")
        << "-p COM0 read ch1"
        << "--port COM0: wants COMn (or n) as the window numbers ports, a device path, or tcp://HOST:PORT, "
           "rfc2217://HOST:PORT, modbus-tcp://HOST[:PORT]";
    // Malformed network addresses: refused before anything is opened or sent.
    const QString malformed = "a well-formed network address (%1)";
    // arg() returns a new string and leaves its own untouched, so the template keeps its %1 and
    // serves the other address rows with different reasons.
    const QString badPort = malformed.arg("the TCP port must be a number from 1 to 65535");
    QTest::newRow("address: port 0") << "-p tcp://127.0.0.1:0 read ch1"
                                     << "--port tcp://127.0.0.1:0: wants " + badPort;
    QTest::newRow("address: port 70000") << "-p rfc2217://host:70000 read ch1"
                                         << "--port rfc2217://host:70000: wants " + badPort;
    QTest::newRow("address: no port")
        << "-p tcp://host read ch1"
        << "--port tcp://host: wants " + malformed.arg("the address gives no TCP port (write HOST:PORT)");
    QTest::newRow("address: bad host")
        << "-p modbus-tcp://ho$t:502 scan"
        << "--port modbus-tcp://ho$t:502: wants " +
               malformed.arg("the host is no name, IPv4 address or bracketed IPv6 address");
    QTest::newRow("address: no host")
        << "-p tcp://:502 read ch1"
        << "--port tcp://:502: wants " + malformed.arg("the address names no host");
    QTest::newRow("address: scheme")
        << "-p udp://host:502 read ch1"
        << "--port udp://host:502: wants " +
               malformed.arg("the address must begin with tcp://, rfc2217:// or modbus-tcp://");
    QTest::newRow("several ports for set") << "-p COM1 -p tcp://host:4001 set offset1=1"
                                           << "several --port are for scan, read and detect";
    QTest::newRow("no names") << "-p COM1 read"
                              << "name the values, or all";
    QTest::newRow("read-only") << "-p COM1 set module-temp=20"
                               << "module-temp is read-only";
    QTest::newRow("not an assignment") << "-p COM1 set offset1"
                                       << "'offset1' is not NAME=VALUE";
    // A repeated name is an error even though the values differ; the last one does not win.
    QTest::newRow("given twice") << "-p COM1 set offset1=1 offset1=2"
                                 << "offset1 is given twice";
    // 3276.8 is 32768 tenths, one more than a signed 16-bit register holds. On the negative side
    // -3276.8, or -32768 tenths, still fits.
    QTest::newRow("offset out of range")
        << "-p COM1 set offset2=3276.8"
        << "offset2=3276.8: offset2 wants degrees with a dot as decimal separator, -3276.8 to 3276.7";
    QTest::newRow("fractional address") << "-p COM1 -a 1 set address=1.5"
                                        << "address=1.5: address wants a whole number 0 to 65535";
    QTest::newRow("list value") << "-p COM1 set type1=PT500"
                                << "type1=PT500: type1 wants one of PT100 PT1000";
    // The short option is reported under its long name, -a as --station, unlike the missing value
    // above, which names the option as typed. The range here is 0 to 255, wider than the 1 to 247
    // of scan, readdress and rebaud.
    QTest::newRow("station") << "-p COM1 -a 256 read ch1"
                             << "--station 256: wants a station address 0 to 255";
    QTest::newRow("stop bits") << "-p COM1 --stop-bits 3 read ch1"
                               << "--stop-bits 3: wants 1 or 2 (1.5 is sent as 2)";
    QTest::newRow("parity") << "-p COM1 --parity mark read ch1"
                            << "--parity mark: wants none, odd or even";
    QTest::newRow("timeout") << "-p COM1 -t 0 read ch1"
                             << "--timeout 0: wants milliseconds, 1 to 600000";
    // A comma is refused whatever the locale's decimal separator, so a value cannot be cut off at
    // 0.
    QTest::newRow("interval with a comma")
        << "-p COM1 watch ch1 --interval 0,5"
        << "--interval 0,5: wants seconds with a dot as decimal separator, 0.001 to 86400";
    QTest::newRow("count for read") << "-p COM1 read ch1 --count 3"
                                    << "--count is for watch";
    QTest::newRow("json for set") << "-p COM1 set type1=PT100 --json"
                                  << "--json is for read and scan";
    QTest::newRow("csv for read") << "-p COM1 read ch1 --csv"
                                  << "--csv is for scan";
    QTest::newRow("scan from 0") << "-p COM1 scan --from 0"
                                 << "--from 0: wants a station address 1 to 247";
    QTest::newRow("scan to 248") << "-p COM1 scan --to 248"
                                 << "--to 248: wants a station address 1 to 247";
    // Both ends are valid alone; the order is a check of its own. Equal ends are allowed, as the
    // range 5 to 5 in accepted_data() shows.
    QTest::newRow("scan range backwards") << "-p COM1 scan --from 20 --to 10"
                                          << "--from 20 lies after --to 10";
    QTest::newRow("scan, one of json and csv") << "-p COM1 scan --json --csv"
                                               << "--json or --csv, not both";
    QTest::newRow("scan, bad rate") << "-p COM1 scan -b 43000"
                                    << "--baud 43000: wants one of 300 600 1200 2400 4800 9600 19200 38400 57600 "
                                       "115200";
    QTest::newRow("scan takes no station") << "-p COM1 scan 5"
                                           << "scan takes no arguments";
    // This row and the next three share one message for four causes: a target of 0, a source of 0,
    // equal stations and a word that is no number.
    QTest::newRow("readdress to 0")
        << "-p COM1 readdress 5 0"
        << "readdress wants FROM and TO, station addresses 1 to 247, not the same";
    QTest::newRow("readdress from 0")
        << "-p COM1 readdress 0 5"
        << "readdress wants FROM and TO, station addresses 1 to 247, not the same";
    QTest::newRow("readdress to itself")
        << "-p COM1 readdress 5 5"
        << "readdress wants FROM and TO, station addresses 1 to 247, not the same";
    QTest::newRow("readdress by name")
        << "-p COM1 readdress five 6"
        << "readdress wants FROM and TO, station addresses 1 to 247, not the same";
    QTest::newRow("rebaud to an unusable rate")
        << "-p COM1 rebaud 5 56000"
        << "rebaud wants STATION (1 to 247) and RATE (300 600 1200 2400 4800 9600 19200 38400 57600 115200)";
    // No --baud is given, so the module is taken to talk at 9600 and the change would do nothing.
    // With -b 19200 the same target is accepted in accepted_data().
    QTest::newRow("rebaud to its own rate") << "-p COM1 rebaud 5 9600"
                                            << "rebaud: the module talks at 9600 bit/s already (--baud)";
    QTest::newRow("arguments to list") << "list COM1"
                                       << "list takes no arguments";
    QTest::newRow("profile without a file") << "-p COM1 profile save"
                                            << "profile wants save, apply or verify and a file";
    QTest::newRow("calibrate what") << "-p COM1 calibrate offset1 --reference 20"
                                    << "calibrate wants ch1 or ch2";
    QTest::newRow("calibrate two") << "-p COM1 calibrate ch1 ch2 --reference 20"
                                   << "calibrate wants ch1 or ch2";
    QTest::newRow("calibrate without a reference") << "-p COM1 calibrate ch1"
                                                   << "calibrate wants --reference T, the reference thermometer's reading";
    // The range is that of the offsets, although the reference is kept in hundredths.
    QTest::newRow("reference with a comma")
        << "-p COM1 calibrate ch1 --reference 20,5"
        << "--reference 20,5: wants degrees with a dot as decimal separator, -3276.8 to 3276.7";
    QTest::newRow("one sample") << "-p COM1 calibrate ch1 --reference 20 --samples 1"
                                << "--samples 1: wants a whole number 2 to 1000";
    QTest::newRow("yes for set") << "-p COM1 set offset1=1 --yes"
                                 << "--yes is for calibrate";
}

void TestCliArguments::refused()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    const ParsedArguments parsed = ParseArguments(Words(line));
    // A refusal must leave no invocation behind, so a caller cannot go on with a half-read line.
    // The message is then compared word for word: rewording one in the parser means changing its
    // rows here.
    QVERIFY(!parsed.invocation);
    QCOMPARE(QString::fromStdString(parsed.error), error);
}

void TestCliArguments::profiles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("assignments"); // or the error
    // Both comment signs, blank lines, carriage returns and blanks around a line are skipped,
    // leaving the two assignments.
    QTest::newRow("comments, blanks, CR LF, spaces")
        << "# a profile\r\n\r\n; old style\r\n  offset1=-1.5  \r\ntype2=PT1000\r\n"
        << "offset1:65521 type2:1";
    // Assignments follow the lines of the file, not the order of the registers. 115200 is code 11,
    // and 2.0 is read as the whole number 2.
    QTest::newRow("the file's order kept") << "baud=115200\naddress=3\nstop=2.0\n"
                                           << "baud:11 address:3 stop:2";
    QTest::newRow("no final newline") << "parity=ODD"
                                      << "parity:1";
    // A hex escape takes in as many hex digits as follow it. The text after \xBF may begin with
    // "offset2" because o is no hex digit; a name beginning with a to f, such as address or baud,
    // would need the literal split there.
    QTest::newRow("byte-order mark, blanks around =") << "\xEF\xBB\xBFoffset2 = 0.5\ntype1\t=PT1000\n"
                                                      << "offset2:5 type1:1";
    QTest::newRow("empty") << "# nothing\n\n"
                           << "no values";
    QTest::newRow("bad line") << "address=1\n\noffset1=x\n"
                              << "line 3: offset1=x: offset1 wants degrees with a dot "
                                 "as decimal separator, -3276.8 to 3276.7";
    QTest::newRow("read-only") << "ch1=20\n"
                               << "line 1: ch1 is read-only";
    QTest::newRow("twice") << "type1=PT100\ntype1=PT1000\n"
                           << "line 2: type1 is given twice";
}

void TestCliArguments::profiles()
{
    QFETCH(QString, text);
    QFETCH(QString, assignments);
    const ParsedProfile profile = ParseProfile(text.toStdString());
    QStringList got;
    for (const Assignment &a : profile.assignments)
        got << QString("%1:%2").arg(a.reg.name).arg(a.value);
    // One comparison serves both kinds of row: the assignments when parsing succeeded, the error
    // text otherwise. An unexpected error therefore shows up in the failure output.
    QCOMPARE(profile.error.empty() ? got.join(' ') : QString::fromStdString(profile.error), assignments);
    // A profile is taken whole or not at all: an error must not come with assignments that a
    // caller might write to the module.
    QVERIFY(profile.error.empty() || profile.assignments.empty());
}

void TestCliArguments::profileRoundTrip()
{
    // Raw values in the order of ProfileRegisters(). The last two are the ends of the offset
    // range, -3276.8 and 3276.7, where a slip in sign or rounding would show.
    const std::vector<uint16_t> values = {247, 11, 1, 2, 1, 0, 0x8000, 0x7FFF};
    const ParsedProfile profile = ParseProfile(ProfileText(values));
    QVERIFY(profile.error.empty());
    // The loop below indexes the assignments by the values' count, so a shorter list must end the
    // test here.
    QCOMPARE(profile.assignments.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        QCOMPARE(profile.assignments[i].reg.name, ProfileRegisters()[i].name);
        QCOMPARE(profile.assignments[i].value, values[i]);
    }
}

void TestCliArguments::isoTime()
{
    using namespace std::chrono;
    // The instant ends in 7 milliseconds, so the fraction has to be padded to three digits: .007.
    const system_clock::time_point time = system_clock::time_point(milliseconds(1765665662007));
    // The C library takes up a changed TZ when tzset() is called, so both calls are needed before
    // the time is formatted.
    qputenv("TZ", "UTC");
    tzset();
    QCOMPARE(QString::fromStdString(IsoTime(time)), QString("2025-12-13T22:41:02.007+00:00"));
    // POSIX counts offsets west of Greenwich as positive, so -5:30 means five and a half hours
    // ahead of UTC. 22:41 becomes 04:11 on the next day, which checks the date and the half hour
    // in the offset as well.
    qputenv("TZ", "XST-5:30"); // POSIX form: no time zone files needed
    tzset();
    QCOMPARE(QString::fromStdString(IsoTime(time)), QString("2025-12-14T04:11:02.007+05:30"));
}

// The port list numbers as the window does and names each adapter from sysfs.
void TestCliArguments::listNamesAdapters()
{
    FakeDeviceTree tree;
    QVERIFY(tree.ok());
    QVERIFY(tree.AddTty("ttyS0", "4"));
    QVERIFY(tree.AddUsbTty("ttyUSB0", {"FT232R USB UART", "FTDI", "A10K1234"}));
    // An adapter may lack a manufacturer and a serial number; those columns stay empty in the
    // list.
    QVERIFY(tree.AddUsbTty("ttyACM0", {"Pico", "", ""}));
    // The configured entry ties 7 to /dev/pts/9, while the three devices found in the tree are
    // numbered from 1. The list therefore jumps from COM3 to COM7.
    const PortNumbering numbering(PortsSection{{{7, "/dev/pts/9"}}, true}, tree.Roots());
    std::ostringstream out;
    QCOMPARE(ListCommand(numbering, out), 0);
    // Lines have five columns parted by tabs, and empty ones keep their tabs so that the columns
    // stay in place. The expected paths come from the tree, since its devices do not lie in the
    // real /dev.
    QCOMPARE(QString::fromStdString(out.str()),
             QString("COM1\t%1\t\t\t\n"
                     "COM2\t%2\tFT232R USB UART\tFTDI\tA10K1234\n"
                     "COM3\t%3\tPico\t\t\n"
                     "COM7\t/dev/pts/9\t\t\t\n")
                 .arg(tree.DevicePath("ttyS0"), tree.DevicePath("ttyUSB0"), tree.DevicePath("ttyACM0")));
}

// The module's rates that a PC may use (module.cpp) are exactly those the
// serial layer has a rate code for (Global.cpp): the two tables, kept apart by
// the layers, must not drift.
void TestCliArguments::pcRatesAreTheSerialLayers()
{
    // Comparing the two answers checks both directions: a rate allowed to the PC without a code
    // fails, and so does one with a code that is not allowed. BaudToCode gives a negative number
    // for a rate it does not know. The loop covers the module's rates, and a failure names the
    // rate.
    for (int32_t rate : ModuleRates())
        QVERIFY2(PcCanRun(rate) == (BaudToCode(rate) >= 0), qPrintable(QString::number(rate)));
}

// The guiless main sets up a QCoreApplication, so the tests run without a display. The include
// after it is needed because a class with Q_OBJECT is defined in this .cpp: its generated code
// must be compiled where the class is visible.
QTEST_GUILESS_MAIN(TestCliArguments)
#include "tst_cli_arguments.moc"
