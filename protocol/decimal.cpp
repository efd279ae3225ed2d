/*
 * Parses typed decimal text into scaled integers and formats integer tenths back into text.
 * ReadScaledDecimal does all the parsing: whole digits build a magnitude, fraction digits wait in
 * a string until the scale is applied, and the sign comes last. ReadWholeNumber is the same parse
 * without a separator.
 */
#include "decimal.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t kMagnitudeCap = 1000000000000000; // 10^15

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The magnitude stays at or below 10^15, so the product here cannot overflow int64_t, however many
// digits follow.
int64_t AppendDigit(int64_t magnitude, int digit)
{
    return std::min(magnitude * 10 + digit, kMagnitudeCap);
}

} // namespace

std::optional<int64_t> ReadScaledDecimal(const std::string &text, const std::string &decimalSeparator,
                                         int decimals)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    const size_t end = text.find_last_not_of(" \t") + 1;

    size_t pos = first;
    const bool negative = text[pos] == '-';
    if (text[pos] == '-' || text[pos] == '+')
        ++pos;

    int64_t magnitude = 0;
    size_t digitCount = 0;
    for (; pos < end && IsDigit(text[pos]); ++pos, ++digitCount)
        magnitude = AppendDigit(magnitude, text[pos] - '0');

    std::string fraction;
    // An empty separator would match at any position, so it is skipped; "1.5" then stops at the
    // point and is refused below.
    if (!decimalSeparator.empty() && pos + decimalSeparator.size() <= end &&
        text.compare(pos, decimalSeparator.size(), decimalSeparator) == 0) {
        pos += decimalSeparator.size();
        for (; pos < end && IsDigit(text[pos]); ++pos)
            fraction += text[pos];
    }
    // Counting both sides accepts "5," and ",5" but refuses a lone sign or separator.
    if (pos != end || digitCount + fraction.size() == 0)
        return std::nullopt;

    // Missing fraction digits count as zeros. With decimals 1, "1,35" gives 13 and leaves "5", a
    // half, so the odd 13 becomes 14.
    for (size_t i = 0; i < static_cast<size_t>(decimals); ++i)
        magnitude = AppendDigit(magnitude, i < fraction.size() ? fraction[i] - '0' : 0);

    // The digits past the kept ones decide: above a half rounds up, a half goes
    // to the even neighbour.
    const size_t kept = static_cast<size_t>(decimals);
    const std::string rest = fraction.size() > kept ? fraction.substr(kept) : std::string();
    const bool half = !rest.empty() && rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
    const bool aboveHalf = !rest.empty() && rest[0] >= '5' && !half;
    if (aboveHalf || (half && magnitude % 2 != 0))
        magnitude = std::min(magnitude + 1, kMagnitudeCap);

    return negative ? -magnitude : magnitude;
}

std::optional<int64_t> ReadWholeNumber(const std::string &text)
{
    return ReadScaledDecimal(text, std::string(), 0);
}

std::string TenthsFixedText(int32_t tenths, const std::string &decimalSeparator)
{
    const int magnitude = std::abs(tenths);
    // The sign is taken from tenths, since -5 / 10 is 0 and would lose it.
    return (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + decimalSeparator +
           std::to_string(magnitude % 10);
}

std::string TenthsText(int32_t tenths, const std::string &decimalSeparator)
{
    const int value = tenths;
    const int magnitude = std::abs(value);
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(magnitude / 10);
    if (magnitude % 10 != 0)
        text += decimalSeparator + std::to_string(magnitude % 10);
    return text;
}
