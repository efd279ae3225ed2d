/*
 * Converts between register values and profile text: on writing, values pair by position with the
 * writable registers, and on parsing, the first refused line voids the whole profile.
 */
#include "Profile.h"

#include "Output.h"
#include "SettingsText.h"

std::vector<ModuleRegister> ProfileRegisters()
{
    std::vector<ModuleRegister> registers;
    for (const ModuleRegister &r : ModuleRegisters()) {
        if (r.writable)
            registers.push_back(r);
    }
    return registers;
}

std::string ProfileText(const std::vector<uint16_t> &values)
{
    std::string text = "# KT52-M profile (kt52m-cli profile apply FILE)\n";
    const std::vector<ModuleRegister> registers = ProfileRegisters();
    // Ends with the shorter list, so a missing value leaves its line out.
    for (size_t i = 0; i < registers.size() && i < values.size(); ++i)
        text += std::string(registers[i].name) + "=" + ValueText(registers[i].form, values[i], ".") + "\n";
    return text;
}

ParsedProfile ParseProfile(const std::string &text)
{
    ParsedProfile profile;
    // Saved by an editor as UTF-16: every line would be refused for its zero bytes.
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
        profile.error = "UTF-16 text; save the profile as UTF-8";
        return profile;
    }
    for (const KeyValueLine &line : KeyValueLines(text)) {
        std::string error;
        // A line without an equals sign is passed on as its bare key, so AddAssignment judges it
        // as well.
        const std::string assignment = line.hasEquals ? line.key + "=" + line.value : line.key;
        if (!AddAssignment(assignment, profile.assignments, error)) {
            profile.error = "line " + std::to_string(line.number) + ": " + Printable(error);
            // Drops the lines already taken, so a refused file leaves no partial profile to apply.
            profile.assignments.clear();
            return profile;
        }
    }
    if (profile.assignments.empty())
        profile.error = "no values";
    return profile;
}
