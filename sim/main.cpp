// kt52m-sim: a simulated KT52-M on a pseudo-terminal, for trying the tool
// without hardware. Prints the slave device path, answers until SIGINT or
// SIGTERM, then removes its link and exits 0.

#include "cSimModule.h"
#include "cSimNetwork.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <random>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The signal handler gets no context argument, so the pipe has to be global. It writes to end 1,
// and a socket notifier in main watches end 0. Both ends stay -1 until CatchStopSignals opens
// them.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where few calls are allowed. write() is async-signal-safe and Qt calls
// are not, so the handler only drops a byte in the pipe and leaves the cleanup to the event loop.
void OnStopSignal(int)
{
    const char byte = 1;
    // Nothing to do if the pipe is full: a stop is already pending.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool CatchStopSignals()
{
    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1. O_NONBLOCK makes a write to a full pipe return at once instead of hanging the
    // process inside the handler.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets restartable system calls that the signal interrupts carry on instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Code 2, the default, marks a refused command line; callers pass 1 when the system refuses
// something, such as a device or a link. As it cannot return, callers may read an optional
// straight after the check that calls it. std::exit does not unwind, so destructors of main's
// local objects do not run.
[[noreturn]] void Fail(const QString &message, int code = 2)
{
    std::fprintf(stderr, "kt52m-sim: %s\n", qPrintable(message));
    std::exit(code);
}

// Degrees with one decimal to signed tenths; "fail" reports a failed measurement.
std::optional<int16_t> ParseTenths(const QString &text, bool allowFail)
{
    if (allowFail && text.compare(QLatin1String("fail"), Qt::CaseInsensitive) == 0)
        return FailedMeasurement;
    bool ok = false;
    // Rounding comes before the range check, so the limit applies to the stored tenths: "21.57"
    // gives 215.7 and is kept as 216. Halves round away from zero.
    const double tenths = std::round(text.toDouble(&ok) * 10);
    if (!ok || !(tenths >= -32768 && tenths <= 32767))
        return std::nullopt;
    return static_cast<int16_t>(tenths);
}

// Turns stored tenths back into the text ParseTenths takes, for example 215 into "21.5". Option
// defaults are written this way because they go through the same parser as typed values.
QString Degrees(int16_t tenths)
{
    return QString::number(tenths / 10.0);
}

// A number from min to max.
std::optional<double> ParseNumber(const QString &text, double min, double max)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Both bounds are included. As in ParseTenths, the negated form also refuses NaN.
    if (!ok || !(value >= min && value <= max))
        return std::nullopt;
    return value;
}

// Position of text in choices (case-insensitive), nothing when absent.
std::optional<uint16_t> ParseChoice(const QString &text, const QStringList &choices)
{
    // The index found is what the caller stores as the setting, so the order of a choices list
    // carries meaning: in 1, 1.5, 2 the text "1.5" gives 1.
    for (int i = 0; i < choices.size(); ++i) {
        if (text.compare(choices[i], Qt::CaseInsensitive) == 0)
            return static_cast<uint16_t>(i);
    }
    return std::nullopt;
}

std::optional<uint16_t> ParseRatePosition(const QString &text)
{
    bool ok = false;
    const int rate = text.toInt(&ok);
    // The table has no length to ask for: a rate of 0 marks its end. Text that is not a number
    // leaves ok false, so the loop does not start. A rate in the table that AcceptsValue refuses
    // is passed over, and the function then returns nothing.
    for (uint16_t position = 0; ok && RateOfPosition(position) != 0; ++position) {
        if (RateOfPosition(position) == rate && AcceptsValue(Reg::RatePosition, position))
            return position;
    }
    return std::nullopt;
}

std::optional<int> ParseCount(const QString &text, int min, int max)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// "DEG@SECONDS": what the sensor measures from then on, and when.
std::optional<std::pair<int16_t, int64_t>> ParseStep(const QString &text)
{
    // The limit of 1e7 seconds becomes 1e10 milliseconds, more than 32 bits hold, which is why the
    // time is carried as int64_t.
    constexpr double MaxSeconds = 1e7;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // at is -1 without an "@" and 0 when nothing stands before it; both leave the two parts empty
    // and the text is refused. The split is at the first "@", so a second one lands in the seconds
    // and fails to parse there.
    const auto tenths = at > 0 ? ParseTenths(text.left(at), true) : std::nullopt;
    const auto seconds = at > 0 ? ParseNumber(text.mid(at + 1), 0, MaxSeconds) : std::nullopt;
    if (!tenths || !seconds)
        return std::nullopt;
    return std::make_pair(*tenths, static_cast<int64_t>(std::llround(*seconds * 1000)));
}

// Takes an option's text into a module's setup; false when the text is refused.
using Take = std::function<bool(SimModuleSetup &, const QString &)>;

// Joins a parser that returns an optional with a setter for its value. The setter runs only after
// a successful parse, so a refused text leaves the setup as it was. Both are captured by value
// because the result outlives the function that built them.
template <typename Parse, typename Set> Take Taking(Parse parse, Set set)
{
    return [parse, set](SimModuleSetup &setup, const QString &text) {
        const auto value = parse(text);
        if (value)
            set(setup, *value);
        return value.has_value();
    };
}

// An option each module of the line has. On the command line it sets what
// every module starts with; as a KEY of --module, one module's own.
struct ModuleOption {
    QCommandLineOption option;
    QString wanted; // what it takes, for the message when it refuses a text
    Take take;

    QString Name() const { return option.names().constFirst(); }
    // QCommandLineOption treats an option without a value name as one that takes no value, so the
    // empty name is the only mark of a flag. ParseModule and ParseOptions both rely on it.
    bool IsFlag() const { return option.valueName().isEmpty(); }
};

// Builds the one table behind both uses of an option, so that a new entry works on the command
// line and inside --module alike. Texts given as defaults are later applied through take like
// typed ones; an option without one leaves the field as SimModuleSetup initialises it.
std::vector<ModuleOption> ModuleOptions()
{
    const ModuleState defaults;
    std::vector<ModuleOption> options;
    const auto add = [&options](const QString &name, const QString &description, const QString &valueName,
                                const QString &defaultValue, const QString &wanted, Take take) {
        options.push_back(
            {QCommandLineOption(name, description, valueName, defaultValue), wanted, std::move(take)});
    };
    // The pointer to member says which fault the flag switches on. Taking the flag can only set
    // the field to true, so a module cannot switch off a flag that the command line set for all
    // modules.
    const auto flag = [&add](const QString &name, const QString &description, bool SimFaults::*fault) {
        add(name, description, {}, {}, QStringLiteral("no value"),
            [fault](SimModuleSetup &s, const QString &) {
                s.faults.*fault = true;
                return true;
            });
    };
    // The same min and max feed the message and the check, so the two cannot drift apart. The
    // stored function copies them and the member pointer, as this helper is gone by the time it
    // runs.
    const auto count = [&add](const QString &name, const QString &description, const QString &valueName,
                              int min, int max, int SimFaults::*fault) {
        add(name, description, valueName, {},
            QStringLiteral("a whole number from %1 to %2").arg(min).arg(max),
            Taking([min, max](const QString &text) { return ParseCount(text, min, max); },
                   [fault](SimModuleSetup &s, int value) { s.faults.*fault = value; }));
    };

    add(QStringLiteral("address"),
        QStringLiteral("Station address, 1 to 247 (%1).").arg(defaults.stationAddress), QStringLiteral("n"),
        QString::number(defaults.stationAddress), QStringLiteral("a station address from 1 to 247"),
        Taking(
            [](const QString &text) -> std::optional<uint16_t> {
                // Two checks with different jobs: the first keeps the number within 16 bits so the
                // cast cannot wrap, the second applies the register's own rule. Without the first,
                // 65537 would be cast to 1 and pass as station 1.
                const auto value = ParseCount(text, 0, 0xFFFF);
                if (!value || !AcceptsValue(Reg::StationAddress, static_cast<uint16_t>(*value)))
                    return std::nullopt;
                return static_cast<uint16_t>(*value);
            },
            [](SimModuleSetup &s, uint16_t value) { s.state.stationAddress = value; }));
    QStringList rates;
    // Lists just the rates ParseRatePosition would take, by the same end mark and the same
    // AcceptsValue test, so the help text offers nothing that is then refused.
    for (uint16_t position = 0; RateOfPosition(position) != 0; ++position) {
        if (AcceptsValue(Reg::RatePosition, position))
            rates << QString::number(RateOfPosition(position));
    }
    const QString baudDefault = QString::number(RateOfPosition(defaults.ratePosition));
    add(QStringLiteral("baud"),
        QStringLiteral("Rate: %1 (%2).").arg(rates.join(QLatin1Char(' ')), baudDefault),
        QStringLiteral("bit/s"), baudDefault, QStringLiteral("one of the listed rates"),
        Taking(ParseRatePosition, [](SimModuleSetup &s, uint16_t value) { s.state.ratePosition = value; }));
    // The order is the encoding: the position in this list is stored as stopBitsPosition, so 1,
    // 1.5 and 2 become 0, 1 and 2. The parity and sensor lists below work the same way, and
    // reordering any of them changes what is stored.
    const QStringList stopBits = {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
    add(QStringLiteral("stop-bits"), QStringLiteral("1, 1.5 or 2 (1)."), QStringLiteral("n"),
        stopBits.first(), QStringLiteral("1, 1.5 or 2"),
        Taking([stopBits](const QString &text) { return ParseChoice(text, stopBits); },
               [](SimModuleSetup &s, uint16_t value) { s.state.stopBitsPosition = value; }));
    const QStringList parities = {QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")};
    add(QStringLiteral("parity"), QStringLiteral("none, odd or even (none)."), QStringLiteral("p"),
        parities.first(), QStringLiteral("none, odd or even"),
        Taking([parities](const QString &text) { return ParseChoice(text, parities); },
               [](SimModuleSetup &s, uint16_t value) { s.state.parityPosition = value; }));
    const QStringList sensors = {QStringLiteral("pt100"), QStringLiteral("pt1000")};
    // Option names count channels from 1 and the arrays from 0: type1 sets sensorType[0]. The
    // setter copies ch, since it runs long after the loop has ended.
    for (size_t ch = 0; ch < 2; ++ch) {
        const QString n = QString::number(ch + 1);
        add(QStringLiteral("type") + n, QStringLiteral("Channel %1 sensor: pt100 or pt1000.").arg(n),
            QStringLiteral("t"), sensors.first(), QStringLiteral("pt100 or pt1000"),
            Taking([sensors](const QString &text) { return ParseChoice(text, sensors); },
                   [ch](SimModuleSetup &s, uint16_t value) { s.state.sensorType[ch] = value; }));
    }
    for (size_t ch = 0; ch < 2; ++ch) {
        const QString n = QString::number(ch + 1);
        add(QStringLiteral("temp") + n,
            QStringLiteral("Channel %1 measures this many degrees, or \"fail\" (%2).")
                .arg(n, Degrees(defaults.measured[ch])),
            QStringLiteral("deg"), Degrees(defaults.measured[ch]), QStringLiteral("degrees or \"fail\""),
            Taking([](const QString &text) { return ParseTenths(text, true); },
                   [ch](SimModuleSetup &s, int16_t value) { s.state.measured[ch] = value; }));
    }
    // An offset is a setting and not a measurement, so here ParseTenths is told to refuse "fail".
    for (size_t ch = 0; ch < 2; ++ch) {
        const QString n = QString::number(ch + 1);
        add(QStringLiteral("offset") + n,
            QStringLiteral("Channel %1 offset in degrees, added to its reading (0).").arg(n),
            QStringLiteral("deg"), Degrees(defaults.offset[ch]), QStringLiteral("degrees"),
            Taking([](const QString &text) { return ParseTenths(text, false); },
                   [ch](SimModuleSetup &s, int16_t value) { s.state.offset[ch] = value; }));
    }
    add(QStringLiteral("module-temp"),
        QStringLiteral("Module temperature in degrees, or \"fail\" (%1).")
            .arg(Degrees(defaults.moduleTemperature)),
        QStringLiteral("deg"), Degrees(defaults.moduleTemperature), QStringLiteral("degrees or \"fail\""),
        Taking([](const QString &text) { return ParseTenths(text, true); },
               [](SimModuleSetup &s, int16_t value) { s.state.moduleTemperature = value; }));

    // How the readings move: channel 1, channel 2, the module temperature.
    constexpr double MaxRamp = 100000;
    // The largest value that signed 16-bit tenths can hold, 32767 / 10.
    constexpr double MaxNoise = 3276.7;
    // Channels get a number at the end and the module temperature a prefix: ramp1, ramp2,
    // module-ramp. This also keeps noise1, in degrees, apart from the fault option noise, which
    // counts random bytes on the line.
    for (size_t sensor = 0; sensor < SensorCount; ++sensor) {
        const QString suffix = sensor == ModuleSensor ? QString() : QString::number(sensor + 1);
        const QString prefix = sensor == ModuleSensor ? QStringLiteral("module-") : QString();
        const QString whose = sensor == ModuleSensor ? QStringLiteral("The module temperature")
                                                     : QStringLiteral("Channel %1's reading").arg(suffix);
        add(prefix + QStringLiteral("ramp") + suffix,
            whose + QStringLiteral(" changes by this many degrees a minute from the start (0)."),
            QStringLiteral("deg/min"), {}, QStringLiteral("degrees a minute"),
            Taking([](const QString &text) { return ParseNumber(text, -MaxRamp, MaxRamp); },
                   [sensor](SimModuleSetup &s, double value) { s.courses[sensor].rampPerMinute = value; }));
        add(prefix + QStringLiteral("noise") + suffix,
            whose + QStringLiteral(" deviates by a random amount of up to this many degrees, "
                                   "new for each answered request (0)."),
            QStringLiteral("deg"), {}, QStringLiteral("degrees from 0 to %1").arg(MaxNoise),
            Taking([](const QString &text) { return ParseNumber(text, 0, MaxNoise); },
                   [sensor](SimModuleSetup &s, double value) { s.courses[sensor].noise = value; }));
        add(prefix + QStringLiteral("step") + suffix,
            whose + QStringLiteral(" jumps to deg (or \"fail\") s seconds after the start "
                                   "and ramps on from there, e.g. 80@10."),
            QStringLiteral("deg@s"), {}, QStringLiteral("degrees or \"fail\", @ and seconds, e.g. 80@10"),
            Taking(ParseStep, [sensor](SimModuleSetup &s, const std::pair<int16_t, int64_t> &step) {
                s.courses[sensor].stepTenths = step.first;
                s.courses[sensor].stepAtMs = step.second;
            }));
    }
    const QStringList shapes = {QStringLiteral("uniform"), QStringLiteral("gaussian")};
    // One shape serves all of a module's sensors, so the setter goes through every course instead
    // of taking one index.
    add(QStringLiteral("noise-shape"),
        QStringLiteral("uniform or gaussian (uniform): gaussian has a standard deviation "
                       "of a third of the noise and stays within it."),
        QStringLiteral("shape"), shapes.first(), QStringLiteral("uniform or gaussian"),
        Taking([shapes](const QString &text) { return ParseChoice(text, shapes); },
               [](SimModuleSetup &s, uint16_t value) {
                   for (TemperatureCourse &course : s.courses)
                       course.shape = value == 0 ? NoiseShape::Uniform : NoiseShape::Gaussian;
               }));

    flag(QStringLiteral("bad-crc"), QStringLiteral("Fault: replies carry a wrong CRC."), &SimFaults::badCrc);
    flag(QStringLiteral("no-reply"), QStringLiteral("Fault: never answer (with --noise: only noise comes)."),
         &SimFaults::noReply);
    const QString ms = QStringLiteral("ms");
    count(QStringLiteral("split-pause"), QStringLiteral("Fault: send replies in two halves with this pause."),
          ms, 0, 60000, &SimFaults::splitPauseMs);
    count(QStringLiteral("noise"), QStringLiteral("Fault: send this many random bytes before each reply."),
          QStringLiteral("n"), 0, 256, &SimFaults::noiseBytes);
    count(QStringLiteral("reply-delay"),
          QStringLiteral("Fault: think this long before answering, deaf meanwhile."), ms, 0, 60000,
          &SimFaults::replyDelayMs);
    count(QStringLiteral("late"),
          QStringLiteral("Fault: answer each request this long after its end, in turn, "
                         "listening meanwhile; not with --reply-delay."),
          ms, 0, 60000, &SimFaults::lateMs);
    count(QStringLiteral("reply-address"),
          QStringLiteral("Fault: answer with this station address, 1 to 255."), QStringLiteral("n"), 1, 255,
          &SimFaults::replyAddress);
    return options;
}

struct Options {
    // Holds at least one entry once ParseOptions returns; the echo setting and main's use of
    // module 0 depend on that.
    std::vector<SimModuleSetup> modules;
    QString linkPath;
    bool verbose = false;
    // An absent port means the server is not started, while 0 asks for any free port, so the two
    // cases need an optional to stay apart.
    std::optional<uint16_t> rawTcpPort;
    std::optional<uint16_t> modbusTcpPort;
    // Loopback by default, so other machines can connect only when --listen names another address.
    QHostAddress listenAddress{QHostAddress::LocalHost};
};

// One module's setup from a --module SETUP, starting from what the options set.
SimModuleSetup ParseModule(const QString &items, const SimModuleSetup &defaults,
                           const std::vector<ModuleOption> &options)
{
    // Works on a copy, so one module's items do not leak into the next. Items apply from left to
    // right, and a key given twice keeps its last value.
    SimModuleSetup setup = defaults;
    // split keeps empty parts, so a trailing comma as in "address=3," yields an item with an empty
    // key, which is refused below as unknown.
    for (const QString &item : items.split(QLatin1Char(','))) {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&key](const ModuleOption &o) { return o.Name() == key; });
        if (option == options.end())
            Fail(QStringLiteral("--module %1: no key \"%2\"").arg(items, key));
        const bool hasValue = item.contains(QLatin1Char('='));
        // The comparison catches both mismatches: "bad-crc=1" is a flag with a value (true ==
        // true) and "address" is a valued key without one (false == false). "address=" passes it,
        // but its empty text is refused by take. The value is everything after the first "=".
        if (hasValue == option->IsFlag() || !option->take(setup, item.section(QLatin1Char('='), 1)))
            Fail(QStringLiteral("--module %1: %2 wants %3").arg(items, key, option->wanted));
    }
    return setup;
}

Options ParseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated KT52-M temperature transmitter: a Modbus RTU slave on a pseudo-terminal.\n"
        "Prints the slave device path, then answers until SIGINT or SIGTERM.\n"
        "A module answers only when the master's rate and stop bits match its own, at its\n"
        "station address and at 0. A pseudo-terminal cannot carry parity: --parity only adds\n"
        "a parity bit to the reply timing, and a master with any parity setting is answered.\n"
        "Several modules share the line with --module SETUP, once for each: SETUP is KEY=VALUE\n"
        "items separated by commas, a KEY being any option below but --module, --seed, --link,\n"
        "--echo, --verbose, --tcp, --modbus-tcp and --listen, without its dashes; a flag\n"
        "stands alone, e.g. --module address=3,baud=19200,temp1=20.5,bad-crc. The options\n"
        "themselves set what every module starts with; without --module they describe the\n"
        "one module. Modules on one address answer together, and their replies meet on the\n"
        "line as a damaged frame.\n"
        "--tcp and --modbus-tcp also serve the line over TCP, as a serial device server and a\n"
        "Modbus TCP gateway in front of it do; each prints its address (tcp://HOST:PORT,\n"
        "modbus-tcp://HOST:PORT) on a line of its own after the device path, port 0 taking a\n"
        "free port. While a TCP client is connected it holds the device open at the first\n"
        "module's rate and stop bits: do not open the device as well then."));
    parser.addHelpOption();
    parser.addVersionOption();
    const std::vector<ModuleOption> moduleOptions = ModuleOptions();
    for (const ModuleOption &o : moduleOptions)
        parser.addOption(o.option);
    const QCommandLineOption module({QStringLiteral("module")},
                                    QStringLiteral("A module on the line, as KEY=VALUE items (see above)."),
                                    QStringLiteral("setup"));
    const QCommandLineOption seed(
        {QStringLiteral("seed")},
        QStringLiteral("Seed of the hardware random numbers and of the temperature noise "
                       "(random when absent)."),
        QStringLiteral("n"));
    const QCommandLineOption link({QStringLiteral("link")},
                                  QStringLiteral("Also reach the slave device through a symbolic link here."),
                                  QStringLiteral("path"));
    const QCommandLineOption echo(
        {QStringLiteral("echo")},
        QStringLiteral("Fault: echo every byte the master sends, as a two-wire RS-485 "
                       "adapter does, before the answer."));
    const QCommandLineOption verbose(
        {QStringLiteral("verbose")},
        QStringLiteral("Print each request and reply as hex on standard error."));
    const QCommandLineOption tcp(
        {QStringLiteral("tcp")},
        QStringLiteral("Serve raw RTU frames over TCP on this port (0: a free one). One client at a "
                       "time: a new client takes the line and the one before is closed."),
        QStringLiteral("port"));
    const QCommandLineOption modbusTcp(
        {QStringLiteral("modbus-tcp")},
        QStringLiteral(
            "Serve Modbus TCP on this port (0: a free one), as a gateway: the unit id is the "
            "station address; a unit still silent %1 ms after the line time of the request and its "
            "longest answer gets exception 0B; a "
            "malformed header closes the connection.")
            .arg(cModbusTcpGateway::ReplyTimeoutMs),
        QStringLiteral("port"));
    const QCommandLineOption listen(
        {QStringLiteral("listen")},
        QStringLiteral("The address --tcp and --modbus-tcp listen on (127.0.0.1)."),
        QStringLiteral("address"));
    parser.addOptions({module, seed, link, echo, verbose, tcp, modbusTcp, listen});
    // Needs every option registered first. process() itself prints the help or the version and
    // exits, and it also exits on an unknown option, so the code after it sees only options that
    // are known.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        Fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    // Built in full before any --module is read, so an option counts for every module even when it
    // stands after --module on the command line.
    SimModuleSetup defaults;
    for (const ModuleOption &o : moduleOptions) {
        const QString name = o.Name();
        // An option that was not typed still counts as given when it has a default text, because
        // parser.value() then returns that text. Without either it is skipped; its parser would
        // otherwise be handed an empty string and refuse it.
        const bool given = parser.isSet(name) || !o.option.defaultValues().isEmpty();
        if (given && !o.take(defaults, o.IsFlag() ? QString() : parser.value(name)))
            Fail(QStringLiteral("--%1 wants %2").arg(name, o.wanted));
    }
    Options options;
    // values() keeps the order of the command line, which sets each module's index: the first one
    // becomes module 0, whose state the TCP side uses to open the device.
    for (const QString &setup : parser.values(module))
        options.modules.push_back(ParseModule(setup, defaults, moduleOptions));
    if (options.modules.empty())
        options.modules.push_back(defaults);

    uint32_t seedValue = QRandomGenerator::global()->generate();
    if (parser.isSet(seed)) {
        // Parsed as a double because the upper half of the range does not fit the int of
        // ParseCount, while a double holds every 32-bit whole number exactly. The floor comparison
        // then refuses fractions such as 1.5.
        const auto value = ParseNumber(parser.value(seed), 0, 4294967295.0);
        if (!value || *value != std::floor(*value))
            Fail(QStringLiteral("--seed wants a whole number from 0 to 4294967295"));
        seedValue = static_cast<uint32_t>(*value);
    }
    // Module k's random number is the k-th draw, so a module alone keeps the first.
    std::mt19937 generator(seedValue);
    // The exclusion is checked here, after merging, because the two delays may come from different
    // places: --late for all modules and reply-delay in one module's setup. Each module also takes
    // one draw from the generator, so with a fixed seed its number depends on its place in the
    // list.
    for (SimModuleSetup &setup : options.modules) {
        if (setup.faults.lateMs > 0 && setup.faults.replyDelayMs > 0)
            Fail(QStringLiteral("--late and --reply-delay exclude each other"));
        setup.state.randomNumber = static_cast<uint16_t>(generator() & 0xFFFF);
        setup.noiseSeed = seedValue;
    }
    // The echo is the adapter's: the line echoes once.
    options.modules.front().faults.echo = parser.isSet(echo);
    options.linkPath = parser.value(link);
    options.verbose = parser.isSet(verbose);
    // Returns nothing when the option was not typed, which leaves that server off. 0 is a valid
    // answer and must not be taken for "absent".
    const auto port = [&parser](const QCommandLineOption &option) -> std::optional<uint16_t> {
        if (!parser.isSet(option))
            return std::nullopt;
        const auto value = ParseCount(parser.value(option), 0, 65535);
        if (!value)
            Fail(QStringLiteral("--%1 wants a port from 0 to 65535").arg(option.names().constFirst()));
        return static_cast<uint16_t>(*value);
    };
    options.rawTcpPort = port(tcp);
    options.modbusTcpPort = port(modbusTcp);
    // setAddress takes numeric addresses and not host names, so "localhost" is refused. It is
    // called only when the option was typed, otherwise the loopback default stays.
    if (parser.isSet(listen) && !options.listenAddress.setAddress(parser.value(listen)))
        Fail(QStringLiteral("--listen wants an IP address"));
    return options;
}

// A stale link from an earlier run is replaced; anything else at the path is kept.
void MakeLink(const QString &linkPath, const QString &target)
{
    const QFileInfo info(linkPath);
    // The link test must come first: exists() follows links and is false for one whose
    // pseudo-terminal has gone, so a stale link would slip past it and make the creation below
    // fail. remove() deletes the link itself, not its target.
    if (info.isSymLink())
        QFile::remove(linkPath);
    else if (info.exists())
        Fail(QStringLiteral("%1 exists and is not a link").arg(linkPath), 1);
    if (!QFile::link(target, linkPath))
        Fail(QStringLiteral("cannot create the link %1").arg(linkPath), 1);
}

// position: the module's place on the line, counted from 1; 0 for a module alone.
void PrintFrame(int position, const char *direction, const QByteArray &frame)
{
    const ByteArray bytes(frame.begin(), frame.end());
    const std::string hex = GetHEXString(bytes);
    if (position > 0)
        std::fprintf(stderr, "#%d %s %s\n", position, direction, hex.c_str());
    else
        std::fprintf(stderr, "%s %s\n", direction, hex.c_str());
}

// How a client names the server: scheme://127.0.0.1:502, scheme://[::1]:502.
void PrintAddress(const char *scheme, const QHostAddress &address, uint16_t port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    std::printf("%s://%s:%u\n", scheme, qPrintable(host), static_cast<unsigned>(port));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kt52m-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KT52_VERSION));
    const Options options = ParseOptions(app);
    // Done before the link is made, so that a stop during start-up does not kill the process and
    // leave the link behind. The byte waits in the pipe until the event loop runs and the notifier
    // reads its state.
    if (!CatchStopSignals())
        Fail(QStringLiteral("cannot catch SIGINT and SIGTERM"), 1);

    cSimModule module(options.modules);
    QString error;
    if (!module.Open(error))
        Fail(error, 1);
    // Only possible after Open, which provides the slave path the link points to.
    if (!options.linkPath.isEmpty())
        MakeLink(options.linkPath, module.SlavePath());
    if (options.verbose) {
        const bool several = module.ModuleCount() > 1;
        // Makes a slot for one direction. The inner lambda copies what it needs because it stays
        // connected after this call returns. Indexes count from 0 and are printed from 1, while a
        // module alone passes 0 and gets no number.
        const auto printer = [several](const char *direction) {
            return [several, direction](const QByteArray &f, int index) {
                PrintFrame(several ? index + 1 : 0, direction, f);
            };
        };
        QObject::connect(&module, &cSimModule::RequestReceived, printer("rx:"));
        QObject::connect(&module, &cSimModule::ReplySent, printer("tx:"));
    }

    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    // Runs in the event loop, not in the signal handler, so Qt calls are allowed. symLinkTarget()
    // gives an absolute path, hence the absolute form on the other side, and an empty string when
    // the path is no longer a link. The captured objects are declared before the notifier and so
    // outlive it.
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        // Only our own link goes: the path may have been taken over since.
        if (!options.linkPath.isEmpty() &&
            QFileInfo(options.linkPath).symLinkTarget() == QFileInfo(module.SlavePath()).absoluteFilePath())
            QFile::remove(options.linkPath);
        app.quit();
    });

    // The device server and the gateway open the device as a master does.
    cLineTap tap(module.SlavePath(), [&module] { return module.State(0); });
    // Both servers work through the same tap and hold it by reference, so it is declared before
    // them and destroyed after them.
    cRawTcpServer rawServer(tap);
    cModbusTcpGateway gateway(tap);
    // A server that was not asked for is skipped by the first half of the condition. Listening
    // comes before the printing below because a requested port 0 becomes a real number only once
    // the socket is bound.
    if (options.rawTcpPort && !rawServer.Listen(options.listenAddress, *options.rawTcpPort, error))
        Fail(error, 1);
    if (options.modbusTcpPort && !gateway.Listen(options.listenAddress, *options.modbusTcpPort, error))
        Fail(error, 1);

    // Printed only after the device is open and the requested servers listen, so a script may
    // connect as soon as it reads a line. The order is fixed: device path, then tcp, then
    // modbus-tcp.
    std::printf("%s\n", qPrintable(module.SlavePath()));
    if (options.rawTcpPort)
        PrintAddress("tcp", options.listenAddress, rawServer.Port());
    if (options.modbusTcpPort)
        PrintAddress("modbus-tcp", options.listenAddress, gateway.Port());
    // Standard output is buffered in full when it goes to a pipe or file; without the flush a
    // waiting script would not see the path while the simulator runs.
    std::fflush(stdout);
    return app.exec();
}
