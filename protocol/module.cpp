/*
 * Describes the module's registers in one table and converts their raw 16-bit values to text and
 * back. A register's ValueForm selects the conversion: tenths, a plain number, or a position in a
 * list of texts. The rate list is the base for several others: the rate texts, the limit of the
 * rate register and the lists of rates to scan are all derived from it. The lists are built on
 * first use and then stay unchanged, so the references handed out remain valid for the whole run.
 */
#include "module.h"

#include "linetiming.h"

#include "decimal.h"

#include <algorithm>
#include <cctype>
#include <limits>

const char kFailedMeasurementText[] = "错误";

namespace {

constexpr int32_t kInt16Lowest = std::numeric_limits<int16_t>::min();
constexpr int32_t kInt16Highest = std::numeric_limits<int16_t>::max();
constexpr int32_t kUint16Highest = std::numeric_limits<uint16_t>::max();

bool SameIgnoringCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters because toupper is undefined for negative values, which a plain
               // char can hold for bytes above 7F.
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> RateTexts()
{
    // Built from ModuleRates, so the text at a position and the rate at that position cannot drift
    // apart.
    std::vector<std::string> texts;
    for (int32_t rate : ModuleRates())
        texts.push_back(std::to_string(rate));
    return texts;
}

int32_t LastPosition(const std::vector<std::string> &list)
{
    // The highest value a list register accepts: three parity texts give 2.
    return static_cast<int32_t>(list.size()) - 1;
}

} // namespace

const std::vector<ModuleRegister> &ModuleRegisters()
{
    using R = RegisterId;
    using F = ValueForm;
    // These limits come before the table because its rows copy them when it is built. Taking them
    // from the lists means that a longer list widens the range by itself.
    static const int32_t kLastRate = LastPosition(ListTexts(F::Rate));
    static const int32_t kLastStop = LastPosition(ListTexts(F::StopBits));
    static const int32_t kLastParity = LastPosition(ListTexts(F::Parity));
    static const int32_t kLastType = LastPosition(ListTexts(F::SensorType));
    // Each row holds the id, the name, the register address, the value form, a flag, and the
    // lowest and highest value. Signed forms use the int16 range and list forms run from 0 to the
    // last position.
    static const std::vector<ModuleRegister> kRegisters = {
        {R::Ch1, "ch1", 0x0028, F::Temperature, false, kInt16Lowest, kInt16Highest},
        {R::Ch2, "ch2", 0x0029, F::Temperature, false, kInt16Lowest, kInt16Highest},
        {R::ModuleTemp, "module-temp", 0x0005, F::Temperature, false, kInt16Lowest, kInt16Highest},
        {R::RandomId, "id", 0x0021, F::Unsigned, false, 0, kUint16Highest},
        {R::Address, "address", 0x0001, F::Unsigned, true, 0, kUint16Highest},
        {R::Rate, "baud", 0x0003, F::Rate, true, 0, kLastRate},
        {R::StopBits, "stop", 0x0008, F::StopBits, true, 0, kLastStop},
        {R::Parity, "parity", 0x0009, F::Parity, true, 0, kLastParity},
        {R::Type1, "type1", 0x0258, F::SensorType, true, 0, kLastType},
        {R::Type2, "type2", 0x0259, F::SensorType, true, 0, kLastType},
        {R::Offset1, "offset1", 0x01F4, F::Offset, true, kInt16Lowest, kInt16Highest},
        {R::Offset2, "offset2", 0x01F5, F::Offset, true, kInt16Lowest, kInt16Highest},
    };
    return kRegisters;
}

const ModuleRegister &RegisterOf(RegisterId id)
{
    const std::vector<ModuleRegister> &registers = ModuleRegisters();
    const auto found =
        std::find_if(registers.begin(), registers.end(), [id](const ModuleRegister &r) { return r.id == id; });
    // Every id has its row; the fallback only keeps a bad enum value in bounds.
    return found != registers.end() ? *found : registers.front();
}

std::optional<ModuleRegister> FindRegister(const std::string &name)
{
    // The name must match exactly, including case, unlike the list texts in ValueFromText. The
    // caller gets a copy of the row.
    for (const ModuleRegister &r : ModuleRegisters()) {
        if (name == r.name)
            return r;
    }
    return std::nullopt;
}

const std::vector<std::string> &ListTexts(ValueForm form)
{
    // A text's position is the value held in the register, so the order is part of the protocol:
    // EVEN is 2. Inserting an entry in the middle would change what the later ones mean.
    static const std::vector<std::string> kRates = RateTexts();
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
        // Forms that are not lists get an empty list rather than an error, so callers can ask for
        // any form.
        return kNone;
    }
}

std::string ValueText(ValueForm form, uint16_t value, const std::string &decimalSeparator)
{
    // Temperatures and offsets are signed tenths in an unsigned register: FFF6 is -10, which is
    // -1.0.
    const auto tenths = static_cast<int16_t>(value);
    switch (form) {
    case ValueForm::Temperature:
        // Only a temperature can be the failure marker. An offset with the same bits is an
        // ordinary number, so its case goes without this check.
        if (tenths == kFailedMeasurement)
            return kFailedMeasurementText;
        return TenthsText(tenths, decimalSeparator);
    case ValueForm::Offset:
        return TenthsText(tenths, decimalSeparator);
    case ValueForm::Unsigned:
        return std::to_string(value);
    default: {
        const std::vector<std::string> &entries = ListTexts(form);
        // A value beyond the list is shown as its number, so an unexpected register content is
        // still visible.
        return value < entries.size() ? entries[value] : std::to_string(value);
    }
    }
}

std::optional<uint16_t> ValueFromText(ValueForm form, const std::string &text, const std::string &decimalSeparator)
{
    switch (form) {
    // Temperatures are measured and not set, so no text gives a value to write.
    case ValueForm::Temperature:
        return std::nullopt;
    case ValueForm::Offset: {
        const std::optional<int64_t> tenths = ReadScaledDecimal(text, decimalSeparator, 1);
        // The range is checked before the value is narrowed, otherwise a large number would wrap
        // into a different, valid-looking offset.
        if (!tenths || *tenths < kInt16Lowest || *tenths > kInt16Highest)
            return std::nullopt;
        // Keeps the two's complement bits: -15 tenths becomes FFF1, which ValueText turns back
        // into -15.
        return static_cast<uint16_t>(*tenths & 0xFFFF);
    }
    case ValueForm::Unsigned: {
        // Refused, not rounded: address=1.5 must not write 2.
        const std::optional<int64_t> number = ReadWholeNumber(text);
        if (!number || *number < 0 || *number > kUint16Highest)
            return std::nullopt;
        return static_cast<uint16_t>(*number);
    }
    default: {
        const std::vector<std::string> &entries = ListTexts(form);
        // The reverse of the lookup in ValueText, so "odd" gives 1. Only list texts are accepted
        // here, not the bare numbers ValueText shows for positions beyond the list.
        for (size_t i = 0; i < entries.size(); ++i) {
            if (SameIgnoringCase(text, entries[i]))
                return static_cast<uint16_t>(i);
        }
        return std::nullopt;
    }
    }
}

const std::vector<int32_t> &ModuleRates()
{
    // The rate register holds the index into this list, so 9600 is 5. All rates the module knows
    // are here, including 43000 and 56000.
    static const std::vector<int32_t> kRates = {300,   600,   1200,  2400,  4800,  9600,
                                                19200, 38400, 43000, 56000, 57600, 115200};
    return kRates;
}

int32_t RateAtPosition(uint16_t position)
{
    // Zero stands for a position outside the list; it is not a rate in the list, so callers can
    // tell the two apart.
    return position < ModuleRates().size() ? ModuleRates()[position] : 0;
}

std::optional<uint16_t> PositionOfRate(int32_t rate)
{
    const std::vector<int32_t> &rates = ModuleRates();
    const auto found = std::find(rates.begin(), rates.end(), rate);
    if (found == rates.end())
        return std::nullopt;
    // The distance from the start is the register value, making this the inverse of
    // RateAtPosition.
    return static_cast<uint16_t>(found - rates.begin());
}

bool PcCanRun(int32_t rate)
{
    // Both tables must hold the rate: 43000 fails because the PC table lacks it, 50 because the
    // module's list does.
    return PositionOfRate(rate) &&
           std::find(std::begin(kPcRateTable), std::end(kPcRateTable), rate) != std::end(kPcRateTable);
}

const std::vector<int32_t> &PcRates()
{
    static const std::vector<int32_t> kRates = [] {
        std::vector<int32_t> rates;
        // Keeps the module's ascending order, which CliScanRates relies on. The 43000 and 56000
        // entries drop out, leaving ten rates.
        std::copy_if(ModuleRates().begin(), ModuleRates().end(), std::back_inserter(rates), PcCanRun);
        return rates;
    }();
    return kRates;
}

const std::vector<int32_t> &WindowScanRates()
{
    static const std::vector<int32_t> kRates = [] {
        // Works on a copy, because ModuleRates is also the map of register values and must keep
        // every position.
        std::vector<int32_t> rates = ModuleRates();
        rates.erase(rates.begin() + kUnusableRatePosition);
        return rates;
    }();
    return kRates;
}

const std::vector<int32_t> &CliScanRates()
{
    static const std::vector<int32_t> kRates = [] {
        const int32_t factory = RateAtPosition(kFactoryRatePosition);
        std::vector<int32_t> rates;
        // The factory rate comes first, followed by the faster ones in rising order.
        std::copy_if(PcRates().begin(), PcRates().end(), std::back_inserter(rates),
                     [factory](int32_t rate) { return rate >= factory; });
        // Then the slower rates, walked backwards so that the nearest comes first. For a factory
        // rate of 9600 the order would be 9600 up to 115200, then 4800 down to 300. The two
        // conditions exclude each other, so no rate is listed twice.
        std::copy_if(PcRates().rbegin(), PcRates().rend(), std::back_inserter(rates),
                     [factory](int32_t rate) { return rate < factory; });
        return rates;
    }();
    return kRates;
}

bool TwoStopBitsFor(uint16_t stopBitsPosition)
{
    // Position 0 is 1.0 stop bits. Both 1.5 and 2.0 count as two, since LineSettings knows only
    // one or two.
    return stopBitsPosition != 0;
}
