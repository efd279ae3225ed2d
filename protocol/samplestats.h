#pragma once
// Summaries of temperature readings in tenths of a degree: how many values,
// how many failed or missed, the lowest, highest and mean, and the spread.
// Shared by the trend's statistics and the offset calibration. Pure.

#include <cstdint>
#include <string>

// What one reading of a temperature gave.
enum class ReadingKind : uint8_t {
    Value,  // a temperature
    Failed, // the module reported a failed measurement
    Missed, // no answer (or a refusal): nothing was read
    Break,  // no reading was asked for (a paused run): not counted
};

// The kind of a temperature register's value: Failed for the module's
// failed-measurement mark, Value otherwise.
ReadingKind KindOfTemperature(uint16_t registerValue);

class SampleStats {
  public:
    void Add(ReadingKind kind, int32_t tenths);

    int Values() const { return values_; }
    int Failed() const { return failed_; }
    int Missed() const { return missed_; }
    // Lowest, highest and spread (highest - lowest) in tenths; 0 without values.
    int32_t Lowest() const { return lowest_; }
    int32_t Highest() const { return highest_; }
    int32_t Spread() const { return highest_ - lowest_; }
    // The sum of the values in tenths: the mean is Sum() / Values(), kept as a
    // fraction so callers can round it exactly.
    int64_t Sum() const { return sum_; }
    // The mean in hundredths, rounded half to even; 0 without values.
    int64_t MeanHundredths() const;

  private:
    int values_ = 0;
    int failed_ = 0;
    int missed_ = 0;
    int32_t lowest_ = 0;
    int32_t highest_ = 0;
    int64_t sum_ = 0;
};

// numerator / denominator (denominator > 0) to the nearest whole number, halves
// to the even neighbour, exactly.
int64_t RoundedQuotient(int64_t numerator, int64_t denominator);

// Hundredths of a degree as text with two decimals: 2153 -> "21.53",
// -5 -> "-0.05", 2300 -> "23.00".
std::string HundredthsText(int64_t hundredths, const std::string &decimalSeparator);
