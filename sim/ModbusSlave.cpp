/*
 * Turns one request frame and a set of registers into a reply and the registers that result.
 * HandleRequest drops frames that deserve silence, then picks a handler by function code; each
 * handler checks the request and builds a reply or an exception. Writes go to the copy of the
 * registers inside the outcome, so the caller's state stays as it was until the caller adopts the
 * new one. IsWritable, AcceptsValue, Store and ReadRegister each switch over the register map and
 * have to be changed together.
 */
#include "ModbusSlave.h"

#include <algorithm>

namespace {

constexpr uint8_t IllegalFunction = 0x01;
constexpr uint8_t IllegalDataAddress = 0x02;
constexpr uint8_t IllegalDataValue = 0x03;

constexpr uint8_t ReadHolding = 0x03;
constexpr uint8_t WriteSingle = 0x06;
constexpr uint8_t WriteMultiple = 0x10;

// Limits of the Modbus application protocol: 125 registers fit one read reply,
// 123 one write request, and no RTU frame is longer than 256 bytes.
constexpr uint32_t MaxReadCount = 125;
constexpr uint32_t MaxWriteCount = 123;
constexpr size_t MaxFrame = 256;

// Address, function and CRC: the bytes every frame has.
constexpr size_t FrameOverhead = 4;

// High byte first: 0x01 followed by 0xF4 gives 0x01F4. Nothing is checked here, so the caller must
// have made sure that at + 1 lies inside the frame.
uint16_t Word(const ByteArray &frame, size_t at)
{
    return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

void PutWord(ByteArray &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// The top bit of the function code marks a refusal, so a refused 0x03 comes back as 0x83, followed
// by the reason code.
ByteArray ExceptionReply(uint8_t address, uint8_t function, uint8_t code)
{
    return WithCrc({address, static_cast<uint8_t>(function | 0x80), code});
}

// A register added here also needs a case in Store, whose default branch would otherwise index
// sensorType with it.
bool IsWritable(uint16_t reg)
{
    switch (reg) {
    case Reg::StationAddress:
    case Reg::RatePosition:
    case Reg::StopBitsPosition:
    case Reg::ParityPosition:
    case Reg::Channel1Offset:
    case Reg::Channel1Offset + 1:
    case Reg::Channel1SensorType:
    case Reg::Channel1SensorType + 1:
        return true;
    default:
        return false;
    }
}

// Only for registers that IsWritable and values that AcceptsValue.
void Store(ModuleState &state, uint16_t reg, uint16_t value)
{
    switch (reg) {
    case Reg::StationAddress:
        state.stationAddress = value;
        break;
    case Reg::RatePosition:
        state.ratePosition = value;
        break;
    case Reg::StopBitsPosition:
        state.stopBitsPosition = value;
        break;
    case Reg::ParityPosition:
        state.parityPosition = value;
        break;
    case Reg::Channel1Offset:
    case Reg::Channel1Offset + 1:
        state.offset[reg - Reg::Channel1Offset] = static_cast<int16_t>(value);
        break;
    // Only the two sensor type registers get here, giving index 0 or 1; any other register would
    // index outside the array.
    default:
        state.sensorType[reg - Reg::Channel1SensorType] = value;
        break;
    }
}

// The failure marker passes through without the offset, so a failed sensor still reads as exactly
// -2048. Otherwise the sum is formed in int and clamped: 215 with offset -15 gives 200, and 32760
// with offset 100 gives 32767 instead of wrapping negative.
int16_t ChannelTemperature(const ModuleState &state, size_t channel)
{
    const int16_t measured = state.measured[channel];
    if (measured == FailedMeasurement)
        return FailedMeasurement;
    return static_cast<int16_t>(std::clamp(measured + state.offset[channel], -32768, 32767));
}

std::optional<ByteArray> ReadReply(const ModuleState &state, const ByteArray &frame)
{
    const uint16_t first = Word(frame, 2);
    // Held in 32 bits so that first + count cannot wrap: a start of 0xFFFF with count 2 reaches
    // 0x10000 in the loop and is refused as an address.
    const uint32_t count = Word(frame, 4);
    if (count < 1 || count > MaxReadCount)
        return ExceptionReply(frame[0], ReadHolding, IllegalDataValue);
    ByteArray reply = {frame[0], ReadHolding, static_cast<uint8_t>(2 * count)};
    for (uint32_t reg = first; reg < first + count; ++reg) {
        const auto value = reg <= 0xFFFF ? ReadRegister(state, static_cast<uint16_t>(reg)) : std::nullopt;
        // One unmapped register refuses the whole read and discards the values gathered so far:
        // three registers from 0x0028 fail at 0x002A.
        if (!value)
            return ExceptionReply(frame[0], ReadHolding, IllegalDataAddress);
        PutWord(reply, *value);
    }
    return WithCrc(reply);
}

std::optional<ByteArray> WriteSingleReply(ModuleState &state, const ByteArray &frame)
{
    const uint16_t reg = Word(frame, 2);
    const uint16_t value = Word(frame, 4);
    if (!IsWritable(reg))
        return ExceptionReply(frame[0], WriteSingle, IllegalDataAddress);
    // Tested after the address, because AcceptsValue is also false for unknown registers and would
    // turn an address error into a value error.
    if (!AcceptsValue(reg, value))
        return ExceptionReply(frame[0], WriteSingle, IllegalDataValue);
    Store(state, reg, value);
    return frame;
}

std::optional<ByteArray> WriteMultipleReply(ModuleState &state, const ByteArray &frame)
{
    // Address, function, first register, count, byte count, values, CRC.
    constexpr size_t ValuesAt = 7;
    // The first test guards the read of frame[6], as a frame of only 4 bytes can get this far. Two
    // registers mean a byte count of 4 and a length of 13; any other length gets silence, not an
    // exception.
    if (frame.size() < ValuesAt + 2 || frame.size() != ValuesAt + 2 + frame[6])
        return std::nullopt;
    const uint16_t first = Word(frame, 2);
    const uint32_t count = Word(frame, 4);
    if (count < 1 || count > MaxWriteCount || frame[6] != 2 * count)
        return ExceptionReply(frame[0], WriteMultiple, IllegalDataValue);
    // The whole range must be writable: three registers from 0x0001 are refused because 0x0002 is
    // not. A bad address is reported ahead of any bad value.
    for (uint32_t reg = first; reg < first + count; ++reg) {
        if (reg > 0xFFFF || !IsWritable(static_cast<uint16_t>(reg)))
            return ExceptionReply(frame[0], WriteMultiple, IllegalDataAddress);
    }
    // All values are checked before any is stored: a refused write changes nothing.
    for (uint32_t i = 0; i < count; ++i) {
        if (!AcceptsValue(static_cast<uint16_t>(first + i), Word(frame, ValuesAt + 2 * i)))
            return ExceptionReply(frame[0], WriteMultiple, IllegalDataValue);
    }
    for (uint32_t i = 0; i < count; ++i)
        Store(state, static_cast<uint16_t>(first + i), Word(frame, ValuesAt + 2 * i));
    ByteArray reply = {frame[0], WriteMultiple};
    PutWord(reply, first);
    PutWord(reply, static_cast<uint16_t>(count));
    return WithCrc(reply);
}

} // namespace

RequestOutcome HandleRequest(const ModuleState &state, const ByteArray &frame)
{
    // Starts as silence with unchanged registers, which is what every early return and every
    // skipped case below hands back.
    RequestOutcome outcome{std::nullopt, state};
    if (frame.size() < FrameOverhead || frame.size() > MaxFrame ||
        !CheckCRC(frame, static_cast<int16_t>(frame.size())))
        return outcome;
    // Like the real module, it also answers the broadcast address.
    if (frame[0] != 0 && frame[0] != state.stationAddress)
        return outcome;
    // Reads and single writes are address, function, two words, CRC.
    constexpr size_t FixedLength = 8;
    switch (frame[1]) {
    case ReadHolding:
        // The length test also protects the handler's word reads; a frame of any other length is
        // left unanswered.
        if (frame.size() == FixedLength)
            outcome.reply = ReadReply(state, frame);
        break;
    case WriteSingle:
        // The reply repeats the request's address, so a write that changes the station address is
        // still confirmed under the old one.
        if (frame.size() == FixedLength)
            outcome.reply = WriteSingleReply(outcome.state, frame);
        break;
    case WriteMultiple:
        outcome.reply = WriteMultipleReply(outcome.state, frame);
        break;
    default:
        outcome.reply = ExceptionReply(frame[0], frame[1], IllegalFunction);
        break;
    }
    return outcome;
}

// Signed values are returned as their 16-bit two's complement pattern: a failed measurement of
// -2048 reads as 0xF800.
std::optional<uint16_t> ReadRegister(const ModuleState &state, uint16_t reg)
{
    switch (reg) {
    case Reg::StationAddress:
        return state.stationAddress;
    case Reg::RatePosition:
        return state.ratePosition;
    case Reg::ModuleTemperature:
        return static_cast<uint16_t>(state.moduleTemperature);
    case Reg::StopBitsPosition:
        return state.stopBitsPosition;
    case Reg::ParityPosition:
        return state.parityPosition;
    case Reg::RandomNumber:
        return state.randomNumber;
    case Reg::Channel1Temperature:
    case Reg::Channel1Temperature + 1:
        return static_cast<uint16_t>(ChannelTemperature(state, reg - Reg::Channel1Temperature));
    case Reg::Channel1Offset:
    case Reg::Channel1Offset + 1:
        return static_cast<uint16_t>(state.offset[reg - Reg::Channel1Offset]);
    case Reg::Channel1SensorType:
    case Reg::Channel1SensorType + 1:
        return state.sensorType[reg - Reg::Channel1SensorType];
    default:
        // The configuration block 0..9 reads as a whole (the detection probe reads
        // 0..4); its unnamed registers read 0.
        if (reg <= Reg::ParityPosition)
            return 0;
        return std::nullopt;
    }
}

bool AcceptsValue(uint16_t reg, uint16_t value)
{
    switch (reg) {
    case Reg::StationAddress:
        // 0 is the broadcast address and 248..255 are reserved; above 255 no
        // address byte could reach the module.
        return value >= 1 && value <= 247;
    case Reg::RatePosition:
        // 43000 bit/s is listed in the panel but not offered by the module.
        return value <= 11 && value != 8;
    case Reg::StopBitsPosition:
    case Reg::ParityPosition:
        return value <= 2;
    case Reg::Channel1Offset:
    case Reg::Channel1Offset + 1:
        // Any 16-bit pattern is a valid signed offset: 0xFFF6 is -10, one degree down.
        return true;
    case Reg::Channel1SensorType:
    case Reg::Channel1SensorType + 1:
        return value <= 1;
    default:
        return false;
    }
}

int32_t RateOfPosition(uint16_t ratePosition)
{
    static constexpr std::array<int32_t, 12> Rates = {300,   600,   1200,  2400,  4800,  9600,
                                                      19200, 38400, 43000, 56000, 57600, 115200};
    return ratePosition < Rates.size() ? Rates[ratePosition] : 0;
}

double BitsPerCharacter(uint16_t stopBitsPosition, uint16_t parityPosition)
{
    // Positions 1 and 2 mean 1.5 and 2 stop bits, anything else 1. With both positions 0 a
    // character takes 10 bit times; with two stop bits and parity it takes 12.
    const double stopBits = stopBitsPosition == 1 ? 1.5 : stopBitsPosition == 2 ? 2.0 : 1.0;
    return 1 + 8 + (parityPosition != 0 ? 1 : 0) + stopBits;
}
