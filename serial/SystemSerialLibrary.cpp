/*
 * Builds the serial library for the platform: the Windows or the termios device library, inside a
 * LinkSerialLibrary. Both factories give one shared PortNumbering to the two layers, so a port
 * number means the same in each.
 */
#include "SystemSerialLibrary.h"

#include "LinkSerialLibrary.h"

#include <iostream>

#ifdef _WIN32
#include "Win32SerialLibrary.h"

namespace {
// Windows says only "access denied", which the library reports as busy: no hint to give.
std::unique_ptr<SerialLibrary> DeviceLibrary(std::shared_ptr<PortNumbering> numbering, std::ostream &)
{
    return std::make_unique<Win32SerialLibrary>(std::move(numbering));
}
} // namespace
#else
#include "TermiosSerialLibrary.h"

namespace {
std::unique_ptr<SerialLibrary> DeviceLibrary(std::shared_ptr<PortNumbering> numbering,
                                             std::ostream &diagnostics)
{
    return std::make_unique<TermiosSerialLibrary>(std::move(numbering), diagnostics);
}
} // namespace
#endif

std::shared_ptr<SerialLibrary> CreateSystemSerialLibrary(PortsSection ports)
{
    auto numbering = std::make_shared<PortNumbering>(std::move(ports));
    // The pointer is copied, not moved, into DeviceLibrary: a move would leave it null for the
    // LinkSerialLibrary built afterwards.
    return std::make_shared<LinkSerialLibrary>(numbering, DeviceLibrary(numbering, std::cerr));
}

std::unique_ptr<SerialLibrary> CreateFixedSerialLibrary(PortMap ports, std::ostream &diagnostics)
{
    auto numbering = std::make_shared<PortNumbering>(PortsSection{std::move(ports), false});
    return std::make_unique<LinkSerialLibrary>(numbering, DeviceLibrary(numbering, diagnostics));
}
