#include "requests.h"

#include "decimal.h"
#include "modbusrtu.h"
#include "registerframes.h"

#include <algorithm>
#include <limits>

namespace {

// A button: the fields it reads or sets, neighbouring registers in this order.
struct ButtonRow {
    Button button;
    int32_t PendingCmd; // 0 for a set
    std::vector<Field> fields;
    std::vector<Blank> blanks;     // reads: the fields blanked before sending
    bool positionFromLowByte = true; // reads of a list: the position is the low byte alone
};

const Blank kCH1{Field::CH1, BlankKind::Space};
const Blank kCH2{Field::CH2, BlankKind::Space};
const Blank kType1{Field::Array_type_CH1, BlankKind::Space};
const Blank kType2{Field::Array_type_CH2, BlankKind::Space};
const Blank kJust1{Field::just1, BlankKind::Space};
const Blank kJust2{Field::just2, BlankKind::Space};

const std::vector<ButtonRow> kButtons = {
    {Button::Command8, 2, {Field::CH1}, {kCH1}},
    {Button::Command9, 3, {Field::CH2}, {kCH2}},
    {Button::Command12, 6, {Field::CH1, Field::CH2}, {kCH1, kCH2}},
    {Button::Command25, 8, {Field::NtcTemp}, {}},
    {Button::Command20, 9, {Field::fhGPRSaddr}, {{Field::fhGPRSaddr, BlankKind::Space}}},
    {Button::Command7, 10, {Field::bt}, {}},
    {Button::Command36, 11, {Field::random_ID}, {{Field::random_ID, BlankKind::Space}}},
    // One sensor type alone is read as the whole register, both as low bytes.
    {Button::Command27, 20, {Field::Array_type_CH1}, {kType1}, false},
    {Button::Command40, 21, {Field::Array_type_CH2}, {kType2}, false},
    {Button::Command11, 28, {Field::Array_type_CH1, Field::Array_type_CH2}, {kType1, kType2}},
    {Button::Command2, 31, {Field::just1}, {kJust1}},
    {Button::Command14, 32, {Field::just2}, {kJust2}},
    {Button::Command22, 35, {Field::just1, Field::just2}, {kJust1, kJust2}},
    {Button::Command65, 50, {Field::usart_stop}, {{Field::usart_stop, BlankKind::NoSelection}}},
    {Button::Command55, 51, {Field::usart_PS}, {{Field::usart_PS, BlankKind::NoSelection}}},
    {Button::Command21, 0, {Field::fhGPRSaddr}, {}},
    {Button::Command6, 0, {Field::bt}, {}},
    {Button::Command64, 0, {Field::usart_stop}, {}},
    {Button::Command60, 0, {Field::usart_PS}, {}},
    {Button::Command26, 0, {Field::Array_type_CH1}, {}},
    {Button::Command41, 0, {Field::Array_type_CH2}, {}},
    {Button::Command15, 0, {Field::Array_type_CH1, Field::Array_type_CH2}, {}},
    {Button::Command3, 0, {Field::just1}, {}},
    {Button::Command13, 0, {Field::just2}, {}},
    {Button::Command19, 0, {Field::just1, Field::just2}, {}},
};

bool IsRead(const ButtonRow &row)
{
    return row.PendingCmd != 0;
}

std::string Hex16(uint16_t value)
{
    return TwoDigitHex(value >> 8) + " " + TwoDigitHex(value & 0xFF);
}

// What follows the address byte, before any value: the function, the first
// register and, for a read or a set of two, the count (and the byte count).
std::string TemplateText(const ButtonRow &row)
{
    const uint16_t first = RegisterOf(*RegisterOfField(row.fields.front())).address;
    const auto count = static_cast<uint16_t>(row.fields.size());
    if (IsRead(row))
        return " " + TwoDigitHex(modbus::kReadHolding) + " " + Hex16(first) + " " + Hex16(count);
    if (count == 1)
        return " " + TwoDigitHex(modbus::kWriteSingle) + " " + Hex16(first);
    return " " + TwoDigitHex(modbus::kWriteMultiple) + " " + Hex16(first) + " " + Hex16(count) + " " +
           TwoDigitHex(2 * count);
}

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

Value InRange(std::optional<int64_t> number, int64_t lowest, int64_t highest)
{
    if (!number)
        return {RequestError::NotANumber, 0};
    if (*number < lowest || *number > highest)
        return {RequestError::OutOfRange, 0};
    return {RequestError::None, static_cast<int>(*number)};
}

const std::string &FieldText(Field field, const FieldTexts &texts)
{
    switch (field) {
    case Field::fhGPRSaddr:
        return texts.fhGPRSaddr;
    case Field::just1:
        return texts.just1;
    default:
        return texts.just2;
    }
}

// The 16-bit register value that field sends: a number within the register's
// range (an address a whole number, an offset in tenths), or a list position.
Value ReadValue(Field field, const FieldTexts &texts, const std::string &decimalSeparator)
{
    const ModuleRegister &reg = RegisterOf(*RegisterOfField(field));
    if (reg.form == ValueForm::Offset) {
        const Value tenths =
            InRange(ReadScaledDecimal(FieldText(field, texts), decimalSeparator, 1), reg.lowest, reg.highest);
        return {tenths.error, tenths.number & 0xFFFF};
    }
    if (reg.form == ValueForm::Unsigned)
        return InRange(ReadWholeNumber(FieldText(field, texts)), reg.lowest, reg.highest);
    // A list register's high byte is 00; no selection (-1) sends FF.
    return {RequestError::None, Position(field, texts) & 0xFF};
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

StationResult ReadStation(const std::string &SlaveaddrText)
{
    // One address byte, a whole number: a rounded or wider one would reach
    // another station, perhaps the broadcast address 0 that every module obeys.
    const Value address = InRange(ReadWholeNumber(SlaveaddrText), 0, 255);
    return {address.error, static_cast<uint8_t>(address.number)};
}

RequestResult ComposeRequest(Button button, const FieldTexts &texts, const std::string &decimalSeparator)
{
    const ButtonRow &row = RowOf(button);

    for (Field field : row.fields) {
        if (!IsRead(row) && IsGuarded(field) && Position(field, texts) < 0)
            return Refused(RequestError::SelectFirst, field);
    }

    const StationResult address = ReadStation(texts.Slaveaddr);
    if (address.error != RequestError::None)
        return Refused(address.error, Field::Slaveaddr);

    RequestResult result;
    result.PendingCmd = row.PendingCmd;
    result.blanks = row.blanks;
    result.hexText = TwoDigitHex(address.station) + TemplateText(row);
    if (IsRead(row))
        return result;
    for (Field field : row.fields) {
        const Value value = ReadValue(field, texts, decimalSeparator);
        if (value.error != RequestError::None)
            return Refused(value.error, field);
        result.hexText += " " + Hex16(static_cast<uint16_t>(value.number));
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
        return "地址必须是0到255之间的整数";
    case Field::fhGPRSaddr:
        return "站地址必须是0到65535之间的整数";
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
    // The configuration block from register 0: station address (1) to rate (3) and past it.
    constexpr uint16_t kProbeCount = 5;
    return ReadRequest(modbus::kBroadcastStation, 0, kProbeCount);
}

std::optional<ReadPlan> ReadPlanOf(int32_t PendingCmd)
{
    if (PendingCmd == 0)
        return std::nullopt;
    for (const ButtonRow &row : kButtons) {
        if (row.PendingCmd == PendingCmd)
            return ReadPlan{row.fields, row.positionFromLowByte};
    }
    return std::nullopt;
}

std::string FrameLogHex(const ByteArray &frame, const ByteArray &mbapHeader)
{
    constexpr size_t kHeaderSize = 6;
    constexpr size_t kCrcSize = 2;
    if (mbapHeader.size() != kHeaderSize || frame.size() <= kCrcSize ||
        static_cast<size_t>(mbapHeader[4] << 8 | mbapHeader[5]) != frame.size() - kCrcSize)
        return GetHEXString(frame);
    return "MBAP " + GetHEXString(mbapHeader) + " | " +
           GetHEXString(ByteArray(frame.begin(), frame.end() - kCrcSize));
}

std::string SentLogText(const ByteArray &frame, const ByteArray &mbapHeader)
{
    return "发送: \r\n" + FrameLogHex(frame, mbapHeader);
}

std::vector<Button> ReadBackAfterWrite(const ByteArray &writeSingle)
{
    if (writeSingle.size() < modbus::kFixedRequestLength || writeSingle[1] != modbus::kWriteSingle)
        return {};
    const auto reg = static_cast<uint16_t>(writeSingle[2] << 8 | writeSingle[3]);
    if (reg == RegisterOf(RegisterId::Offset1).address)
        return {Button::Command2, Button::Command8};
    if (reg == RegisterOf(RegisterId::Offset2).address)
        return {Button::Command14, Button::Command9};
    return {};
}
