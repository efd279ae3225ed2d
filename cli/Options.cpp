/*
 * Turns the command line into an Invocation or an error text, and builds the usage text from the
 * same option table. ParseArguments sorts the arguments into options and plain words: FindOption
 * looks each option up in the table, and its apply function checks the value and stores it in the
 * Invocation. Only when all arguments are sorted does ParseCommand read the words, since options
 * may stand before or after the command. CheckCombination comes last, because it needs both the
 * command and the options given. Parsing stops at the first error, and no Invocation is handed out
 * then.
 */
#include "Options.h"

#include "ExitStatus.h"
#include "Ports.h"
#include "Scan.h"
#include "decimal.h"
#include "linetiming.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

namespace {

// Ten minutes; the value is later cast to int, so a higher limit must still fit one.
constexpr int kLongestTimeoutMs = 600000;
constexpr int kMostRetries = 100;
// One day in microseconds, 86,400,000,000. The LL makes the product 64-bit; in a 32-bit int it
// would overflow.
constexpr int64_t kLongestIntervalUs = 86400LL * 1000000;
// Stays below 2,147,483,647 because --count is cast to long, which has 32 bits on some platforms.
constexpr int64_t kMostSamples = 1000000000;

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F may be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Puts the separator before each word once the text has begun, so there is none at either end:
// "read" and "scan" with " and " give "read and scan". An empty list gives an empty text.
std::string Joined(const std::vector<std::string> &words, const std::string &separator = " ")
{
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : separator) + word;
    return text;
}

std::vector<std::string> RegisterNames(bool writable)
{
    std::vector<std::string> names;
    for (const ModuleRegister &r : ModuleRegisters()) {
        if (r.writable == writable)
            names.push_back(r.name);
    }
    return names;
}

std::string AllNames()
{
    std::vector<std::string> names;
    for (const ModuleRegister &r : ModuleRegisters())
        names.push_back(r.name);
    return Joined(names);
}

std::string RateTexts()
{
    std::vector<std::string> texts;
    for (int32_t rate : PcRates())
        texts.push_back(std::to_string(rate));
    return Joined(texts);
}

// Completes the "wants ..." part of ParseAssignment's error. Forms without a case of their own are
// taken as lists, so a new form that is not a list needs its own case here.
std::string WantedValue(ValueForm form)
{
    switch (form) {
    case ValueForm::Offset:
        return "degrees with a dot as decimal separator, -3276.8 to 3276.7";
    case ValueForm::Unsigned:
        return "a whole number 0 to 65535";
    default:
        return "one of " + Joined(ListTexts(form));
    }
}

// A whole number from lowest to highest, written with digits alone.
std::optional<int64_t> WholeNumber(const std::string &text, int64_t lowest, int64_t highest)
{
    // Refuses signs, spaces and an empty text before the conversion, so "-5", "+5" and " 5" are
    // all bad values. Both limits are themselves allowed.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::optional<int64_t> number = ReadWholeNumber(text);
    if (!number || *number < lowest || *number > highest)
        return std::nullopt;
    return number;
}

// A single station's address, 1 to 247.
bool Station(const std::string &text, int &station, std::string &wanted)
{
    // Set before the check, so the caller has the text ready if the number is bad. station is
    // changed only on success, which keeps a default already in it.
    wanted = "a station address " + std::to_string(modbus::kFirstStation) + " to " +
             std::to_string(modbus::kLastStation);
    const std::optional<int64_t> number = WholeNumber(text, modbus::kFirstStation, modbus::kLastStation);
    if (number)
        station = static_cast<int>(*number);
    return number.has_value();
}

// Applies an option's value; false, with what it wants, for a bad one.
using Apply = std::function<bool(const std::string &value, Invocation &inv, std::string &wanted)>;

// One row of the option table, which serves parsing, the check of option against command, and the
// usage text. A row with a null argument is a switch, and ParseArguments then refuses an inline
// value.
struct OptionSpec {
    const char *longName;
    char shortName;       // 0 for none
    const char *argument; // the value's name in the usage text; nullptr for a switch
    std::string help;     // the usage text, lines after the first indented by the table
    // Left empty for help and version, which ParseArguments answers itself without calling it.
    Apply apply;
    std::vector<Command> only = {}; // the commands it is for; empty for all
};

// The table is built once and lives until the program ends, so the pointers FindOption returns and
// ParseArguments collects stay valid. The apply functions of switches return the value of their
// assignment, which is true, so they cannot fail.
const std::vector<OptionSpec> &Options()
{
    static const std::vector<OptionSpec> kOptions = {
        {"port", 'p', "PORT",
         "COMn (or n) as the window numbers ports, a device path,\ntcp://HOST:PORT, rfc2217://HOST:PORT or\n"
         "modbus-tcp://HOST[:PORT]; scan, read and detect take several",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             // A malformed network address gets its own reason in the message; other bad texts get
             // the list of accepted forms.
             const std::string malformed = PortAddressError(value);
             wanted = malformed.empty() ? "COMn (or n) as the window numbers ports, a device path, or "
                                          "tcp://HOST:PORT, rfc2217://HOST:PORT, modbus-tcp://HOST[:PORT]"
                                        : "a well-formed network address (" + malformed + ")";
             if (!IsPortText(value))
                 return false;
             // port keeps the first one given and ports keeps them all, in order. CheckCombination
             // refuses a second port for commands that take just one.
             if (inv.port.empty())
                 inv.port = value;
             inv.ports.push_back(value);
             return true;
         }},
        {"baud", 'b', "RATE", RateTexts() + "\n(9600; detect and scan try them all without it)",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "one of " + RateTexts();
             // The upper limit is the largest int32_t, so the casts below cannot overflow;
             // PcCanRun then decides whether the rate is usable.
             const std::optional<int64_t> rate = WholeNumber(value, 1, 0x7FFFFFFF);
             if (!rate || !PcCanRun(static_cast<int32_t>(*rate)))
                 return false;
             inv.rate = static_cast<int32_t>(*rate);
             return true;
         }},
        {"stop-bits", 0, "N", "1 or 2; 1.5 is sent as 2 (1)",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "1 or 2 (1.5 is sent as 2)";
             // Stored before the value is checked, which does no harm: on false, ParseArguments
             // drops the whole Invocation.
             inv.twoStopBits = value != "1";
             return value == "1" || value == "1.5" || value == "2";
         }},
        {"parity", 0, "P", "none, odd or even (none)",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             static const std::vector<std::string> kParities = {"none", "odd", "even"};
             wanted = "none, odd or even";
             // The position in kParities is the stored number: none is 0, odd 1, even 2.
             // Reordering the list would change the meaning of inv.parity. Case does not matter
             // here, so "Even" is accepted.
             const auto it = std::find(kParities.begin(), kParities.end(), Lower(value));
             inv.parity = static_cast<int>(it - kParities.begin());
             return it != kParities.end();
         }},
        {"station", 'a', "N", "station address 0 to 255; 0 reaches the one module on\nthe line (0)",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "a station address 0 to 255";
             // Wider than Station's 1 to 247: 0 is allowed here as the way to reach a single
             // module, and 255 is the most a uint8_t holds.
             const std::optional<int64_t> station = WholeNumber(value, 0, 255);
             if (station)
                 inv.station = static_cast<uint8_t>(*station);
             return station.has_value();
         }},
        {"timeout", 't', "MS",
         "time the module has to answer (" + std::to_string(kDefaultReplyTimeMs) + "; detect: per rate, " +
             std::to_string(kModuleTurnaroundMs) + ";\nscan: " + std::to_string(kModuleTurnaroundMs) + ")",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "milliseconds, 1 to " + std::to_string(kLongestTimeoutMs);
             const std::optional<int64_t> ms = WholeNumber(value, 1, kLongestTimeoutMs);
             if (ms)
                 inv.timeoutMs = static_cast<int>(*ms);
             return ms.has_value();
         }},
        {"retries", 0, "N", "tries more after no answer or a bad reply (2)",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "a whole number 0 to " + std::to_string(kMostRetries);
             const std::optional<int64_t> retries = WholeNumber(value, 0, kMostRetries);
             if (retries)
                 inv.retries = static_cast<int>(*retries);
             return retries.has_value();
         }},
        {"interval",
         0,
         "S",
         "watch: seconds between samples (1)",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "seconds with a dot as decimal separator, 0.001 to 86400";
             // Six decimals make the result microseconds: "0.5" becomes 500000. The lower limit of
             // 1000 is therefore the 0.001 seconds named in the message.
             const std::optional<int64_t> us = ReadScaledDecimal(value, ".", 6);
             if (!us || *us < 1000 || *us > kLongestIntervalUs)
                 return false;
             inv.intervalUs = *us;
             return true;
         },
         {Command::Watch}},
        {"count",
         0,
         "N",
         "watch: samples to take (until interrupted)",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "a whole number of samples from 1";
             const std::optional<int64_t> count = WholeNumber(value, 1, kMostSamples);
             if (count)
                 inv.count = static_cast<long>(*count);
             return count.has_value();
         },
         {Command::Watch}},
        {"reference",
         0,
         "T",
         "calibrate: the reference thermometer's reading in degrees",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "degrees with a dot as decimal separator, -3276.8 to 3276.7";
             inv.reference = ReferenceFromText(value, ".");
             return inv.reference.has_value();
         },
         {Command::Calibrate}},
        {"samples",
         0,
         "N",
         "calibrate: samples to average, before and after (" + std::to_string(kDefaultCalibrationSamples) +
             ")",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "a whole number 2 to " + std::to_string(kMostCalibrationSamples);
             const std::optional<int64_t> samples = WholeNumber(value, 2, kMostCalibrationSamples);
             if (samples)
                 inv.samples = static_cast<int>(*samples);
             return samples.has_value();
         },
         {Command::Calibrate}},
        {"yes",
         0,
         nullptr,
         "calibrate: write the new offset without asking",
         [](const std::string &, Invocation &inv, std::string &) { return inv.yes = true; },
         {Command::Calibrate}},
        {"from",
         0,
         "N",
         "scan: the first station asked (" + std::to_string(modbus::kFirstStation) + ")",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             // Writes straight into the Invocation; a bad value leaves the default. Whether --from
             // lies after --to is left to CheckCombination, as the two may come in either order.
             return Station(value, inv.scanFirst, wanted);
         },
         {Command::Scan}},
        {"to",
         0,
         "N",
         "scan: the last station asked (" + std::to_string(modbus::kLastStation) + ")",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             return Station(value, inv.scanLast, wanted);
         },
         {Command::Scan}},
        {"allowance",
         0,
         "MS",
         "scan: time a station has to begin its answer after the\nframe silence (" +
             std::to_string(kScanAllowanceMs) + "; modbus-tcp: " + std::to_string(kGatewayScanAllowanceMs) +
             ");\n--timeout for modules found (" + std::to_string(kModuleTurnaroundMs) + ")",
         [](const std::string &value, Invocation &inv, std::string &wanted) {
             wanted = "milliseconds, 1 to " + std::to_string(kLongestTimeoutMs);
             const std::optional<int64_t> ms = WholeNumber(value, 1, kLongestTimeoutMs);
             if (ms)
                 inv.allowanceMs = static_cast<int>(*ms);
             return ms.has_value();
         },
         {Command::Scan}},
        {"json",
         0,
         nullptr,
         "read, scan: print JSON",
         [](const std::string &, Invocation &inv, std::string &) { return inv.json = true; },
         {Command::Read, Command::Scan}},
        {"csv",
         0,
         nullptr,
         "scan: print CSV",
         [](const std::string &, Invocation &inv, std::string &) { return inv.csv = true; },
         {Command::Scan}},
        {"trace", 0, nullptr, "print every frame on standard error (tx: / rx:)",
         [](const std::string &, Invocation &inv, std::string &) { return inv.trace = true; }},
        {"help", 'h', nullptr, "print this text", nullptr},
        {"version", 'v', nullptr, "print the version", nullptr},
    };
    return kOptions;
}

// Returns the table row for an option, or nullptr if there is none. arg must have at least two
// characters, which ParseArguments ensures by taking shorter ones as words; substr(2) would throw
// on an empty text.
const OptionSpec *FindOption(const std::string &arg, std::string &inlineValue, bool &hasInlineValue)
{
    hasInlineValue = false;
    // A dash and one other character are looked up by short name. No inline value is set on this
    // path, so the value of -p is the next argument.
    if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
        for (const OptionSpec &o : Options())
            if (o.shortName == arg[1])
                return &o;
        return nullptr;
    }
    // The first '=' ends the name, so the value may hold more of them. In "--baud=9600" it is at
    // 6, and the name is the 4 characters from 2 on. A lone "--" gives an empty name, which
    // matches no row.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (equals != std::string::npos) {
        inlineValue = arg.substr(equals + 1);
        // Kept apart from the value because "--port=" has an inline value that is empty; without
        // the flag, the next argument would be taken as the port.
        hasInlineValue = true;
    }
    for (const OptionSpec &o : Options())
        if (name == o.longName)
            return &o;
    return nullptr;
}

// Names read or watched, "all" standing for every register.
bool ParseNames(const std::vector<std::string> &words, std::vector<ModuleRegister> &registers,
                std::string &error)
{
    if (words.empty()) {
        error = "name the values, or all";
        return false;
    }
    // The order typed is kept, and so are repeats: "all" beside a name lists that register twice.
    // An unknown name ends the loop, with the names before it already appended.
    for (const std::string &word : words) {
        if (word == "all") {
            registers.insert(registers.end(), ModuleRegisters().begin(), ModuleRegisters().end());
            continue;
        }
        const std::optional<ModuleRegister> reg = FindRegister(word);
        if (!reg) {
            error = "unknown value '" + word + "' (names: " + AllNames() + ", all)";
            return false;
        }
        registers.push_back(*reg);
    }
    return true;
}

bool ParseAssignments(const std::vector<std::string> &words, std::vector<Assignment> &assignments,
                      std::string &error)
{
    if (words.empty()) {
        error = "set wants NAME=VALUE";
        return false;
    }
    // all_of stops at the first false, so error describes the first bad word.
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string &word) { return AddAssignment(word, assignments, error); });
}

// readdress FROM TO, rebaud STATION RATE.
bool ParseChange(const std::string &command, const std::vector<std::string> &words, Invocation &inv,
                 std::string &error)
{
    const bool readdress = command == "readdress";
    inv.command = readdress ? Command::Readdress : Command::Rebaud;
    // Filled in before any check so that each return false below carries it, and cleared at the
    // end on success. The narrower text Station puts in wanted is not used.
    error = readdress ? "readdress wants FROM and TO, station addresses 1 to 247, not the same"
                      : "rebaud wants STATION (1 to 247) and RATE (" + RateTexts() + ")";
    int station = 0;
    std::string wanted;
    if (words.size() != 2 || !Station(words[0], station, wanted))
        return false;
    inv.changeStation = static_cast<uint8_t>(station);
    if (readdress) {
        int to = 0;
        // Moving a module to its own address is refused here, so "readdress 5 5" fails before
        // anything is sent.
        if (!Station(words[1], to, wanted) || to == station)
            return false;
        inv.newStation = static_cast<uint8_t>(to);
    } else {
        const std::optional<int64_t> rate = WholeNumber(words[1], 1, 0x7FFFFFFF);
        if (!rate || !PcCanRun(static_cast<int32_t>(*rate)))
            return false;
        inv.newRate = static_cast<int32_t>(*rate);
    }
    error.clear();
    return true;
}

// Names the commands that appear in the table's only lists, for CheckCombination's message. Read
// falls under default, so an option restricted to a further command needs a case here, or the
// message would say "read".
const char *CommandName(Command command)
{
    switch (command) {
    case Command::Watch:
        return "watch";
    case Command::Scan:
        return "scan";
    case Command::Calibrate:
        return "calibrate";
    default:
        return "read";
    }
}

bool ParseCommand(const std::vector<std::string> &words, Invocation &inv, std::string &error)
{
    if (words.empty()) {
        error = "no command";
        return false;
    }
    const std::string &command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    // For commands that stand alone: sets the command, and fails with a message if words follow
    // it.
    const auto noArguments = [&](Command c) {
        inv.command = c;
        if (!rest.empty())
            error = command + " takes no arguments";
        return rest.empty();
    };
    if (command == "help")
        return noArguments(Command::Help);
    if (command == "list")
        return noArguments(Command::List);
    if (command == "detect")
        return noArguments(Command::Detect);
    if (command == "read" || command == "watch") {
        inv.command = command == "read" ? Command::Read : Command::Watch;
        return ParseNames(rest, inv.registers, error);
    }
    if (command == "set") {
        inv.command = Command::Set;
        return ParseAssignments(rest, inv.assignments, error);
    }
    if (command == "profile") {
        static const std::map<std::string, Command> kActions = {{"save", Command::ProfileSave},
                                                                {"apply", Command::ProfileApply},
                                                                {"verify", Command::ProfileVerify}};
        // rest is tested first, since rest[0] does not exist for a bare "profile". A missing and
        // an unknown action then both end as kActions.end() and share one message.
        const auto action = rest.empty() ? kActions.end() : kActions.find(rest[0]);
        if (action == kActions.end() || rest.size() != 2 || rest[1].empty()) {
            error = "profile wants save, apply or verify and a file";
            return false;
        }
        inv.command = action->second;
        inv.file = rest[1];
        return true;
    }
    if (command == "scan")
        return noArguments(Command::Scan);
    if (command == "readdress" || command == "rebaud")
        return ParseChange(command, rest, inv, error);
    if (command == "calibrate") {
        inv.command = Command::Calibrate;
        // FindRegister knows every register, so the id is checked as well: a name that exists but
        // is not a channel gets the same message as an unknown one.
        const std::optional<ModuleRegister> channel = rest.size() == 1 ? FindRegister(rest[0]) : std::nullopt;
        if (!channel || (channel->id != RegisterId::Ch1 && channel->id != RegisterId::Ch2)) {
            error = "calibrate wants ch1 or ch2";
            return false;
        }
        inv.registers = {*channel};
        return true;
    }
    error = "unknown command '" + command + "'";
    return false;
}

// Options that only some commands take, and commands that need a port.
bool CheckCombination(const Invocation &inv, const std::vector<const OptionSpec *> &given, std::string &error)
{
    // Runs after all arguments are read, so an option is judged by the command even when it came
    // first. An empty only list lets the option through for every command.
    for (const OptionSpec *option : given) {
        const std::vector<Command> &only = option->only;
        if (!only.empty() && std::find(only.begin(), only.end(), inv.command) == only.end()) {
            std::vector<std::string> commands;
            for (Command c : only)
                commands.push_back(CommandName(c));
            error = std::string("--") + option->longName + " is for " + Joined(commands, " and ");
            return false;
        }
    }
    // --reference is optional to the parser, and this is the one place that makes calibrate insist
    // on it.
    if (inv.command == Command::Calibrate && !inv.reference) {
        error = "calibrate wants --reference T, the reference thermometer's reading";
        return false;
    }
    // With only one of the two given, the other's default takes part. Equal ends are allowed and
    // name a single station.
    if (inv.scanFirst > inv.scanLast) {
        error = "--from " + std::to_string(inv.scanFirst) + " lies after --to " + std::to_string(inv.scanLast);
        return false;
    }
    if (inv.json && inv.csv) {
        error = "--json or --csv, not both";
        return false;
    }
    // Without --baud, the module is taken to talk at the factory rate, so asking for that rate is
    // refused too.
    if (inv.command == Command::Rebaud && inv.newRate == inv.rate.value_or(RateAtPosition(kFactoryRatePosition))) {
        error = "rebaud: the module talks at " + std::to_string(inv.newRate) + " bit/s already (--baud)";
        return false;
    }
    const bool several =
        inv.command == Command::Scan || inv.command == Command::Read || inv.command == Command::Detect;
    if (inv.ports.size() > 1 && !several) {
        error = "several --port are for scan, read and detect";
        return false;
    }
    // detect is exempt because it goes through every port when none is given. Version is not
    // listed, as ParseArguments returns before this check for it.
    const bool needsPort =
        inv.command != Command::Help && inv.command != Command::List && inv.command != Command::Detect;
    if (needsPort && inv.port.empty()) {
        error = "no port: give --port COMn or --port /dev/...";
        return false;
    }
    return true;
}

// "  -p, --port PORT       text", continuation lines under the text.
std::string OptionLines(const OptionSpec &option)
{
    // The column where the help text starts; continuation lines are indented by the same amount.
    constexpr size_t kTextColumn = 24;
    // Options without a short name get six spaces, the width of "  -p, ", so the long names line
    // up.
    std::string head = option.shortName ? std::string("  -") + option.shortName + ", " : std::string(6, ' ');
    head += std::string("--") + option.longName + (option.argument ? std::string(" ") + option.argument : "");
    // "  -p, --port PORT" is 17 characters and gets 7 spaces. A head of 24 or more still gets one,
    // which also keeps the subtraction from wrapping below zero.
    head += std::string(head.size() < kTextColumn ? kTextColumn - head.size() : 1, ' ');
    std::string text;
    size_t start = 0;
    // Each line break in the help is followed by the indent; what remains after the last one is
    // added at the return. Help of a single line skips the loop.
    for (size_t end; (end = option.help.find('\n', start)) != std::string::npos; start = end + 1)
        text += option.help.substr(start, end - start) + "\n" + std::string(kTextColumn, ' ');
    return head + text + option.help.substr(start) + "\n";
}

// The register names and value forms in a few lines.
std::string NamesText()
{
    std::vector<std::string> examples;
    // The last text of each list serves as the example, so these lists must not be empty: back()
    // on an empty vector is undefined.
    for (ValueForm form : {ValueForm::SensorType, ValueForm::Rate, ValueForm::Parity, ValueForm::StopBits})
        examples.push_back(ListTexts(form).back());
    return "Names: " + Joined(RegisterNames(false)) + " (read only), " + Joined(RegisterNames(true)) +
           ".\nValues as the window shows them: 21.5, -0.5, " + Joined(examples, ", ") +
           "; a failed sensor reads " + kFailedMeasurementText + ".\n";
}

std::string ExitStatusText()
{
    // Built from kMeanings, so a status added there shows up in the usage text by itself.
    std::vector<std::string> items;
    for (const exit_status::Meaning &meaning : exit_status::kMeanings)
        items.push_back(std::to_string(meaning.status) + " " + meaning.words);
    return "Exit status: " + Joined(items, ", ") + ".\n";
}

} // namespace

std::optional<Assignment> ParseAssignment(const std::string &text, std::string &error)
{
    // Splits at the first '='; a later one stays in the value. An empty name or value passes here
    // and is left to the lookups below.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = "'" + text + "' is not NAME=VALUE";
        return std::nullopt;
    }
    const std::string name = text.substr(0, equals);
    const std::string valueText = text.substr(equals + 1);
    const std::optional<ModuleRegister> reg = FindRegister(name);
    if (!reg) {
        error = "unknown value '" + name + "' (names: " + AllNames() + ")";
        return std::nullopt;
    }
    // Checked before the value, so a read-only register is reported as such even when the value is
    // bad too.
    if (!reg->writable) {
        error = name + " is read-only";
        return std::nullopt;
    }
    const std::optional<uint16_t> value = ValueFromText(reg->form, valueText, ".");
    if (!value) {
        error = text + ": " + name + " wants " + WantedValue(reg->form);
        return std::nullopt;
    }
    // The value is a position in the list of rates, so it is turned back into bit/s before asking
    // whether this program can use it.
    if (reg->form == ValueForm::Rate && !PcCanRun(RateAtPosition(*value))) {
        error = text + ": kt52m-cli cannot talk at " + valueText + " bit/s, the module would be out of reach";
        return std::nullopt;
    }
    return Assignment{*reg, *value};
}

// Parses one assignment and appends it if its register is not there yet. The list is unchanged on
// failure, and earlier entries stay.
bool AddAssignment(const std::string &text, std::vector<Assignment> &assignments, std::string &error)
{
    const std::optional<Assignment> assignment = ParseAssignment(text, error);
    if (!assignment)
        return false;
    // Compares register addresses, not the typed text, and refuses even an equal value given
    // twice.
    const bool twice = std::any_of(assignments.begin(), assignments.end(), [&](const Assignment &a) {
        return a.reg.address == assignment->reg.address;
    });
    if (twice) {
        error = std::string(assignment->reg.name) + " is given twice";
        return false;
    }
    assignments.push_back(*assignment);
    return true;
}

// Returns either an invocation or an error. Values go into a local Invocation that is copied to
// the result only after the last check, so a caller never gets one that is half filled.
ParsedArguments ParseArguments(const std::vector<std::string> &args)
{
    ParsedArguments parsed;
    Invocation inv;
    std::vector<const OptionSpec *> given;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" is a word because profile save uses it for standard output. A dash followed
        // by a digit is one too, so "-5" is not looked up as an option.
        if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) {
            words.push_back(arg);
            continue;
        }
        std::string value;
        bool hasInlineValue = false;
        const OptionSpec *option = FindOption(arg, value, hasInlineValue);
        if (!option) {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
        if (option->argument && !hasInlineValue) {
            if (i + 1 >= args.size()) {
                parsed.error = arg + " wants a value";
                return parsed;
            }
            // Taken as it stands, even with a leading dash, so "--reference -0.5" works. The
            // increment keeps the loop from reading the value again as an argument.
            value = args[++i];
        } else if (!option->argument && hasInlineValue) {
            parsed.error = std::string("--") + option->longName + " takes no value";
            return parsed;
        }
        // Help and version answer whatever else the line holds.
        if (!option->apply) {
            // A fresh Invocation drops what earlier options stored. Since the loop goes in order,
            // an error before --help is still reported, while anything after it goes unread.
            parsed.invocation = Invocation{};
            parsed.invocation->command = option->shortName == 'h' ? Command::Help : Command::Version;
            return parsed;
        }
        std::string wanted;
        if (!option->apply(value, inv, wanted)) {
            parsed.error = std::string("--") + option->longName + " " + value + ": wants " + wanted;
            return parsed;
        }
        // Remembered for CheckCombination, as the Invocation alone does not tell which options
        // were typed.
        given.push_back(option);
    }
    // The order matters: CheckCombination reads inv.command, which ParseCommand sets, and is
    // skipped if that fails, so the first error is kept.
    if (!ParseCommand(words, inv, parsed.error) || !CheckCombination(inv, given, parsed.error))
        return parsed;
    parsed.invocation = inv;
    return parsed;
}

std::string UsageText()
{
    std::string options;
    // Options are listed in table order. The list of commands below is written by hand, so a
    // command added to ParseCommand must be added there as well.
    for (const OptionSpec &option : Options())
        options += OptionLines(option);
    return R"(Usage: kt52m-cli [OPTIONS] COMMAND [ARGUMENTS]

Commands:
  list                  the serial ports, numbered as the window numbers them
  detect                find the port and rate of a module (every port, or --port)
  read NAME...|all      read values: name=value lines, or one JSON object (--json)
  set NAME=VALUE...     write values, each checked by reading it back
  watch NAME...|all     read values every --interval: CSV with ISO 8601 times
  profile save FILE     save the module's settings to FILE (- for standard output)
  profile apply FILE    write a profile to the module and verify it: PASS or FAIL
  profile verify FILE   compare the module with a profile: PASS or FAIL
  scan                  ask stations --from to --to at --baud (every rate without
                        it): a table of those that answer, --json or --csv
  readdress FROM TO     give the module at station FROM the address TO; refused
                        when TO answers already or FROM does not answer cleanly
  rebaud STATION RATE   move the module at STATION from --baud to RATE, the same way
  calibrate ch1|ch2     set the channel's offset so that it reads --reference,
                        then check it: PASS or FAIL (see the manual page)

)" + NamesText() +
           "\nOptions:\n" + options + "\n" + ExitStatusText();
}
