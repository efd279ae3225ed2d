#include "Detect.h"

#include "ExitStatus.h"
#include "ModuleClient.h"
#include "Output.h"
#include "modbusrtu.h"
#include "registerframes.h"
#include "requests.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

using std::chrono::microseconds;

struct Found {
    int32_t rate;
    int station;
    int32_t named; // the rate its rate register names, 0 when the answer does not tell
};

// An answer to the probe, not a gateway's word that none came (exception 0A or 0B).
bool ModuleAnswer(const ReceivedFrame &piece)
{
    const bool gateway = piece.bytes.size() == modbus::kExceptionLength &&
                         (piece.bytes[1] & modbus::kExceptionBit) != 0 &&
                         modbus::IsGatewayException(piece.bytes[2]);
    return AnswersProbe(piece) && !gateway;
}

// What an answer to the probe at `rate` tells.
Found FoundIn(const ByteArray &answer, int32_t rate)
{
    // The probe reads registers 0 to 4: the station address at 1, the rate at 3.
    const std::vector<uint16_t> registers = ReadValues(answer);
    const int32_t named = registers.size() > 3 ? RateAtPosition(registers[3]) : 0;
    // A refusal, or a shorter answer, carries no address register: the frame's own station.
    return Found{rate, registers.size() > 1 ? registers[1] : answer[0], named};
}

// Probes the open line rate by rate; the first module that answers, at the
// rate it answered. The module hears the probe's end after a frame silence and
// answers: its first character must come within the allowance. An answer to a
// probe at an earlier rate is late, never this rate's (the exchange tells);
// the rate found is confirmed by a second probe at it.
std::optional<Found> ProbeRates(ModbusLine &line, const std::vector<int32_t> &rates, microseconds allowance,
                                std::ostream *trace)
{
    const ByteArray probe = DetectProbe();
    const auto tryRate = [&](int32_t rate) -> std::optional<ByteArray> {
        LineSettings settings = line.Settings();
        settings.rate = rate;
        if (!line.Configure(settings))
            return std::nullopt;
        if (trace)
            *trace << "rate: " << rate << '\n';
        const Exchange exchange = line.Transact(probe, AnswerWait(settings, allowance));
        if (trace)
            TraceExchange(*trace, probe, exchange);
        const auto answer = std::find_if(exchange.pieces.begin(), exchange.pieces.end(), ModuleAnswer);
        if (answer == exchange.pieces.end())
            return std::nullopt;
        return answer->bytes;
    };
    for (int32_t rate : rates) {
        if (!tryRate(rate))
            continue;
        const std::optional<ByteArray> answer = tryRate(rate);
        if (!answer)
            continue;
        return FoundIn(*answer, rate);
    }
    return std::nullopt;
}

// A server whose line rate is its own (raw TCP, a Modbus TCP gateway): one
// probe, given the time an answer takes at the slowest rate tried, since the
// server's rate is not known.
std::optional<Found> ProbeOnce(ModbusLine &line, const std::vector<int32_t> &rates, microseconds allowance,
                               std::ostream *trace)
{
    const ByteArray probe = DetectProbe();
    LineSettings slowest = line.Settings();
    slowest.rate = *std::min_element(rates.begin(), rates.end());
    const Exchange exchange = line.Transact(probe, AnswerWait(slowest, allowance));
    if (trace)
        TraceExchange(*trace, probe, exchange);
    const auto answer = std::find_if(exchange.pieces.begin(), exchange.pieces.end(), ModuleAnswer);
    if (answer == exchange.pieces.end())
        return std::nullopt;
    return FoundIn(answer->bytes, line.Settings().rate);
}

// Ports that will not open for now, said as they are met.
bool Skipped(OpenFailure failure)
{
    return failure == OpenFailure::Busy || failure == OpenFailure::NoPermission;
}

} // namespace

int DetectCommand(SerialLibrary &library, LineClock &clock, const std::vector<PortEntry> &ports,
                  const Invocation &invocation, std::ostream &out, std::ostream &err)
{
    const std::vector<int32_t> rates =
        invocation.rate ? std::vector<int32_t>{*invocation.rate} : CliScanRates();
    const microseconds allowance = std::chrono::milliseconds(invocation.timeoutMs.value_or(kModuleTurnaroundMs));
    std::ostream *trace = invocation.trace ? &err : nullptr;
    bool probed = false;
    std::optional<std::pair<OpenFailure, PortEntry>> unopened; // the first port that did not open
    for (const PortEntry &port : ports) {
        ModbusLine line(library, port.number, clock);
        const OpenFailure failure = line.Open({rates.front(), invocation.twoStopBits, invocation.parity});
        // A module may be behind a port that will not open: say so.
        if (Skipped(failure))
            Report(err, OpenFailureText(failure, port) + " (skipped)");
        if (failure != OpenFailure::None) {
            if (!unopened)
                unopened.emplace(failure, port);
            continue;
        }
        probed = true;
        const LinkKind kind = line.Kind();
        if (kind == LinkKind::RawTcp || kind == LinkKind::ModbusTcp) {
            const std::optional<Found> found = ProbeOnce(line, rates, allowance, trace);
            if (!found)
                continue;
            // The rate the module's register names: the server's line runs at it.
            const int32_t rate = found->named > 0 ? found->named : found->rate;
            out << "port=" << port.Label() << "\ndevice=" << port.path << "\nbaud=" << rate
                << "\naddress=" << found->station << '\n';
            Report(err, "note: " + port.Label() + " is a " + KindWords(kind) +
                            ": its line rate is fixed by the server and was not changed; baud= is the rate "
                            "the module's rate register names");
            return exit_status::kOk;
        }
        if (const std::optional<Found> found = ProbeRates(line, rates, allowance, trace)) {
            out << "port=" << port.Label() << "\ndevice=" << port.path << "\nbaud=" << found->rate
                << "\naddress=" << found->station << '\n';
            if (found->named > 0 && found->named != found->rate)
                Report(err, "note: the module answers at " + std::to_string(found->rate) +
                                " bit/s, but its rate register says " + std::to_string(found->named) +
                                " (a new rate that takes effect later?)");
            return exit_status::kOk;
        }
    }
    if (probed) {
        Report(err, "no module answered");
        return exit_status::kNoAnswer;
    }
    // No port was heard: that no module answered would say more than is known.
    if (!unopened) {
        Report(err, "no serial port");
        return exit_status::kPortMissing;
    }
    if (!Skipped(unopened->first))
        Report(err, OpenFailureText(unopened->first, unopened->second));
    return OpenFailureStatus(unopened->first);
}
