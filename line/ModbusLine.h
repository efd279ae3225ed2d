#pragma once
// One Modbus RTU exchange at a time on a serial line, at the speed of the
// line, for a program that may block (the command-line program): a loop around
// the one exchange (protocol/exchange.h), which decides what the line waits
// for; here the bytes are read and written as it says.

#include "Clock.h"
#include "SerialLibrary.h"
#include "exchange.h"
#include "linetiming.h"

#include <chrono>
#include <cstdint>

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
    // What carries the line: a local device or a network link.
    LinkKind Kind() const { return library_.KindOf(port_); }
    // Closes the port; first waits for the late answers still owed on a line
    // that has answered late, so that the next program on the line does not
    // take them for its own.
    void Close();

    // Writes request (CRC included) and takes the reply; replyTime: how long
    // the module has to begin its answer once the request is on the line (more
    // once the line has answered late, unless the ask is quick: a scan's).
    Exchange Transact(const ByteArray &request, std::chrono::microseconds replyTime, bool quick = false);
    // Writes a frame that asks for nothing, once the line is quiet; false
    // when the device went away.
    bool Send(const ByteArray &frame);
    // Listens for `time` with nothing in flight: what came, judged against the
    // requests still owed (Late) or none (Unexpected).
    std::vector<ReceivedFrame> Listen(std::chrono::microseconds time);
    // After the last Transact went unanswered, listens for its late answer
    // until its late window ends; nothing else goes out meanwhile, so an
    // answer then is its own. NoReply at once when nothing is owed to it.
    Exchange AwaitLateAnswer();

    bool EchoKnown() const { return exchange_.EchoKnown(); }
    // The reply time a request gets on this line (more once it has answered late).
    std::chrono::microseconds ReplyTime(std::chrono::microseconds asked) const
    {
        return exchange_.ReplyTime(asked);
    }

  private:
    using TimePoint = LineClock::TimePoint;
    // Listens until the exchange's time; false when the device went away.
    bool ListenUntil(ModbusExchange::Instant until);
    // Waits until `frame` may go out and writes it; false when the device went away.
    bool Write(const ByteArray &frame);
    // Takes what comes for the request in flight until the exchange is done.
    Exchange Receive();
    // Hands what is waiting to the exchange; false when the device went away.
    bool ReadWaiting();
    ModbusExchange::Instant Now() { return clock_.Now().time_since_epoch(); }

    SerialLibrary &library_;
    const int32_t port_;
    LineClock &clock_;
    bool open_ = false;
    LineSettings settings_;
    ModbusExchange exchange_;
};
