#include "exchange.h"

#include "modbusrtu.h"

#include <algorithm>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Instant = ModbusExchange::Instant;

// USB adapters hand a frame over in chunks, and this is no real-time system:
// inside a frame whose length is announced and not reached, a pause this long
// (and a network's round trip, over which a frame may come in two segments)
// does not end it.
constexpr microseconds kLongestGapInFrame = milliseconds(20);
// More than any reply; a line that babbles is cut off here.
constexpr size_t kMostBytesKept = 1024;
// Station, function and the first byte that tells a reply from the request's echo.
constexpr size_t kBytesThatTellEchoFromReply = 3;
// Owed requests kept at most; the oldest go first.
constexpr size_t kMostOwed = 16;

bool StartsWith(const ByteArray &bytes, const ByteArray &head)
{
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

size_t CopiesOf(const ByteArray &request, const std::vector<ReceivedFrame> &pieces)
{
    return static_cast<size_t>(std::count_if(
        pieces.begin(), pieces.end(), [&](const ReceivedFrame &piece) { return piece.bytes == request; }));
}

bool Answers(FrameKind kind)
{
    return kind == FrameKind::Answer || kind == FrameKind::Exception;
}

// Pieces that hold no frame that could answer anything.
bool Unframed(FrameKind kind)
{
    return kind == FrameKind::Echo || kind == FrameKind::BadCrc || kind == FrameKind::Junk;
}

// A piece that shows the line answered wrongly, as opposed to noise, echoes and late answers.
bool Fault(FrameKind kind)
{
    return kind != FrameKind::Echo && kind != FrameKind::Junk && kind != FrameKind::Late && !Answers(kind);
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

enum class Progress { Waiting, InFrame, Trailing, Complete };
struct Assessment {
    Progress progress;
    size_t missing = 0; // InFrame: the bytes the frame still lacks, when known
    size_t start = 0;   // where the answer begins among the received bytes
};

// Where the bytes after the last whole frame begin.
size_t UnframedTail(const std::vector<ReceivedFrame> &pieces, size_t size)
{
    if (pieces.empty() || pieces.back().kind != FrameKind::Junk)
        return size;
    return size - pieces.back().bytes.size();
}

template <class Duration> Instant Times(Duration unit, size_t count)
{
    return std::chrono::duration_cast<Instant>(unit) * static_cast<int64_t>(count);
}

} // namespace

ModbusExchange::ModbusExchange(const LineSettings &line) : line_(line) {}

void ModbusExchange::Reset(const LineSettings &line)
{
    *this = ModbusExchange(line);
}

void ModbusExchange::Heard(const ByteArray &bytes, Instant at)
{
    if (bytes.empty())
        return;
    lastActivity_ = std::max(lastActivity_, at);
    const size_t room = kMostBytesKept - std::min(kMostBytesKept, received_.size());
    const size_t take = std::min(bytes.size(), room);
    received_.insert(received_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    times_.insert(times_.end(), take, at);
}

microseconds ModbusExchange::ReplyTime(microseconds asked) const
{
    return ReplyTime(asked, slowest_);
}

microseconds ModbusExchange::ReplyTime(microseconds asked, Instant slowest) const
{
    // A quarter more than the latest answer seen, for the spread of a slow link.
    const auto learned = std::chrono::ceil<microseconds>(slowest + slowest / 4);
    return std::max(asked, learned);
}

microseconds ModbusExchange::ReplyTimeOf(const Owed &owed) const
{
    return owed.quick ? owed.replyTime : ReplyTime(owed.replyTime);
}

microseconds ModbusExchange::FlightReplyTime(Instant slowest) const
{
    return flight_->quick ? flight_->replyTime : ReplyTime(flight_->replyTime, slowest);
}

bool ModbusExchange::SameLine(const LineSettings &line) const
{
    return line.rate == line_.rate && line.twoStopBits == line_.twoStopBits && line.parity == line_.parity;
}

bool ModbusExchange::SameAsk(const Owed &owed, const ByteArray &request) const
{
    return owed.request == request && SameLine(owed.line);
}

Instant ModbusExchange::LateWindowEnd(const Owed &owed) const
{
    return owed.sent + ReplyTimeOf(owed) * kLateAnswerReplyTimes;
}

Instant ModbusExchange::ForgetAt(const Owed &owed) const
{
    if (owed.answeredSince)
        return LateWindowEnd(owed);
    return owed.sent +
           std::max(ReplyTimeOf(owed), microseconds(milliseconds(kDefaultReplyTimeMs))) * kForgetReplyTimes;
}

void ModbusExchange::Forget(Instant now)
{
    owed_.erase(std::remove_if(owed_.begin(), owed_.end(), [&](const Owed &o) { return ForgetAt(o) < now; }),
                owed_.end());
    if (owed_.size() > kMostOwed)
        owed_.erase(owed_.begin(), owed_.end() - static_cast<std::ptrdiff_t>(kMostOwed));
}

ModbusExchange::Attribution ModbusExchange::Attribute(const ByteArray &bytes,
                                                      const std::vector<Instant> &times,
                                                      const ByteArray &request) const
{
    Attribution a;
    a.pieces = SplitReply(bytes, request);
    // On a line that echoes, a lone copy of a write-single request is the echo alone.
    if (!request.empty() && echo_ == Echo::Yes && CopiesOf(request, a.pieces) == 1) {
        for (ReceivedFrame &piece : a.pieces)
            piece.kind = piece.bytes == request ? FrameKind::Echo : piece.kind;
    }
    for (ReceivedFrame &piece : a.pieces) {
        if (request.empty() && !unasked_.empty() && piece.bytes == unasked_)
            piece.kind = FrameKind::Echo;
    }
    std::vector<bool> taken(owed_.size(), false);
    bool answered = false;
    size_t offset = 0;
    for (ReceivedFrame &piece : a.pieces) {
        const Instant at = times.empty() ? Instant{} : times[std::min(offset, times.size() - 1)];
        offset += piece.bytes.size();
        if (Unframed(piece.kind))
            continue;
        // The module answers in turn: the oldest request still owed that this frame fits.
        std::optional<size_t> owner;
        for (size_t i = 0; i < owed_.size() && !owner; ++i) {
            const Owed &o = owed_[i];
            // Once past its late window, a request asked on other line settings
            // has no claim on a frame that came whole on these.
            const bool claims = at <= ForgetAt(o) && (SameLine(o.line) || at <= LateWindowEnd(o));
            if (!taken[i] && at > o.sent && claims && Answers(JudgeFrame(piece.bytes, o.request)))
                owner = i;
        }
        if (!owner) {
            if (Answers(piece.kind))
                piece.kind = FrameKind::Unexpected;
            continue;
        }
        taken[*owner] = true;
        a.answered.push_back(*owner);
        a.answeredAt.push_back(at);
        a.answeredBy.push_back(piece.bytes[0]);
        const Owed &o = owed_[*owner];
        const Instant delay = at - (o.sent + LineTime(o.request.size(), line_));
        if (delay > o.replyTime)
            a.slowest = std::max(a.slowest, delay);
        if (!request.empty() && SameAsk(o, request) && !answered) {
            piece.kind = JudgeFrame(piece.bytes, request);
            answered = true;
        } else {
            piece.kind = FrameKind::Late;
        }
    }
    return a;
}

void ModbusExchange::Commit(const Attribution &attribution)
{
    slowest_ = std::max(slowest_, attribution.slowest);
    if (attribution.answered.empty())
        return;
    std::vector<Owed> left;
    for (size_t i = 0; i < owed_.size(); ++i) {
        if (std::find(attribution.answered.begin(), attribution.answered.end(), i) !=
            attribution.answered.end())
            continue;
        Owed o = owed_[i];
        for (size_t k = 0; k < attribution.answeredAt.size(); ++k) {
            const bool sameStation =
                o.request[0] == modbus::kBroadcastStation || o.request[0] == attribution.answeredBy[k];
            o.answeredSince = o.answeredSince || (sameStation && attribution.answeredAt[k] > o.sent);
        }
        left.push_back(std::move(o));
    }
    owed_ = std::move(left);
}

Instant ModbusExchange::SendableAt(const ByteArray &request) const
{
    // The last frame, either way, must be over for the module to see a new one.
    Instant at = std::max(lastActivity_ + FrameSilence(line_), busyUntil_);
    const Attribution heard = Attribute(received_, times_, {});
    for (size_t i = 0; i < owed_.size(); ++i) {
        const bool answered =
            std::find(heard.answered.begin(), heard.answered.end(), i) != heard.answered.end();
        const Owed &o = owed_[i];
        if (!answered && !SameAsk(o, request) && Confusable(o.request, request))
            at = std::max(at, std::min(LateWindowEnd(o), ForgetAt(o)));
    }
    return at;
}

std::vector<ReceivedFrame> ModbusExchange::TakeHeard()
{
    if (flight_)
        return {};
    const Attribution heard = Attribute(received_, times_, {});
    Commit(heard);
    received_.clear();
    times_.clear();
    return heard.pieces;
}

void ModbusExchange::Sent(const ByteArray &request, Instant at, microseconds replyTime, bool quick)
{
    before_ = TakeHeard();
    unasked_.clear();
    Forget(at);
    owed_.push_back({request, line_, at, replyTime, quick});
    flight_ = Flight{request, at + LineTime(request.size(), line_), replyTime, quick, std::nullopt};
    lastRequest_ = request;
    lastActivity_ = std::max(lastActivity_, flight_->onLine);
}

void ModbusExchange::Written(const ByteArray &frame, Instant at)
{
    lastActivity_ = std::max(lastActivity_, at + LineTime(frame.size(), line_));
    unasked_ = frame;
}

bool ModbusExchange::AwaitLate()
{
    if (flight_ || lastRequest_.empty())
        return false;
    const auto copy =
        std::find_if(owed_.rbegin(), owed_.rend(), [&](const Owed &o) { return SameAsk(o, lastRequest_); });
    if (copy == owed_.rend())
        return false;
    flight_ = Flight{lastRequest_, copy->sent + LineTime(lastRequest_.size(), line_), copy->replyTime,
                     copy->quick, LateWindowEnd(*copy)};
    before_.clear();
    return true;
}

ModbusExchange::Wait ModbusExchange::Next(Instant now) const
{
    if (!flight_)
        return {true};
    const ByteArray &request = flight_->request;
    const Attribution a = Attribute(received_, times_, request);

    Assessment assessment{Progress::Waiting};
    if (const std::optional<ReceivedFrame> answer = FindAnswer(a.pieces)) {
        // A write-single answer is a copy of the request; on a line that may
        // echo, the first copy may be the echo.
        const bool maybeEcho =
            answer->bytes == request && echo_ != Echo::No && CopiesOf(request, a.pieces) == 1;
        assessment.progress = maybeEcho ? Progress::Waiting : Progress::Complete;
    } else if (!received_.empty() && !StartsWith(received_, request) && StartsWith(request, received_)) {
        // The echo, or an answer: both begin with the station and the function.
        const bool echo = received_.size() >= kBytesThatTellEchoFromReply;
        assessment = {Progress::InFrame, echo ? request.size() - received_.size() : 0};
    } else if (!received_.empty()) {
        // The answer, or the module's refusal, begins with the station and the
        // function; noise may come first. From there it announces its length.
        const size_t echo = StartsWith(received_, request) ? request.size() : 0;
        for (size_t start = std::max(echo, UnframedTail(a.pieces, received_.size()));
             start < received_.size(); ++start) {
            if (!StationFits(received_[start], request))
                continue;
            if (start + 1 == received_.size()) {
                assessment = {Progress::InFrame, 0, start};
                break;
            }
            if ((received_[start + 1] & static_cast<uint8_t>(~modbus::kExceptionBit)) != request[1])
                continue;
            const ByteArray head(received_.begin() + static_cast<std::ptrdiff_t>(start), received_.end());
            const std::optional<size_t> length = ReplyFrameLength(head);
            if (!length || head.size() < *length) {
                assessment = {Progress::InFrame, length ? *length - head.size() : 0, start};
                break;
            }
        }
        const bool fault = std::any_of(a.pieces.begin(), a.pieces.end(),
                                       [](const ReceivedFrame &p) { return Fault(p.kind); });
        if (assessment.progress == Progress::Waiting && fault)
            assessment.progress = Progress::Trailing;
    }
    if (assessment.progress == Progress::Complete || received_.size() >= kMostBytesKept)
        return {true};

    Instant firstByteBy = flight_->onLine + FlightReplyTime(std::max(slowest_, a.slowest));
    if (flight_->lateUntil)
        firstByteBy = std::max(firstByteBy, *flight_->lateUntil);
    const Instant character = CharacterTime(line_);
    // However slowly it trickles in, the answer is over by then.
    const Instant latest = firstByteBy +
                           Times(character, assessment.start + LongestReplyLength(request) + request.size()) +
                           kLongestGapInFrame + NetworkAllowance(line_);
    const Instant lastByte = times_.empty() ? flight_->onLine : times_.back();
    // The bytes a frame still lacks cannot come before their line time: one
    // wake-up takes them all, and a pause inside the frame counts from then.
    const Instant due = lastByte + Times(character, assessment.missing);
    Instant until = firstByteBy;
    if (assessment.progress == Progress::InFrame)
        until = std::min(latest, due + std::max<Instant>(FrameSilence(line_),
                                                         kLongestGapInFrame + NetworkAllowance(line_)));
    else if (assessment.progress == Progress::Trailing)
        until = std::min(latest, lastByte + FrameSilence(line_));
    if (now >= until)
        return {true};
    const Instant sleepUntil =
        assessment.progress == Progress::InFrame && due > now ? std::min(due, until) : now;
    return {false, until, sleepUntil};
}

Exchange ModbusExchange::Finish(bool gone)
{
    Exchange exchange;
    if (!flight_) {
        exchange.status = ExchangeStatus::PortGone;
        return exchange;
    }
    const ByteArray request = flight_->request;
    const Attribution a = Attribute(received_, times_, request);
    Commit(a);
    exchange.pieces = a.pieces;
    exchange.before = std::move(before_);
    before_.clear();
    const std::optional<ReceivedFrame> answer = FindAnswer(exchange.pieces);
    const bool heardNothingWrong =
        std::none_of(exchange.pieces.begin(), exchange.pieces.end(),
                     [](const ReceivedFrame &p) { return Fault(p.kind) || p.kind == FrameKind::Junk; });
    if (answer) {
        exchange.status =
            answer->kind == FrameKind::Exception ? ExchangeStatus::Refused : ExchangeStatus::Answered;
        exchange.answer = answer->bytes;
    } else if (gone) {
        exchange.status = ExchangeStatus::PortGone;
    } else if (heardNothingWrong) {
        exchange.status = ExchangeStatus::NoReply;
    } else {
        exchange.status = ExchangeStatus::BadReply;
        exchange.fault = MostTelling(exchange.pieces);
    }
    // What the adapter does with our own frames.
    const auto &pieces = exchange.pieces;
    if (std::any_of(pieces.begin(), pieces.end(),
                    [](const ReceivedFrame &p) { return p.kind == FrameKind::Echo; }))
        echo_ = Echo::Yes;
    else if (!pieces.empty() && Answers(pieces.front().kind) && pieces.front().bytes != request)
        echo_ = Echo::No;
    if (!answer)
        busyUntil_ = std::max(busyUntil_, flight_->onLine + FlightReplyTime(slowest_) +
                                              LineTime(LongestReplyLength(request), line_));
    received_.clear();
    times_.clear();
    flight_.reset();
    return exchange;
}

Exchange ModbusExchange::TakeSoFar()
{
    Exchange exchange;
    if (!flight_) {
        exchange.pieces = TakeHeard();
        return exchange;
    }
    const Attribution a = Attribute(received_, times_, flight_->request);
    if (FindAnswer(a.pieces))
        return Finish(false);
    Commit(a);
    received_.clear();
    times_.clear();
    exchange.pieces = a.pieces;
    exchange.before = std::move(before_);
    before_.clear();
    return exchange;
}

Instant ModbusExchange::Deadline() const
{
    if (!flight_)
        return Instant::min();
    const Instant end =
        flight_->onLine + FlightReplyTime(slowest_) + LineTime(LongestReplyLength(flight_->request), line_);
    return flight_->lateUntil ? std::max(end, *flight_->lateUntil) : end;
}

Instant ModbusExchange::OwedUntil() const
{
    Instant until = Instant::min();
    if (slowest_ == Instant::zero() || flight_)
        return until;
    const Attribution heard = Attribute(received_, times_, {});
    for (size_t i = 0; i < owed_.size(); ++i) {
        if (std::find(heard.answered.begin(), heard.answered.end(), i) == heard.answered.end())
            until = std::max(until, std::min(LateWindowEnd(owed_[i]), ForgetAt(owed_[i])));
    }
    return until;
}
