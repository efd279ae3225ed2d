#pragma once
// Modbus RTU function codes and layouts the module speaks.

#include <cstddef>
#include <cstdint>

namespace modbus {

constexpr uint8_t kReadHolding = 0x03;
constexpr uint8_t kWriteSingle = 0x06;
constexpr uint8_t kWriteMultiple = 0x10;
// Set in the function byte of the module's refusal (an exception reply).
constexpr uint8_t kExceptionBit = 0x80;

// Exception code of a gateway that has no path to the target (its
// configuration, or the line behind it, is unavailable).
constexpr uint8_t kGatewayPathUnavailable = 0x0A;
// Exception code of a gateway whose target device did not respond.
constexpr uint8_t kTargetSilent = 0x0B;
// A gateway's exceptions: they tell of the way to a device, never of the
// device's answer.
constexpr bool IsGatewayException(uint8_t code)
{
    return code == kGatewayPathUnavailable || code == kTargetSilent;
}

// The station address that every module on the line takes as its own.
constexpr uint8_t kBroadcastStation = 0;
// The addresses a single station can have; 248 to 255 are reserved.
constexpr int kFirstStation = 1;
constexpr int kLastStation = 247;
// The first reserved address: no device has it.
constexpr uint8_t kNoStation = 248;

// Address, function and CRC: the least any frame holds.
constexpr size_t kShortestFrame = 4;
// Address, function | 0x80, exception code, CRC.
constexpr size_t kExceptionLength = 5;
// The answer to a write: address, function, register, value or count, CRC.
constexpr size_t kWriteReplyLength = 8;
// A read request, and a single write: address, function, two words, CRC.
constexpr size_t kFixedRequestLength = 8;
// Address, function, byte count and CRC around the data of a read answer.
constexpr size_t kReadReplyOverhead = 5;

// The read answer for count registers.
constexpr size_t ReadReplyLength(size_t count)
{
    return kReadReplyOverhead + 2 * count;
}

} // namespace modbus
