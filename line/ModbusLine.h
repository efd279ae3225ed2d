#pragma once
// One Modbus RTU exchange at a time on a serial line, at the speed of the line:
// a request goes out, and the reply is taken as soon as it is complete. For a
// program that may block (the command-line program); the window keeps its own
// timer-driven path.
//
// Framing. After any copy of the request (two-wire RS-485 adapters hear
// themselves), the reply begins where two bytes name the request's station and
// function; bytes before that are noise. From there the reply is complete at
// the length its function and byte count announce; a pause inside it of up to
// 20 ms does not end it (USB adapters hand frames over in chunks). Bytes that
// announce no frame end at a silence of 3.5 characters (1.75 ms above 19200
// bit/s). The module has the reply time to begin its answer; the answer then
// has its own line time. The bytes are then judged against the request
// (SplitReply).
//
// Sending. A request goes out once the line has been quiet for the frame
// silence, and never while a module could still be answering an unanswered
// earlier one: not before that one's reply time plus its answer's line time
// have passed. A request whose late answer could be taken for the new one's
// (Confusable: same station, function and answer layout) holds the new one
// back until its answer comes or kLateAnswerReplyTimes of its reply time have
// passed since it was sent, unless the new one is the same request again.

#include "Clock.h"
#include "SerialLibrary.h"
#include "frames.h"
#include "linetiming.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

enum class ExchangeStatus {
    Answered, // answer holds the module's reply
    Refused,  // answer holds the module's exception
    NoReply,  // nothing but echoes of the request came in time
    BadReply, // bytes came and none answers; fault says why
    PortGone, // the device went away, or the request could not be written
};

struct Exchange {
    ExchangeStatus status = ExchangeStatus::NoReply;
    ByteArray answer;
    // For BadReply, the most telling piece: BadCrc before WrongStation before
    // WrongFunction before WrongLength, WrongRegister and Junk.
    FrameKind fault = FrameKind::Junk;
    // Every byte received after the request went out, split and judged, in order.
    std::vector<ReceivedFrame> pieces;
    // What came before it went out, while the line waited for an earlier
    // request's late answer (kind Late) or for quiet.
    std::vector<ReceivedFrame> before;
};

class ModbusLine {
  public:
    // port: a number of the library's port map; clock: what the line waits by.
    // The line is closed until Open.
    ModbusLine(SerialLibrary &library, int32_t port, LineClock &clock);
    ~ModbusLine();
    ModbusLine(const ModbusLine &) = delete;
    ModbusLine &operator=(const ModbusLine &) = delete;

    // Opens and configures the port: 8 data bits, no flow control, DTR and RTS on.
    OpenFailure Open(const LineSettings &settings);
    // New rate, stop bits or parity on the open line; false when the serial
    // layer refuses them (a rate not in its table).
    bool Configure(const LineSettings &settings);
    const LineSettings &Settings() const { return settings_; }
    // Closes the port; first waits, as a later request would, for the late
    // answers still owed to a request that a slow link answered late, so that
    // the next program on the line does not take them for its own.
    void Close();

    // Writes request (CRC included) and takes the reply; replyTime: how long
    // the module has to begin its answer once the request is on the line.
    Exchange Transact(const ByteArray &request, std::chrono::microseconds replyTime);

    // Whether a reply has shown if the adapter echoes the request. Until then a
    // lone copy of a write-single request may be the echo or the module's
    // answer, and Transact waits out the whole reply time to tell.
    bool EchoKnown() const { return echo_ != Echo::Unknown; }

  private:
    enum class Echo { Unknown, Yes, No };
    enum class Progress { Waiting, InFrame, Trailing, Complete };
    struct Assessment {
        Progress progress;
        size_t missing = 0; // InFrame: the bytes the frame still lacks, when known
        size_t start = 0;   // where the reply begins among the received bytes
    };
    using TimePoint = LineClock::TimePoint;
    // Copies of one request sent and not answered yet.
    struct Unanswered {
        ByteArray request;
        int copies = 0;
        bool answeredLate = false; // a copy's answer came after its own reply time
        TimePoint lastSent{};
        std::chrono::microseconds replyTime{};
    };

    // Before a request goes out: waits for late answers that could be taken
    // for its own, for a module still answering, and for the frame silence.
    // False when the device went away.
    bool PrepareToSend(const ByteArray &request, std::vector<ReceivedFrame> &before);
    // Takes what comes until `until`, or until `enough` says so; false when the device went away.
    template <class Enough> bool Listen(TimePoint until, ByteArray &received, Enough enough);
    // What comes back for request, until it is complete or the time is up.
    ByteArray Receive(const ByteArray &request, std::chrono::microseconds replyTime, bool &gone);
    Assessment Assess(const ByteArray &received, const ByteArray &request) const;
    Exchange Judge(const ByteArray &received, const ByteArray &request, bool gone) const;
    void Learn(const Exchange &exchange, const ByteArray &request);
    void Count(const Exchange &exchange, const ByteArray &request, TimePoint sent,
               std::chrono::microseconds replyTime);
    // Waits until the unanswered copies are answered or their late window is over.
    bool AwaitLateAnswers(ByteArray &heard);
    // Appends what is waiting; false when the device went away.
    bool ReadWaiting(ByteArray &received);

    SerialLibrary &library_;
    const int32_t port_;
    LineClock &clock_;
    bool open_ = false;
    LineSettings settings_;
    Echo echo_ = Echo::Unknown;
    // When the line last carried a byte, either way.
    TimePoint lastActivity_{};
    // Until when a module may still be answering the last unanswered request.
    TimePoint busyUntil_{};
    std::optional<Unanswered> unanswered_;
};
