/*
 * Turns a received frame into log text and field updates. DecodeReply checks length and CRC, then
 * pairs the fields of the pending command's read plan, in order, with the two-byte values in the
 * reply. Apply makes each pair a text or a list position, depending on the form of the field's
 * register.
 */
#include "replies.h"

#include "modbusrtu.h"
#include "requests.h"

#include <limits>

namespace {

// A register value's bytes in a read answer: address, function and byte count first.
constexpr size_t kFirstValueAt = 3;

std::optional<FieldUpdate> Apply(Field field, bool positionFromLowByte, uint8_t high, uint8_t low,
                                 const std::string &decimalSeparator)
{
    const ValueForm form = FormOf(field);
    if (ListTexts(form).empty()) {
        // Through byte_to_Integer, as ReplyValue takes every decoded value.
        float ReplyValue = 0;
        // A float holds every 16-bit integer exactly, so the trip through it and back keeps the
        // bits: 0xFFFB becomes -5 and then 0xFFFB again.
        byte_to_Integer(ReplyValue, high, low);
        const auto value = static_cast<uint16_t>(static_cast<int16_t>(ReplyValue));
        return FieldUpdate{field, UpdateKind::Text, ValueText(form, value, decimalSeparator)};
    }
    // The plan says whether the high byte counts: bytes 01 02 give position 2 from the low byte
    // alone, 258 from both.
    const int position = positionFromLowByte ? low : high * 256 + low;
    if (position >= ListEntryCount(field))
        return std::nullopt;
    return FieldUpdate{field, UpdateKind::Select, std::string(), position};
}

} // namespace

std::string ReceivedLogText(const ByteArray &reply, const ByteArray &mbapHeader)
{
    return "接收: \r\n" + FrameLogHex(reply, mbapHeader);
}

std::optional<DecodedReply> DecodeReply(int32_t PendingCmd, const ByteArray &ReplyData,
                                        const std::string &decimalSeparator)
{
    // CheckCRC counts in 16 bits; no Modbus frame is longer than 256 bytes.
    if (PendingCmd == -1 || ReplyData.size() < 2 ||
        ReplyData.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max()) ||
        !CheckCRC(ReplyData, static_cast<int16_t>(ReplyData.size())))
        return std::nullopt;

    DecodedReply reply;
    reply.logText = ReceivedLogText(ReplyData);
    const bool exception = (ReplyData[1] & modbus::kExceptionBit) != 0;
    if (exception)
        return reply;

    const std::optional<ReadPlan> plan = ReadPlanOf(PendingCmd);
    if (!plan)
        return reply;
    const size_t dataSize = ReplyData.size() - 2;
    for (size_t i = 0; i < plan->fields.size(); ++i) {
        const size_t high = kFirstValueAt + 2 * i;
        // Leaving the CRC out of dataSize keeps it from being read as a value. In a seven-byte
        // reply dataSize is 5: field 0 uses bytes 3 and 4, and field 1 is skipped.
        if (high + 1 >= dataSize)
            continue;
        if (auto update = Apply(plan->fields[i], plan->positionFromLowByte, ReplyData[high], ReplyData[high + 1],
                                decimalSeparator))
            reply.updates.push_back(std::move(*update));
    }
    return reply;
}

void byte_to_Integer(float &Nums, uint8_t a, uint8_t B)
{
    int value = a * 256 + B;
    if (value > 32767)
        value -= 65536;
    Nums = static_cast<float>(value);
}

ValueForm FormOf(Field field)
{
    // A field without a register falls back to a form with an empty list, so Apply treats it as
    // text and ListEntryCount gives 0.
    const std::optional<RegisterId> reg = RegisterOfField(field);
    return reg ? RegisterOf(*reg).form : ValueForm::Unsigned;
}

int ListEntryCount(Field field)
{
    return static_cast<int>(ListTexts(FormOf(field)).size());
}
