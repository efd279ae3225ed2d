#include "replies.h"

#include "decimal.h"

#include <limits>

namespace {

enum class Rule {
    Temperature, // signed tenths, -2048 shows "错误"
    Offset,      // signed tenths
    Unsigned,    // 0 to 65535
    Position,    // 256 high + low
    LowPosition, // the low byte alone
};

struct Step {
    Field field;
    Rule rule;
    size_t high; // index of the value's high byte; the low byte follows it
};

struct CodeRow {
    int32_t code;
    std::vector<Step> steps;
};

const std::vector<CodeRow> kDecodeTable = {
    {2, {{Field::CH1, Rule::Temperature, 3}}},
    {3, {{Field::CH2, Rule::Temperature, 3}}},
    {6, {{Field::CH1, Rule::Temperature, 3}, {Field::CH2, Rule::Temperature, 5}}},
    {8, {{Field::NtcTemp, Rule::Temperature, 3}}},
    {9, {{Field::fhGPRSaddr, Rule::Unsigned, 3}}},
    {10, {{Field::bt, Rule::LowPosition, 3}}},
    {11, {{Field::random_ID, Rule::Unsigned, 3}}},
    {20, {{Field::Array_type_CH1, Rule::Position, 3}}},
    {21, {{Field::Array_type_CH2, Rule::Position, 3}}},
    {28, {{Field::Array_type_CH1, Rule::LowPosition, 3}, {Field::Array_type_CH2, Rule::LowPosition, 5}}},
    {31, {{Field::just1, Rule::Offset, 3}}},
    {32, {{Field::just2, Rule::Offset, 3}}},
    {35, {{Field::just1, Rule::Offset, 3}, {Field::just2, Rule::Offset, 5}}},
    {50, {{Field::usart_stop, Rule::LowPosition, 3}}},
    {51, {{Field::usart_PS, Rule::LowPosition, 3}}},
};

constexpr int16_t kFailedMeasurement = -2048;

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
    float ReplyValue = 0;
    switch (step.rule) {
    case Rule::Temperature:
    case Rule::Offset: {
        byte_to_Integer(ReplyValue, high, low);
        const auto tenths = static_cast<int16_t>(ReplyValue);
        if (step.rule == Rule::Temperature && tenths == kFailedMeasurement)
            return FieldUpdate{step.field, UpdateKind::Text, "错误"};
        return FieldUpdate{step.field, UpdateKind::Text, TenthsText(tenths, decimalSeparator)};
    }
    case Rule::Unsigned:
        return FieldUpdate{step.field, UpdateKind::Text, std::to_string(high * 256 + low)};
    default: {
        const int position = step.rule == Rule::Position ? high * 256 + low : low;
        if (position >= ListEntryCount(step.field))
            return std::nullopt;
        return FieldUpdate{step.field, UpdateKind::Select, std::string(), position};
    }
    }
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

int ListEntryCount(Field field)
{
    switch (field) {
    case Field::bt:
        return 12;
    case Field::usart_stop:
    case Field::usart_PS:
        return 3;
    case Field::Array_type_CH1:
    case Field::Array_type_CH2:
        return 2;
    default:
        return 0;
    }
}
