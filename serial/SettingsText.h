#pragma once
// The settings file's INI text: its sections read as written, values in the
// forms the earlier versions (QSettings) wrote them, and single values set
// with every other line left as it was.

#include "PortMap.h"

#include <string>
#include <utility>
#include <vector>

// The lines of a text of "key = value" lines, as the settings file and
// profiles hold them, numbered from 1: key and value trimmed. Blank lines and
// comment lines (";", "#" first) are left out; a UTF-8 byte-order mark at the
// start belongs to no line. A section header "[name]" is kept whole as its key;
// any other line without "=" is kept whole as its key, without a value.
struct KeyValueLine {
    int number;
    std::string key;
    std::string value;
    bool header;
    bool hasEquals;
};
std::vector<KeyValueLine> KeyValueLines(const std::string &text);

// Key and value of each line of one section of an INI text as written, in
// file order, both trimmed; comment lines (";", "#") and lines without "=" skipped.
// A section may stand more than once: all of its lines count.
using IniLines = std::vector<std::pair<std::string, std::string>>;
IniLines RawIniSection(const std::string &iniText, const std::string &section);

// A value as written (by QSettings in earlier versions, by hand, or by
// WrittenValue), made whole: a quoted or backslash-escaped
// value decoded as QSettings decodes it (a list joined again with commas), a
// leading "@@" back to "@"; any other value as written, commas and semicolons
// included, where QSettings alone would split it at a comma or cut it at a
// semicolon. A value is one line: QSettings, which never writes them, would
// go on to the next line after a final backslash or inside an open quote.
std::string WholeValue(const std::string &written);

// How a value is written so that WholeValue gives it back: as it is where it
// can, else quoted with escapes; a leading "@" doubled as QSettings did.
std::string WrittenValue(const std::string &value);

// One value to set: every line of the key in the section is given it; without
// one, the key is added after the section's last line, or in a new section at
// the end. A removal takes every line of the key in the section out instead.
struct IniChange {
    std::string section;
    std::string key;
    std::string value;
    bool remove = false;
};
// The INI text with these values set or removed; every other line, comments
// and a byte-order mark included, stays byte for byte, and new lines end as
// the text's first one does.
std::string WithValues(const std::string &iniText, const std::vector<IniChange> &changes);

// The Ports section from its entries, later ones winning, but "COM1" always
// beats a "com1" or "CoM1" beside it; Scan "false" (any case) turns the scan off.
PortsSection PortsFromEntries(const IniLines &entries);

// The Ports section of an INI text; empty (scan on) without one.
PortsSection ReadPortsText(const std::string &iniText);
