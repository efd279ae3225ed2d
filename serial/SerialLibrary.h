#pragma once
// The serial library: the eleven operations the port object uses, and what a
// program that may block needs besides (waiting for bytes, why an open
// failed). Every call takes the port number first and returns 0 for success
// unless noted.

#include <chrono>
#include <cstdint>
#include <vector>

// The line-control value of sio_ioctl: one data-bits, one stop-bits and one
// parity code, or-ed together.
namespace line_control {
constexpr int32_t kDataBits5 = 0;
constexpr int32_t kDataBits8 = 3;
constexpr int32_t kDataBitsMask = 3;
constexpr int32_t kTwoStopBits = 4;
constexpr int32_t kParityOdd = 8;
constexpr int32_t kParityEven = 24;
constexpr int32_t kParityMask = 0x38;
constexpr int32_t kAllBits = kDataBitsMask | kTwoStopBits | kParityMask;

// Only the bits above, and a parity code of the three.
constexpr bool IsLineControl(int32_t value)
{
    const int32_t parity = value & kParityMask;
    return (value & ~kAllBits) == 0 && (parity == 0 || parity == kParityOdd || parity == kParityEven);
}
} // namespace line_control

// The flow-control mode of sio_flowctrl.
namespace flow_control {
constexpr int32_t kHardware = 3; // RTS/CTS
constexpr int32_t kXonXoffOutput = 4;
constexpr int32_t kXonXoffInput = 8;
constexpr int32_t kSoftware = kXonXoffOutput | kXonXoffInput;
} // namespace flow_control

// The total write time-out of a port just opened.
constexpr int32_t kDefaultWriteTimeoutMs = 1000;

// Why the last sio_open failed.
enum class OpenFailure {
    None,         // it opened
    Unmapped,     // no device has that number
    AlreadyOpen,  // this library holds it open
    Missing,      // no such device
    NoPermission, // the user may not open it
    Busy,         // another program holds it
    NotATerminal, // the path is no serial device
    // A network port (NetworkAddress.h):
    BadAddress,     // the Ports entry is no well-formed address
    NameNotFound,   // the host name does not resolve
    Refused,        // nothing listens there (connection refused)
    ConnectTimeout, // no answer to the connect within its time-out
    Unreachable,    // no route to the host or network
    NoLineControl,  // an rfc2217:// server that does not take the COM-port option
    LineRefused,    // the server would not take the rate, stop bits or parity
    ClosedByServer, // it took the connection and closed it at once (another client holds the line?)
    Other,
};

// What carries a port's bytes: a local device, or a TCP connection to a serial
// device server (raw, or RFC 2217 that sets the server's line) or a Modbus TCP gateway.
enum class LinkKind { Device, RawTcp, Rfc2217, ModbusTcp };

class SerialLibrary {
public:
    virtual ~SerialLibrary() = default;

    virtual int32_t sio_open(int32_t port) = 0;
    // Does nothing for a port that is not open.
    virtual int32_t sio_close(int32_t port) = 0;
    // baudCode: row of the rate table; lineControl: see line_control.
    virtual int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl) = 0;
    // mode: see flow_control, 0 none.
    virtual int32_t sio_flowctrl(int32_t port, int32_t mode) = 0;
    virtual int32_t sio_DTR(int32_t port, int32_t state) = 0;
    virtual int32_t sio_RTS(int32_t port, int32_t state) = 0;
    // Never blocks: bytes read, 0 when nothing waits, negative when the device is gone.
    virtual int32_t sio_read(int32_t port, uint8_t *buffer, int32_t capacity) = 0;
    // Writes the whole buffer within the port's total write time-out; bytes written or negative.
    virtual int32_t sio_write(int32_t port, const uint8_t *buffer, int32_t count) = 0;
    // The rate now in force, in bit/s; negative on failure.
    virtual int32_t sio_getbaud(int32_t port) = 0;
    virtual int32_t sio_GetWriteTimeouts(int32_t port, int32_t *totalTimeoutMs) = 0;
    virtual int32_t sio_SetWriteTimeouts(int32_t port, int32_t totalTimeoutMs) = 0;

    // Blocks until bytes wait to be read or the time-out passes: 1 readable, 0
    // time-out (or a signal), negative for a port that is not open or whose
    // device is gone. Only for callers that may block; sio_read never does.
    virtual int32_t WaitReadable(int32_t port, std::chrono::nanoseconds timeout) = 0;
    // Why the latest sio_open failed; None after one that succeeded.
    virtual OpenFailure LastOpenFailure() const = 0;
    // What carries the port's bytes; known without opening it.
    virtual LinkKind KindOf(int32_t port) const
    {
        (void)port;
        return LinkKind::Device;
    }
    // On a Modbus TCP port, the MBAP header (transaction, protocol, length)
    // that the last request written went with, or the last answer taken came
    // with; empty on any other port, and before the first.
    virtual std::vector<uint8_t> LastMbapHeader(int32_t port, bool answer) const
    {
        (void)port;
        (void)answer;
        return {};
    }
};

// Why a port that opened could not be set to the line asked for: a device
// takes every rate of the table; a device server may not, or it closed the
// connection meanwhile (ser2net does so with "Port's device already in use").
inline OpenFailure LineSetFailure(SerialLibrary &library, int32_t port)
{
    if (library.KindOf(port) == LinkKind::Device)
        return OpenFailure::Other;
    uint8_t none = 0;
    return library.sio_read(port, &none, 0) < 0 ? OpenFailure::ClosedByServer : OpenFailure::LineRefused;
}
