/*
 * Routes each call on a port number either to a network connection held here or to the library of
 * local devices. sio_open decides by the text the numbering gives for the port and, for a network
 * address, stores the connected link in links_. Later calls look in links_ first, so an open link
 * goes on serving its port whatever the numbering says by then. Without a link, most calls reach
 * the device library only when the port is a local device, and fail otherwise. networkFailure_
 * remembers whose open came last, so that LastOpenFailure asks the right side.
 */
#include "LinkSerialLibrary.h"

#include "Global.h"

namespace {
constexpr int32_t kFailed = -1;
}

LinkSerialLibrary::LinkSerialLibrary(std::shared_ptr<PortNumbering> numbering,
                                     std::unique_ptr<SerialLibrary> devices)
    : numbering_(std::move(numbering)), devices_(std::move(devices))
{
}

LinkSerialLibrary::~LinkSerialLibrary() = default;

LinkSerialLibrary::OpenLink *LinkSerialLibrary::Find(int32_t port)
{
    // The pointer is good until the port is closed, since map entries do not move when others are
    // added or removed.
    const auto it = links_.find(port);
    return it == links_.end() ? nullptr : &it->second;
}

LinkKind LinkSerialLibrary::KindOf(int32_t port) const
{
    // The kind comes from the numbering, not from links_, so it is known for ports that are not
    // open as well.
    const std::string path = numbering_->PathOf(port);
    if (!IsNetworkText(path))
        return LinkKind::Device;
    AddressError error;
    const auto address = ParseNetworkAddress(path, error);
    // A malformed address counts as RawTcp: it must not look like a device, or its calls would go
    // to the device library.
    if (!address || address->kind == NetworkKind::RawTcp)
        return LinkKind::RawTcp;
    return address->kind == NetworkKind::Rfc2217 ? LinkKind::Rfc2217 : LinkKind::ModbusTcp;
}

std::vector<uint8_t> LinkSerialLibrary::LastMbapHeader(int32_t port, bool answer) const
{
    const auto it = links_.find(port);
    return it == links_.end() ? std::vector<uint8_t>{} : it->second.link->LastMbapHeader(answer);
}

int32_t LinkSerialLibrary::sio_open(int32_t port)
{
    const std::string path = numbering_->PathOf(port);
    if (!IsNetworkText(path)) {
        // An empty networkFailure_ makes LastOpenFailure pass on the device library's own reason.
        networkFailure_.reset();
        return devices_->sio_open(port);
    }
    // None is the starting value, and each failing branch below replaces it; the return value is
    // read from it at the end.
    networkFailure_ = OpenFailure::None;
    AddressError error;
    const auto address = ParseNetworkAddress(path, error);
    // The checks go from cheap to slow. A port that is already open is refused before a second
    // connection is tried, and its present link stays as it is.
    if (!address)
        networkFailure_ = OpenFailure::BadAddress;
    else if (links_.count(port))
        networkFailure_ = OpenFailure::AlreadyOpen;
    else if (auto link = NetworkLink::Connect(*address, std::chrono::milliseconds(kConnectTimeoutMs),
                                              *networkFailure_))
        links_[port].link = std::move(link);
    return *networkFailure_ == OpenFailure::None ? 0 : kFailed;
}

int32_t LinkSerialLibrary::sio_close(int32_t port)
{
    // Erasing the entry destroys the link, whose destructor closes the socket. A port without a
    // link goes on to the device library, whose answer is returned.
    if (links_.erase(port))
        return 0;
    return devices_->sio_close(port);
}

int32_t LinkSerialLibrary::sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl)
{
    // The link wants bit/s, not a code. A code outside the table becomes -1, which SetLine
    // refuses.
    if (OpenLink *open = Find(port))
        return open->link->SetLine(LibraryRateOfCode(baudCode), lineControl);
    return KindOf(port) == LinkKind::Device ? devices_->sio_ioctl(port, baudCode, lineControl) : kFailed;
}

int32_t LinkSerialLibrary::sio_flowctrl(int32_t port, int32_t mode)
{
    if (OpenLink *open = Find(port))
        return open->link->SetFlowControl(mode);
    return KindOf(port) == LinkKind::Device ? devices_->sio_flowctrl(port, mode) : kFailed;
}

int32_t LinkSerialLibrary::sio_DTR(int32_t port, int32_t state)
{
    // The first argument picks the line: true for DTR here, false for RTS in sio_RTS.
    if (OpenLink *open = Find(port))
        return open->link->SetModemLine(true, state);
    return KindOf(port) == LinkKind::Device ? devices_->sio_DTR(port, state) : kFailed;
}

int32_t LinkSerialLibrary::sio_RTS(int32_t port, int32_t state)
{
    if (OpenLink *open = Find(port))
        return open->link->SetModemLine(false, state);
    return KindOf(port) == LinkKind::Device ? devices_->sio_RTS(port, state) : kFailed;
}

int32_t LinkSerialLibrary::sio_read(int32_t port, uint8_t *buffer, int32_t capacity)
{
    if (OpenLink *open = Find(port))
        return open->link->Read(buffer, capacity);
    return KindOf(port) == LinkKind::Device ? devices_->sio_read(port, buffer, capacity) : kFailed;
}

int32_t LinkSerialLibrary::sio_write(int32_t port, const uint8_t *buffer, int32_t count)
{
    // The time limit is the port's own, kDefaultWriteTimeoutMs until sio_SetWriteTimeouts changes
    // it.
    if (OpenLink *open = Find(port))
        return open->link->Write(buffer, count, open->writeTimeoutMs);
    return KindOf(port) == LinkKind::Device ? devices_->sio_write(port, buffer, count) : kFailed;
}

int32_t LinkSerialLibrary::sio_getbaud(int32_t port)
{
    // A rate of 0 or less is no rate and is reported as a failure.
    if (OpenLink *open = Find(port))
        return open->link->Rate() > 0 ? open->link->Rate() : kFailed;
    return KindOf(port) == LinkKind::Device ? devices_->sio_getbaud(port) : kFailed;
}

int32_t LinkSerialLibrary::sio_GetWriteTimeouts(int32_t port, int32_t *totalTimeoutMs)
{
    if (OpenLink *open = Find(port)) {
        if (!totalTimeoutMs)
            return kFailed;
        *totalTimeoutMs = open->writeTimeoutMs;
        return 0;
    }
    return KindOf(port) == LinkKind::Device ? devices_->sio_GetWriteTimeouts(port, totalTimeoutMs) : kFailed;
}

int32_t LinkSerialLibrary::sio_SetWriteTimeouts(int32_t port, int32_t totalTimeoutMs)
{
    if (OpenLink *open = Find(port)) {
        // A negative limit is refused and the earlier one stays; 0 is accepted.
        if (totalTimeoutMs < 0)
            return kFailed;
        open->writeTimeoutMs = totalTimeoutMs;
        return 0;
    }
    return KindOf(port) == LinkKind::Device ? devices_->sio_SetWriteTimeouts(port, totalTimeoutMs) : kFailed;
}

int32_t LinkSerialLibrary::WaitReadable(int32_t port, std::chrono::nanoseconds timeout)
{
    if (OpenLink *open = Find(port))
        return open->link->WaitReadable(timeout);
    return KindOf(port) == LinkKind::Device ? devices_->WaitReadable(port, timeout) : kFailed;
}

OpenFailure LinkSerialLibrary::LastOpenFailure() const
{
    // A value, even None, means the last open was of a network port.
    return networkFailure_ ? *networkFailure_ : devices_->LastOpenFailure();
}

std::vector<std::string> LinkSerialLibrary::DeniedDevices() const
{
    // The device library need not be a PortDirectory; one that is not has no denied devices to
    // list.
    const auto *directory = dynamic_cast<const PortDirectory *>(devices_.get());
    return directory ? directory->DeniedDevices() : std::vector<std::string>{};
}
