#pragma once
// Time on the serial line: one rule for the window's reply deadline,
// detection's waits and the command line's exchanges. The simulator, the far
// end, keeps its own.

#include <chrono>
#include <cstddef>
#include <cstdint>

// How a PC port talks: rate, stop bits and parity, eight data bits always.
struct LineSettings {
    int32_t rate = 9600; // bit/s
    bool twoStopBits = false;
    int parity = 0; // 0 none, 1 odd, 2 even
    // A TCP link (a serial device server, a Modbus TCP gateway) between the PC
    // and the line: every answer comes a network round trip later.
    bool overNetwork = false;
};

// The rate table of a PC serial port, by code (the code is the row): the
// rates a PC can set. The serial layer numbers its rates by it, and a module
// rate outside it (43000, 56000) is one no PC can run.
inline constexpr int32_t kPcRateTable[] = {
    50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
    4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600,
};

// Start bit, eight data bits, the parity bit if any, one or two stop bits: 10 to 12.
int BitsPerCharacter(const LineSettings &line);
// One character on the line.
std::chrono::nanoseconds CharacterTime(const LineSettings &line);
// The silence that ends a Modbus RTU frame: 3.5 characters, and a fixed
// 1750 us above 19200 bit/s, where 3.5 characters would be shorter than a
// PC can tell apart.
std::chrono::microseconds FrameSilence(const LineSettings &line);
// The time `bytes` characters take on the line, rounded up to the microsecond.
std::chrono::microseconds LineTime(size_t bytes, const LineSettings &line);
// The same in whole milliseconds, rounded up, for timers.
int LineTimeMs(size_t bytes, const LineSettings &line);

// The module's turnaround allowance: from the end of a request on the line to
// the start of its answer. A KT52-M answers within 100 ms; the rest is what a
// USB adapter adds both ways (its latency timer, 16 ms by default for FTDI, and
// the host's USB polling).
constexpr int kModuleTurnaroundMs = 150;

// How long a master waits by default for an answer to begin before it counts
// the request unanswered: the one second the Modbus serial-line guide suggests
// as a typical response time-out, which also covers a slow gateway or radio
// link on top of the module's own turnaround. The same default serves a
// network port: a device server or gateway adds its round trip
// (kNetworkRoundTripMs on a plant network, far less on loopback) and its own
// forwarding, both well inside it.
constexpr int kDefaultReplyTimeMs = 1000;

// A bus scan's allowance for a station to begin its answer, on top of the
// frame silence in which the station sees the request end (AnswerWait). A
// silent station costs it once per scan, so it is far shorter than the
// turnaround: it covers a module that answers on the frame silence (as ours
// does) and an adapter that hands a short answer over within a few
// milliseconds. A module slower than that is still found: its answer, late,
// carries its own address while a later station is asked, and that module is
// asked again with the whole turnaround.
constexpr int kScanAllowanceMs = 10;

// After the last station is asked, a scan listens this long for late
// answers, which count for the stations that gave them: a module on a slow
// link (half a second late, say) is found also when it was among the last asked.
constexpr int kScanLateListenMs = 600;

// After a port opens, the line stays quiet this long before the first
// request: the adapter, or the simulator at the far end of a pseudo-terminal,
// may still be getting ready, and an answer held up by that would count as late.
constexpr int kPortSettleMs = 50;

// What a network link adds to the time an answer takes: the request's way to
// the device server or gateway and the answer's way back, on a plant network
// (under a millisecond on a switched LAN), and the server handing over what
// its serial side received, which the common ones do within a few
// milliseconds of the last character. Zero on a local port.
constexpr int kNetworkRoundTripMs = 10;
std::chrono::microseconds NetworkAllowance(const LineSettings &line);

// How long after a request's end its station has to begin its answer: the
// frame silence that ends the request for the station, one character for
// the adapter's timing, the network's round trip if any, then `allowance`.
std::chrono::microseconds AnswerWait(const LineSettings &line, std::chrono::microseconds allowance);

// A request that went unanswered for its reply time may still be answered,
// late, by a slow link that keeps listening: up to this many reply times after
// it was sent (3 s by default). Until then a request whose answer could be
// taken for its answer is held back.
constexpr int kLateAnswerReplyTimes = 3;
