#include "Profile.h"

#include <sstream>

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
    for (size_t i = 0; i < registers.size() && i < values.size(); ++i)
        text += std::string(registers[i].name) + "=" + ValueText(registers[i].form, values[i], ".") + "\n";
    return text;
}

ParsedProfile ParseProfile(const std::string &text)
{
    ParsedProfile profile;
    // Editors on other systems begin a UTF-8 file with a byte-order mark.
    static const std::string kByteOrderMark = "\xEF\xBB\xBF";
    std::istringstream lines(text.rfind(kByteOrderMark, 0) == 0 ? text.substr(kByteOrderMark.size()) : text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#' || line[first] == ';')
            continue;
        line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
        // "name = value" as "name=value".
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            const size_t nameEnd = line.find_last_not_of(" \t", equals == 0 ? 0 : equals - 1);
            const size_t valueStart = line.find_first_not_of(" \t", equals + 1);
            line = line.substr(0, nameEnd == std::string::npos || equals == 0 ? 0 : nameEnd + 1) + "=" +
                   (valueStart == std::string::npos ? std::string() : line.substr(valueStart));
        }
        std::string error;
        if (!AddAssignment(line, profile.assignments, error)) {
            profile.error = "line " + std::to_string(number) + ": " + error;
            profile.assignments.clear();
            return profile;
        }
    }
    if (profile.assignments.empty())
        profile.error = "no values";
    return profile;
}
