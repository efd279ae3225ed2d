#pragma once
// The serial library on the Windows communications API, for COM ports opened
// as \\.\COMn. Ports are exclusive (Windows refuses a second open of a COM
// port), reads never block and waits are read time-outs; closing restores the
// line settings and time-outs found at open.

#include "PortDirectory.h"
#include "PortMap.h"
#include "SerialLibrary.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>

class Win32SerialLibrary : public SerialLibrary, public PortDirectory {
  public:
    // numbering: numbers to devices, shared with whoever lists the ports.
    explicit Win32SerialLibrary(std::shared_ptr<PortNumbering> numbering);
    // A fixed map, no scan.
    explicit Win32SerialLibrary(PortMap ports);
    // Closes every port still open.
    ~Win32SerialLibrary() override;
    Win32SerialLibrary(const Win32SerialLibrary &) = delete;
    Win32SerialLibrary &operator=(const Win32SerialLibrary &) = delete;

    int32_t sio_open(int32_t port) override;
    int32_t sio_close(int32_t port) override;
    int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl) override;
    int32_t sio_flowctrl(int32_t port, int32_t mode) override;
    // Devices without modem lines accept both as success.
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
    OpenPort *Live(int32_t port);
    // function: SETDTR, CLRDTR, SETRTS or CLRRTS.
    int32_t SetModemLine(int32_t port, unsigned long function);
    int32_t OpenFailed(OpenFailure why);

    std::shared_ptr<PortNumbering> numbering_;
    std::set<std::string> denied_;
    OpenFailure lastOpenFailure_ = OpenFailure::None;
    std::map<int32_t, std::unique_ptr<OpenPort>> open_;
};
