#pragma once
// Port numbers to device paths. The window shows ports as "COM" + number; on
// Linux the numbers come from the user's "Ports" settings (key COM<n>, value a
// device path), then the machine's serial devices take the lowest free numbers.

#include <QSettings>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using PortMap = std::map<int32_t, std::string>;

// Where devices are looked for; tests point both at a temporary tree.
struct DeviceRoots {
    std::string sysClassTty = "/sys/class/tty";
    std::string dev = "/dev";
};

// Device paths of the real serial ports, in the order they take numbers:
// ttyS* present in hardware (sysfs type not 0), ttyUSB*, ttyACM*, then other
// ttys backed by a device (ttyAMA*, ...); each family by its index.
std::vector<std::string> ScanSerialDevices(const DeviceRoots &roots);

// The explicit Ports/COM<n> entries, then, unless Ports/Scan is "false", the
// scanned devices not already named there on the lowest free numbers.
PortMap BuildPortMap(QSettings &settings, const DeviceRoots &roots = {});
