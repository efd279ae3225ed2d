#include "ModbusLine.h"

#include "Global.h"

#include <algorithm>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// USB adapters hand a frame over in chunks, and this is no real-time system:
// inside a frame whose length is announced and not reached, a pause this long
// does not end it.
constexpr microseconds kLongestGapInFrame = milliseconds(20);
// More than any reply; a line that babbles is cut off here.
constexpr size_t kMostBytesKept = 1024;

bool StartsWith(const ByteArray &bytes, const ByteArray &head)
{
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

size_t CopiesOf(const ByteArray &request, const std::vector<ReceivedFrame> &pieces)
{
    return static_cast<size_t>(std::count_if(
        pieces.begin(), pieces.end(), [&](const ReceivedFrame &piece) { return piece.bytes == request; }));
}

FrameKind MostTelling(const std::vector<ReceivedFrame> &pieces)
{
    static const FrameKind kOrder[] = {FrameKind::BadCrc,        FrameKind::WrongStation,
                                       FrameKind::WrongFunction, FrameKind::WrongLength,
                                       FrameKind::WrongRegister, FrameKind::Unexpected};
    for (FrameKind kind : kOrder) {
        if (std::any_of(pieces.begin(), pieces.end(),
                        [kind](const ReceivedFrame &p) { return p.kind == kind; }))
            return kind;
    }
    return FrameKind::Junk;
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
    using Failure = OpenFailure;
    if (open_)
        return Failure::AlreadyOpen;
    if (library_.sio_open(port_) != 0)
        return library_.LastOpenFailure();
    open_ = true;
    echo_ = Echo::Unknown;
    lastActivity_ = {};
    if (!Configure(settings) || library_.sio_flowctrl(port_, 0) != 0 || library_.sio_DTR(port_, 1) != 0 ||
        library_.sio_RTS(port_, 1) != 0) {
        Close();
        return Failure::Other;
    }
    return Failure::None;
}

bool ModbusLine::Configure(const LineSettings &settings)
{
    const int32_t code = BaudToCode(settings.rate);
    using namespace line_control;
    const int32_t parity = settings.parity == 1 ? kParityOdd : settings.parity == 2 ? kParityEven : 0;
    const int32_t lineControl = kDataBits8 | (settings.twoStopBits ? kTwoStopBits : 0) | parity;
    if (!open_ || code < 0 || library_.sio_ioctl(port_, code, lineControl) != 0)
        return false;
    settings_ = settings;
    return true;
}

void ModbusLine::Close()
{
    if (open_)
        library_.sio_close(port_);
    open_ = false;
}

void ModbusLine::Drain()
{
    uint8_t chunk[256];
    while (library_.sio_read(port_, chunk, sizeof chunk) > 0) {
    }
}

ModbusLine::Assessment ModbusLine::Assess(const ByteArray &received, const ByteArray &request) const
{
    if (received.empty())
        return {Progress::Waiting};
    const std::vector<ReceivedFrame> pieces = SplitReply(received, request);
    if (const std::optional<ReceivedFrame> answer = FindAnswer(pieces)) {
        // A write-single answer is a copy of the request; on a line that echoes,
        // the first copy is the echo.
        if (answer->bytes == request && echo_ != Echo::No && CopiesOf(request, pieces) == 1)
            return {Progress::Waiting};
        return {Progress::Complete};
    }
    // The echo, or a reply that begins like the request.
    if (!StartsWith(received, request) && StartsWith(request, received))
        return {Progress::InFrame, request.size() - received.size()};
    const size_t start = StartsWith(received, request) ? request.size() : 0;
    const ByteArray tail(received.begin() + static_cast<std::ptrdiff_t>(start), received.end());
    if (tail.empty())
        return {Progress::Waiting};
    if (tail.size() == 1)
        return {Progress::InFrame};
    // A reply to this request, or the module's refusal of it, announces its length.
    if ((tail[1] & 0x7F) != request[1])
        return {Progress::Trailing};
    const std::optional<size_t> length = ReplyFrameLength(tail);
    if (!length)
        return {Progress::InFrame};
    return tail.size() < *length ? Assessment{Progress::InFrame, *length - tail.size()}
                                 : Assessment{Progress::Complete};
}

void ModbusLine::Learn(const Exchange &exchange, const ByteArray &request)
{
    const auto &pieces = exchange.pieces;
    if (std::any_of(pieces.begin(), pieces.end(),
                    [](const ReceivedFrame &p) { return p.kind == FrameKind::Echo; }))
        echo_ = Echo::Yes;
    else if (!pieces.empty() &&
             (pieces.front().kind == FrameKind::Answer || pieces.front().kind == FrameKind::Exception) &&
             pieces.front().bytes != request)
        echo_ = Echo::No;
}

bool ModbusLine::AwaitQuiet()
{
    const TimePoint quietFrom = lastActivity_ + FrameSilence(settings_);
    for (TimePoint now = clock_.Now(); now < quietFrom; now = clock_.Now()) {
        if (library_.WaitReadable(port_, quietFrom - now) < 0)
            return false;
        Drain();
    }
    Drain();
    return true;
}

ByteArray ModbusLine::Receive(const ByteArray &request, TimePoint sent, microseconds replyTimeout,
                              bool &gone)
{
    const TimePoint firstByteBy = lastActivity_ + replyTimeout;
    const TimePoint latest =
        firstByteBy + CharacterTime(settings_) * static_cast<int64_t>(LongestReplyLength(request) + request.size()) +
        kLongestGapInFrame;
    const microseconds inFrameGap = std::max(FrameSilence(settings_), kLongestGapInFrame);
    ByteArray received;
    TimePoint lastByte = sent;
    for (;;) {
        const Assessment assessment = Assess(received, request);
        const Progress progress = assessment.progress;
        if (progress == Progress::Complete || received.size() >= kMostBytesKept)
            return received;
        TimePoint until = firstByteBy;
        if (progress == Progress::InFrame)
            until = std::min(latest, lastByte + inFrameGap);
        else if (progress == Progress::Trailing)
            until = std::min(latest, lastByte + FrameSilence(settings_));
        // The bytes a frame still lacks cannot come before their line time:
        // one wake-up takes them all, instead of one for each.
        const TimePoint due = lastByte + CharacterTime(settings_) * static_cast<int64_t>(assessment.missing);
        if (progress == Progress::InFrame && due > clock_.Now())
            clock_.SleepUntil(std::min(due, until));
        // Bytes that came while asleep count; only then is the time up.
        const int32_t ready =
            library_.WaitReadable(port_, std::max(until - clock_.Now(), LineClock::Clock::duration::zero()));
        if (ready == 0) {
            if (clock_.Now() >= until)
                return received;
            continue;
        }
        uint8_t chunk[256];
        const int32_t n = ready > 0 ? library_.sio_read(port_, chunk, sizeof chunk) : -1;
        if (n < 0) {
            gone = true;
            return received;
        }
        received.insert(received.end(), chunk, chunk + n);
        if (n > 0)
            lastByte = lastActivity_ = clock_.Now();
    }
}

Exchange ModbusLine::Judge(const ByteArray &received, const ByteArray &request, bool gone) const
{
    Exchange exchange;
    exchange.pieces = SplitReply(received, request);
    const std::optional<ReceivedFrame> answer = FindAnswer(exchange.pieces);
    // On a line that echoes, a lone copy of a write-single request is the echo alone.
    const bool echoAlone =
        answer && answer->bytes == request && echo_ == Echo::Yes && CopiesOf(request, exchange.pieces) == 1;
    if (echoAlone) {
        for (ReceivedFrame &piece : exchange.pieces)
            piece.kind = piece.bytes == request ? FrameKind::Echo : piece.kind;
    }
    const auto onlyEchoes = [&] {
        return std::all_of(exchange.pieces.begin(), exchange.pieces.end(),
                           [](const ReceivedFrame &p) { return p.kind == FrameKind::Echo; });
    };
    if (answer && !echoAlone) {
        exchange.status =
            answer->kind == FrameKind::Exception ? ExchangeStatus::Refused : ExchangeStatus::Answered;
        exchange.answer = answer->bytes;
    } else if (gone) {
        exchange.status = ExchangeStatus::PortGone;
    } else if (onlyEchoes()) {
        exchange.status = ExchangeStatus::NoReply;
    } else {
        exchange.status = ExchangeStatus::BadReply;
        exchange.fault = MostTelling(exchange.pieces);
    }
    return exchange;
}

Exchange ModbusLine::Transact(const ByteArray &request, microseconds replyTimeout)
{
    Exchange gone;
    gone.status = ExchangeStatus::PortGone;
    // The previous frame, either way, must be over for the module to see a new one.
    if (!open_ || request.size() < 4 || !AwaitQuiet())
        return gone;
    const auto size = static_cast<int32_t>(request.size());
    const int32_t written = library_.sio_write(port_, request.data(), size);
    const TimePoint sent = clock_.Now();
    if (written != size)
        return gone;
    lastActivity_ = sent + CharacterTime(settings_) * static_cast<int64_t>(request.size());
    bool lineGone = false;
    const ByteArray received = Receive(request, sent, replyTimeout, lineGone);
    const Exchange exchange = Judge(received, request, lineGone);
    Learn(exchange, request);
    return exchange;
}
