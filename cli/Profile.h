#pragma once
// A profile: the module's settings as a text file of name=value lines, the
// values as the window shows them. One file configures many modules.
//
//   # KT52-M profile (kt52m-cli profile apply FILE)
//   address=1
//   baud=9600
//   ...
// Blank lines and lines starting with # or ; are comments. A profile may hold
// any of the writable values, each at most once.

#include "Options.h"

#include <string>
#include <vector>

// The values a saved profile holds: every writable register, in map order.
std::vector<ModuleRegister> ProfileRegisters();

// The file text for these values (one per register of ProfileRegisters()).
std::string ProfileText(const std::vector<uint16_t> &values);

struct ParsedProfile {
    std::vector<Assignment> assignments; // in the file's order
    std::string error;                   // "line 3: ...", when the file is refused
};
ParsedProfile ParseProfile(const std::string &text);
