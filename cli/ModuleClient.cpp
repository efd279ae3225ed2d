/*
 * Sends register requests over a ModbusLine, repeats those that got no usable reply, and turns the
 * last exchange into values or an Outcome. Read and Write go through Transact, which also counts
 * the tries; Failure then maps the exchange to an exit status and message. station_ is shared
 * state: new requests and the messages about them use its current value, so LearnStation or
 * SetStation must run before requests meant for another station. With a trace stream set, Transact
 * prints each try as it ends.
 */
#include "ModuleClient.h"

#include "ExitStatus.h"
#include "modbusrtu.h"
#include "module.h"
#include "registerframes.h"

#include <algorithm>

ModuleClient::ModuleClient(ModbusLine &line, uint8_t station, std::chrono::milliseconds timeout, int retries,
                           std::ostream *trace)
    : line_(line), station_(station), timeout_(timeout), retries_(retries), trace_(trace)
{
}

void TracePieces(std::ostream &trace, const std::vector<ReceivedFrame> &pieces)
{
    for (const ReceivedFrame &piece : pieces) {
        trace << "rx: " << GetHEXString(piece.bytes);
        // An exception is a proper reply too, so only the other kinds get their reason in
        // brackets.
        if (piece.kind != FrameKind::Answer && piece.kind != FrameKind::Exception)
            trace << " (" << PieceName(piece.kind) << ")";
        trace << '\n';
    }
}

void TraceExchange(std::ostream &trace, const ByteArray &request, const Exchange &exchange)
{
    // Pieces in exchange.before are printed ahead of the tx line and do not count for "rx:
    // nothing", which looks at exchange.pieces alone.
    TracePieces(trace, exchange.before);
    trace << "tx: " << GetHEXString(request) << '\n';
    TracePieces(trace, exchange.pieces);
    if (exchange.pieces.empty())
        trace << "rx: nothing\n";
    trace.flush();
}

Exchange ModuleClient::Transact(const ByteArray &request, int &tries)
{
    Exchange exchange;
    // retries_ counts the repeats after the first try: with 2, the loop ends at tries == 3, after
    // three sends. tries keeps that number for Failure's message.
    for (tries = 1;; ++tries) {
        exchange = line_.Transact(request, timeout_);
        if (trace_)
            TraceExchange(*trace_, request, exchange);
        // A refusal is an answer, and repeating does not bring back a lost port, so both return at
        // once, as a good answer does.
        const bool worthRetrying =
            exchange.status == ExchangeStatus::NoReply || exchange.status == ExchangeStatus::BadReply;
        if (!worthRetrying)
            return exchange;
        if (tries > retries_)
            break;
    }
    // The answer to the last try may still come late, and nothing else has
    // gone out since: it is this request's.
    if (exchange.status != ExchangeStatus::NoReply)
        return exchange;
    const Exchange late = line_.AwaitLateAnswer();
    if (trace_)
        TracePieces(*trace_, late.pieces);
    // Whatever else came late is dropped: the last try's own exchange goes back, so the caller
    // still sees NoReply.
    return late.status == ExchangeStatus::Answered || late.status == ExchangeStatus::Refused ? late
                                                                                             : exchange;
}

Outcome ModuleClient::Failure(const Exchange &exchange, int tries) const
{
    const std::string attempts = tries == 1 ? "" : " (" + std::to_string(tries) + " tries)";
    switch (exchange.status) {
    case ExchangeStatus::Answered:
        return {};
    case ExchangeStatus::Refused:
        // Byte 2 is the exception code, after station and function: 01 83 0B gives kNoAnswer, 01
        // 83 0A gives kNetworkUnreachable, and 01 83 02 goes on to kRefused. The size is tested
        // first, as a shorter answer has no byte 2.
        if (exchange.answer.size() > 2 && modbus::IsGatewayException(exchange.answer[2])) {
            const std::string code =
                exchange.answer[2] == modbus::kTargetSilent ? " (exception 0B)" : " (exception 0A)";
            if (exchange.answer[2] == modbus::kTargetSilent)
                return {exit_status::kNoAnswer, "the gateway answered that no device responded at station " +
                                                    std::to_string(station_) + code};
            return {exit_status::kNetworkUnreachable, "the gateway answered that its path to station " +
                                                          std::to_string(station_) + " is unavailable" +
                                                          code};
        }
        return {exit_status::kRefused, "refused by the module: " + RefusalText(exchange.answer)};
    case ExchangeStatus::NoReply:
        return {exit_status::kNoAnswer, "no answer from station " + std::to_string(station_) + " at " +
                                            std::to_string(line_.Settings().rate) + " bit/s within " +
                                            std::to_string(timeout_.count()) + " ms" + attempts};
    case ExchangeStatus::BadReply:
        return {exit_status::kBadReply, std::string("bad reply: ") + PieceName(exchange.fault) + attempts};
    case ExchangeStatus::PortGone:
        break;
    }
    return PortGone(line_.Kind());
}

Outcome PortGone(LinkKind kind)
{
    if (kind == LinkKind::Device)
        return {exit_status::kPortMissing, "the port went away"};
    return {exit_status::kNetworkUnreachable, "the server closed the connection or stopped answering"};
}

ReadResult ModuleClient::Read(uint16_t first, uint16_t count)
{
    int tries = 0;
    const Exchange exchange = Transact(ReadRequest(station_, first, count), tries);
    ReadResult result;
    result.outcome = Failure(exchange, tries);
    // values stays empty on a failure, so callers must look at the outcome first.
    if (result.outcome.ok())
        result.values = ReadValues(exchange.answer);
    return result;
}

Outcome ModuleClient::Write(uint16_t reg, uint16_t value)
{
    // A read first shows whether the adapter echoes: a write's answer is a copy
    // of the request, and an echo looks the same.
    if (!line_.EchoKnown()) {
        // If this read fails, its outcome is returned and nothing is written.
        const ReadResult probe = Read(reg, 1);
        if (!probe.outcome.ok())
            return probe.outcome;
    }
    int tries = 0;
    const Exchange exchange = Transact(WriteRequest(station_, reg, value), tries);
    return Failure(exchange, tries);
}

Outcome ModuleClient::LearnStation()
{
    // Set before the request so that Failure's messages name station 0 as well. When learning
    // fails, station_ stays 0 and later requests go there until SetStation changes it.
    station_ = modbus::kBroadcastStation;
    int tries = 0;
    const Exchange exchange = Transact(ReadRequest(station_, RegisterOf(RegisterId::Address).address, 1), tries);
    // A gateway's exception says nothing about the number of modules, so Failure words it; a
    // module's own refusal ends as a bad reply below.
    const bool gateway = exchange.status == ExchangeStatus::Refused && exchange.answer.size() > 2 &&
                         modbus::IsGatewayException(exchange.answer[2]);
    if (exchange.status == ExchangeStatus::NoReply || exchange.status == ExchangeStatus::PortGone || gateway)
        return Failure(exchange, tries);
    // Two modules answering together damage each other's answers; noise beside
    // one answer, and late answers to earlier requests, are no sign of two.
    const bool clean =
        std::all_of(exchange.pieces.begin(), exchange.pieces.end(), [](const ReceivedFrame &p) {
            return p.kind == FrameKind::Answer || p.kind == FrameKind::Echo || p.kind == FrameKind::Junk ||
                   p.kind == FrameKind::Late;
        });
    const std::vector<uint16_t> values = ReadValues(exchange.answer);
    if (exchange.status != ExchangeStatus::Answered || !clean || values.size() != 1)
        return {exit_status::kBadReply, "station 0 did not give one clean answer (more than one module on the "
                                        "line?): give the module's station with -a"};
    // The address register, not the answer's address byte: a module may answer 0 as 0.
    if (values[0] == modbus::kBroadcastStation || values[0] > 0xFF)
        return {exit_status::kBadReply, "the module's station address " + std::to_string(values[0]) +
                                            " is no station to write to: give one with -a"};
    // The range test above keeps this cast exact: 261 would otherwise become station 5.
    station_ = static_cast<uint8_t>(values[0]);
    return {};
}
