/*
 * Turns the words of a command line into one invocation, or into an error text about the first
 * word or combination that fails. ParseArguments walks the words from left to right: options are
 * looked up in kOptions and applied at once, while the other words are collected and read as a
 * command with its arguments after the loop. The options given are remembered in a set, and they
 * are checked against the command last, because that check needs both. Errors travel up through a
 * string reference beside a false or empty result. The rate helpers narrow the module's list of
 * rates to those BaudToCode accepts, and both --baud and assignments rely on that test.
 */
#include "Arguments.h"

#include "Global.h"
#include "decimal.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace {

constexpr int kLongestTimeoutMs = 600000;
constexpr int kMostRetries = 100;
// A day in microseconds, 86,400,000,000, does not fit in 32 bits, so the LL makes the
// multiplication 64-bit. The refusal of --interval writes the same limit as 86400 by hand; change
// both together.
constexpr int64_t kLongestIntervalUs = 86400LL * 1000000;
// Fits a 32-bit long, the type that --count casts its number to.
constexpr int64_t kMostSamples = 1000000000;

// Each byte goes through unsigned char because tolower is undefined for negative values, which
// bytes outside ASCII have where char is signed.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Joined(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

std::string AllNames()
{
    std::vector<std::string> names;
    for (const ModuleRegister &r : ModuleRegisters())
        names.push_back(r.name);
    return Joined(names);
}

// The offset limits are those of a signed 16-bit number of tenths, -32768 to 32767. A form without
// its own case is described by its list of texts, so a new numeric form needs a case here.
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

// A whole number from lowest to highest, and nothing else.
std::optional<int64_t> WholeNumber(const std::string &text, int64_t lowest, int64_t highest)
{
    // Checking for digits first refuses signs, dots and blanks before any conversion, so "-5" and
    // "5.0" both give nothing.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::optional<int64_t> number = ReadScaledDecimal(text, ".", 0);
    // A number that cannot be read and one out of range give the same empty result; the callers
    // word the refusal, since they know what was wanted.
    if (!number || *number < lowest || *number > highest)
        return std::nullopt;
    return number;
}

// Text with a slash passes as a device path without a look at whether it exists. Otherwise an
// optional "com" in any case is cut off and a number from 1 without leading zero must remain:
// "COM3", "com3" and "3" pass, "COM0", "COM03" and "COM" do not.
bool IsPortText(const std::string &text)
{
    if (text.find('/') != std::string::npos)
        return true;
    const std::string digits = Lower(text).rfind("com", 0) == 0 ? text.substr(3) : text;
    // The first digit is looked at only after WholeNumber has accepted the text, which rules out
    // the empty string that "COM" leaves behind.
    return WholeNumber(digits, 1, 0x7FFFFFFF).has_value() && digits[0] != '0';
}

// Names read or watched, "all" standing for every register.
bool ParseNames(const std::vector<std::string> &words, std::vector<ModuleRegister> &registers,
                std::string &error)
{
    if (words.empty()) {
        error = "name the values, or all";
        return false;
    }
    // Registers are appended in the order of the words and repeats are kept, unlike in
    // assignments. When a name is unknown, those before it are already in the list, so the list
    // counts only if the result is true.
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
    // all_of stops at the first false, so error belongs to the first bad word and the words after
    // it are not looked at.
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string &word) { return AddAssignment(word, assignments, error); });
}

// A shortName of 0 marks an option that has only its long form. takesValue decides whether
// ParseArguments may consume the next word as the value.
struct OptionSpec {
    const char *longName;
    char shortName;
    bool takesValue;
};

// The long name ties an entry to its branch in ApplyOption. An entry without a branch there would
// be accepted and have no effect; help and version need none because ParseArguments answers them
// itself.
const OptionSpec kOptions[] = {
    {"port", 'p', true},     {"baud", 'b', true},    {"stop-bits", 0, true}, {"parity", 0, true},
    {"station", 'a', true},  {"timeout", 't', true}, {"retries", 0, true},   {"interval", 0, true},
    {"count", 0, true},      {"json", 0, false},     {"trace", 0, false},    {"help", 'h', false},
    {"version", 'v', false},
};

// Returns an entry of the static table, or null for an unknown option. hasInlineValue is kept
// apart from the text so that "--port=" counts as an empty value, which is then refused, and does
// not swallow the next word.
const OptionSpec *FindOption(const std::string &arg, std::string &inlineValue, bool &hasInlineValue)
{
    hasInlineValue = false;
    if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
        for (const OptionSpec &o : kOptions)
            if (o.shortName == arg[1])
                return &o;
        return nullptr;
    }
    // For "--baud=9600" the equals sign is at 6, so the name is the 4 characters from 2, "baud",
    // and the value starts at 7. Without the sign the name runs to the end.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (equals != std::string::npos) {
        inlineValue = arg.substr(equals + 1);
        hasInlineValue = true;
    }
    for (const OptionSpec &o : kOptions)
        if (name == o.longName)
            return &o;
    return nullptr;
}

// Applies one option to the invocation; false, with error, for a bad value.
bool ApplyOption(const std::string &name, const std::string &value, Invocation &inv,
                 std::set<std::string> &given, std::string &error)
{
    // Recorded apart from the value because a value equal to the default, such as --interval 1,
    // could not be told from an option left out when CheckCombination looks.
    given.insert(name);
    const auto refuse = [&](const std::string &wanted) {
        error = "--" + name + " " + value + ": wants " + wanted;
        return false;
    };
    if (name == "port") {
        if (!IsPortText(value))
            return refuse("COMn (or n) as the window numbers ports, or a device path");
        inv.port = value;
    } else if (name == "baud") {
        // The upper bound keeps the later cast to int32_t exact. Being a number is not enough: the
        // rate must also be one of LineRates, and the refusal lists them.
        const std::optional<int64_t> rate = WholeNumber(value, 1, 0x7FFFFFFF);
        const std::vector<int32_t> &rates = LineRates();
        if (!rate || std::find(rates.begin(), rates.end(), *rate) == rates.end()) {
            std::vector<std::string> texts;
            for (int32_t r : rates)
                texts.push_back(std::to_string(r));
            return refuse("one of " + Joined(texts));
        }
        inv.rate = static_cast<int32_t>(*rate);
    } else if (name == "stop-bits") {
        if (value != "1" && value != "1.5" && value != "2")
            return refuse("1 or 2 (1.5 is sent as 2)");
        // Both "1.5" and "2" end up as two stop bits.
        inv.twoStopBits = value != "1";
    } else if (name == "parity") {
        // The position in this list is the value stored, 0 for none, 1 for odd and 2 for even, so
        // the order must stay. "EVEN" is lowered first and gives 2.
        static const std::vector<std::string> kParities = {"none", "odd", "even"};
        const auto it = std::find(kParities.begin(), kParities.end(), Lower(value));
        if (it == kParities.end())
            return refuse("none, odd or even");
        inv.parity = static_cast<int>(it - kParities.begin());
    } else if (name == "station") {
        const std::optional<int64_t> station = WholeNumber(value, 0, 255);
        if (!station)
            return refuse("a station address 0 to 255");
        inv.station = static_cast<uint8_t>(*station);
    } else if (name == "timeout") {
        const std::optional<int64_t> ms = WholeNumber(value, 1, kLongestTimeoutMs);
        if (!ms)
            return refuse("milliseconds, 1 to " + std::to_string(kLongestTimeoutMs));
        inv.timeoutMs = static_cast<int>(*ms);
    } else if (name == "retries") {
        const std::optional<int64_t> retries = WholeNumber(value, 0, kMostRetries);
        if (!retries)
            return refuse("a whole number 0 to " + std::to_string(kMostRetries));
        inv.retries = static_cast<int>(*retries);
    } else if (name == "interval") {
        // Six decimals turn seconds into whole microseconds: 0.001 becomes 1000, the lowest value
        // accepted.
        const std::optional<int64_t> us = ReadScaledDecimal(value, ".", 6);
        if (!us || *us < 1000 || *us > kLongestIntervalUs)
            return refuse("seconds with a dot as decimal separator, 0.001 to 86400");
        inv.intervalUs = *us;
    } else if (name == "count") {
        const std::optional<int64_t> count = WholeNumber(value, 1, kMostSamples);
        if (!count)
            return refuse("a whole number of samples from 1");
        inv.count = static_cast<long>(*count);
    } else if (name == "json") {
        inv.json = true;
    } else if (name == "trace") {
        inv.trace = true;
    }
    return true;
}

bool ParseCommand(const std::vector<std::string> &words, Invocation &inv, std::string &error)
{
    if (words.empty()) {
        error = "no command";
        return false;
    }
    const std::string &command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    // Stores the command and succeeds only if no word follows it, so "list x" fails with an error.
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
        // The test for empty keeps rest[0] from being read when "profile" stands alone; a missing
        // action and an unknown one then share the same refusal below.
        const auto action = rest.empty() ? kActions.end() : kActions.find(rest[0]);
        if (action == kActions.end() || rest.size() != 2 || rest[1].empty()) {
            error = "profile wants save, apply or verify and a file";
            return false;
        }
        inv.command = action->second;
        inv.file = rest[1];
        return true;
    }
    error = "unknown command '" + command + "'";
    return false;
}

// Options that only some commands take, and commands that need a port.
bool CheckCombination(const Invocation &inv, const std::set<std::string> &given, std::string &error)
{
    if (given.count("json") && inv.command != Command::Read) {
        error = "--json is for read";
        return false;
    }
    // With both options given for another command, the error names --interval.
    if ((given.count("interval") || given.count("count")) && inv.command != Command::Watch) {
        error = std::string(given.count("interval") ? "--interval" : "--count") + " is for watch";
        return false;
    }
    // A new command needs a port unless it is excepted here. detect can do without one because it
    // then searches the ports itself.
    const bool needsPort =
        inv.command != Command::Help && inv.command != Command::List && inv.command != Command::Detect;
    if (needsPort && inv.port.empty()) {
        error = "no port: give --port COMn or --port /dev/...";
        return false;
    }
    return true;
}

} // namespace

// Maps a position in the module's list of rates to bits per second. A position past the end gives
// 0, which LineRates uses as its end mark, so the list itself must not contain 0.
int32_t ListedRate(uint16_t position)
{
    const std::vector<std::string> &rates = ListTexts(ValueForm::Rate);
    return position < rates.size() ? std::stoi(rates[position]) : 0;
}

// The listed rates that BaudToCode has a code for, in list order. They are collected on the first
// call and kept for the life of the program, so the reference stays valid.
const std::vector<int32_t> &LineRates()
{
    static const std::vector<int32_t> kRates = [] {
        std::vector<int32_t> rates;
        for (uint16_t position = 0; ListedRate(position) != 0; ++position) {
            if (BaudToCode(ListedRate(position)) >= 0)
                rates.push_back(ListedRate(position));
        }
        return rates;
    }();
    return kRates;
}

// Checks in the order name, writable, value, rate, and reports the first that fails. Nothing is
// sent to the module here.
std::optional<Assignment> ParseAssignment(const std::string &text, std::string &error)
{
    // Splits at the first equals sign; a further one becomes part of the value.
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
    if (!reg->writable) {
        error = name + " is read-only";
        return std::nullopt;
    }
    const std::optional<uint16_t> value = ValueFromText(reg->form, valueText, ".");
    if (!value) {
        error = text + ": " + name + " wants " + WantedValue(reg->form);
        return std::nullopt;
    }
    // For a rate the value is a position in the list, not the rate itself, so ListedRate
    // translates it before the test. A rate the module knows but this program cannot use would cut
    // the connection once written.
    if (reg->form == ValueForm::Rate && BaudToCode(ListedRate(*value)) < 0) {
        error = text + ": kt52m-cli cannot talk at " + valueText + " bit/s, the module would be out of reach";
        return std::nullopt;
    }
    return Assignment{*reg, *value};
}

// Appends one checked assignment; on false the list is unchanged and error is set.
bool AddAssignment(const std::string &text, std::vector<Assignment> &assignments, std::string &error)
{
    const std::optional<Assignment> assignment = ParseAssignment(text, error);
    if (!assignment)
        return false;
    // Registers are compared by address, and a repeat is refused even with the same value, so one
    // register is not written twice in a run.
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

// The invocation is filled only on success or for help and version; on every other return it stays
// empty and error holds the reason.
ParsedArguments ParseArguments(const std::vector<std::string> &args)
{
    ParsedArguments parsed;
    Invocation inv;
    std::set<std::string> given;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" is a word, so "profile save -" can name standard output. A dash followed by a
        // digit is a word too, so "-5" is not taken for an option.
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
        if (option->takesValue && !hasInlineValue) {
            if (i + 1 >= args.size()) {
                parsed.error = arg + " wants a value";
                return parsed;
            }
            // The next word is taken whatever it looks like, and the loop skips it: in "--timeout
            // -5" the "-5" reaches ApplyOption and is refused as a number.
            value = args[++i];
        } else if (!option->takesValue && hasInlineValue) {
            parsed.error = std::string("--") + option->longName + " takes no value";
            return parsed;
        }
        // Help and version answer whatever else the line holds.
        const std::string name = option->longName;
        // Returning from inside the loop leaves later words unread and skips the checks for a
        // command and a port. The fresh Invocation drops the settings collected so far.
        if (name == "help" || name == "version") {
            parsed.invocation = Invocation{};
            parsed.invocation->command = name == "help" ? Command::Help : Command::Version;
            return parsed;
        }
        if (!ApplyOption(option->longName, value, inv, given, parsed.error))
            return parsed;
    }
    // ParseCommand has to run first, since CheckCombination reads the command it stores.
    if (!ParseCommand(words, inv, parsed.error) || !CheckCombination(inv, given, parsed.error))
        return parsed;
    parsed.invocation = inv;
    return parsed;
}

// The text is fixed, not built from the tables. A change to the names, the rates, the limits or an
// option has to be carried over here by hand.
std::string UsageText()
{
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

Names: ch1 ch2 module-temp id (read only), address baud stop parity type1 type2
offset1 offset2. Values as the window shows them: 21.5, -0.5, PT1000, 19200,
EVEN, 1.5; a failed sensor reads 错误.

Options:
  -p, --port PORT       COMn (or n) as the window numbers ports, or a device path
  -b, --baud RATE       300 600 1200 2400 4800 9600 19200 38400 57600 115200
                        (9600; detect tries them all without it)
      --stop-bits N     1 or 2; 1.5 is sent as 2 (1)
      --parity P        none, odd or even (none)
  -a, --station N       station address 0 to 255; 0 reaches the one module on
                        the line (0)
  -t, --timeout MS      time the module has to answer (1000; detect: per rate,
                        100 after a quick pass with waits from line times)
      --retries N       tries more after no answer or a bad reply (2)
      --interval S      watch: seconds between samples (1)
      --count N         watch: samples to take (until interrupted)
      --json            read: print one JSON object
      --trace           print every frame on standard error (tx: / rx:)
  -h, --help            print this text
  -v, --version         print the version

Exit status: 0 done, 2 bad arguments, 3 no such port, 4 port busy,
5 no permission, 6 no answer, 7 bad reply, 8 refused by the module,
9 verify failed, 10 file error.
)";
}
