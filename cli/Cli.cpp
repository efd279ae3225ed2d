#include "Cli.h"

#include "Calibrate.h"
#include "Detect.h"
#include "ExitStatus.h"
#include "Output.h"
#include "Ports.h"
#include "Profile.h"
#include "RegisterCommands.h"
#include "Scan.h"
#include "SystemSerialLibrary.h"
#include "modbusrtu.h"

#include <iostream>
#include <sstream>
#include <unistd.h>

namespace {

// A profile's assignments, for the commands that take one.
int ReadProfile(const Invocation &inv, std::vector<Assignment> &profile, std::ostream &err)
{
    if (inv.command != Command::ProfileApply && inv.command != Command::ProfileVerify)
        return exit_status::kOk;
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
    return exit_status::kOk;
}

int RunOnLine(ModbusLine &line, const Invocation &inv, const std::vector<Assignment> &profile,
              std::istream &in, bool ask, std::ostream &out, std::ostream &err)
{
    ModuleClient client(line, inv.station.value_or(modbus::kBroadcastStation),
                        std::chrono::milliseconds(inv.timeoutMs.value_or(kDefaultReplyTimeMs)), inv.retries,
                        inv.trace ? &err : nullptr);
    // A write to station 0 would reach every module on the line.
    const bool writes =
        inv.command == Command::Set || inv.command == Command::ProfileApply || inv.command == Command::Calibrate;
    if (writes && !inv.station) {
        const Outcome learned = client.LearnStation();
        if (!learned.ok())
            return Fail(err, learned, "finding the module's station");
    }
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
    case Command::Calibrate:
        return CalibrateCommand(client, inv, in, ask, out, err);
    case Command::Scan:
        // Progress only for a person watching.
        return ScanCommand(line, inv, out, err, ask ? &err : nullptr);
    case Command::Readdress:
    case Command::Rebaud:
        return ChangeCommand(line, inv, out, err);
    default:
        return ProfileVerifyCommand(client, profile, out, err);
    }
}

int RunOnModule(const Invocation &inv, std::ostream &out, std::ostream &err)
{
    std::vector<Assignment> profile;
    if (const int status = ReadProfile(inv, profile, err); status != exit_status::kOk)
        return status;
    std::string portError;
    const std::optional<PortEntry> port = ChosenPort(inv.port, portError);
    if (!port) {
        Report(err, portError);
        return exit_status::kPortMissing;
    }
    std::ostringstream libraryHints; // the library's own permission hint; ours says the same
    const std::unique_ptr<SerialLibrary> library = CreateFixedSerialLibrary(MapOf({*port}), libraryHints);
    SystemLineClock clock;
    ModbusLine line(*library, port->number, clock);
    const OpenFailure failure =
        line.Open({inv.rate.value_or(RateAtPosition(kFactoryRatePosition)), inv.twoStopBits, inv.parity});
    if (failure != OpenFailure::None) {
        err << "kt52m-cli: " << OpenFailureText(failure, *port) << '\n';
        return OpenFailureStatus(failure);
    }
    const bool terminal =
        inv.command == Command::Scan ? isatty(STDERR_FILENO) == 1 : isatty(STDIN_FILENO) == 1;
    return RunOnLine(line, inv, profile, std::cin, terminal, out, err);
}

int RunDetect(const Invocation &inv, std::ostream &out, std::ostream &err)
{
    std::string portError;
    std::optional<std::vector<PortEntry>> ports;
    if (inv.port.empty()) {
        ports = WindowPorts(portError);
    } else if (const std::optional<PortEntry> port = ChosenPort(inv.port, portError)) {
        ports = std::vector<PortEntry>{*port};
    }
    if (!ports) {
        Report(err, portError);
        return exit_status::kPortMissing;
    }
    std::ostringstream libraryHints;
    const std::unique_ptr<SerialLibrary> library = CreateFixedSerialLibrary(MapOf(*ports), libraryHints);
    SystemLineClock clock;
    return DetectCommand(*library, clock, *ports, inv, out, err);
}

int RunCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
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
    case Command::List: {
        std::string error;
        const std::optional<PortNumbering> numbering = WindowNumbering(error);
        if (!numbering) {
            Report(err, error);
            return exit_status::kPortMissing;
        }
        return ListCommand(*numbering, out);
    }
    case Command::Detect:
        return RunDetect(inv, out, err);
    default:
        return RunOnModule(inv, out, err);
    }
}

} // namespace

int RunCliOnLine(const std::vector<std::string> &args, ModbusLine &line, std::istream &in, std::ostream &out,
                 std::ostream &err)
{
    const ParsedArguments parsed = ParseArguments(args);
    if (!parsed.invocation) {
        err << "kt52m-cli: " << parsed.error << '\n';
        return exit_status::kUsage;
    }
    std::vector<Assignment> profile;
    if (const int status = ReadProfile(*parsed.invocation, profile, err); status != exit_status::kOk)
        return status;
    return RunOnLine(line, *parsed.invocation, profile, in, false, out, err);
}

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    const int status = RunCommand(args, out, err);
    // Output lost on a full disk or a closed pipe is a failure, not a success.
    if (status == exit_status::kOk && !OutputWritten(out, err))
        return exit_status::kFileError;
    return status;
}
