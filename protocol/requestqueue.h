#pragma once
// The window's requests on the line, one at a time: a request made while
// another awaits its reply waits its turn, so that every reply is judged
// against the request it answers and decoded under that request's code, and a
// second click never turns the first reply into another field's value.
//
// What the bytes that come answer is the one exchange's (protocol/exchange.h):
// an answer owed to an earlier request, however late it comes, is shown as
// late and dropped, never taken for the awaited one's. A request that had no
// answer in its reply time is given up, but its answer may still come late
// (a slow link that keeps listening): while nothing else has gone out, that
// answer is certainly its own and is decoded for it; a waiting request whose
// answer could be taken for it (Confusable) is held back until it comes or
// the late window is over. A line that has answered late gets a longer reply
// time (ReplyTime).
//
// The window:
//   click:   if (queue.Submit({code, frame})) send frame, queue.Sent(now, ...), arm the give-up timer at
//   Deadline(); reply:   for (const ReplyEntry &e : queue.Receive(GetData(), now, separator)) apply and log
//   e;
//            if ((next = queue.Next())) send *next ...
//   give-up: queue.GiveUp(), arm the late-window timer; then the same for Next();
//   late window over: queue.LateWindowOver(); then Next();
//   close:   queue.Clear().
// Another window reads and writes through the same queue under its own owner
// number; what becomes of each of its requests (the answer's values, a refusal,
// no answer, or dropped with the line) is a Settlement for it.

#include "codec.h"
#include "exchange.h"
#include "frames.h"
#include "replies.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// Who asked for a request: the window's buttons, or another window by its number.
using RequestOwner = int;
constexpr RequestOwner kButtonOwner = 0;

struct QueuedRequest {
    int32_t code; // the PendingCmd code of the button: what its reply means; 0 for another owner
    ByteArray frame;
    RequestOwner owner = kButtonOwner;
    bool quiet = false; // its frames are not logged one by one (a live run)
};

// How a request left the line.
enum class RequestEnd {
    Answered, // values holds what an answer to a read carries
    Refused,  // the module answered with an exception
    NoAnswer, // given up
    Dropped,  // forgotten with the line (closed, or taken by detection)
};

struct Settlement {
    QueuedRequest request;
    RequestEnd end;
    std::vector<uint16_t> values;
};

// What one piece of received bytes does in the window: fields to fill and one
// monitor entry (which may hold line breaks).
struct ReplyEntry {
    std::vector<FieldUpdate> updates;
    std::string logText;
    // The request the piece answers or refuses, unless it had been given up.
    std::optional<Settlement> settled;
    // It concerns a quiet request: not for the monitor pane.
    bool quiet = false;
};

class RequestQueue {
  public:
    // Queues the request. True when the line is free: the caller sends it now
    // and it becomes the awaited one.
    bool Submit(QueuedRequest request);

    using Instant = ModbusExchange::Instant;

    // The request sent whose reply is awaited, if any.
    const std::optional<QueuedRequest> &Awaited() const { return awaited_; }
    // The awaited request went out at `at` on `line`; the module has replyTime
    // from its end on the line to begin its answer.
    void Sent(Instant at, const LineSettings &line, std::chrono::microseconds replyTime);
    // When the awaited request is to be given up; earlier than any time when none is awaited.
    Instant Deadline() const { return exchange_.Deadline(); }
    // The reply time a request gets: the one asked, more on a line that has answered late.
    std::chrono::microseconds ReplyTime(std::chrono::microseconds asked) const
    {
        return exchange_.ReplyTime(asked);
    }

    // Judges bytes received by `at` against the awaited request, or the
    // given-up one while nothing else went out. The answer is decoded under
    // its code and settles it ("接收: " as ever); a refusal settles it too and
    // gets a line that explains it; every other piece is logged as dropped,
    // with the reason (an answer owed to an earlier request as late). Nothing
    // for fewer than two bytes.
    // mbapHeader: the header the answer came with over Modbus TCP, shown apart in its log text.
    std::vector<ReplyEntry> Receive(const ByteArray &bytes, Instant at, const std::string &decimalSeparator,
                                    const ByteArray &mbapHeader = {});

    // The awaited request had no answer in its reply time. It settles now, as
    // NoAnswer: its owner hears of it once, and a late answer that still comes
    // for it is logged and decoded but settles nothing more.
    std::optional<Settlement> GiveUp();
    // Whether a given-up request may still be answered, late, for certain.
    bool AwaitsLateAnswer() const { return givenUp_.has_value(); }
    // Its late answer could now be taken for another request's: one waiting
    // goes out. While nothing else goes out, the answer is still its own.
    void LateWindowOver();

    // Once the line is free: the next queued request, which becomes the
    // awaited one; the caller sends it. Nothing while a reply is awaited, or
    // while a given-up request's late answer could be taken for its answer.
    std::optional<QueuedRequest> Next();

    // Forgets every request, sent or queued (the port closed); each settles as Dropped.
    std::vector<Settlement> Clear();

  private:
    std::optional<QueuedRequest> awaited_;
    // Given up while nothing else went out: its late answer is its own.
    std::optional<QueuedRequest> givenUp_;
    bool lateWindowOver_ = false;
    std::deque<QueuedRequest> waiting_;
    ModbusExchange exchange_;
};
