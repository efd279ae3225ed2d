#pragma once
// Every port of a numbering, local or over the network: a port whose entry is
// a network address (NetworkAddress.h) is connected here; every other one is
// the device library's.

#include "NetworkLink.h"
#include "PortDirectory.h"
#include "SerialLibrary.h"

#include <map>
#include <memory>

class LinkSerialLibrary : public SerialLibrary, public PortDirectory {
  public:
    // devices: the library of local devices, numbered by the same numbering.
    LinkSerialLibrary(std::shared_ptr<PortNumbering> numbering, std::unique_ptr<SerialLibrary> devices);
    ~LinkSerialLibrary() override;

    int32_t sio_open(int32_t port) override;
    int32_t sio_close(int32_t port) override;
    int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl) override;
    int32_t sio_flowctrl(int32_t port, int32_t mode) override;
    int32_t sio_DTR(int32_t port, int32_t state) override;
    int32_t sio_RTS(int32_t port, int32_t state) override;
    int32_t sio_read(int32_t port, uint8_t *buffer, int32_t capacity) override;
    int32_t sio_write(int32_t port, const uint8_t *buffer, int32_t count) override;
    int32_t sio_getbaud(int32_t port) override;
    int32_t sio_GetWriteTimeouts(int32_t port, int32_t *totalTimeoutMs) override;
    int32_t sio_SetWriteTimeouts(int32_t port, int32_t totalTimeoutMs) override;
    int32_t WaitReadable(int32_t port, std::chrono::nanoseconds timeout) override;
    OpenFailure LastOpenFailure() const override;
    LinkKind KindOf(int32_t port) const override;
    std::vector<uint8_t> LastMbapHeader(int32_t port, bool answer) const override;

    PortNumbering &Numbering() override { return *numbering_; }
    std::vector<std::string> DeniedDevices() const override;

  private:
    struct OpenLink {
        std::unique_ptr<NetworkLink> link;
        int32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    };
    OpenLink *Find(int32_t port);

    std::shared_ptr<PortNumbering> numbering_;
    std::unique_ptr<SerialLibrary> devices_;
    std::map<int32_t, OpenLink> links_;
    // Set by an open of a network port, cleared by a device's.
    std::optional<OpenFailure> networkFailure_;
};
