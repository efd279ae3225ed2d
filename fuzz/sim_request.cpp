// Arbitrary frames into the simulated module's request handling, one after the
// other on the same registers. Each frame is a header byte (bit 7: append a
// correct CRC; bits 0-6: payload length) and its payload. Whatever the module
// answers is a well-formed reply to that frame, it changes registers only by
// accepting a write, and every register keeps a value it accepts.
#include "FuzzSupport.h"
#include "ModbusSlave.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint16_t kLastMapped = Reg::Channel1SensorType + 1;
constexpr uint8_t kWriteSingle = 0x06;
constexpr uint8_t kWriteMultiple = 0x10;

bool SameRegisters(const ModuleState &a, const ModuleState &b)
{
    for (uint32_t reg = 0; reg <= kLastMapped; ++reg) {
        if (ReadRegister(a, static_cast<uint16_t>(reg)) != ReadRegister(b, static_cast<uint16_t>(reg)))
            return false;
    }
    return true;
}

void CheckValuesAccepted(const ModuleState &state)
{
    for (uint16_t reg : {Reg::StationAddress, Reg::RatePosition, Reg::StopBitsPosition, Reg::ParityPosition,
                         Reg::Channel1Offset, static_cast<uint16_t>(Reg::Channel1Offset + 1),
                         Reg::Channel1SensorType, static_cast<uint16_t>(Reg::Channel1SensorType + 1)}) {
        const auto value = ReadRegister(state, reg);
        Require(value.has_value() && AcceptsValue(reg, *value));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ModuleState state;
    size_t at = 0;
    while (at < size) {
        const uint8_t header = data[at++];
        const size_t length = std::min<size_t>(header & 0x7F, size - at);
        ByteArray frame(data + at, data + at + length);
        at += length;
        if (header & 0x80) {
            AppendCrc(frame);
        }

        const RequestOutcome outcome = HandleRequest(state, frame);
        const bool accepted = outcome.reply && !((*outcome.reply)[1] & 0x80) &&
                              (frame[1] == kWriteSingle || frame[1] == kWriteMultiple);
        if (outcome.reply) {
            const ByteArray &reply = *outcome.reply;
            Require(reply.size() >= 5 && reply.size() <= 256);
            Require(CheckCRC(reply, static_cast<int16_t>(reply.size())));
            Require(reply[0] == frame[0] && (reply[1] & 0x7F) == (frame[1] & 0x7F));
        }
        if (!accepted)
            Require(SameRegisters(state, outcome.state));
        CheckValuesAccepted(outcome.state);
        state = outcome.state;
    }
    return 0;
}
