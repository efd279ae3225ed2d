#include "Detect.h"

#include "ExitStatus.h"
#include "ModuleClient.h"
#include "Output.h"
#include "registerframes.h"
#include "requests.h"

#include <functional>
#include <optional>

namespace {

using std::chrono::microseconds;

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
        LineSettings settings = line.Settings();
        settings.rate = rate;
        if (!line.Configure(settings))
            return std::nullopt;
        if (trace)
            *trace << "rate: " << rate << '\n';
        // The module hears the probe's end after a frame silence and answers; its
        // first character must come within the allowance.
        const Exchange exchange = line.Transact(probe, AnswerWait(settings, turnaround));
        if (trace)
            TraceExchange(*trace, probe, exchange);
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
        const int32_t named = registers.size() > 3 ? RateAtPosition(registers[3]) : rate;
        if (named != rate && PcCanRun(named)) {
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
    const microseconds halfProbe = LineTime(DetectProbe().size(), LineSettings{rate}) / 2;
    return std::max(halfProbe, microseconds(kDetectQuickFloorMs * 1000));
}

} // namespace

int DetectCommand(SerialLibrary &library, LineClock &clock, const std::vector<PortEntry> &ports,
                  const Invocation &invocation, std::ostream &out, std::ostream &err)
{
    using Failure = OpenFailure;
    const std::vector<int32_t> rates =
        invocation.rate ? std::vector<int32_t>{*invocation.rate} : CliScanRates();
    const microseconds slow = std::chrono::milliseconds(invocation.timeoutMs.value_or(kModuleTurnaroundMs));
    // A quick pass with waits from the line times finds a prompt module at
    // once; a second pass finds one that takes longer to answer.
    std::vector<Allowance> passes = {[slow](int32_t) { return slow; }};
    if (!invocation.timeoutMs)
        passes.insert(passes.begin(), QuickAllowance);
    std::ostream *trace = invocation.trace ? &err : nullptr;

    for (size_t pass = 0; pass < passes.size(); ++pass) {
        for (const PortEntry &port : ports) {
            ModbusLine line(library, port.number, clock);
            const Failure failure = line.Open({rates.front(), invocation.twoStopBits, invocation.parity});
            // A module may be behind a port that will not open: say so, once.
            if (pass == 0 && (failure == Failure::Busy || failure == Failure::NoPermission))
                Report(err, OpenFailureText(failure, port) + " (skipped)");
            if (failure != Failure::None)
                continue;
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

