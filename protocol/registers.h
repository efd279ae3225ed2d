#pragma once
// The module's registers as both programs name, show and accept them: the
// window's fields and the command-line names read the same registers and show
// the same texts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ValueForm {
    Temperature, // signed tenths of a degree; -2048 marks a failed measurement, shown "错误"
    Offset,      // signed tenths of a degree
    Unsigned,    // 0 to 65535
    Rate,        // position in the rate list: "300" ... "115200"
    StopBits,    // position: "1.0", "1.5", "2.0"
    Parity,      // position: "NONE", "ODD", "EVEN"
    SensorType,  // position: "PT100", "PT1000"
};

struct ModuleRegister {
    const char *name; // as typed on a command line: "ch1", "module-temp", "offset1", ...
    uint16_t address;
    ValueForm form;
    bool writable;
};

// Every register the tools use, in the order "all" lists them.
const std::vector<ModuleRegister> &ModuleRegisters();
// The register of that name, nothing for an unknown one.
std::optional<ModuleRegister> FindRegister(const std::string &name);

// The entries of a list form, position 0 first; empty for the number forms.
const std::vector<std::string> &ListTexts(ValueForm form);

// A register value as the window shows it: tenths with decimalSeparator
// ("25.3", "-0.5", "错误" for a failed temperature), unsigned decimal, or the
// list entry (the position itself in decimal when the list has no such entry).
std::string ValueText(ValueForm form, uint16_t value, const std::string &decimalSeparator);

// The register value for text as a user types it: degrees with at most the
// usual rounding (half to even) to tenths within -3276.8 to 3276.7, a whole
// number 0 to 65535, or a list entry (case-insensitive). Nothing for anything
// else, and for a temperature, which is read-only.
std::optional<uint16_t> ValueFromText(ValueForm form, const std::string &text, const std::string &decimalSeparator);
