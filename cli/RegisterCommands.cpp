/*
 * Carries out the read, set, watch and profile commands on one module through a ModuleClient.
 * Reads go through ReadRegisters, which merges neighbouring addresses into one request and returns
 * the values in the order asked for. Writes go through WritingOrder and WriteAndFollow: values
 * that change the station or the line format come last, and the client switches over right after
 * each, because the reading back that follows uses the new station and settings. A watch shares
 * one stop flag with its signal handlers.
 */
#include "RegisterCommands.h"

#include "ExitStatus.h"
#include "Output.h"
#include "Profile.h"
#include "UserSettings.h"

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
#include <thread>

namespace {

using std::chrono::microseconds;

// Reads of more registers than this would not fit one reply.
constexpr uint16_t kMostRegistersPerRead = 125;

// After a failed read values is empty, so outcome has to be checked before indexing it.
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
    // Sorted and without duplicates, neighbours form runs whatever order the caller used, and a
    // register asked for twice is read once.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());

    RegisterValues result;
    std::map<uint16_t, uint16_t> got;
    for (size_t i = 0; i < addresses.size();) {
        const uint16_t first = addresses[i];
        uint16_t count = 1;
        // A run ends at a gap or at the limit: addresses 10, 11, 12 and 20 become a request for
        // three registers from 10 and one for a single register from 20.
        while (i + count < addresses.size() && addresses[i + count] == first + count &&
               count < kMostRegistersPerRead)
            ++count;
        i += count;
        const ReadResult read = client.Read(first, count);
        if (!read.outcome.ok()) {
            result.outcome = read.outcome;
            // Names the requested registers inside the failed run alone. The first failure ends
            // the whole read, and values from earlier runs are not handed back.
            for (const ModuleRegister &r : registers) {
                if (r.address >= first && r.address < first + count)
                    result.failedNames += (result.failedNames.empty() ? "" : " ") + std::string(r.name);
            }
            return result;
        }
        for (uint16_t k = 0; k < count; ++k)
            got[static_cast<uint16_t>(first + k)] = read.values[k];
    }
    // Walks the caller's list again, so values[i] belongs to registers[i], duplicates included.
    for (const ModuleRegister &r : registers)
        result.values.push_back(got[r.address]);
    return result;
}

bool IsStationAddress(const ModuleRegister &reg)
{
    return reg.id == RegisterId::Address;
}

// Values that change how the module talks go last, so the others still reach it.
bool ChangesTheLine(const Assignment &a)
{
    return IsStationAddress(a.reg) || a.reg.form == ValueForm::Rate || a.reg.form == ValueForm::StopBits ||
           a.reg.form == ValueForm::Parity;
}

std::vector<Assignment> WritingOrder(std::vector<Assignment> assignments)
{
    // The partition is stable, so each group keeps the caller's order: a rate, a plain value and
    // the address come out as plain value, rate, address.
    std::stable_partition(assignments.begin(), assignments.end(),
                          [](const Assignment &a) { return !ChangesTheLine(a); });
    return assignments;
}

// Writes one value; when it changes how the module talks, the line follows.
Outcome WriteAndFollow(ModuleClient &client, const Assignment &a)
{
    // A failed write returns before the client's station or line is touched, so both still match
    // the settings in use before it.
    const Outcome written = client.Write(a.reg.address, a.value);
    if (!written.ok())
        return written;
    if (IsStationAddress(a.reg)) {
        // Later requests, the reading back among them, must carry the new address.
        client.SetStation(static_cast<uint8_t>(a.value));
        return {};
    }
    // Starts from the line's current settings, so one field changes at a time; a profile with both
    // rate and parity configures the line twice, once after each write.
    LineSettings settings = client.Line().Settings();
    if (a.reg.form == ValueForm::Rate)
        settings.rate = RateAtPosition(a.value);
    else if (a.reg.form == ValueForm::StopBits)
        settings.twoStopBits = TwoStopBitsFor(a.value);
    else if (a.reg.form == ValueForm::Parity)
        settings.parity = a.value;
    else
        return {};
    // The module has already taken the value here, so a failure means that it has moved and the
    // port has not.
    if (!client.Line().Configure(settings))
        return {exit_status::kPortMissing, "the port cannot follow the module to its new setting"};
    return {};
}

std::string Assigned(const Assignment &a)
{
    return std::string(a.reg.name) + "=" + Text(a.reg, a.value);
}

// A volatile sig_atomic_t is a type that a signal handler may portably store to; SleepUntil polls
// it.
volatile std::sig_atomic_t g_stopRequested = 0;

// Sets the flag and nothing more, since stream output or cleanup is not allowed inside a handler.
void RequestStop(int)
{
    g_stopRequested = 1;
}

// SIGINT and SIGTERM end a watch after its current sample; restored on exit.
#ifdef _WIN32
// Ctrl+C and Ctrl+Break reach the C library as SIGINT and SIGBREAK.
class StopSignals {
  public:
    StopSignals()
    {
        // Cleared before the handlers go in: a stop left from an earlier watch would end this one
        // at once, and clearing later could lose a new signal.
        g_stopRequested = 0;
        savedInt_ = std::signal(SIGINT, RequestStop);
        savedBreak_ = std::signal(SIGBREAK, RequestStop);
    }
    ~StopSignals()
    {
        std::signal(SIGINT, savedInt_);
        std::signal(SIGBREAK, savedBreak_);
    }
    // A copy would put the saved handlers back a second time, while the original is still in use.
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

  private:
    void (*savedInt_)(int) = SIG_DFL;
    void (*savedBreak_)(int) = SIG_DFL;
};

// Sleeps until the steady clock reaches time; false when a stop was requested.
bool SleepUntil(std::chrono::steady_clock::time_point time)
{
    // A signal does not cut a sleep short on Windows: short steps notice it.
    constexpr std::chrono::milliseconds kStep(50);
    // With 120 ms to go the sleeps are about 50, 50 and 20 ms, so a stop is noticed after one step
    // at the latest.
    for (auto now = std::chrono::steady_clock::now(); !g_stopRequested && now < time;
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(time - now, kStep));
    return !g_stopRequested;
}
#else
class StopSignals {
  public:
    StopSignals()
    {
        // Reset before the handlers are installed, so that a signal arriving just afterwards is
        // kept.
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
    // Splits the time for timespec: 12345000000 ns becomes 12 s and 345000000 ns. A signal that
    // does not set the flag merely resumes the wait for the same moment.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
    // The steady clock is CLOCK_MONOTONIC; an absolute wake-up does not drift.
    while (!g_stopRequested && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return !g_stopRequested;
}
#endif

} // namespace

int ReadCommand(ModuleClient &client, const std::vector<ModuleRegister> &registers, bool json,
                std::ostream &out, std::ostream &err)
{
    // Nothing is printed until the whole read has succeeded, so out never holds part of a result.
    const RegisterValues read = ReadRegisters(client, registers);
    if (!read.outcome.ok())
        return Fail(err, read.outcome, read.failedNames);
    if (json) {
        out << '{';
        for (size_t i = 0; i < registers.size(); ++i)
            out << (i ? "," : "") << JsonMember(registers[i], read.values[i]);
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
    // Stops at the first failure; values written before it stay in the module and have been
    // printed already.
    for (const Assignment &a : WritingOrder(assignments)) {
        const Outcome written = WriteAndFollow(client, a);
        if (!written.ok())
            return Fail(err, written, Assigned(a));
        // Uses the station and line settings that WriteAndFollow has just set, so for an address
        // or rate this also shows that the module answers there.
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
    // Lives until the function returns, so each way out restores the previous handlers.
    const StopSignals stopSignals;
    out << "time";
    for (const ModuleRegister &r : registers)
        out << ',' << r.name;
    // The flush pushes the header out now, so the check below can see a failed write before any
    // sampling starts.
    out << std::endl;
    if (!OutputWritten(out, err))
        return exit_status::kFileError;

    const microseconds interval(intervalUs);
    const Clock::time_point start = Clock::now();
    int status = exit_status::kOk;
    long slot = 0;
    // Slot 0 is due at once, so the first sample does not wait. count limits the samples taken,
    // not the slots passed.
    for (long taken = 0; (count == 0 || taken < count) && SleepUntil(start + slot * interval); ++taken) {
        // Taken before the read, so the row carries the time its sample began, however long the
        // replies take.
        const std::string time = IsoTime(std::chrono::system_clock::now());
        const RegisterValues read = ReadRegisters(client, registers);
        out << time;
        // A failed read still gets a row, with the time and empty fields, so the columns stay
        // aligned.
        for (size_t i = 0; i < registers.size(); ++i)
            out << ',' << (read.outcome.ok() ? Text(registers[i], read.values[i]) : std::string());
        out << std::endl;
        if (!OutputWritten(out, err))
            return exit_status::kFileError;
        if (!read.outcome.ok()) {
            status = Fail(err, read.outcome, read.failedNames);
            // These two failures end the watch; after others the next sample is tried. A later
            // good sample does not reset status, so the last failure decides the exit status.
            if (status == exit_status::kPortMissing || status == exit_status::kNetworkUnreachable)
                break;
        }
        const long elapsedSlots = static_cast<long>((Clock::now() - start) / interval);
        // Division rounds down, so the interval must not be zero. With 1 s slots, a sample from
        // slot 2 that ends at 2.2 s is followed by slot 3; one that ends at 4.3 s is followed by
        // slot 5.
        slot = std::max(slot + 1, elapsedSlots + 1);
    }
    return status;
}

int ProfileSaveCommand(ModuleClient &client, const std::string &file, std::ostream &out, std::ostream &err)
{
    // The read comes before the file is touched, so a silent module leaves an existing profile as
    // it was.
    const RegisterValues read = ReadRegisters(client, ProfileRegisters());
    if (!read.outcome.ok())
        return Fail(err, read.outcome, read.failedNames);
    const std::string text = ProfileText(read.values);
    if (file == "-") {
        out << text;
        return exit_status::kOk;
    }
    std::string error;
    if (!ReplaceFileWhole(file, text, error)) {
        Report(err, file + ": " + error);
        return exit_status::kFileError;
    }
    return exit_status::kOk;
}

int ProfileVerifyCommand(ModuleClient &client, const std::vector<Assignment> &profile, std::ostream &out,
                         std::ostream &err)
{
    std::vector<ModuleRegister> registers;
    for (const Assignment &a : profile)
        registers.push_back(a.reg);
    const RegisterValues read = ReadRegisters(client, registers);
    if (!read.outcome.ok()) {
        // The verdict goes to out even when the read fails; the reason goes to err.
        out << "FAIL" << std::endl;
        return Fail(err, read.outcome, read.failedNames);
    }
    bool pass = true;
    // Goes on after a mismatch, so one run lists every differing value.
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
    // Nothing is read back between writes. A failed write ends the run without verifying, and the
    // values before it stay written.
    for (const Assignment &a : WritingOrder(profile)) {
        const Outcome written = WriteAndFollow(client, a);
        if (!written.ok()) {
            out << "FAIL" << std::endl;
            return Fail(err, written, Assigned(a));
        }
    }
    // By now the client has followed any new address, rate, stop bits or parity, so one pass can
    // check the whole profile.
    return ProfileVerifyCommand(client, profile, out, err);
}
