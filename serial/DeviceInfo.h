#pragma once
// What the system knows about a serial device beyond its path: the adapter
// behind it (from sysfs) and the other programs holding it open (from /proc).

#include "PortMap.h"

#include <string>
#include <vector>

// The USB adapter's own description; fields empty where sysfs has none
// (on-board UARTs, pseudo-terminals).
struct PortIdentity {
    std::string path;
    std::string product;
    std::string manufacturer;
    std::string serial;
};

// Finds the device's tty (by its name, or where a link leads) and walks up from
// <sysClassTty>/<tty>/device to the USB device that holds product,
// manufacturer and serial.
PortIdentity ReadPortIdentity(const std::string &devicePath, const DeviceRoots &roots);

// "/dev/ttyUSB0 · FT232R USB UART · FTDI · A10K1234": the path, then whichever
// of product, manufacturer and serial number are known.
std::string DescribePort(const PortIdentity &identity);

struct DeviceHolder {
    int pid = 0;
    std::string name;
};

// Processes other than this one with the device open, by pid, found through
// the fd links under <proc>/<pid>/fd; processes we may not look into are skipped.
std::vector<DeviceHolder> FindOtherHolders(const std::string &devicePath, const DeviceRoots &roots);

// The login name of the user running this program, for hints such as
// "sudo usermod -aG dialout <user>".
std::string CurrentUserName();
