#include "SystemSerialLibrary.h"

#include "TermiosSerialLibrary.h"

std::shared_ptr<SerialLibrary> CreateSystemSerialLibrary(PortsSection ports)
{
    return std::make_shared<TermiosSerialLibrary>(std::make_shared<PortNumbering>(std::move(ports)));
}
