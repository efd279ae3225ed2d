/*
 * Folds readings one at a time into counts, extremes and a 64-bit sum, so no reading is stored and
 * the mean is worked out only when asked for. That mean goes through the integer rounding below,
 * and the text function prints such hundredths as degrees, all without floating point.
 */
#include "samplestats.h"

#include "module.h"

#include <algorithm>
#include <cstdlib>

ReadingKind KindOfTemperature(uint16_t registerValue)
{
    return static_cast<int16_t>(registerValue) == kFailedMeasurement ? ReadingKind::Failed : ReadingKind::Value;
}

void SampleStats::Add(ReadingKind kind, int32_t tenths)
{
    switch (kind) {
    case ReadingKind::Value:
        // The first value replaces the initial 0, which would otherwise stay as a false extreme;
        // values_ must therefore be incremented afterwards.
        lowest_ = values_ == 0 ? tenths : std::min(lowest_, tenths);
        highest_ = values_ == 0 ? tenths : std::max(highest_, tenths);
        sum_ += tenths;
        ++values_;
        break;
    case ReadingKind::Failed:
        ++failed_;
        break;
    case ReadingKind::Missed:
        ++missed_;
        break;
    case ReadingKind::Break:
        break;
    }
}

int64_t SampleStats::MeanHundredths() const
{
    return values_ == 0 ? 0 : RoundedQuotient(sum_ * 10, values_);
}

int64_t RoundedQuotient(int64_t numerator, int64_t denominator)
{
    int64_t quotient = numerator / denominator;
    int64_t remainder = numerator % denominator;
    // Division truncates toward zero: make the remainder non-negative first.
    if (remainder < 0) {
        remainder += denominator;
        --quotient;
    }
    const int64_t twice = 2 * remainder;
    if (twice > denominator || (twice == denominator && quotient % 2 != 0))
        ++quotient;
    return quotient;
}

std::string HundredthsText(int64_t hundredths, const std::string &decimalSeparator)
{
    const int64_t magnitude = std::llabs(hundredths);
    const int64_t fraction = magnitude % 100;
    // The sign is written separately because -5 / 100 is 0 and would lose it.
    return std::string(hundredths < 0 ? "-" : "") + std::to_string(magnitude / 100) + decimalSeparator +
           (fraction < 10 ? "0" : "") + std::to_string(fraction);
}
