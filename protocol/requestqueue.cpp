#include "requestqueue.h"

#include "frames.h"
#include "registerframes.h"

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
            entries.push_back({{}, RejectedLogText(piece), std::nullopt});
            continue;
        }
        // A refusal decodes nothing, as a set's answer does.
        const std::optional<DecodedReply> reply = DecodeReply(awaited_->code, piece.bytes, decimalSeparator);
        const bool answered = piece.kind == FrameKind::Answer;
        Settlement settled{*awaited_, answered ? RequestEnd::Answered : RequestEnd::Refused,
                           answered ? ReadValues(piece.bytes) : std::vector<uint16_t>()};
        awaited_.reset();
        if (!reply)
            continue;
        entries.push_back({reply->updates, reply->logText, std::move(settled)});
        if (piece.kind == FrameKind::Exception)
            entries.push_back({{}, ExceptionExplanation(piece.bytes), std::nullopt});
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

std::optional<Settlement> RequestQueue::GiveUp()
{
    std::optional<Settlement> settled;
    if (awaited_)
        settled = Settlement{*awaited_, RequestEnd::NoAnswer, {}};
    awaited_.reset();
    return settled;
}

std::vector<Settlement> RequestQueue::Clear()
{
    std::vector<Settlement> dropped;
    if (awaited_)
        dropped.push_back({*awaited_, RequestEnd::Dropped, {}});
    for (const QueuedRequest &request : waiting_)
        dropped.push_back({request, RequestEnd::Dropped, {}});
    awaited_.reset();
    waiting_.clear();
    return dropped;
}
