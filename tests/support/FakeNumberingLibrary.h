#pragma once
// The recording fake that numbers its ports from a Ports section, as the
// program's library does: a port whose entry is an address is a network port.
// No devices are scanned.

#include "FakeSerialLibrary.h"
#include "NetworkAddress.h"
#include "PortDirectory.h"

class FakeNumberingLibrary : public FakeSerialLibrary, public PortDirectory {
  public:
    explicit FakeNumberingLibrary(PortsSection ports)
        : numbering_(std::move(ports), DeviceRoots{"/nonexistent", "/nonexistent", "/proc"})
    {
    }
    PortNumbering &Numbering() override { return numbering_; }
    std::vector<std::string> DeniedDevices() const override { return {}; }
    LinkKind KindOf(int32_t port) const override
    {
        return IsNetworkText(numbering_.PathOf(port)) ? LinkKind::RawTcp : LinkKind::Device;
    }

  private:
    PortNumbering numbering_;
};
