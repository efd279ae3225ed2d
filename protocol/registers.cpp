/*
 * Holds the table of the module's registers and converts their 16-bit values to and from the text
 * people see and type. A value's form steers both directions: number forms are handled as
 * decimals, while list forms use an entry's index as the register value. ValueText and
 * ValueFromText share the lists of ListTexts, so the text shown for a listed position reads back
 * as that same position.
 */
#include "registers.h"

#include "decimal.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

constexpr int16_t kFailedMeasurement = -2048;

// Sizes are compared first because this std::equal takes no end for b. The casts are needed since
// std::toupper is undefined for negative values other than EOF, which a plain char above 0x7F can
// be.
bool SameIgnoringCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

const std::vector<ModuleRegister> &ModuleRegisters()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<ModuleRegister> kRegisters = {
        {"ch1", 0x0028, ValueForm::Temperature, false},
        {"ch2", 0x0029, ValueForm::Temperature, false},
        {"module-temp", 0x0005, ValueForm::Temperature, false},
        {"id", 0x0021, ValueForm::Unsigned, false},
        {"address", 0x0001, ValueForm::Unsigned, true},
        {"baud", 0x0003, ValueForm::Rate, true},
        {"stop", 0x0008, ValueForm::StopBits, true},
        {"parity", 0x0009, ValueForm::Parity, true},
        {"type1", 0x0258, ValueForm::SensorType, true},
        {"type2", 0x0259, ValueForm::SensorType, true},
        {"offset1", 0x01F4, ValueForm::Offset, true},
        {"offset2", 0x01F5, ValueForm::Offset, true},
    };
    return kRegisters;
}

std::optional<ModuleRegister> FindRegister(const std::string &name)
{
    // The match is exact, unlike that of list texts: "CH1" finds nothing.
    for (const ModuleRegister &r : ModuleRegisters()) {
        if (name == r.name)
            return r;
    }
    return std::nullopt;
}

const std::vector<std::string> &ListTexts(ValueForm form)
{
    // An entry's index is the number held in the register, so inserting or reordering entries
    // changes what is written: "9600" stands for 5.
    static const std::vector<std::string> kRates = {"300",   "600",   "1200",  "2400",  "4800",  "9600",
                                                    "19200", "38400", "43000", "56000", "57600", "115200"};
    static const std::vector<std::string> kStopBits = {"1.0", "1.5", "2.0"};
    static const std::vector<std::string> kParities = {"NONE", "ODD", "EVEN"};
    static const std::vector<std::string> kSensorTypes = {"PT100", "PT1000"};
    static const std::vector<std::string> kNone;
    switch (form) {
    case ValueForm::Rate:
        return kRates;
    case ValueForm::StopBits:
        return kStopBits;
    case ValueForm::Parity:
        return kParities;
    case ValueForm::SensorType:
        return kSensorTypes;
    default:
        return kNone;
    }
}

std::string ValueText(ValueForm form, uint16_t value, const std::string &decimalSeparator)
{
    // Reads the 16 bits as two's complement: 0xFFFB becomes -5, shown as "-0.5" with a point as
    // separator.
    const auto tenths = static_cast<int16_t>(value);
    switch (form) {
    case ValueForm::Temperature:
        if (tenths == kFailedMeasurement)
            return "错误";
        return TenthsText(tenths, decimalSeparator);
    // The failure mark has no special meaning here: an offset of -2048 is shown as a number.
    case ValueForm::Offset:
        return TenthsText(tenths, decimalSeparator);
    case ValueForm::Unsigned:
        return std::to_string(value);
    default: {
        const std::vector<std::string> &entries = ListTexts(form);
        // The value is unsigned, so only the upper bound needs a check; rate position 12 is past
        // the last index, 11, and shows as "12".
        return value < entries.size() ? entries[value] : std::to_string(value);
    }
    }
}

std::optional<uint16_t> ValueFromText(ValueForm form, const std::string &text, const std::string &decimalSeparator)
{
    switch (form) {
    case ValueForm::Temperature:
        return std::nullopt;
    case ValueForm::Offset: {
        const std::optional<int64_t> tenths = ReadScaledDecimal(text, decimalSeparator, 1);
        if (!tenths || *tenths < std::numeric_limits<int16_t>::min() || *tenths > std::numeric_limits<int16_t>::max())
            return std::nullopt;
        // The range check above ensures that the mask loses nothing: -5 becomes 0xFFFB, which
        // ValueText turns back into -5.
        return static_cast<uint16_t>(*tenths & 0xFFFF);
    }
    case ValueForm::Unsigned: {
        const std::optional<int64_t> number = ReadScaledDecimal(text, decimalSeparator, 0);
        if (!number || *number < 0 || *number > 0xFFFF)
            return std::nullopt;
        return static_cast<uint16_t>(*number);
    }
    default: {
        const std::vector<std::string> &entries = ListTexts(form);
        // Only whole entries match, so "1" is not taken for "1.0".
        for (size_t i = 0; i < entries.size(); ++i) {
            if (SameIgnoringCase(text, entries[i]))
                return static_cast<uint16_t>(i);
        }
        return std::nullopt;
    }
    }
}
