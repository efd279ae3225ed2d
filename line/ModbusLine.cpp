/*
 * Runs blocking Modbus exchanges on a serial port: exchange_ decides when to write, how long to
 * wait and when to stop, while the code here moves the bytes and reads the clock. Open comes
 * first, since a closed line refuses to configure, send or listen. Transact passes the request
 * through Write, which waits until it may go out, and then Receive feeds what arrives to exchange_
 * until it is done. Write, Receive, Listen and Close share ListenUntil, so bytes that come during
 * their waits reach exchange_ too.
 */
#include "ModbusLine.h"

#include "Global.h"
#include "modbusrtu.h"

#include <algorithm>

namespace {

using Instant = ModbusExchange::Instant;

Exchange GoneExchange()
{
    Exchange gone;
    gone.status = ExchangeStatus::PortGone;
    return gone;
}

} // namespace

ModbusLine::ModbusLine(SerialLibrary &library, int32_t port, LineClock &clock)
    : library_(library), port_(port), clock_(clock)
{
}

ModbusLine::~ModbusLine()
{
    Close();
}

OpenFailure ModbusLine::Open(const LineSettings &settings)
{
    if (open_)
        return OpenFailure::AlreadyOpen;
    if (library_.sio_open(port_) != 0)
        return library_.LastOpenFailure();
    // Set before Configure, which refuses a closed line, and so that Close really closes the port
    // when a later step fails.
    open_ = true;
    exchange_.Reset(settings);
    if (!Configure(settings)) {
        const OpenFailure why = LineSetFailure(library_, port_);
        Close();
        return why;
    }
    if (library_.sio_flowctrl(port_, 0) != 0 || library_.sio_DTR(port_, 1) != 0 ||
        library_.sio_RTS(port_, 1) != 0) {
        Close();
        return OpenFailure::Other;
    }
    return OpenFailure::None;
}

bool ModbusLine::Configure(const LineSettings &settings)
{
    using namespace line_control;
    const int32_t code = BaudToCode(settings.rate);
    const int32_t parity = settings.parity == 1 ? kParityOdd : settings.parity == 2 ? kParityEven : 0;
    const int32_t lineControl = kDataBits8 | (settings.twoStopBits ? kTwoStopBits : 0) | parity;
    if (!open_ || code < 0 || library_.sio_ioctl(port_, code, lineControl) != 0)
        return false;
    // Kept only once the port took them, so a refused change leaves the old settings and the
    // exchange's line as they were.
    settings_ = settings;
    // Taken from the port itself, whatever the caller set.
    settings_.overNetwork = library_.KindOf(port_) != LinkKind::Device;
    exchange_.SetLine(settings_);
    return true;
}

void ModbusLine::Close()
{
    if (!open_)
        return;
    // Listens while answers are owed: each one heard may end the wait.
    for (Instant until = exchange_.OwedUntil(); Now() < until; until = exchange_.OwedUntil()) {
        if (!ListenUntil(until))
            break;
    }
    library_.sio_close(port_);
    open_ = false;
}

bool ModbusLine::ReadWaiting()
{
    uint8_t chunk[256];
    for (;;) {
        // Reads until nothing is left: 600 waiting bytes are handed over in at least three chunks,
        // each with its own time of hearing.
        const int32_t n = library_.sio_read(port_, chunk, sizeof chunk);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        exchange_.Heard(ByteArray(chunk, chunk + n), Now());
    }
}

bool ModbusLine::ListenUntil(Instant until)
{
    // A time already past becomes a zero wait, not a negative one. Bytes end the wait early, so
    // callers loop until their time.
    const int32_t ready = library_.WaitReadable(port_, std::max(until - Now(), Instant::zero()));
    return ready == 0 || (ready > 0 && ReadWaiting());
}

Exchange ModbusLine::Receive()
{
    bool gone = false;
    for (ModbusExchange::Wait wait = exchange_.Next(Now()); !wait.done; wait = exchange_.Next(Now())) {
        if (wait.sleepUntil > Now())
            clock_.SleepUntil(TimePoint(std::chrono::duration_cast<TimePoint::duration>(wait.sleepUntil)));
        // Bytes that came while asleep count; only then is the time up.
        if (!ListenUntil(wait.until)) {
            gone = true;
            break;
        }
    }
    return exchange_.Finish(gone);
}

Exchange ModbusLine::Transact(const ByteArray &request, std::chrono::microseconds replyTime, bool quick)
{
    if (!open_ || request.size() < modbus::kShortestFrame)
        return GoneExchange();
    if (!Write(request))
        return GoneExchange();
    // Told after the write, so the time given does not include the wait for a quiet line.
    exchange_.Sent(request, Now(), replyTime, quick);
    return Receive();
}

bool ModbusLine::Write(const ByteArray &frame)
{
    // A module may still be answering, or an answer owed to an earlier request
    // could be taken for this one's: the line waits, and every byte heard may
    // bring the time forward.
    for (Instant at = exchange_.SendableAt(frame); Now() < at; at = exchange_.SendableAt(frame)) {
        if (!ListenUntil(at))
            return false;
    }
    const auto size = static_cast<int32_t>(frame.size());
    // A partial write counts as failure.
    return library_.sio_write(port_, frame.data(), size) == size;
}

bool ModbusLine::Send(const ByteArray &frame)
{
    if (!open_ || !Write(frame))
        return false;
    exchange_.Written(frame, Now());
    return true;
}

Exchange ModbusLine::AwaitLateAnswer()
{
    if (!open_ || !exchange_.AwaitLate()) {
        Exchange none;
        none.status = ExchangeStatus::NoReply;
        return none;
    }
    return Receive();
}

std::vector<ReceivedFrame> ModbusLine::Listen(std::chrono::microseconds time)
{
    if (!open_)
        return {};
    const Instant until = Now() + time;
    while (Now() < until && ListenUntil(until)) {
    }
    // A lost device ends the loop early; what was heard until then is still returned.
    return exchange_.TakeHeard();
}
