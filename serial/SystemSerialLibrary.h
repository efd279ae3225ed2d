#pragma once

#include "PortMap.h"
#include "SerialLibrary.h"

#include <memory>

// The library the program uses: ports numbered from the settings' Ports
// section and the machine's serial devices (a PortDirectory too).
std::shared_ptr<SerialLibrary> CreateSystemSerialLibrary(PortsSection ports);
