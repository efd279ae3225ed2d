#include "requestqueue.h"

bool RequestQueue::Submit(QueuedRequest request)
{
    waiting_.push_back(std::move(request));
    if (awaited_ || waiting_.size() > 1)
        return false;
    return Next().has_value();
}

void RequestQueue::MarkLate(std::vector<ReceivedFrame> &pieces) const
{
    if (!lateOnly_)
        return;
    for (ReceivedFrame &piece : pieces) {
        if (piece.kind == FrameKind::Answer || piece.kind == FrameKind::Exception || piece.kind == FrameKind::Echo)
            continue;
        if (FindAnswer(SplitReply(piece.bytes, lateOnly_->frame)))
            piece.kind = FrameKind::Late;
    }
}

std::vector<ReplyEntry> RequestQueue::Receive(const ByteArray &bytes, const std::string &decimalSeparator)
{
    std::vector<ReplyEntry> entries;
    // A single byte is what the port object hands over when nothing came.
    if (bytes.size() < 2)
        return entries;
    std::optional<QueuedRequest> &asked = awaited_ ? awaited_ : givenUp_;
    const ByteArray request = asked ? asked->frame : ByteArray();
    std::vector<ReceivedFrame> pieces = SplitReply(bytes, request);
    MarkLate(pieces);
    for (const ReceivedFrame &piece : pieces) {
        if (piece.kind != FrameKind::Answer && piece.kind != FrameKind::Exception) {
            entries.push_back({{}, RejectedLogText(piece)});
            continue;
        }
        // A refusal decodes nothing, as a set's answer does.
        const std::optional<DecodedReply> reply = DecodeReply(asked->code, piece.bytes, decimalSeparator);
        asked.reset();
        if (!reply)
            continue;
        entries.push_back({reply->updates, reply->logText});
        if (piece.kind == FrameKind::Exception)
            entries.push_back({{}, ExceptionExplanation(piece.bytes)});
    }
    return entries;
}

void RequestQueue::GiveUp()
{
    if (awaited_)
        givenUp_ = std::move(awaited_);
    awaited_.reset();
    lateWindowOver_ = false;
}

void RequestQueue::LateWindowOver()
{
    lateWindowOver_ = true;
}

std::optional<QueuedRequest> RequestQueue::Next()
{
    if (awaited_ || waiting_.empty())
        return std::nullopt;
    if (givenUp_) {
        if (!lateWindowOver_ && Confusable(givenUp_->frame, waiting_.front().frame))
            return std::nullopt;
        lateOnly_ = std::move(givenUp_);
        givenUp_.reset();
    }
    awaited_ = std::move(waiting_.front());
    waiting_.pop_front();
    return awaited_;
}

void RequestQueue::Clear()
{
    awaited_.reset();
    givenUp_.reset();
    lateOnly_.reset();
    waiting_.clear();
}
