#pragma once
// The KT52-M as every program of ours sees it: its registers (name, address,
// value form, range, whether it can be written, list texts), the rates of its
// rate register and which of them a PC can run, its stop bits and parity. The
// window's lists, the buttons' requests, the reply decoding, the command
// line's names and checks, and detection's scan orders all come from here.
// The simulator keeps a model of its own: it is what the tests compare against.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ValueForm {
    Temperature, // signed tenths of a degree; -2048 marks a failed measurement, shown "错误"
    Offset,      // signed tenths of a degree
    Unsigned,    // 0 to 65535
    Rate,        // position in the rate list: "300" ... "115200"
    StopBits,    // position: "1.0", "1.5", "2.0"
    Parity,      // position: "NONE", "ODD", "EVEN"
    SensorType,  // position: "PT100", "PT1000"
};

enum class RegisterId { Address, Rate, ModuleTemp, StopBits, Parity, RandomId, Ch1, Ch2, Offset1, Offset2, Type1, Type2 };

struct ModuleRegister {
    RegisterId id;
    const char *name; // as typed on a command line: "ch1", "module-temp", "offset1", ...
    uint16_t address;
    ValueForm form;
    bool writable;
    // The values the tools accept for it, in register units (tenths of a
    // degree for temperatures and offsets, positions for lists).
    int32_t lowest;
    int32_t highest;
};

// Every register the tools use, in the order "all" lists them.
const std::vector<ModuleRegister> &ModuleRegisters();
const ModuleRegister &RegisterOf(RegisterId id);
// The register of that name, nothing for an unknown one.
std::optional<ModuleRegister> FindRegister(const std::string &name);

// A failed measurement of a temperature register, and how it shows.
constexpr int16_t kFailedMeasurement = -2048;
extern const char kFailedMeasurementText[];
// Temperatures and offsets count tenths of a degree.
constexpr int kTenthsPerDegree = 10;
// The offset range the panel advertises ("设置范围为(-12.8~12.7)"), in tenths;
// the set buttons send any 16-bit value.
constexpr int32_t kPanelOffsetLowest = -128;
constexpr int32_t kPanelOffsetHighest = 127;

// The entries of a list form, position 0 first; empty for the number forms.
const std::vector<std::string> &ListTexts(ValueForm form);

// A register value as the window shows it: tenths with decimalSeparator
// ("25.3", "-0.5", "错误" for a failed temperature), unsigned decimal, or the
// list entry (the position itself in decimal when the list has no such entry).
std::string ValueText(ValueForm form, uint16_t value, const std::string &decimalSeparator);

// The register value for text as a user types it: degrees with at most the
// usual rounding (half to even) to tenths within -3276.8 to 3276.7, a whole
// number 0 to 65535, or a list entry (case-insensitive). Nothing for anything
// else, and for a temperature, which is read-only.
std::optional<uint16_t> ValueFromText(ValueForm form, const std::string &text, const std::string &decimalSeparator);

// The rates of the rate register, by position: 300 ... 115200.
const std::vector<int32_t> &ModuleRates();
// The rate at a position, 0 past the list.
int32_t RateAtPosition(uint16_t position);
// The position of a rate, nothing for one the module does not list.
std::optional<uint16_t> PositionOfRate(int32_t rate);
// The module leaves the factory at 9600 bit/s.
constexpr uint16_t kFactoryRatePosition = 5;
// 43000 bit/s is listed but the module cannot use it: the window moves off it.
constexpr uint16_t kUnusableRatePosition = 8;
// Whether a PC serial port can run the listed rate: one of kPcRateTable
// (not 43000 nor 56000).
bool PcCanRun(int32_t rate);
// The listed rates a PC can run, slowest first.
const std::vector<int32_t> &PcRates();
// The window's detection tries every listed rate the module can use, slowest
// first (a rate the port refuses costs one quick attempt).
const std::vector<int32_t> &WindowScanRates();
// The command line's detection: the factory rate first, then the faster ones
// upward, then the slower ones downward, all a PC can run.
const std::vector<int32_t> &CliScanRates();

// The module's stop-bit position 1.0, 1.5 or 2.0 as a PC sends it: 1.5 is sent as two.
bool TwoStopBitsFor(uint16_t stopBitsPosition);
