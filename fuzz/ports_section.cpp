// The settings file's reader and writer. The input is INI text, then after a
// NUL byte one device path per line; the paths are appended to the text as
// COM1=..., COM2=... in a Ports section of its own. Whatever the text, reading
// it must not crash and every appended path must come out exactly as written.
// The window's save of a key (each path in turn as the value of
// [Config] ComPort, any bytes) must read back exactly, change nothing else the
// file holds, and leave the text as it is when done again.
#include "FuzzSupport.h"
#include "UserSettings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMostEntries = 20;

// A path as a technician could write it: no line breaks, no blanks at its ends,
// not in the quoted or escaped forms (a leading "@@" stands for "@").
bool Writable(const std::string &path)
{
    return !path.empty() && path.find_first_of(std::string("\r\n\\\0", 4)) == std::string::npos &&
           path.front() != '"' && path.rfind("@@", 0) != 0 && path.front() != ' ' && path.front() != '\t' &&
           path.back() != ' ' && path.back() != '\t';
}

bool SameExceptComPort(const UserSettings &a, const UserSettings &b)
{
    return a.baudrate == b.baudrate && a.replyTimeMs == b.replyTimeMs && a.timeStamps == b.timeStamps &&
           a.ports.entries == b.ports.entries && a.ports.scan == b.ports.scan;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    std::string text = input.substr(0, split);
    PortMap appended;
    std::vector<std::string> values;
    if (split != std::string::npos) {
        text += "\n[Ports]\n";
        size_t begin = split + 1;
        for (int32_t port = 1; begin <= input.size() && port <= kMostEntries; ++port) {
            size_t end = input.find('\n', begin);
            if (end == std::string::npos)
                end = input.size();
            const std::string path = input.substr(begin, end - begin);
            begin = end + 1;
            values.push_back(path);
            if (!Writable(path))
                continue;
            appended[port] = path;
            text += "COM" + std::to_string(port) + "=" + path + "\n";
        }
    }

    const UserSettings read = ParseUserSettings(text);
    for (const auto &[port, path] : appended)
        Require(read.ports.entries.count(port) && read.ports.entries.at(port) == path);

    for (const std::string &value : values) {
        const std::vector<IniChange> change{{settings_key::kConfig, settings_key::kComPort, value}};
        const std::string saved = WithValues(text, change);
        const UserSettings back = ParseUserSettings(saved);
        Require(back.comPort == value);
        Require(SameExceptComPort(back, read));
        Require(WithValues(saved, change) == saved);
    }
    return 0;
}
