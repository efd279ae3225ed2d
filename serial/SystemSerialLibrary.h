#pragma once

#include "SerialLibrary.h"

#include <memory>

// The library the program uses: ports numbered from the user's settings and the
// machine's serial devices (a PortDirectory too).
std::shared_ptr<SerialLibrary> CreateSystemSerialLibrary();
