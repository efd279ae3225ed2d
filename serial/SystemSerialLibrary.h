#pragma once

#include "PortMap.h"
#include "SerialLibrary.h"

#include <memory>
#include <ostream>

// The library the program uses: ports numbered from the settings' Ports
// section and the machine's serial devices (a PortDirectory too).
std::shared_ptr<SerialLibrary> CreateSystemSerialLibrary(PortsSection ports);

// The system's library for a fixed map, no scan; diagnostics: where a
// permission hint goes, on systems that give one.
std::unique_ptr<SerialLibrary> CreateFixedSerialLibrary(PortMap ports, std::ostream &diagnostics);
