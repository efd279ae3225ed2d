#pragma once
// Port numbers to device paths. The window shows ports as "COM" + number; on
// Linux the numbers come from the user's "Ports" settings (key COM<n>, value a
// device path or a network address), then the machine's serial devices take
// the lowest free numbers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using PortMap = std::map<int32_t, std::string>;

// "COM3" for port 3: how the window and the command line name a port.
inline constexpr char kComPrefix[] = "COM";
std::string ComName(int32_t port);
// "\\.\COM3": the Windows device of port 3.
std::string ComDevicePath(int32_t port);
// The port of "COM3" ("com3", "Com3" too): a number from 1 written plainly,
// no sign, no leading zero; nothing for any other text.
std::optional<int32_t> ParseComName(const std::string &text);

// Where devices are looked for; tests point them at a temporary tree.
struct DeviceRoots {
    std::string sysClassTty = "/sys/class/tty";
    std::string dev = "/dev";
    std::string proc = "/proc";
};

// Device paths of the real serial ports, in the order they take numbers:
// ttyS* present in hardware (sysfs type not 0), ttyUSB*, ttyACM*, then other
// ttys backed by a device (ttyAMA*, ...); each family by its index. On
// Windows the COM ports, each numbered by its own name.
std::vector<std::string> ScanSerialDevices(const DeviceRoots &roots);

// The Ports section: the COM<n> entries and whether the machine is scanned too.
struct PortsSection {
    PortMap entries;
    bool scan = true;

    bool operator==(const PortsSection &other) const { return entries == other.entries && scan == other.scan; }
    bool operator!=(const PortsSection &other) const { return !(*this == other); }
};

// The numbers for the life of the program: Ports entries keep theirs, and a
// device keeps the number it was first given even while it is unplugged; a
// device seen for the first time takes the lowest number nobody holds.
class PortNumbering {
  public:
    explicit PortNumbering(PortsSection section, DeviceRoots roots = {});

    // Looks at the machine's devices again (unless the scan is off).
    void Rescan();
    // The Ports section as it is now, then a rescan: a new entry takes its
    // number (a scanned device on it moves to a free one), a removed entry's
    // number is free again, and scanned devices keep theirs unless an entry
    // now names them or the scan is off.
    void Reconfigure(PortsSection section);
    // Every number given so far and its device path, present or not.
    const PortMap &Map() const;
    // The device path of a number; empty when it has none.
    std::string PathOf(int32_t port) const;
    const DeviceRoots &Roots() const;

  private:
    PortMap fixed_;
    bool scan_;
    DeviceRoots roots_;
    PortMap numbers_;
};
