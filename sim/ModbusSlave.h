#pragma once
// The KT52-M as a Modbus RTU slave: its registers and its answer to one
// request frame. Pure functions, no I/O, so the parser can be fuzzed.
// A model of its own on purpose, apart from the tools' module description in
// protocol/: it is the far end the tests compare the tools against, so a slip
// in the shared description cannot hide on both sides of the line.

#include "codec.h"

#include <array>
#include <cstdint>
#include <optional>

// Register numbers of the module.
namespace Reg {
constexpr uint16_t StationAddress = 0x0001;
constexpr uint16_t RatePosition = 0x0003;
constexpr uint16_t ModuleTemperature = 0x0005;
constexpr uint16_t StopBitsPosition = 0x0008;
constexpr uint16_t ParityPosition = 0x0009;
constexpr uint16_t RandomNumber = 0x0021;
constexpr uint16_t Channel1Temperature = 0x0028;
constexpr uint16_t Channel1Offset = 0x01F4;
constexpr uint16_t Channel1SensorType = 0x0258;
} // namespace Reg

// Temperatures and offsets are signed tenths of a degree.
constexpr int16_t FailedMeasurement = -2048;

struct ModuleState {
    uint16_t stationAddress = 1;
    uint16_t ratePosition = 5; // 9600 bit/s
    uint16_t stopBitsPosition = 0;
    uint16_t parityPosition = 0;
    int16_t moduleTemperature = 253;
    uint16_t randomNumber = 0;
    // What the sensors measure, before the offset is added.
    std::array<int16_t, 2> measured = {215, 230};
    std::array<int16_t, 2> offset = {0, 0};
    std::array<uint16_t, 2> sensorType = {0, 0};
};

struct RequestOutcome {
    std::optional<ByteArray> reply; // nothing: the module stays silent
    ModuleState state;              // the registers after the request
};

// Answers one complete frame (address through CRC) addressed to any station.
// Silence for a bad CRC, another station, or a frame too malformed to answer.
RequestOutcome HandleRequest(const ModuleState &state, const ByteArray &frame);

// The value a read of the register returns; nothing outside the map.
std::optional<uint16_t> ReadRegister(const ModuleState &state, uint16_t reg);

// True when the module accepts the value in the writable register.
bool AcceptsValue(uint16_t reg, uint16_t value);

// Positions of the rate register: 0 "300" ... 11 "115200" (8 is 43000).
// Bit/s for a position, 0 for one past the list.
int32_t RateOfPosition(uint16_t ratePosition);

// Bit times one character takes on the line: start, 8 data, parity, stop bits.
double BitsPerCharacter(uint16_t stopBitsPosition, uint16_t parityPosition);
