/*
 * Carries out the commands on a module through ModuleClient, and finds a module by probing ports
 * rate by rate. Reads go through ReadRegisters, which merges neighbouring addresses and gives the
 * values back in the order asked for. Writes go through WritingOrder and then WriteAndFollow,
 * which moves the client or the line along when a value changes how the module talks; the later
 * read-back depends on that. Results go to out, errors to err through Report and Fail, and a
 * failure's own status becomes the exit status. The stop flag set by signals is the only mutable
 * state shared outside the calls.
 */
#include "Commands.h"

#include "DeviceInfo.h"
#include "ExitStatus.h"
#include "Global.h"
#include "Profile.h"
#include "registerframes.h"
#include "requests.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

namespace {

using std::chrono::microseconds;

const char kFailedMeasurement[] = "错误";
// Reads of more registers than this would not fit one reply.
constexpr uint16_t kMostRegistersPerRead = 125;

void Report(std::ostream &err, const std::string &message)
{
    err << "kt52m-cli: " << message << '\n';
    err.flush();
}

// Gives back the outcome's status, so a caller can report and return in one statement.
int Fail(std::ostream &err, const Outcome &outcome, const std::string &what)
{
    Report(err, what + ": " + outcome.message);
    return outcome.status;
}

std::string Text(const ModuleRegister &reg, uint16_t value)
{
    return ValueText(reg.form, value, ".");
}

// On failure values stays empty, so check the outcome before indexing it.
struct RegisterValues {
    Outcome outcome;
    std::vector<uint16_t> values; // one per register asked for
    std::string failedNames;      // the names of the read that failed
};

// Reads the registers, neighbours in one request.
RegisterValues ReadRegisters(ModuleClient &client, const std::vector<ModuleRegister> &registers)
{
    std::vector<uint16_t> addresses;
    for (const ModuleRegister &r : registers)
        addresses.push_back(r.address);
    // Sorting brings neighbours together and removing duplicates keeps a register named twice from
    // breaking a run. Asking for 4, 0, 1, 1 leaves 0, 1, 4, which takes two requests: two
    // registers from 0, then one from 4.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());

    RegisterValues result;
    std::map<uint16_t, uint16_t> got;
    for (size_t i = 0; i < addresses.size();) {
        const uint16_t first = addresses[i];
        uint16_t count = 1;
        // The sum first + count is computed as int, so a run that ends at address 65535 does not
        // wrap round to 0.
        while (i + count < addresses.size() && addresses[i + count] == first + count &&
               count < kMostRegistersPerRead)
            ++count;
        i += count;
        const ReadResult read = client.Read(first, count);
        if (!read.outcome.ok()) {
            result.outcome = read.outcome;
            // Only the names inside the failed request are listed, in the caller's order. Later
            // requests are not sent, and values from earlier ones are dropped.
            for (const ModuleRegister &r : registers) {
                if (r.address >= first && r.address < first + count)
                    result.failedNames += (result.failedNames.empty() ? "" : " ") + std::string(r.name);
            }
            return result;
        }
        for (uint16_t k = 0; k < count; ++k)
            got[static_cast<uint16_t>(first + k)] = read.values[k];
    }
    // Back to the caller's order, duplicates included, so values[i] belongs to registers[i].
    // Callers index both with the same i.
    for (const ModuleRegister &r : registers)
        result.values.push_back(got[r.address]);
    return result;
}

bool IsStationAddress(const ModuleRegister &reg)
{
    return std::string(reg.name) == "address";
}

// Values that change how the module talks go last, so the others still reach it.
bool ChangesTheLine(const Assignment &a)
{
    return IsStationAddress(a.reg) || a.reg.form == ValueForm::Rate || a.reg.form == ValueForm::StopBits ||
           a.reg.form == ValueForm::Parity;
}

std::vector<Assignment> WritingOrder(std::vector<Assignment> assignments)
{
    // The partition is stable, so the order given is kept within both groups: rate, offset,
    // address becomes offset, rate, address.
    std::stable_partition(assignments.begin(), assignments.end(),
                          [](const Assignment &a) { return !ChangesTheLine(a); });
    return assignments;
}

// Writes one value; when it changes how the module talks, the line follows.
Outcome WriteAndFollow(ModuleClient &client, const Assignment &a)
{
    // The write goes out with the old station and line settings, which the module still uses.
    // Following before the write has succeeded would lose contact with it.
    const Outcome written = client.Write(a.reg.address, a.value);
    if (!written.ok())
        return written;
    if (IsStationAddress(a.reg)) {
        // From here on the client addresses the new station; the old one would no longer be
        // answered.
        if (client.Station() != 0) // 0 reaches the module whatever its address
            client.SetStation(static_cast<uint8_t>(a.value));
        return {};
    }
    LineSettings settings = client.Line().Settings();
    if (a.reg.form == ValueForm::Rate)
        settings.rate = ListedRate(a.value);
    else if (a.reg.form == ValueForm::StopBits)
        settings.twoStopBits = a.value != 0;
    else if (a.reg.form == ValueForm::Parity)
        settings.parity = a.value;
    else
        return {};
    // The module has already changed at this point, so a port that cannot take the setting has
    // lost it, and this is reported as a port failure although the write succeeded.
    if (!client.Line().Configure(settings))
        return {exit_status::kPortMissing, "the port cannot follow the module to its new setting"};
    return {};
}

std::string Assigned(const Assignment &a)
{
    return std::string(a.reg.name) + "=" + Text(a.reg, a.value);
}

std::string JsonValue(const ModuleRegister &reg, uint16_t value)
{
    const std::string text = Text(reg, value);
    // Only these forms print as bare numbers. A failed measurement shows a word instead of digits,
    // which would be invalid JSON without quotes.
    const bool number = (reg.form == ValueForm::Temperature || reg.form == ValueForm::Offset ||
                         reg.form == ValueForm::Unsigned) &&
                        text != kFailedMeasurement;
    return number ? text : "\"" + text + "\""; // our texts hold no quote or backslash
}

volatile std::sig_atomic_t g_stopRequested = 0;

// A signal handler may do very little, so it only sets a flag of the one type that is allowed
// here. The watch loop looks at it between samples.
void RequestStop(int)
{
    g_stopRequested = 1;
}

// SIGINT and SIGTERM end a watch after its current sample; restored on exit.
class StopSignals {
  public:
    StopSignals()
    {
        // Cleared before the handlers are installed, so a stop left from an earlier watch does not
        // end this one and a signal that comes right after is not wiped out.
        g_stopRequested = 0;
        struct sigaction action = {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &savedInt_);
        sigaction(SIGTERM, &action, &savedTerm_);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &savedInt_, nullptr);
        sigaction(SIGTERM, &savedTerm_, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

  private:
    struct sigaction savedInt_ = {};
    struct sigaction savedTerm_ = {};
};

// Sleeps until the steady clock reaches time; false when a stop was requested.
bool SleepUntil(std::chrono::steady_clock::time_point time)
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Splits nanoseconds into whole seconds and the rest: 12345678901 becomes 12 s and 345678901
    // ns. A time already past returns at once. After a signal that is not a stop, the loop waits
    // again for the same absolute time.
    const timespec until{static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
    // The steady clock is CLOCK_MONOTONIC; an absolute wake-up does not drift.
    while (!g_stopRequested && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return !g_stopRequested;
}

bool WriteFile(const std::string &file, const std::string &text, std::string &error)
{
    // A whole file or none: written beside, then renamed over.
    const std::string temporary = file + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        // The flush brings a full disk to light here, while the old file is still untouched. errno
        // is read before the remove, which could overwrite it.
        if (!(stream << text) || !stream.flush()) {
            error = std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
    }
    // The stream is closed by the end of the block above. The temporary file lies in the same
    // directory, so the rename stays within one file system and replaces the target in one step.
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        error = std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string PortEntry::Label() const
{
    // A number of 0 means that the port has no COM name, so the path stands in for it.
    return number > 0 ? "COM" + std::to_string(number) : path;
}

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // The milliseconds within the second, as strftime has no field for them: a count of
    // 1700000000123 gives 123.
    const long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local = {};
    // The reentrant form fills our own tm rather than a buffer shared by the whole process.
    localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local); // +0100
    char text[64];
    // The zone comes as five characters without a colon. The first three and the last two are
    // printed around one, so +0100 becomes +01:00.
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, ms, zone, zone + 3);
    return text;
}

std::string OpenFailureText(TermiosSerialLibrary::OpenFailure failure, const PortEntry &port)
{
    using Failure = TermiosSerialLibrary::OpenFailure;
    const std::string name = port.number > 0 ? port.Label() + " (" + port.path + ")" : port.path;
    switch (failure) {
    case Failure::Unmapped:
    case Failure::Missing:
        return name + ": no such device";
    case Failure::NotATerminal:
        return name + ": not a serial port";
    case Failure::Busy: {
        std::string holders;
        // Builds " (a pid 12, b pid 34" and leaves the closing bracket to the return below. When
        // no holder can be found, the brackets are left out altogether.
        for (const DeviceHolder &holder : FindOtherHolders(port.path, DeviceRoots{}))
            holders += (holders.empty() ? " (" : ", ") + holder.name + " pid " + std::to_string(holder.pid);
        return name + ": busy, another program holds it" + (holders.empty() ? "" : holders + ")");
    }
    case Failure::NoPermission:
        return name + ": no permission; add your user to the dialout group (sudo usermod -aG dialout $USER), "
                      "then log in again";
    default:
        return name + ": cannot open it";
    }
}

int OpenFailureStatus(TermiosSerialLibrary::OpenFailure failure)
{
    using Failure = TermiosSerialLibrary::OpenFailure;
    switch (failure) {
    case Failure::None:
        return exit_status::kOk;
    case Failure::Busy:
        return exit_status::kPortBusy;
    case Failure::NoPermission:
        return exit_status::kPortPermission;
    // Unmapped, missing and not-a-terminal all end here: in each case there is no usable serial
    // port under that name.
    default:
        return exit_status::kPortMissing;
    }
}

int ListCommand(const PortNumbering &numbering, std::ostream &out)
{
    for (const auto &[number, path] : numbering.Map()) {
        const PortIdentity identity = ReadPortIdentity(path, numbering.Roots());
        // Tab-separated, with the columns always in the same places: an unknown product or serial
        // number leaves an empty field.
        out << PortEntry{number, path}.Label() << '\t' << path << '\t' << identity.product << '\t'
            << identity.manufacturer << '\t' << identity.serial << '\n';
    }
    return exit_status::kOk;
}

const std::vector<int32_t> &DetectRates()
{
    // The order is the search order, and each silent rate costs a full wait, so it decides how
    // soon a module is found.
    static const std::vector<int32_t> kRates = {9600, 19200, 38400, 57600, 115200,
                                                4800, 2400,  1200,  600,   300};
    return kRates;
}

namespace {

struct Found {
    int32_t rate;
    int station;
};

// The wait for the module to begin its answer at a rate, after the probe.
using Allowance = std::function<microseconds(int32_t rate)>;

// Probes the open line rate by rate; the first module that answers.
std::optional<Found> ProbeRates(ModbusLine &line, const std::vector<int32_t> &rates,
                                const Allowance &allowance, microseconds confirmAllowance,
                                std::ostream *trace)
{
    const ByteArray probe = DetectProbe();
    const auto tryRate = [&](int32_t rate, microseconds turnaround) -> std::optional<ByteArray> {
        // Starts from the line's present settings, so parity and stop bits stay as they were
        // opened and only the rate changes.
        LineSettings settings = line.Settings();
        settings.rate = rate;
        if (!line.Configure(settings))
            return std::nullopt;
        if (trace)
            *trace << "rate: " << rate << '\n';
        // The module hears the probe's end after a frame silence and answers; its
        // first character must come within the allowance.
        const Exchange exchange = line.Transact(
            probe, FrameSilenceAt(rate) + std::chrono::duration_cast<microseconds>(CharacterTimeAt(rate)) +
                       turnaround);
        if (trace)
            TraceExchange(*trace, probe, exchange);
        // A refusal is as good as an answer here: a module that rejects the request has understood
        // it at this rate.
        if (exchange.status != ExchangeStatus::Answered && exchange.status != ExchangeStatus::Refused)
            return std::nullopt;
        return exchange.answer;
    };
    for (int32_t rate : rates) {
        std::optional<ByteArray> answer = tryRate(rate, allowance(rate));
        if (!answer)
            continue;
        // The probe reads registers 0 to 4: the station address at 1, the rate
        // at 3. An answer that names another rate may be a late answer to the
        // probe at that rate: the named rate must answer too.
        std::vector<uint16_t> registers = ReadValues(*answer);
        const int32_t named = registers.size() > 3 ? ListedRate(registers[3]) : rate;
        // If 19200 is probed and the answer names 9600, the probe is repeated at 9600 with the
        // longer wait. An answer there makes 9600 the result; silence moves the search on to the
        // next rate. A code for no known rate is ignored and the probed rate stands.
        if (named != rate && BaudToCode(named) >= 0) {
            answer = tryRate(named, confirmAllowance);
            if (!answer)
                continue;
            rate = named;
            registers = ReadValues(*answer);
        }
        // A refusal carries no registers, only the station.
        return Found{rate, registers.size() > 1 ? registers[1] : (*answer)[0]};
    }
    return std::nullopt;
}

// Half the probe's line time: a prompt module answers within it.
microseconds QuickAllowance(int32_t rate)
{
    const auto halfProbe =
        std::chrono::duration_cast<microseconds>(CharacterTimeAt(rate) * DetectProbe().size() / 2);
    // At high rates half a probe lasts so little that a module would have no time to react, so the
    // wait never falls below the floor.
    return std::max(halfProbe, microseconds(kDetectQuickFloorMs * 1000));
}

} // namespace

int DetectCommand(TermiosSerialLibrary &library, const std::vector<PortEntry> &ports,
                  const Invocation &invocation, std::ostream &out, std::ostream &err)
{
    using Failure = TermiosSerialLibrary::OpenFailure;
    // A rate given by the user is the only one searched, though an answer that names another rate
    // is still followed there.
    const std::vector<int32_t> rates =
        invocation.rate ? std::vector<int32_t>{*invocation.rate} : DetectRates();
    const microseconds slow =
        std::chrono::milliseconds(invocation.timeoutMs.value_or(kDetectSlowAllowanceMs));
    // A quick pass with waits from the line times finds a prompt module at
    // once; a second pass finds one that takes longer to answer.
    std::vector<Allowance> passes = {[slow](int32_t) { return slow; }};
    // With a time given by the user there is just one pass, using that wait. Otherwise the quick
    // pass goes first.
    if (!invocation.timeoutMs)
        passes.insert(passes.begin(), QuickAllowance);
    std::ostream *trace = invocation.trace ? &err : nullptr;

    // The passes are the outer loop, so all ports get the quick pass before the slow one starts. A
    // prompt module on the last port need not wait for slow searches of the others.
    for (size_t pass = 0; pass < passes.size(); ++pass) {
        for (const PortEntry &port : ports) {
            ModbusLine line(library, port.number);
            const Failure failure = line.Open({rates.front(), invocation.twoStopBits, invocation.parity});
            // A module may be behind a port that will not open: say so, once.
            if (pass == 0 && (failure == Failure::Busy || failure == Failure::NoPermission))
                Report(err, OpenFailureText(failure, port) + " (skipped)");
            if (failure != Failure::None)
                continue;
            // The slow wait is passed along in both passes, because confirming a named rate uses
            // it even during the quick one. The first module found ends the search.
            if (const std::optional<Found> found = ProbeRates(line, rates, passes[pass], slow, trace)) {
                out << "port=" << port.Label() << "\ndevice=" << port.path << "\nbaud=" << found->rate
                    << "\naddress=" << found->station << '\n';
                return exit_status::kOk;
            }
        }
    }
    Report(err, "no module answered");
    return exit_status::kNoAnswer;
}

int ReadCommand(ModuleClient &client, const std::vector<ModuleRegister> &registers, bool json,
                std::ostream &out, std::ostream &err)
{
    // All values are in hand before the first character is printed, so a failed read leaves out
    // empty rather than half an object.
    const RegisterValues read = ReadRegisters(client, registers);
    if (!read.outcome.ok())
        return Fail(err, read.outcome, read.failedNames);
    if (json) {
        out << '{';
        for (size_t i = 0; i < registers.size(); ++i)
            out << (i ? "," : "") << '"' << registers[i].name
                << "\":" << JsonValue(registers[i], read.values[i]);
        out << "}\n";
        return exit_status::kOk;
    }
    for (size_t i = 0; i < registers.size(); ++i)
        out << registers[i].name << '=' << Text(registers[i], read.values[i]) << '\n';
    return exit_status::kOk;
}

int SetCommand(ModuleClient &client, const std::vector<Assignment> &assignments, std::ostream &out,
               std::ostream &err)
{
    // Stops at the first failure. Values written before it stay in the module, and the lines
    // already printed tell which ones those are.
    for (const Assignment &a : WritingOrder(assignments)) {
        const Outcome written = WriteAndFollow(client, a);
        if (!written.ok())
            return Fail(err, written, Assigned(a));
        // WriteAndFollow has already moved to the new station or line settings, so this read also
        // proves that the module answers there.
        const ReadResult back = client.Read(a.reg.address, 1);
        if (!back.outcome.ok())
            return Fail(err, back.outcome, Assigned(a) + ": reading it back");
        if (back.values[0] != a.value) {
            Report(err, Assigned(a) + ": reads back " + Text(a.reg, back.values[0]));
            return exit_status::kVerifyFailed;
        }
        out << Assigned(a) << '\n';
    }
    return exit_status::kOk;
}

int WatchCommand(ModuleClient &client, const std::vector<ModuleRegister> &registers, int64_t intervalUs,
                 long count, std::ostream &out, std::ostream &err)
{
    using Clock = std::chrono::steady_clock;
    const StopSignals stopSignals;
    out << "time";
    for (const ModuleRegister &r : registers)
        out << ',' << r.name;
    // Header and rows are flushed one by one, so a program reading the pipe sees each sample as it
    // is taken.
    out << std::endl;

    // Must not be zero, as the elapsed time is divided by it below.
    const microseconds interval(intervalUs);
    const Clock::time_point start = Clock::now();
    int status = exit_status::kOk;
    long slot = 0;
    // A count of 0 goes on until a stop. Wake-up times are computed from the start, so the time a
    // sample takes does not add up over a long watch.
    for (long taken = 0; (count == 0 || taken < count) && SleepUntil(start + slot * interval); ++taken) {
        const std::string time = IsoTime(std::chrono::system_clock::now());
        const RegisterValues read = ReadRegisters(client, registers);
        out << time;
        // A failed read still gives a row, with its time and empty fields, so the gap shows and
        // the column count stays the same.
        for (size_t i = 0; i < registers.size(); ++i)
            out << ',' << (read.outcome.ok() ? Text(registers[i], read.values[i]) : std::string());
        out << std::endl;
        if (!read.outcome.ok()) {
            // The watch continues after a failure unless the port is gone. The status of the last
            // failure is kept, even when later samples succeed.
            status = Fail(err, read.outcome, read.failedNames);
            if (status == exit_status::kPortMissing)
                break;
        }
        // Missed slots are skipped, not caught up. With a 1 s interval, a sample begun in slot 2
        // and finished 4.5 s after the start gives 4 elapsed slots, so the next sample is in slot
        // 5.
        const long elapsedSlots = static_cast<long>((Clock::now() - start) / interval);
        slot = std::max(slot + 1, elapsedSlots + 1);
    }
    return status;
}

int ProfileSaveCommand(ModuleClient &client, const std::string &file, std::ostream &out, std::ostream &err)
{
    const RegisterValues read = ReadRegisters(client, ProfileRegisters());
    if (!read.outcome.ok())
        return Fail(err, read.outcome, read.failedNames);
    const std::string text = ProfileText(read.values);
    if (file == "-") {
        out << text;
        return exit_status::kOk;
    }
    std::string error;
    if (!WriteFile(file, text, error)) {
        Report(err, file + ": " + error);
        return exit_status::kFileError;
    }
    return exit_status::kOk;
}

int ProfileVerifyCommand(ModuleClient &client, const std::vector<Assignment> &profile, std::ostream &out,
                         std::ostream &err)
{
    std::vector<ModuleRegister> registers;
    // Built in the profile's order, so read.values[i] can be compared with profile[i] below.
    for (const Assignment &a : profile)
        registers.push_back(a.reg);
    const RegisterValues read = ReadRegisters(client, registers);
    if (!read.outcome.ok()) {
        // The verdict goes to out even when nothing could be compared, so a script finds PASS or
        // FAIL there in either case.
        out << "FAIL" << std::endl;
        return Fail(err, read.outcome, read.failedNames);
    }
    bool pass = true;
    // Goes through the whole profile and not just to the first difference, so one run shows
    // everything that differs. Raw register values are compared; the texts are only for reading.
    for (size_t i = 0; i < profile.size(); ++i) {
        const Assignment &a = profile[i];
        out << a.reg.name << '=' << Text(a.reg, read.values[i]);
        if (read.values[i] == a.value) {
            out << " ok\n";
        } else {
            out << " differs, profile " << Text(a.reg, a.value) << '\n';
            pass = false;
        }
    }
    out << (pass ? "PASS" : "FAIL") << std::endl;
    return pass ? exit_status::kOk : exit_status::kVerifyFailed;
}

int ProfileApplyCommand(ModuleClient &client, const std::vector<Assignment> &profile, std::ostream &out,
                        std::ostream &err)
{
    // Unlike SetCommand this does not read back after each write; the verify at the end covers
    // them all at once. A failure leaves the earlier writes in place.
    for (const Assignment &a : WritingOrder(profile)) {
        const Outcome written = WriteAndFollow(client, a);
        if (!written.ok()) {
            out << "FAIL" << std::endl;
            return Fail(err, written, Assigned(a));
        }
    }
    // By now client and line have followed any new station, rate, stop bits or parity, so the
    // verify reaches the module under its new settings.
    return ProfileVerifyCommand(client, profile, out, err);
}
