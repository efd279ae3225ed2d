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
// the fd links under <proc>/<pid>/fd. Processes we may not look into (another
// user's, unless we are root) are skipped; othersHidden says there were some.
struct DeviceHolders {
    std::vector<DeviceHolder> named;
    bool othersHidden = false;
};
DeviceHolders FindOtherHolders(const std::string &devicePath, const DeviceRoots &roots);

// Who may open a device besides root: the group it gives read and write to
// (dialout on Debian); empty when only root may (crw------- root root), or
// when the device cannot be looked at.
std::string DeviceGroup(const std::string &devicePath);

// What a user refused a device can do, in English: join its group (the
// usermod line), or, for a device only root may open, have the administrator
// grant access.
std::string PermissionHint(const std::string &devicePath);

// The login name of the user running this program, for hints such as
// "sudo usermod -aG dialout <user>".
std::string CurrentUserName();

// `command` as root, as this machine can run it: through sudo where the PATH
// has it, else through su (a plain Debian 12 has no sudo).
std::string AsRoot(const std::string &command);
