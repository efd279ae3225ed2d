#pragma once
// The window's requests on the line, one at a time: a request made while
// another awaits its reply waits its turn, so that every reply is judged
// against the request it answers and decoded under that request's code, and a
// second click never turns the first reply into another field's value.
//
// A request that had no answer in its reply time is given up, but its answer
// may still come late (a slow link that keeps listening). While nothing else
// has gone out, that answer is certainly its own and is decoded for it; a
// waiting request whose answer could be taken for it (Confusable) is held back
// until it comes or the late window is over. An answer to a request given up
// after which another went out is dropped and shown as late.
//
// The window:
//   click:   if (queue.Submit({code, frame})) send frame, arm the give-up timer;
//   reply:   for (const ReplyEntry &e : queue.Receive(GetData(), separator)) apply and log e;
//            if ((next = queue.Next())) send *next ...
//   give-up: queue.GiveUp(), arm the late-window timer; then the same for Next();
//   late window over: queue.LateWindowOver(); then Next();
//   close:   queue.Clear().

#include "codec.h"
#include "frames.h"
#include "replies.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

struct QueuedRequest {
    int32_t code; // the PendingCmd code of the button: what its reply means
    ByteArray frame;
};

// What one piece of received bytes does in the window: fields to fill and one
// monitor entry (which may hold line breaks).
struct ReplyEntry {
    std::vector<FieldUpdate> updates;
    std::string logText;
};

class RequestQueue {
  public:
    // Queues the request. True when the line is free: the caller sends it now
    // and it becomes the awaited one.
    bool Submit(QueuedRequest request);

    // The request sent whose reply is awaited, if any.
    const std::optional<QueuedRequest> &Awaited() const { return awaited_; }

    // Judges received bytes against the awaited request, or the given-up one
    // while nothing else went out. The answer is decoded under its code and
    // settles it ("接收: " as ever); a refusal settles it too and gets a line
    // that explains it; every other piece is logged as dropped, with the
    // reason. Nothing for fewer than two bytes.
    std::vector<ReplyEntry> Receive(const ByteArray &bytes, const std::string &decimalSeparator);

    // The awaited request had no answer in its reply time.
    void GiveUp();
    // Whether a given-up request may still be answered, late, for certain.
    bool AwaitsLateAnswer() const { return givenUp_.has_value(); }
    // Its late answer could now be taken for another request's: one waiting
    // goes out. While nothing else goes out, the answer is still its own.
    void LateWindowOver();

    // Once the line is free: the next queued request, which becomes the
    // awaited one; the caller sends it. Nothing while a reply is awaited, or
    // while a given-up request's late answer could be taken for its answer.
    std::optional<QueuedRequest> Next();

    // Forgets every request, sent or queued (the port closed).
    void Clear();

  private:
    // Pieces that would answer the request given up before the last one went out.
    void MarkLate(std::vector<ReceivedFrame> &pieces) const;

    std::optional<QueuedRequest> awaited_;
    // Given up while nothing else went out: its late answer is its own.
    std::optional<QueuedRequest> givenUp_;
    bool lateWindowOver_ = false;
    // Given up, and another went out since: its late answer is dropped.
    std::optional<QueuedRequest> lateOnly_;
    std::deque<QueuedRequest> waiting_;
};
