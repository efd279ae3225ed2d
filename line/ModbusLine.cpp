#include "ModbusLine.h"

#include "Global.h"
#include "modbusrtu.h"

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
// Station, function and the first byte that tells a reply from the request's echo.
constexpr size_t kBytesThatTellEchoFromReply = 3;

bool StartsWith(const ByteArray &bytes, const ByteArray &head)
{
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

size_t CopiesOf(const ByteArray &request, const std::vector<ReceivedFrame> &pieces)
{
    return static_cast<size_t>(std::count_if(
        pieces.begin(), pieces.end(), [&](const ReceivedFrame &piece) { return piece.bytes == request; }));
}

// Pieces that would answer the request they were judged against: the answer,
// a refusal, and answers after the first.
bool Answering(const ReceivedFrame &piece)
{
    return piece.kind == FrameKind::Answer || piece.kind == FrameKind::Exception ||
           piece.kind == FrameKind::Unexpected;
}

int AnswersAmong(const std::vector<ReceivedFrame> &pieces)
{
    return static_cast<int>(std::count_if(pieces.begin(), pieces.end(), Answering));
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

// A station byte the request's answer may carry.
bool StationFits(uint8_t station, const ByteArray &request)
{
    return request[0] == modbus::kBroadcastStation || station == request[0];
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
    open_ = true;
    echo_ = Echo::Unknown;
    lastActivity_ = busyUntil_ = {};
    unanswered_.reset();
    if (!Configure(settings) || library_.sio_flowctrl(port_, 0) != 0 || library_.sio_DTR(port_, 1) != 0 ||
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
    settings_ = settings;
    return true;
}

void ModbusLine::Close()
{
    if (open_ && unanswered_ && unanswered_->answeredLate) {
        ByteArray heard;
        AwaitLateAnswers(heard);
    }
    if (open_)
        library_.sio_close(port_);
    open_ = false;
    unanswered_.reset();
}

bool ModbusLine::AwaitLateAnswers(ByteArray &heard)
{
    const ByteArray earlier = unanswered_->request;
    const int copies = unanswered_->copies;
    const TimePoint until = unanswered_->lastSent + unanswered_->replyTime * kLateAnswerReplyTimes;
    return Listen(until, heard,
                  [&](const ByteArray &bytes) { return AnswersAmong(SplitReply(bytes, earlier)) >= copies; });
}

bool ModbusLine::ReadWaiting(ByteArray &received)
{
    uint8_t chunk[256];
    for (;;) {
        const int32_t n = library_.sio_read(port_, chunk, sizeof chunk);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        lastActivity_ = clock_.Now();
        const size_t room = kMostBytesKept - std::min(kMostBytesKept, received.size());
        received.insert(received.end(), chunk, chunk + std::min(static_cast<size_t>(n), room));
    }
}

template <class Enough> bool ModbusLine::Listen(TimePoint until, ByteArray &received, Enough enough)
{
    for (TimePoint now = clock_.Now(); now < until && !enough(received); now = clock_.Now()) {
        const int32_t ready = library_.WaitReadable(port_, until - now);
        if (ready < 0 || (ready > 0 && !ReadWaiting(received)))
            return false;
    }
    return true;
}

bool ModbusLine::PrepareToSend(const ByteArray &request, std::vector<ReceivedFrame> &before)
{
    const auto never = [](const ByteArray &) { return false; };
    ByteArray heard;
    bool present = true;
    ByteArray earlier;
    if (unanswered_ && unanswered_->request != request) {
        earlier = unanswered_->request;
        if (Confusable(earlier, request))
            present = AwaitLateAnswers(heard);
        unanswered_.reset();
    }
    // A module may still be sending an answer it began at the last moment.
    present = present && Listen(busyUntil_, heard, never);
    // The last frame, either way, must be over for the module to see a new one.
    for (TimePoint quietFrom = lastActivity_ + FrameSilence(settings_); present && clock_.Now() < quietFrom;
         quietFrom = lastActivity_ + FrameSilence(settings_))
        present = Listen(quietFrom, heard, never);
    for (ReceivedFrame &piece : SplitReply(heard, earlier)) {
        if (Answering(piece))
            piece.kind = earlier.empty() ? FrameKind::Unexpected : FrameKind::Late;
        before.push_back(std::move(piece));
    }
    return present;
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
    // The echo, or a reply: both begin with the station and the function.
    if (!StartsWith(received, request) && StartsWith(request, received)) {
        const bool echo = received.size() >= kBytesThatTellEchoFromReply;
        return {Progress::InFrame, echo ? request.size() - received.size() : 0};
    }
    const size_t echo = StartsWith(received, request) ? request.size() : 0;
    // The answer, or the module's refusal, begins with the station and the
    // function; noise may come first. From there it announces its length.
    for (size_t start = echo; start < received.size(); ++start) {
        if (!StationFits(received[start], request))
            continue;
        if (start + 1 == received.size())
            return {Progress::InFrame, 0, start};
        if ((received[start + 1] & static_cast<uint8_t>(~modbus::kExceptionBit)) != request[1])
            continue;
        const ByteArray head(received.begin() + static_cast<std::ptrdiff_t>(start), received.end());
        const std::optional<size_t> length = ReplyFrameLength(head);
        if (!length)
            return {Progress::InFrame, 0, start};
        if (head.size() < *length)
            return {Progress::InFrame, *length - head.size(), start};
        // Complete yet no answer (a wrong CRC): another may begin further on.
    }
    return {received.size() > echo ? Progress::Trailing : Progress::Waiting};
}

ByteArray ModbusLine::Receive(const ByteArray &request, microseconds replyTime, bool &gone)
{
    const TimePoint firstByteBy = lastActivity_ + replyTime;
    const microseconds inFrameGap = std::max(FrameSilence(settings_), kLongestGapInFrame);
    ByteArray received;
    TimePoint lastByte = lastActivity_;
    for (;;) {
        const Assessment assessment = Assess(received, request);
        const Progress progress = assessment.progress;
        if (progress == Progress::Complete || received.size() >= kMostBytesKept)
            return received;
        // However slowly it trickles in, the answer is over by then.
        const TimePoint latest =
            firstByteBy +
            CharacterTime(settings_) *
                static_cast<int64_t>(assessment.start + LongestReplyLength(request) + request.size()) +
            kLongestGapInFrame;
        // The bytes a frame still lacks cannot come before their line time:
        // one wake-up takes them all, instead of one for each, and a pause
        // inside the frame counts from then.
        const TimePoint due = lastByte + CharacterTime(settings_) * static_cast<int64_t>(assessment.missing);
        TimePoint until = firstByteBy;
        if (progress == Progress::InFrame)
            until = std::min(latest, due + inFrameGap);
        else if (progress == Progress::Trailing)
            until = std::min(latest, lastByte + FrameSilence(settings_));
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
        const size_t had = received.size();
        if (ready < 0 || !ReadWaiting(received)) {
            gone = true;
            return received;
        }
        if (received.size() > had)
            lastByte = lastActivity_;
    }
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

void ModbusLine::Count(const Exchange &exchange, const ByteArray &request, TimePoint sent, microseconds replyTime)
{
    if (!unanswered_ || unanswered_->request != request)
        unanswered_ = Unanswered{request};
    unanswered_->copies += 1;
    unanswered_->lastSent = sent;
    unanswered_->replyTime = replyTime;
    const bool answered = exchange.status == ExchangeStatus::Answered || exchange.status == ExchangeStatus::Refused;
    if (answered) {
        // A copy before this one still unanswered: this answer may be its, late.
        unanswered_->answeredLate = unanswered_->answeredLate || unanswered_->copies > 1;
        unanswered_->copies -= std::min(unanswered_->copies, AnswersAmong(exchange.pieces));
    } else
        busyUntil_ = sent + LineTime(request.size(), settings_) + replyTime +
                     LineTime(LongestReplyLength(request), settings_);
    if (unanswered_->copies == 0)
        unanswered_.reset();
}

Exchange ModbusLine::Transact(const ByteArray &request, microseconds replyTime)
{
    Exchange gone;
    gone.status = ExchangeStatus::PortGone;
    if (!open_ || request.size() < modbus::kShortestFrame || !PrepareToSend(request, gone.before))
        return gone;
    const auto size = static_cast<int32_t>(request.size());
    const int32_t written = library_.sio_write(port_, request.data(), size);
    const TimePoint sent = clock_.Now();
    if (written != size)
        return gone;
    lastActivity_ = sent + LineTime(request.size(), settings_);
    bool lineGone = false;
    const ByteArray received = Receive(request, replyTime, lineGone);
    Exchange exchange = Judge(received, request, lineGone);
    exchange.before = std::move(gone.before);
    Learn(exchange, request);
    if (exchange.status != ExchangeStatus::PortGone)
        Count(exchange, request, sent, replyTime);
    return exchange;
}
