/*
 * Lays out read and single-write requests through one shared helper that appends the CRC, and
 * unpacks the register values from a read answer.
 */
#include "registerframes.h"

#include "modbusrtu.h"

namespace {

ByteArray Frame(uint8_t station, uint8_t function, uint16_t word1, uint16_t word2)
{
    // Each word goes high byte first, so 0x01F4 is sent as 01 then F4.
    return WithCrc({station, function, static_cast<uint8_t>(word1 >> 8), static_cast<uint8_t>(word1 & 0xFF),
                    static_cast<uint8_t>(word2 >> 8), static_cast<uint8_t>(word2 & 0xFF)});
}

} // namespace

ByteArray ReadRequest(uint8_t station, uint16_t first, uint16_t count)
{
    return Frame(station, modbus::kReadHolding, first, count);
}

ByteArray WriteRequest(uint8_t station, uint16_t reg, uint16_t value)
{
    return Frame(station, modbus::kWriteSingle, reg, value);
}

std::vector<uint16_t> ReadValues(const ByteArray &answer)
{
    // Address, function, byte count, data, CRC.
    if (answer.size() < modbus::kReadReplyOverhead || answer[1] != modbus::kReadHolding || answer[2] % 2 != 0 ||
        answer.size() != modbus::kReadReplyOverhead + answer[2])
        return {};
    std::vector<uint16_t> values;
    // The check above makes the byte count even and equal to the data present, so at + 1 stays
    // inside it; 00 FD gives 253.
    for (size_t at = 3; at < 3u + answer[2]; at += 2)
        values.push_back(static_cast<uint16_t>(answer[at] << 8 | answer[at + 1]));
    return values;
}
