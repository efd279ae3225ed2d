#pragma once
// The settings file read without Qt, for the command-line program: the window
// writes it through QSettings, and both programs number the ports from its
// Ports section the same way.

#include "PortMap.h"

#include <string>
#include <utility>
#include <vector>

// The window's settings file, whose Ports section numbers the ports for the
// command line too.
inline constexpr char kWindowSettingsName[] = "kt52m-tool";

// Where QSettings keeps the INI store of a program on Linux:
// $XDG_CONFIG_HOME/<name>.ini, or ~/.config/<name>.ini without that variable.
std::string UserSettingsPath(const std::string &name);

// Key and value of each line of one section of an INI text as written, in
// file order, both trimmed; comment lines (";", "#") and lines without "=" skipped.
using IniLines = std::vector<std::pair<std::string, std::string>>;
IniLines RawIniSection(const std::string &iniText, const std::string &section);

// A Ports value as QSettings wrote it, made whole: a quoted or backslash-escaped
// value decoded as QSettings decodes it (a list joined again with commas), a
// leading "@@" back to "@"; any other value as written, commas and semicolons
// included, where QSettings alone would split it at a comma or cut it at a
// semicolon. A value is one line: QSettings, which never writes them, would
// go on to the next line after a final backslash or inside an open quote.
std::string WholeValue(const std::string &written);

// The Ports section from its entries, later ones winning, but "COM1" always
// beats a "com1" or "CoM1" beside it; Scan "false" (any case) turns the scan off.
PortsSection PortsFromEntries(const IniLines &entries);

// The Ports section of an INI text; empty (scan on) without one.
PortsSection ReadPortsText(const std::string &iniText);
