/*
 * Lets one request at a time onto the line. Requests wait in waiting_, Next moves the front one to
 * awaited_, and the caller sends it and reports that through Sent. Receive or GiveUp then frees
 * the place, after which the caller asks Next again. A request that timed out stays in givenUp_ so
 * that a late answer can still be decoded, and exchange_, which sorts the received bytes, is kept
 * in step with these changes.
 */
#include "requestqueue.h"

#include "registerframes.h"

bool RequestQueue::Submit(QueuedRequest request)
{
    waiting_.push_back(std::move(request));
    // A longer queue means an earlier request is still held back, and this one must not overtake
    // it. Even alone it may be held by Next, hence the result is tested.
    if (awaited_ || waiting_.size() > 1)
        return false;
    return Next().has_value();
}

void RequestQueue::Sent(Instant at, const LineSettings &line, std::chrono::microseconds replyTime)
{
    if (!awaited_)
        return;
    if (exchange_.InFlight())
        exchange_.Finish(false);
    exchange_.SetLine(line);
    exchange_.Sent(awaited_->frame, at, replyTime);
}

std::vector<ReplyEntry> RequestQueue::Receive(const ByteArray &bytes, Instant at,
                                              const std::string &decimalSeparator,
                                              const ByteArray &mbapHeader)
{
    std::vector<ReplyEntry> entries;
    // A single byte is what the port object hands over when nothing came.
    if (bytes.size() < 2)
        return entries;
    // A reference, so the reset below empties the member itself. Once one piece has answered the
    // request, a further answer in the same bytes finds nothing asked and is logged as rejected.
    std::optional<QueuedRequest> &asked = awaited_ ? awaited_ : givenUp_;
    // Taken before the loop, because the request is gone once its answer is handled.
    const bool quiet = asked && asked->quiet;
    exchange_.Heard(bytes, at);
    const Exchange got = exchange_.TakeSoFar();
    std::vector<ReceivedFrame> pieces = got.before;
    pieces.insert(pieces.end(), got.pieces.begin(), got.pieces.end());
    for (const ReceivedFrame &piece : pieces) {
        if (!asked || (piece.kind != FrameKind::Answer && piece.kind != FrameKind::Exception)) {
            entries.push_back({{}, RejectedLogText(piece), std::nullopt, quiet});
            continue;
        }
        // A refusal decodes nothing, as a set's answer does.
        const std::optional<DecodedReply> reply = DecodeReply(asked->code, piece.bytes, decimalSeparator);
        const bool answered = piece.kind == FrameKind::Answer;
        std::optional<Settlement> settled;
        // Only the awaited request settles here; a given-up one was already settled by GiveUp.
        if (&asked == &awaited_)
            settled = Settlement{*asked, answered ? RequestEnd::Answered : RequestEnd::Refused,
                                 answered ? ReadValues(piece.bytes) : std::vector<uint16_t>()};
        asked.reset();
        if (!reply)
            continue;
        entries.push_back({reply->updates,
                           mbapHeader.empty() ? reply->logText : ReceivedLogText(piece.bytes, mbapHeader),
                           std::move(settled), quiet});
        // A refusal makes two entries, and only the first carries the settlement.
        if (piece.kind == FrameKind::Exception)
            entries.push_back({{}, ExceptionExplanation(piece.bytes), std::nullopt, quiet});
    }
    return entries;
}

std::optional<Settlement> RequestQueue::GiveUp()
{
    std::optional<Settlement> settled;
    if (awaited_) {
        settled = Settlement{*awaited_, RequestEnd::NoAnswer, {}};
        givenUp_ = std::move(awaited_);
        // Its answer may still come, and while nothing else goes out it is its own.
        exchange_.Finish(false);
        exchange_.AwaitLate();
    }
    // Moving from an optional leaves it engaged, so without this reset the request would still
    // count as awaited.
    awaited_.reset();
    lateWindowOver_ = false;
    return settled;
}

void RequestQueue::LateWindowOver()
{
    // Until another goes out, its answer is still its own: the exchange listens on.
    lateWindowOver_ = true;
}

std::optional<QueuedRequest> RequestQueue::Next()
{
    if (awaited_ || waiting_.empty())
        return std::nullopt;
    if (givenUp_) {
        // Returning here leaves the request at the front of the queue; a later Next releases it
        // once the late answer has come or LateWindowOver was called.
        if (!lateWindowOver_ && Confusable(givenUp_->frame, waiting_.front().frame))
            return std::nullopt;
        // From now on its late answer is only shown: another went out.
        givenUp_.reset();
        if (exchange_.InFlight())
            exchange_.Finish(false);
    }
    awaited_ = std::move(waiting_.front());
    waiting_.pop_front();
    return awaited_;
}

std::vector<Settlement> RequestQueue::Clear()
{
    std::vector<Settlement> dropped;
    // The awaited request comes first, then the waiting ones in order. A given-up request is not
    // listed, as it has settled already.
    if (awaited_)
        dropped.push_back({*awaited_, RequestEnd::Dropped, {}});
    for (const QueuedRequest &request : waiting_)
        dropped.push_back({request, RequestEnd::Dropped, {}});
    awaited_.reset();
    givenUp_.reset();
    waiting_.clear();
    exchange_ = ModbusExchange();
    return dropped;
}
