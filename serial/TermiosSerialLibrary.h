#pragma once
// The serial library on POSIX termios, for real devices and pseudo-terminals.
// Ports are exclusive (a second open, even by root, fails), non-blocking and
// raw; closing restores the line settings found at open.

#include "PortDirectory.h"
#include "PortMap.h"
#include "SerialLibrary.h"

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>

class TermiosSerialLibrary : public SerialLibrary, public PortDirectory {
  public:
    // numbering: numbers to devices, shared with whoever lists the ports;
    // diagnostics: where each denied device's permission hint goes.
    explicit TermiosSerialLibrary(std::shared_ptr<PortNumbering> numbering,
                                  std::ostream &diagnostics = std::cerr);
    // A fixed map, no scan.
    explicit TermiosSerialLibrary(PortMap ports, std::ostream &diagnostics = std::cerr);
    // Closes every port still open.
    ~TermiosSerialLibrary() override;
    TermiosSerialLibrary(const TermiosSerialLibrary &) = delete;
    TermiosSerialLibrary &operator=(const TermiosSerialLibrary &) = delete;

    // Non-zero for an unmapped, already open, busy, missing or non-tty device.
    int32_t sio_open(int32_t port) override;
    int32_t sio_close(int32_t port) override;
    // lineControl: data bits 5 to 8, one or two stop bits, parity none, odd or even.
    int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl) override;
    int32_t sio_flowctrl(int32_t port, int32_t mode) override;
    // Devices without modem lines (pseudo-terminals) accept both as success.
    int32_t sio_DTR(int32_t port, int32_t state) override;
    int32_t sio_RTS(int32_t port, int32_t state) override;
    // Negative for a port that is not open and, without touching the device
    // again, for one whose device is gone, until it is closed.
    int32_t sio_read(int32_t port, uint8_t *buffer, int32_t capacity) override;
    int32_t WaitReadable(int32_t port, std::chrono::nanoseconds timeout) override;
    // Bytes written within the total write time-out (fewer when it ran out).
    int32_t sio_write(int32_t port, const uint8_t *buffer, int32_t count) override;
    int32_t sio_getbaud(int32_t port) override;
    int32_t sio_GetWriteTimeouts(int32_t port, int32_t *totalTimeoutMs) override;
    // A negative time-out is refused.
    int32_t sio_SetWriteTimeouts(int32_t port, int32_t totalTimeoutMs) override;

    PortNumbering &Numbering() override;
    std::vector<std::string> DeniedDevices() const override;

    OpenFailure LastOpenFailure() const override { return lastOpenFailure_; }

  private:
    struct OpenPort;
    // The port if open and its device still there.
    OpenPort *Live(int32_t port);
    int32_t SetModemLine(int32_t port, int line, int32_t state);
    void ReportNoPermission(const std::string &path);
    int32_t OpenFailed(OpenFailure why);

    std::shared_ptr<PortNumbering> numbering_;
    std::ostream &diagnostics_;
    std::set<std::string> denied_;
    OpenFailure lastOpenFailure_ = OpenFailure::None;
    std::map<int32_t, std::unique_ptr<OpenPort>> open_;
};
