#pragma once
// kt52m-cli's commands. Each prints its results on out, one message per failure
// on err ("kt52m-cli: ..."), and returns an exit status (ExitStatus.h).

#include "Arguments.h"
#include "ModuleClient.h"

#include <ostream>
#include <string>
#include <vector>

// A serial port as the window numbers it; number 0 for a device given by path
// that the window does not list.
struct PortEntry {
    int32_t number;
    std::string path;
    std::string Label() const; // "COM3", or the path
};

// Why a port did not open, for the user (with the dialout hint where it
// helps), and the exit status for it.
std::string OpenFailureText(TermiosSerialLibrary::OpenFailure failure, const PortEntry &port);
int OpenFailureStatus(TermiosSerialLibrary::OpenFailure failure);

// One line a port: "COM3", the device path, and the adapter's product,
// manufacturer and serial number as sysfs gives them, tab-separated; empty
// fields where the system knows none (on-board UARTs, pseudo-terminals).
int ListCommand(const PortNumbering &numbering, std::ostream &out);

// Probes each port at each rate (the given one, or DetectRates()), one
// broadcast read at a time, and prints the first module that answers:
// port=, device=, baud= and address= lines. At each rate the module has the
// probe's line time, a frame silence and a character, then an allowance to
// begin its answer: half the probe's line time (at least
// kDetectQuickFloorMs) in a first pass, kDetectSlowAllowanceMs in a second;
// with --timeout, that in one pass.
int DetectCommand(TermiosSerialLibrary &library, const std::vector<PortEntry> &ports,
                  const Invocation &invocation, std::ostream &out, std::ostream &err);
// Rates in the order detect tries them: the module's default first, then
// faster, then slower ones.
const std::vector<int32_t> &DetectRates();
constexpr int kDetectQuickFloorMs = 2;
constexpr int kDetectSlowAllowanceMs = 100;

int ReadCommand(ModuleClient &client, const std::vector<ModuleRegister> &registers, bool json,
                std::ostream &out, std::ostream &err);
int SetCommand(ModuleClient &client, const std::vector<Assignment> &assignments, std::ostream &out,
               std::ostream &err);
// Samples until count (0: until SIGINT or SIGTERM), intervalUs apart from the
// first sample on, so the rows do not drift; a sample that overruns skips the
// slots it missed.
int WatchCommand(ModuleClient &client, const std::vector<ModuleRegister> &registers, int64_t intervalUs,
                 long count, std::ostream &out, std::ostream &err);
int ProfileSaveCommand(ModuleClient &client, const std::string &file, std::ostream &out, std::ostream &err);
// Writes the profile's values, then verifies them all; PASS or FAIL last.
int ProfileApplyCommand(ModuleClient &client, const std::vector<Assignment> &profile, std::ostream &out,
                        std::ostream &err);
int ProfileVerifyCommand(ModuleClient &client, const std::vector<Assignment> &profile, std::ostream &out,
                         std::ostream &err);

// "2026-12-13T22:41:02.123+01:00": local time with its offset, milliseconds.
std::string IsoTime(std::chrono::system_clock::time_point time);
