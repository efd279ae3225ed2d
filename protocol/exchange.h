#pragma once
// The one Modbus RTU exchange on a line, shared by every program that talks
// to a module: the request in flight, until when its answer may come, how much
// of it is here, the adapter's echo, answers still owed to earlier requests,
// and when the next request may go out. It does no I/O and keeps no clock: the
// driver hands it the bytes it reads with the time it read them, and asks what
// to do next. The command line's blocking line is a loop around it; the
// window's request queue keeps one for its bookkeeping.
//
// Framing. After any copy of the request (two-wire RS-485 adapters hear
// themselves), the answer begins where two bytes name the request's station
// and function; bytes before that are noise, and noise does not end the wait.
// From there the answer is complete at the length its function and byte count
// announce; a pause inside it of up to 20 ms does not end it (USB adapters hand
// frames over in chunks). A frame that does not fit ends the wait once the line
// has been quiet for the frame silence.
//
// Late answers. A request whose answer did not come within its reply time is
// still owed: a slow link that keeps listening answers every request, in turn.
// A frame that would answer an owed request is taken for the oldest one it
// fits, so it answers the request in flight only when nothing older could have
// asked for it (a copy of the same request may: its answer is as good); any
// other is a late answer, shown and dropped. Once the line has answered late,
// its reply time grows to cover that lateness, as TCP learns its round trip.
// An owed request is forgotten when answered, at the end of its late window
// once its station has answered since it went out (it answers in turn, so it
// skipped that one), or after kForgetReplyTimes.
//
// Sending. A request goes out once the line has been quiet for the frame
// silence, never while a module could still be answering an unanswered
// earlier request, and not while an owed request whose answer could be taken
// for the new one's (Confusable) is within its late window.

#include "codec.h"
#include "frames.h"
#include "linetiming.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

enum class ExchangeStatus {
    Answered, // answer holds the module's reply
    Refused,  // answer holds the module's exception
    NoReply,  // nothing but echoes, noise and late answers came in time
    BadReply, // a frame came that answers nothing asked; fault says why
    PortGone, // the device went away, or the request could not be written
};

struct Exchange {
    ExchangeStatus status = ExchangeStatus::NoReply;
    ByteArray answer;
    // For BadReply, the most telling piece: BadCrc before WrongStation before
    // WrongFunction before WrongLength, WrongRegister and Unexpected.
    FrameKind fault = FrameKind::Junk;
    // Every byte received after the request went out, split and judged, in order.
    std::vector<ReceivedFrame> pieces;
    // What came before it went out, while the line waited for quiet or for an
    // earlier request's late answer (kind Late, or Unexpected for no request).
    std::vector<ReceivedFrame> before;
};

// A request owed an answer is forgotten this many reply times after it went
// out (its own, or the default one if that is longer), even if the line never
// answered since.
constexpr int kForgetReplyTimes = 10;

class ModbusExchange {
  public:
    // A time on the driver's clock, counted from any origin it keeps.
    using Instant = std::chrono::nanoseconds;

    // What the driver does while a request is in flight.
    struct Wait {
        bool done = false;    // the answer is here or its time is up: call Finish
        Instant until{};      // otherwise listen for bytes until then
        Instant sleepUntil{}; // nothing worth reading before then: the bytes a frame lacks
    };

    explicit ModbusExchange(const LineSettings &line = {});

    // The port opened anew: nothing owed, nothing known of the adapter.
    void Reset(const LineSettings &line);
    // Another rate, stop bits or parity on the same line.
    void SetLine(const LineSettings &line) { line_ = line; }
    const LineSettings &Line() const { return line_; }

    // Bytes read at `at`.
    void Heard(const ByteArray &bytes, Instant at);

    // When `request` may go out, by what has been heard so far.
    Instant SendableAt(const ByteArray &request) const;
    // request went out at `at`; the module has replyTime from its end on the
    // line to begin its answer, more on a line that has answered late unless
    // the ask is `quick` (a scan's short ask of a station that may not exist).
    void Sent(const ByteArray &request, Instant at, std::chrono::microseconds replyTime, bool quick = false);
    // frame went out at `at` and asks for nothing (no answer is owed to it).
    void Written(const ByteArray &frame, Instant at);
    bool InFlight() const { return flight_.has_value(); }
    Wait Next(Instant now) const;
    // The request leaves the line; gone: the port went away meanwhile.
    Exchange Finish(bool gone);
    // For a driver that judges whole frames as they come (the window): what
    // has come so far, taken. An answer ends the flight as Finish does;
    // anything else leaves the request in flight. With nothing in flight, what
    // was heard (TakeHeard).
    Exchange TakeSoFar();
    // When the answer to the request in flight is over at the latest if it
    // begins within its reply time: the time to give it up.
    Instant Deadline() const;

    // What was heard with nothing in flight, judged against the requests still
    // owed (Late) or none (Unexpected); taken, so not shown again.
    std::vector<ReceivedFrame> TakeHeard();

    // After the last request went unanswered and before anything else goes
    // out: listens again for its answer, which can only be its own, until its
    // late window ends. False when nothing is owed to it.
    bool AwaitLate();

    // Until when a line that has answered late still owes answers: the driver
    // listens until then before it closes the line, so that the next program
    // on it does not take them for its own. Earlier than any time when none are.
    Instant OwedUntil() const;

    // Whether a reply has shown if the adapter echoes the request. Until then
    // a lone copy of a write-single request may be the echo or the module's
    // answer, and the whole reply time is waited out to tell.
    bool EchoKnown() const { return echo_ != Echo::Unknown; }
    // The reply time a request gets: the one asked, or more on a line that has
    // answered late.
    std::chrono::microseconds ReplyTime(std::chrono::microseconds asked) const;
    // The latest answer seen after its request's reply time, from the end of
    // the request on the line; zero while every answer came in time.
    Instant Lateness() const { return slowest_; }

  private:
    enum class Echo { Unknown, Yes, No };
    struct Owed {
        ByteArray request;
        LineSettings line; // an answer at another rate answers another request
        Instant sent{};
        std::chrono::microseconds replyTime{};
        bool quick = false;
        bool answeredSince = false; // its station answered something after it went out
    };
    struct Flight {
        ByteArray request;
        Instant onLine{}; // its last byte on the line
        std::chrono::microseconds replyTime{};
        bool quick = false;
        std::optional<Instant> lateUntil; // listening again for its late answer
    };
    // Received bytes split and judged, and the owed requests they answer.
    struct Attribution {
        std::vector<ReceivedFrame> pieces;
        std::vector<size_t> answered; // indices into owed_
        std::vector<Instant> answeredAt;
        std::vector<uint8_t> answeredBy; // the station of each answer
        Instant slowest{};
    };

    Attribution Attribute(const ByteArray &bytes, const std::vector<Instant> &times,
                          const ByteArray &request) const;
    void Commit(const Attribution &attribution);
    std::chrono::microseconds ReplyTime(std::chrono::microseconds asked, Instant slowest) const;
    std::chrono::microseconds ReplyTimeOf(const Owed &owed) const;
    std::chrono::microseconds FlightReplyTime(Instant slowest) const;
    bool SameLine(const LineSettings &line) const;
    // The same request on the same line: its answer is as good as its copy's.
    bool SameAsk(const Owed &owed, const ByteArray &request) const;
    Instant LateWindowEnd(const Owed &owed) const;
    Instant ForgetAt(const Owed &owed) const;
    void Forget(Instant now);

    LineSettings line_;
    Echo echo_ = Echo::Unknown;
    Instant slowest_{};
    // When the line last carried a byte, either way.
    Instant lastActivity_{};
    // Until when a module may still be answering the last unanswered request.
    Instant busyUntil_{};
    std::vector<Owed> owed_; // oldest first
    std::optional<Flight> flight_;
    ByteArray lastRequest_;
    // What came since the request went out, or since the last one was finished.
    ByteArray received_;
    std::vector<Instant> times_;
    // What was heard before the request in flight went out.
    std::vector<ReceivedFrame> before_;
    // A frame written that asks for nothing: its copy is an echo.
    ByteArray unasked_;
};
