#include "Cli.h"

#include "Commands.h"
#include "ExitStatus.h"
#include "PortMap.h"
#include "Profile.h"
#include "SettingsText.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

// The window's settings file: its [Ports] section numbers the ports.
const char kWindowProgram[] = "kt52m-tool";

bool ReadText(const std::string &file, std::string &text, std::string &error)
{
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << stream.rdbuf();
    text = content.str();
    return true;
}

// The ports as the window numbers them: its Ports settings, then the machine's devices.
PortNumbering WindowNumbering()
{
    std::string text; // none without the file: the machine's devices alone
    std::string error;
    ReadText(UserSettingsPath(kWindowProgram), text, error);
    return PortNumbering(ReadPortsText(text));
}

std::vector<PortEntry> WindowPorts()
{
    const PortNumbering numbering = WindowNumbering();
    std::vector<PortEntry> ports;
    for (const auto &[number, path] : numbering.Map())
        ports.push_back({number, path});
    return ports;
}

// The port --port names (checked by ParseArguments); nothing for a number the
// window does not list.
std::optional<PortEntry> ChosenPort(const std::string &text)
{
    if (text.find('/') != std::string::npos)
        return PortEntry{0, text};
    const bool prefixed = text.size() > 3 && (text[0] == 'C' || text[0] == 'c');
    const int32_t number = std::stoi(prefixed ? text.substr(3) : text);
    const std::string path = WindowNumbering().PathOf(number);
    if (path.empty())
        return std::nullopt;
    return PortEntry{number, path};
}

PortMap MapOf(const std::vector<PortEntry> &ports)
{
    PortMap map;
    for (const PortEntry &port : ports)
        map[port.number] = port.path;
    return map;
}

int RunOnModule(const Invocation &inv, std::ostream &out, std::ostream &err)
{
    std::vector<Assignment> profile;
    if (inv.command == Command::ProfileApply || inv.command == Command::ProfileVerify) {
        std::string text;
        std::string error;
        if (!ReadText(inv.file, text, error)) {
            err << "kt52m-cli: " << inv.file << ": " << error << '\n';
            return exit_status::kFileError;
        }
        const ParsedProfile parsed = ParseProfile(text);
        if (!parsed.error.empty()) {
            err << "kt52m-cli: " << inv.file << ": " << parsed.error << '\n';
            return exit_status::kUsage;
        }
        profile = parsed.assignments;
    }

    const std::optional<PortEntry> port = ChosenPort(inv.port);
    if (!port) {
        err << "kt52m-cli: " << inv.port << ": no such port (kt52m-cli list shows them)\n";
        return exit_status::kPortMissing;
    }
    std::ostringstream libraryHints; // the library's own permission hint; ours says the same
    TermiosSerialLibrary library(MapOf({*port}), libraryHints);
    ModbusLine line(library, port->number);
    const TermiosSerialLibrary::OpenFailure failure =
        line.Open({inv.rate.value_or(9600), inv.twoStopBits, inv.parity});
    if (failure != TermiosSerialLibrary::OpenFailure::None) {
        err << "kt52m-cli: " << OpenFailureText(failure, *port) << '\n';
        return OpenFailureStatus(failure);
    }
    ModuleClient client(line, inv.station,
                        std::chrono::milliseconds(inv.timeoutMs.value_or(kModuleTurnaroundMs)), inv.retries,
                        inv.trace ? &err : nullptr);
    switch (inv.command) {
    case Command::Read:
        return ReadCommand(client, inv.registers, inv.json, out, err);
    case Command::Set:
        return SetCommand(client, inv.assignments, out, err);
    case Command::Watch:
        return WatchCommand(client, inv.registers, inv.intervalUs, inv.count, out, err);
    case Command::ProfileSave:
        return ProfileSaveCommand(client, inv.file, out, err);
    case Command::ProfileApply:
        return ProfileApplyCommand(client, profile, out, err);
    default:
        return ProfileVerifyCommand(client, profile, out, err);
    }
}

int RunDetect(const Invocation &inv, std::ostream &out, std::ostream &err)
{
    std::vector<PortEntry> ports;
    if (inv.port.empty()) {
        ports = WindowPorts();
    } else if (const std::optional<PortEntry> port = ChosenPort(inv.port)) {
        ports.push_back(*port);
    } else {
        err << "kt52m-cli: " << inv.port << ": no such port (kt52m-cli list shows them)\n";
        return exit_status::kPortMissing;
    }
    std::ostringstream libraryHints;
    TermiosSerialLibrary library(MapOf(ports), libraryHints);
    return DetectCommand(library, ports, inv, out, err);
}

} // namespace

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    const ParsedArguments parsed = ParseArguments(args);
    if (!parsed.invocation) {
        err << "kt52m-cli: " << parsed.error << "\n\n" << UsageText();
        return exit_status::kUsage;
    }
    const Invocation &inv = *parsed.invocation;
    switch (inv.command) {
    case Command::Help:
        out << UsageText();
        return exit_status::kOk;
    case Command::Version:
        out << "kt52m-cli " KT52_VERSION "\n";
        return exit_status::kOk;
    case Command::List:
        return ListCommand(WindowNumbering(), out);
    case Command::Detect:
        return RunDetect(inv, out, err);
    default:
        return RunOnModule(inv, out, err);
    }
}
