/*
 * Turns an argument list into one finished command and an exit status. RunCli passes the arguments
 * to RunCommand, which answers help, version and list itself and sends detect, several ports or
 * one port each down its own path. The one-port path loads any profile, resolves and opens the
 * port, then reaches RunOnLine; RunCliOnLine joins it there with a line its caller opened. With
 * several ports, each thread fills only its own PortRun, and printing waits until the threads are
 * joined. Errors go to err where they are found, and the status travels back through the return
 * values.
 */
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

#include <algorithm>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// A profile's assignments, for the commands that take one.
int ReadProfile(const Invocation &inv, std::vector<Assignment> &profile, std::ostream &err)
{
    // The other commands leave the profile empty and succeed, so both callers can call this
    // without checking the command first.
    if (inv.command != Command::ProfileApply && inv.command != Command::ProfileVerify)
        return exit_status::kOk;
    std::string text;
    std::string error;
    if (!ReadText(inv.file, text, error)) {
        err << "kt52m-cli: " << inv.file << ": " << error << '\n';
        return exit_status::kFileError;
    }
    const ParsedProfile parsed = ParseProfile(text);
    // A file that cannot be read gives kFileError, but one that reads and does not parse counts as
    // wrong usage.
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
    // Scan, readdress and rebaud work on the line itself and leave this client unused. Without a
    // station the client starts on the broadcast station, which is enough for reads. A null trace
    // stream turns the frame trace off.
    ModuleClient client(line, inv.station.value_or(modbus::kBroadcastStation),
                        std::chrono::milliseconds(inv.timeoutMs.value_or(kDefaultReplyTimeMs)), inv.retries,
                        inv.trace ? &err : nullptr);
    // A write to station 0 would reach every module on the line.
    const bool writes =
        inv.command == Command::Set || inv.command == Command::ProfileApply || inv.command == Command::Calibrate;
    // The station is learned before the switch, so a failure here ends the command before a value
    // is written. Reads skip this extra exchange.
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

// The line as the options ask for it (the factory rate without --baud).
LineSettings AskedLine(const Invocation &inv)
{
    return {inv.rate.value_or(RateAtPosition(kFactoryRatePosition)), inv.twoStopBits, inv.parity};
}

int RunOnModule(const Invocation &inv, std::ostream &out, std::ostream &err)
{
    // The profile is read before the port is looked up or opened, so a bad file ends the command
    // without touching the line.
    std::vector<Assignment> profile;
    if (const int status = ReadProfile(inv, profile, err); status != exit_status::kOk)
        return status;
    std::string portError;
    const std::optional<PortEntry> port = ChosenPort(inv.port, portError);
    if (!port) {
        Report(err, portError);
        return exit_status::kPortMissing;
    }
    // Declared before the library that takes it by reference, so it is destroyed after it. The
    // line in turn comes after the library and the clock it uses; keep this order.
    std::ostringstream libraryHints; // the library's own permission hint; ours says the same
    const std::unique_ptr<SerialLibrary> library = CreateFixedSerialLibrary(MapOf({*port}), libraryHints);
    SystemLineClock clock;
    ModbusLine line(*library, port->number, clock);
    const LineSettings settings = AskedLine(inv);
    const OpenFailure failure = line.Open(settings);
    if (failure != OpenFailure::None) {
        err << "kt52m-cli: " << OpenFailureText(failure, *port, settings) << '\n';
        return OpenFailureStatus(failure);
    }
    // Two different questions share this flag. Scan shows progress on standard error, so that must
    // be a terminal; the other commands may ask on standard input, so there it is standard input
    // that counts.
    const bool terminal =
        inv.command == Command::Scan ? isatty(STDERR_FILENO) == 1 : isatty(STDIN_FILENO) == 1;
    return RunOnLine(line, inv, profile, std::cin, terminal, out, err);
}

// What one port of several gave: its output and messages, kept apart until
// every port is done.
struct PortRun {
    PortEntry port;
    int status = exit_status::kOk;
    std::ostringstream out;
    std::ostringstream err;
    std::vector<StationReport> stations; // scan
};

// Opens the port and scans or reads on it, on a thread of its own: its own
// library, clock and line; output to its own streams.
void RunOnPort(const Invocation &inv, PortRun &run)
{
    // Everything that changes is local or belongs to this run, and inv is only read, so the
    // threads need no lock. A stream shared with another port would break that.
    std::ostringstream libraryHints;
    const std::unique_ptr<SerialLibrary> library = CreateFixedSerialLibrary(MapOf({run.port}), libraryHints);
    SystemLineClock clock;
    ModbusLine line(*library, run.port.number, clock);
    const LineSettings settings = AskedLine(inv);
    const OpenFailure failure = line.Open(settings);
    if (failure != OpenFailure::None) {
        run.err << "kt52m-cli: " << OpenFailureText(failure, run.port, settings) << '\n';
        run.status = OpenFailureStatus(failure);
        return;
    }
    if (inv.command == Command::Scan) {
        run.status = ScanStations(line, inv, run.stations, run.err, nullptr);
        // An empty scan that otherwise went well becomes kNoAnswer, so the port counts as failed
        // in the combined status. The stations stay in the run, because the table is printed later
        // for all ports together.
        if (run.status == exit_status::kOk && run.stations.empty()) {
            Report(run.err, "no station answered");
            run.status = exit_status::kNoAnswer;
        }
        return;
    }
    ModuleClient client(line, inv.station.value_or(modbus::kBroadcastStation),
                        std::chrono::milliseconds(inv.timeoutMs.value_or(kDefaultReplyTimeMs)), inv.retries,
                        inv.trace ? &run.err : nullptr);
    run.status = ReadCommand(client, inv.registers, inv.json, run.out, run.err);
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // A last line without a newline still counts, and empty text gives no lines at all.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The port's messages, each naming the port (open failures name it already).
void ReportNamed(const PortRun &run, std::ostream &err)
{
    const std::string label = run.port.Label();
    const std::string prefix = "kt52m-cli: ";
    for (const std::string &line : Lines(run.err.str())) {
        // For COM3, "kt52m-cli: no station answered" becomes "kt52m-cli: COM3: no station
        // answered", while "kt52m-cli: COM3 (/dev/ttyUSB0): not a serial port" already starts with
        // the label and stays as it is.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            const std::string message = line.substr(prefix.size());
            err << prefix << (message.compare(0, label.size(), label) == 0 ? "" : label + ": ") << message
                << '\n';
        } else {
            err << label << ": " << line << '\n'; // the frame trace
        }
    }
}

// A port's read as one line: port=LABEL name=value..., or a JSON object with
// a "port" member first.
std::string ReadLine(const PortRun &run, bool json)
{
    const std::vector<std::string> lines = Lines(run.out.str());
    if (json) {
        const std::string object = lines.empty() ? std::string("{}") : lines.front();
        std::string port;
        // Without a COM number the label is a device path, so quotes and backslashes are escaped
        // to keep the JSON string whole.
        for (char c : run.port.Label())
            port += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        // The object's own opening brace is dropped and the port member put in its place: {"a":1}
        // on COM3 becomes {"port":"COM3","a":1}. An object of two characters is {}, which needs no
        // comma after the port.
        return "{\"port\":\"" + port + "\"" + (object.size() > 2 ? "," : "") + object.substr(1) + '\n';
    }
    std::string line = "port=" + run.port.Label();
    for (const std::string &value : lines)
        line += ' ' + value;
    return line + '\n';
}

// scan or read on several ports at once, a thread a port: one table (a port
// column first) or one line a module; the highest exit status of the ports.
int RunOnPorts(const Invocation &inv, std::ostream &out, std::ostream &err)
{
    std::vector<std::unique_ptr<PortRun>> runs;
    // All ports are resolved before the first thread starts, so this early return cannot leave a
    // running thread behind; destroying a joinable std::thread ends the program.
    for (const std::string &text : inv.ports) {
        std::string portError;
        const std::optional<PortEntry> port = ChosenPort(text, portError);
        if (!port) {
            Report(err, portError);
            return exit_status::kPortMissing;
        }
        runs.push_back(std::make_unique<PortRun>());
        runs.back()->port = *port;
    }
    std::vector<std::thread> threads;
    // The thread keeps references to inv and to the PortRun, so both must outlive it. The join
    // below ensures that, and the runs vector no longer changes once threads exist.
    for (const std::unique_ptr<PortRun> &run : runs)
        threads.emplace_back(RunOnPort, std::cref(inv), std::ref(*run));
    // No run may be read before this loop ends: status, streams and stations are written without a
    // lock.
    for (std::thread &thread : threads)
        thread.join();
    int status = exit_status::kOk;
    if (inv.command == Command::Scan) {
        std::vector<PortScan> scans;
        for (const std::unique_ptr<PortRun> &run : runs)
            scans.push_back({run->port.Label(), run->stations});
        PrintScans(scans, inv, true, out);
    }
    for (const std::unique_ptr<PortRun> &run : runs) {
        // A failed read has no line on out, only its messages on err. Output follows the order the
        // ports were given in, not the order they finished in.
        if (inv.command == Command::Read && run->status == exit_status::kOk)
            out << ReadLine(*run, inv.json);
        ReportNamed(*run, err);
        // With ports ending in 0, 4 and 2 the result is 4, so one failed port is enough to make
        // the whole command fail.
        status = std::max(status, run->status);
    }
    return status;
}

int RunDetect(const Invocation &inv, std::ostream &out, std::ostream &err)
{
    std::string portError;
    std::optional<std::vector<PortEntry>> ports;
    // Without a port option every port WindowPorts gives is tried; otherwise the loop below builds
    // the list from the named ones.
    if (inv.port.empty())
        ports = WindowPorts(portError);
    for (const std::string &text : inv.ports) {
        const std::optional<PortEntry> port = ChosenPort(text, portError);
        if (!port) {
            // One bad name discards the ports already collected, so detection never starts on part
            // of the list.
            ports.reset();
            break;
        }
        if (!ports)
            ports.emplace();
        ports->push_back(*port);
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
        // Of the commands left, only those given more than one port take the threaded path; a
        // single port is handled without a thread.
        if (inv.ports.size() > 1)
            return RunOnPorts(inv, out, err);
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
    // The same steps as on a real port, except that the line is used with the settings the caller
    // opened it with.
    if (const int status = ReadProfile(*parsed.invocation, profile, err); status != exit_status::kOk)
        return status;
    return RunOnLine(line, *parsed.invocation, profile, in, false, out, err);
}

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    // The output check applies only to a command that succeeded, so an earlier failure keeps its
    // own, more telling status.
    const int status = RunCommand(args, out, err);
    // Output lost on a full disk or a closed pipe is a failure, not a success.
    if (status == exit_status::kOk && !OutputWritten(out, err))
        return exit_status::kFileError;
    return status;
}
