#include "requestqueue.h"

#include "frames.h"

bool RequestQueue::Submit(QueuedRequest request)
{
    waiting_.push_back(std::move(request));
    if (awaited_ || waiting_.size() > 1)
        return false;
    return Next().has_value();
}

std::vector<ReplyEntry> RequestQueue::Receive(const ByteArray &bytes, const std::string &decimalSeparator)
{
    std::vector<ReplyEntry> entries;
    // A single byte is what the port object hands over when nothing came.
    if (bytes.size() < 2)
        return entries;
    const ByteArray request = awaited_ ? awaited_->frame : ByteArray();
    for (const ReceivedFrame &piece : SplitReply(bytes, request)) {
        if (piece.kind != FrameKind::Answer && piece.kind != FrameKind::Exception) {
            entries.push_back({{}, RejectedLogText(piece)});
            continue;
        }
        // A refusal decodes nothing, as a set's answer does.
        const std::optional<DecodedReply> reply = DecodeReply(awaited_->code, piece.bytes, decimalSeparator);
        awaited_.reset();
        if (!reply)
            continue;
        entries.push_back({reply->updates, reply->logText});
        if (piece.kind == FrameKind::Exception)
            entries.push_back({{}, ExceptionExplanation(piece.bytes)});
    }
    return entries;
}

std::optional<QueuedRequest> RequestQueue::Next()
{
    if (awaited_ || waiting_.empty())
        return std::nullopt;
    awaited_ = std::move(waiting_.front());
    waiting_.pop_front();
    return awaited_;
}

void RequestQueue::Clear()
{
    awaited_.reset();
    waiting_.clear();
}
