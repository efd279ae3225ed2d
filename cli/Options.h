#pragma once
// kt52m-cli's command line read into what to do. Pure: nothing is opened or
// sent while the arguments are read, so bad arguments send nothing. The
// option table and the usage text live here together; the register names and
// rates come from the module description.

#include "modbusrtu.h"
#include "calibration.h"
#include "module.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Command {
    Help,
    Version,
    List,
    Detect,
    Read,
    Set,
    Watch,
    ProfileSave,
    ProfileApply,
    ProfileVerify,
    Scan,
    Readdress,
    Rebaud,
    Calibrate
};

// A value to write: the register and its 16-bit value.
struct Assignment {
    ModuleRegister reg;
    uint16_t value;
};

struct Invocation {
    Command command = Command::Help;
    std::string port; // "COM3", "3", a device path or a network address; the first given, or empty
    std::vector<std::string> ports; // every --port, in order (several for scan, read and detect)
    std::optional<int32_t> rate; // --baud; detect scans every rate without it
    bool twoStopBits = false;
    int parity = 0;                 // 0 none, 1 odd, 2 even
    std::optional<uint8_t> station; // --station; the default depends on the command
    std::optional<int> timeoutMs;   // the default depends on the command
    int retries = 2;
    bool json = false;
    bool trace = false;
    std::vector<ModuleRegister> registers; // read, watch: in the order named; calibrate: the channel
    std::vector<Assignment> assignments;   // set
    std::string file;                      // profile; "-" for standard input or output
    int64_t intervalUs = 1000000;          // watch
    long count = 0;                        // watch: samples, 0 until interrupted
    bool csv = false;                      // scan
    int scanFirst = modbus::kFirstStation; // scan: the stations asked
    int scanLast = modbus::kLastStation;
    std::optional<int> allowanceMs;        // scan: the time a station has to begin its answer
    uint8_t changeStation = 0;             // readdress FROM, rebaud STATION
    uint8_t newStation = 0;                // readdress TO
    int32_t newRate = 0;                   // rebaud RATE
    std::optional<int32_t> reference;      // calibrate: hundredths of a degree
    int samples = kDefaultCalibrationSamples; // calibrate
    bool yes = false;                         // calibrate: write without asking
};

struct ParsedArguments {
    std::optional<Invocation> invocation;
    std::string error; // one line, when invocation is empty
};

// args: the arguments after the program name.
ParsedArguments ParseArguments(const std::vector<std::string> &args);

// "offset1=-1.5" as set and profile files take it: a writable register by
// name, its value as the window shows it (tenths with a dot, list entries by
// name, case-insensitive). Nothing, and the reason in error, for anything else.
std::optional<Assignment> ParseAssignment(const std::string &text, std::string &error);

// ParseAssignment, added to assignments; a name given twice is refused too.
bool AddAssignment(const std::string &text, std::vector<Assignment> &assignments, std::string &error);

std::string UsageText();
