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
    const std::unique_ptr<SerialLibrary> library = CreateFixedSerialLibrary(MapOf({*port}), libraryHints);
    SystemLineClock clock;
    ModbusLine line(*library, port->number, clock);
    const OpenFailure failure =
        line.Open({inv.rate.value_or(RateAtPosition(kFactoryRatePosition)), inv.twoStopBits, inv.parity});
    if (failure != OpenFailure::None) {
        err << "kt52m-cli: " << OpenFailureText(failure, *port) << '\n';
        return OpenFailureStatus(failure);
    }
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
        return CalibrateCommand(client, inv, std::cin, isatty(STDIN_FILENO) == 1, out, err);
    case Command::Scan:
        // Progress only for a person watching.
        return ScanCommand(line, inv, out, err, isatty(STDERR_FILENO) ? &err : nullptr);
    case Command::Readdress:
    case Command::Rebaud:
        return ChangeCommand(line, inv, out, err);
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
    const std::unique_ptr<SerialLibrary> library = CreateFixedSerialLibrary(MapOf(ports), libraryHints);
    SystemLineClock clock;
    return DetectCommand(*library, clock, ports, inv, out, err);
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
    case Command::List:
        return ListCommand(WindowNumbering(), out);
    case Command::Detect:
        return RunDetect(inv, out, err);
    default:
        return RunOnModule(inv, out, err);
    }
}

} // namespace

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    const int status = RunCommand(args, out, err);
    // Output lost on a full disk or a closed pipe is a failure, not a success.
    if (status == exit_status::kOk && !OutputWritten(out, err))
        return exit_status::kFileError;
    return status;
}
