#include "Ports.h"

#include "DeviceInfo.h"
#include "ExitStatus.h"
#include "UserSettings.h"

namespace {

// What makes --port text a device path rather than a port name.
#ifdef _WIN32
constexpr char kPathSeparators[] = "/\\";
#else
constexpr char kPathSeparators[] = "/";
#endif

// "3" as "COM3".
std::optional<int32_t> PortNumberOf(const std::string &text)
{
    const std::optional<int32_t> number = ParseComName(text);
    return number ? number : ParseComName(kComPrefix + text);
}

} // namespace

std::string PortEntry::Label() const
{
    return number > 0 ? ComName(number) : path;
}

bool IsPortText(const std::string &text)
{
    return text.find_first_of(kPathSeparators) != std::string::npos || PortNumberOf(text).has_value();
}

std::optional<PortNumbering> WindowNumbering(std::string &error)
{
    // Without the file: the machine's devices alone.
    const SettingsFile file = ReadSettingsFile(UserSettingsPath(kWindowSettingsName));
    if (!file.readError.empty()) {
        error = file.path + ": " + file.readError +
                " (the window's settings, whose Ports section numbers the ports)";
        return std::nullopt;
    }
    return PortNumbering(file.values.ports);
}

std::optional<std::vector<PortEntry>> WindowPorts(std::string &error)
{
    const std::optional<PortNumbering> numbering = WindowNumbering(error);
    if (!numbering)
        return std::nullopt;
    std::vector<PortEntry> ports;
    for (const auto &[number, path] : numbering->Map())
        ports.push_back({number, path});
    return ports;
}

std::optional<PortEntry> ChosenPort(const std::string &text, std::string &error)
{
    if (text.find_first_of(kPathSeparators) != std::string::npos)
        return PortEntry{0, text};
    const std::optional<int32_t> number = PortNumberOf(text);
    const std::optional<PortNumbering> numbering = WindowNumbering(error);
    if (!numbering)
        return std::nullopt;
    const std::string path = number ? numbering->PathOf(*number) : std::string();
    if (path.empty()) {
        error = text + ": no such port (kt52m-cli list shows them)";
        return std::nullopt;
    }
    return PortEntry{*number, path};
}

PortMap MapOf(const std::vector<PortEntry> &ports)
{
    PortMap map;
    for (const PortEntry &port : ports)
        map[port.number] = port.path;
    return map;
}

std::string OpenFailureText(OpenFailure failure, const PortEntry &port)
{
    const std::string name = port.number > 0 ? port.Label() + " (" + port.path + ")" : port.path;
    switch (failure) {
    case OpenFailure::Unmapped:
    case OpenFailure::Missing:
        return name + ": no such device";
    case OpenFailure::NotATerminal:
        return name + ": not a serial port";
    case OpenFailure::Busy: {
        const DeviceHolders found = FindOtherHolders(port.path, DeviceRoots{});
        std::string holders;
        for (const DeviceHolder &holder : found.named)
            holders += (holders.empty() ? " (" : ", ") + holder.name + " pid " + std::to_string(holder.pid);
        if (!holders.empty())
            return name + ": busy, another program holds it" + holders + ")";
        return name + ": busy, another program holds it" +
               (found.othersHidden ? "; it belongs to another user and cannot be named" : "");
    }
    case OpenFailure::NoPermission:
        return name + ": no permission; " + PermissionHint(port.path);
    default:
        return name + ": cannot open it";
    }
}

int OpenFailureStatus(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::None:
        return exit_status::kOk;
    case OpenFailure::Busy:
        return exit_status::kPortBusy;
    case OpenFailure::NoPermission:
        return exit_status::kPortPermission;
    default:
        return exit_status::kPortMissing;
    }
}

int ListCommand(const PortNumbering &numbering, std::ostream &out)
{
    for (const auto &[number, path] : numbering.Map()) {
        const PortIdentity identity = ReadPortIdentity(path, numbering.Roots());
        out << PortEntry{number, path}.Label() << '\t' << path << '\t' << identity.product << '\t'
            << identity.manufacturer << '\t' << identity.serial << '\n';
    }
    return exit_status::kOk;
}
