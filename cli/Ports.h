#pragma once
// The serial ports as kt52m-cli names and opens them: numbered as the window
// numbers them (its settings file's Ports section, then the machine's
// devices), or a device given by path.

#include "PortMap.h"
#include "SerialLibrary.h"
#include "linetiming.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// A serial port as the window numbers it; number 0 for a device given by path
// that the window does not list.
struct PortEntry {
    int32_t number;
    std::string path;
    std::string Label() const; // "COM3", or the path
};

// "COMn", "n", a path or a well-formed network address (tcp://, rfc2217://,
// modbus-tcp://): what --port takes.
bool IsPortText(const std::string &text);
// Why text meant as a network address is malformed (AddressErrorText); empty
// for a well-formed one and for anything that is no network address.
std::string PortAddressError(const std::string &text);
// What carries a port with this path or address.
LinkKind KindOfPath(const std::string &path);
// "serial device server (raw TCP)", "serial device server (RFC 2217)",
// "Modbus TCP gateway"; empty for a device.
std::string KindWords(LinkKind kind);

// The ports as the window numbers them. Nothing, with the reason in `error`,
// when the window's settings file is there but cannot be read: its Ports
// section may give a COM number to another device.
std::optional<PortNumbering> WindowNumbering(std::string &error);
std::optional<std::vector<PortEntry>> WindowPorts(std::string &error);
// The port --port names; nothing, with the message in `error`, for a number
// the window does not list or cannot number.
std::optional<PortEntry> ChosenPort(const std::string &text, std::string &error);
PortMap MapOf(const std::vector<PortEntry> &ports);

// Why a port did not open, for the user (with the permission hint that fits
// the device, or the programs holding it), and the exit status for it.
// settings: what the port was opened with, for a server that refused them.
std::string OpenFailureText(OpenFailure failure, const PortEntry &port, const LineSettings &settings = {});
int OpenFailureStatus(OpenFailure failure);

// One line a port: "COM3", the device path, and the adapter's product,
// manufacturer and serial number as sysfs gives them, tab-separated; empty
// fields where the system knows none (on-board UARTs, pseudo-terminals). A
// network entry: its address, and its kind in words as product.
int ListCommand(const PortNumbering &numbering, std::ostream &out);
