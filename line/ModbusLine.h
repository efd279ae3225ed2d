#pragma once
// One Modbus RTU exchange at a time on a serial line, at the speed of the line:
// a request goes out, and the reply is taken as soon as it is complete. For a
// program that may block (the command-line program); the window keeps its own
// timer-driven path.
//
// A reply is complete when the bytes after any copy of the request (two-wire
// RS-485 adapters hear themselves) reach the length their address, function
// and byte count announce, or when the line falls silent for 3.5 characters
// (1.75 ms above 19200 bit/s) after bytes that announce no frame. Then the
// bytes are judged against the request (SplitReply).

#include "Clock.h"
#include "SerialLibrary.h"
#include "frames.h"
#include "linetiming.h"

#include <chrono>
#include <cstdint>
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
    // Every byte received, split and judged, in order.
    std::vector<ReceivedFrame> pieces;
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
    void Close();

    // Writes request (CRC included) and takes the reply. The module has
    // replyTimeout to begin its answer once the request is on the line; the
    // answer may then take its own line time. A request goes out only after
    // the line has been quiet for the frame silence of its present rate.
    Exchange Transact(const ByteArray &request, std::chrono::microseconds replyTimeout);

    // Whether a reply has shown if the adapter echoes the request. Until then a
    // lone copy of a write-single request may be the echo or the module's
    // answer, and Transact waits out the whole time-out to tell.
    bool EchoKnown() const { return echo_ != Echo::Unknown; }

  private:
    enum class Echo { Unknown, Yes, No };
    enum class Progress { Waiting, InFrame, Trailing, Complete };
    struct Assessment {
        Progress progress;
        size_t missing = 0; // InFrame: the bytes the frame still lacks, when known
    };

    using TimePoint = LineClock::TimePoint;

    // Waits out the frame silence since the line's last byte, dropping what comes.
    bool AwaitQuiet();
    // What comes back for request, until it is complete or the time is up.
    ByteArray Receive(const ByteArray &request, TimePoint sent,
                      std::chrono::microseconds replyTimeout, bool &gone);
    Assessment Assess(const ByteArray &received, const ByteArray &request) const;
    Exchange Judge(const ByteArray &received, const ByteArray &request, bool gone) const;
    void Learn(const Exchange &exchange, const ByteArray &request);
    void Drain();
    SerialLibrary &library_;
    const int32_t port_;
    LineClock &clock_;
    bool open_ = false;
    LineSettings settings_;
    Echo echo_ = Echo::Unknown;
    // When the line last carried a byte, either way.
    TimePoint lastActivity_{};
};
