#include "replies.h"

#include "registers.h"

#include <limits>

namespace {

struct Step {
    Field field;
    size_t high;  // index of the value's high byte; the low byte follows it
    bool lowOnly; // a list position taken from the low byte alone
};

struct CodeRow {
    int32_t code;
    std::vector<Step> steps;
};

const std::vector<CodeRow> kDecodeTable = {
    {2, {{Field::CH1, 3, false}}},
    {3, {{Field::CH2, 3, false}}},
    {6, {{Field::CH1, 3, false}, {Field::CH2, 5, false}}},
    {8, {{Field::NtcTemp, 3, false}}},
    {9, {{Field::fhGPRSaddr, 3, false}}},
    {10, {{Field::bt, 3, true}}},
    {11, {{Field::random_ID, 3, false}}},
    {20, {{Field::Array_type_CH1, 3, false}}},
    {21, {{Field::Array_type_CH2, 3, false}}},
    {28, {{Field::Array_type_CH1, 3, true}, {Field::Array_type_CH2, 5, true}}},
    {31, {{Field::just1, 3, false}}},
    {32, {{Field::just2, 3, false}}},
    {35, {{Field::just1, 3, false}, {Field::just2, 5, false}}},
    {50, {{Field::usart_stop, 3, true}}},
    {51, {{Field::usart_PS, 3, true}}},
};

const std::vector<Step> &StepsOf(int32_t code)
{
    static const std::vector<Step> kNone;
    for (const CodeRow &row : kDecodeTable) {
        if (row.code == code)
            return row.steps;
    }
    return kNone;
}

std::optional<FieldUpdate> Apply(const Step &step, uint8_t high, uint8_t low,
                                 const std::string &decimalSeparator)
{
    const ValueForm form = FormOf(step.field);
    if (ListTexts(form).empty()) {
        // Through byte_to_Integer, as ReplyValue takes every decoded value.
        float ReplyValue = 0;
        byte_to_Integer(ReplyValue, high, low);
        const auto value = static_cast<uint16_t>(static_cast<int16_t>(ReplyValue));
        return FieldUpdate{step.field, UpdateKind::Text, ValueText(form, value, decimalSeparator)};
    }
    const int position = step.lowOnly ? low : high * 256 + low;
    if (position >= ListEntryCount(step.field))
        return std::nullopt;
    return FieldUpdate{step.field, UpdateKind::Select, std::string(), position};
}

} // namespace

std::optional<DecodedReply> DecodeReply(int32_t PendingCmd, const ByteArray &ReplyData,
                                        const std::string &decimalSeparator)
{
    // CheckCRC counts in 16 bits; no Modbus frame is longer than 256 bytes.
    if (PendingCmd == -1 || ReplyData.size() < 2 ||
        ReplyData.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max()) ||
        !CheckCRC(ReplyData, static_cast<int16_t>(ReplyData.size())))
        return std::nullopt;

    DecodedReply reply;
    reply.logText = "接收: \r\n" + GetHEXString(ReplyData);
    const bool exception = (ReplyData[1] & 0x80) != 0;
    if (exception)
        return reply;

    const size_t dataSize = ReplyData.size() - 2;
    for (const Step &step : StepsOf(PendingCmd)) {
        if (step.high + 1 >= dataSize)
            continue;
        if (auto update = Apply(step, ReplyData[step.high], ReplyData[step.high + 1], decimalSeparator))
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
    switch (field) {
    case Field::CH1:
    case Field::CH2:
    case Field::NtcTemp:
        return ValueForm::Temperature;
    case Field::just1:
    case Field::just2:
        return ValueForm::Offset;
    case Field::bt:
        return ValueForm::Rate;
    case Field::usart_stop:
        return ValueForm::StopBits;
    case Field::usart_PS:
        return ValueForm::Parity;
    case Field::Array_type_CH1:
    case Field::Array_type_CH2:
        return ValueForm::SensorType;
    default:
        return ValueForm::Unsigned;
    }
}

int ListEntryCount(Field field)
{
    return static_cast<int>(ListTexts(FormOf(field)).size());
}
