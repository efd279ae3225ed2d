#pragma once
// Decimal numbers as the user types and reads them, with the decimal separator
// of the user's number settings. Exact decimal arithmetic: no floating point, no
// C locale, so "0.35" is exactly a half-tenth and the process locale cannot
// change the result.

#include <cstdint>
#include <optional>
#include <string>

// Text such as " -1,25 " (separator ",") times 10^decimals, rounded to the
// nearest whole number with halves to the even neighbour: -12 for decimals 1.
// Accepted: surrounding spaces or tabs, an optional + or -, digits, at most one
// separator, digits; at least one digit. No exponent, no thousands separators.
// Returns nothing for any other text. Magnitudes are clamped to 10^15, which lies
// beyond every range our callers accept, so huge inputs stay "out of range".
std::optional<int64_t> ReadScaledDecimal(const std::string &text, const std::string &decimalSeparator,
                                         int decimals);

// A whole number as typed: what ReadScaledDecimal accepts without a decimal
// separator, so "1.5", "0.5" and "1.0" are refused rather than rounded.
std::optional<int64_t> ReadWholeNumber(const std::string &text);

// Tenths of a degree as the window shows them: 253 -> "25.3", 250 -> "25",
// -5 -> "-0.5", 0 -> "0". The same text as the shortest plain form of the
// single-precision value / 10, which never needs more than six digits here.
std::string TenthsText(int32_t tenths, const std::string &decimalSeparator);

// Tenths always with their decimal, for columns of readings that line up:
// 250 -> "25.0", -5 -> "-0.5".
std::string TenthsFixedText(int32_t tenths, const std::string &decimalSeparator);
