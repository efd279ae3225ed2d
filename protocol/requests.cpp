#include "requests.h"

#include "decimal.h"

#include <algorithm>
#include <limits>

namespace {

struct ButtonRow {
    Button button;
    int32_t PendingCmd;
    const char *templateText; // what follows the address byte, before any value
    std::vector<Blank> blanks;
    std::vector<Field> values; // each adds one register value, high byte first
};

const Blank kCH1{Field::CH1, BlankKind::Space};
const Blank kCH2{Field::CH2, BlankKind::Space};
const Blank kType1{Field::Array_type_CH1, BlankKind::Space};
const Blank kType2{Field::Array_type_CH2, BlankKind::Space};
const Blank kJust1{Field::just1, BlankKind::Space};
const Blank kJust2{Field::just2, BlankKind::Space};

const std::vector<ButtonRow> kButtons = {
    {Button::Command8, 2, " 03 00 28 00 01", {kCH1}, {}},
    {Button::Command9, 3, " 03 00 29 00 01", {kCH2}, {}},
    {Button::Command12, 6, " 03 00 28 00 02", {kCH1, kCH2}, {}},
    {Button::Command25, 8, " 03 00 05 00 01", {}, {}},
    {Button::Command20, 9, " 03 00 01 00 01", {{Field::fhGPRSaddr, BlankKind::Space}}, {}},
    {Button::Command7, 10, " 03 00 03 00 01", {}, {}},
    {Button::Command36, 11, " 03 00 21 00 01", {{Field::random_ID, BlankKind::Space}}, {}},
    {Button::Command27, 20, " 03 02 58 00 01", {kType1}, {}},
    {Button::Command40, 21, " 03 02 59 00 01", {kType2}, {}},
    {Button::Command11, 28, " 03 02 58 00 02", {kType1, kType2}, {}},
    {Button::Command2, 31, " 03 01 F4 00 01", {kJust1}, {}},
    {Button::Command14, 32, " 03 01 F5 00 01", {kJust2}, {}},
    {Button::Command22, 35, " 03 01 F4 00 02", {kJust1, kJust2}, {}},
    {Button::Command65, 50, " 03 00 08 00 01", {{Field::usart_stop, BlankKind::NoSelection}}, {}},
    {Button::Command55, 51, " 03 00 09 00 01", {{Field::usart_PS, BlankKind::NoSelection}}, {}},
    {Button::Command21, 0, " 06 00 01", {}, {Field::fhGPRSaddr}},
    {Button::Command6, 0, " 06 00 03", {}, {Field::bt}},
    {Button::Command64, 0, " 06 00 08", {}, {Field::usart_stop}},
    {Button::Command60, 0, " 06 00 09", {}, {Field::usart_PS}},
    {Button::Command26, 0, " 06 02 58", {}, {Field::Array_type_CH1}},
    {Button::Command41, 0, " 06 02 59", {}, {Field::Array_type_CH2}},
    {Button::Command15, 0, " 10 02 58 00 02 04", {}, {Field::Array_type_CH1, Field::Array_type_CH2}},
    {Button::Command3, 0, " 06 01 F4", {}, {Field::just1}},
    {Button::Command13, 0, " 06 01 F5", {}, {Field::just2}},
    {Button::Command19, 0, " 10 01 F4 00 02 04", {}, {Field::just1, Field::just2}},
};

// A number read from a field, or the error that keeps it from being sent.
struct Value {
    RequestError error = RequestError::None;
    int number = 0;
};

bool IsGuarded(Field field)
{
    return field == Field::bt || field == Field::usart_stop || field == Field::usart_PS;
}

int Position(Field field, const FieldTexts &texts)
{
    switch (field) {
    case Field::bt:
        return texts.bt;
    case Field::usart_stop:
        return texts.usart_stop;
    case Field::usart_PS:
        return texts.usart_PS;
    case Field::Array_type_CH1:
        return texts.Array_type_CH1;
    default:
        return texts.Array_type_CH2;
    }
}

Value ReadNumber(const std::string &text, const std::string &decimalSeparator, int decimals, int64_t lowest,
                 int64_t highest)
{
    const std::optional<int64_t> number = ReadScaledDecimal(text, decimalSeparator, decimals);
    if (!number)
        return {RequestError::NotANumber, 0};
    if (*number < lowest || *number > highest)
        return {RequestError::OutOfRange, 0};
    return {RequestError::None, static_cast<int>(*number)};
}

// The 16-bit register value that field sends.
Value ReadValue(Field field, const FieldTexts &texts, const std::string &decimalSeparator)
{
    switch (field) {
    case Field::fhGPRSaddr:
        return ReadNumber(texts.fhGPRSaddr, decimalSeparator, 0, 0, 65535);
    case Field::just1:
    case Field::just2: {
        const Value tenths =
            ReadNumber(field == Field::just1 ? texts.just1 : texts.just2, decimalSeparator, 1,
                       std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
        return {tenths.error, tenths.number & 0xFFFF};
    }
    default:
        // A list register's high byte is 00; no selection (-1) sends FF.
        return {RequestError::None, Position(field, texts) & 0xFF};
    }
}

const ButtonRow &RowOf(Button button)
{
    const auto found = std::find_if(kButtons.begin(), kButtons.end(),
                                    [button](const ButtonRow &row) { return row.button == button; });
    // Every button has its row; the fallback only keeps a bad enum value in bounds.
    return found != kButtons.end() ? *found : kButtons.front();
}

RequestResult Refused(RequestError error, Field field)
{
    RequestResult result;
    result.error = error;
    result.errorField = field;
    return result;
}

} // namespace

RequestResult ComposeRequest(Button button, const FieldTexts &texts, const std::string &decimalSeparator)
{
    const ButtonRow &row = RowOf(button);

    for (Field field : row.values) {
        if (IsGuarded(field) && Position(field, texts) < 0)
            return Refused(RequestError::SelectFirst, field);
    }

    // One address byte: a wider number would reach another station, 256 the broadcast address.
    const Value address = ReadNumber(texts.Slaveaddr, decimalSeparator, 0, 0, 255);
    if (address.error != RequestError::None)
        return Refused(address.error, Field::Slaveaddr);

    RequestResult result;
    result.PendingCmd = row.PendingCmd;
    result.blanks = row.blanks;
    result.hexText = TwoDigitHex(address.number) + row.templateText;
    for (Field field : row.values) {
        const Value value = ReadValue(field, texts, decimalSeparator);
        if (value.error != RequestError::None)
            return Refused(value.error, field);
        result.hexText += " " + TwoDigitHex(value.number >> 8) + " " + TwoDigitHex(value.number & 0xFF);
    }
    return result;
}

std::string RefusalMessage(const RequestResult &result, const std::string &decimalSeparator)
{
    if (result.error == RequestError::SelectFirst)
        return "请先选择\r\n";
    const std::string offsetRange =
        "必须是-3276" + decimalSeparator + "8到3276" + decimalSeparator + "7之间的数";
    switch (result.errorField) {
    case Field::Slaveaddr:
        return "地址必须是0到255之间的数";
    case Field::fhGPRSaddr:
        return "站地址必须是0到65535之间的数";
    case Field::just1:
        return "CH1偏移值" + offsetRange;
    default:
        return "CH2偏移值" + offsetRange;
    }
}

std::optional<ByteArray> BuildFrame(const std::string &hexText)
{
    const std::optional<ByteArray> payload = GetByteArrForHexString(hexText, " ");
    // The CRC count is 16-bit signed; no Modbus frame comes near it.
    if (!payload || payload->size() > static_cast<size_t>(std::numeric_limits<int16_t>::max()))
        return std::nullopt;
    return WithCrc(*payload);
}

ByteArray DetectProbe()
{
    return WithCrc(GetByteArrForHexString("00 03 00 00 00 05", " ").value_or(ByteArray{}));
}

std::string SentLogText(const ByteArray &frame)
{
    return "发送: \r\n" + GetHEXString(frame);
}
