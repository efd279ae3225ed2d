#include "SystemSerialLibrary.h"

#ifdef _WIN32
#include "Win32SerialLibrary.h"

std::shared_ptr<SerialLibrary> CreateSystemSerialLibrary(PortsSection ports)
{
    return std::make_shared<Win32SerialLibrary>(std::make_shared<PortNumbering>(std::move(ports)));
}

// Windows says only "access denied", which the library reports as busy: no hint to give.
std::unique_ptr<SerialLibrary> CreateFixedSerialLibrary(PortMap ports, std::ostream &)
{
    return std::make_unique<Win32SerialLibrary>(std::move(ports));
}
#else
#include "TermiosSerialLibrary.h"

std::shared_ptr<SerialLibrary> CreateSystemSerialLibrary(PortsSection ports)
{
    return std::make_shared<TermiosSerialLibrary>(std::make_shared<PortNumbering>(std::move(ports)));
}

std::unique_ptr<SerialLibrary> CreateFixedSerialLibrary(PortMap ports, std::ostream &diagnostics)
{
    return std::make_unique<TermiosSerialLibrary>(std::move(ports), diagnostics);
}
#endif
