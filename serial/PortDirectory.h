#pragma once
// What a serial library knows about its ports beyond the sio_ operations: the
// numbering it opens by, and which devices this user may not open. The window
// asks for it to refresh, describe and explain its port list; a library without
// it (a test's fake) simply has none.

#include "PortMap.h"

#include <string>
#include <vector>

class PortDirectory {
  public:
    virtual ~PortDirectory() = default;

    virtual PortNumbering &Numbering() = 0;
    // Devices that exist but refused this user at their latest open.
    virtual std::vector<std::string> DeniedDevices() const = 0;
};
