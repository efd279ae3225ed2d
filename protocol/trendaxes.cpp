/*
 * Computes where a chart's ticks go, in integers throughout. Time ticks are aligned on local time,
 * UTC plus the offset, so that they fall on round clock times, and each is handed back in UTC with
 * its label. Temperature ranges are widened outward to multiples of a step that grows until few
 * enough steps remain. Both rely on division that rounds down for negative numbers too, for times
 * before 1970 and temperatures below zero.
 */
#include "trendaxes.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// Must stay in ascending order: the search takes the first step that fits, and the last one
// remains when none does.
constexpr std::array<int64_t, 20> kTimeSteps = {
    kSecond,     2 * kSecond, 5 * kSecond,  10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,
    2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,        2 * kHour,
    3 * kHour,   6 * kHour,   12 * kHour,   kDay,         2 * kDay,     7 * kDay};

int64_t FloorDiv(int64_t a, int64_t b)
{
    // C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one:
    // -7 / 2 gives -4, not -3.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Month and day of a day number counted from 1970-01-01 (the civil calendar).
void MonthDay(int64_t days, int &month, int &day)
{
    // Counts days from 1 March of year 0, which puts the leap day at the end of a year, in eras of
    // 400 years or 146097 days. Day 0 gives day 306 of such a year, month index 10, and so 1
    // January.
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
}

std::string TickText(int64_t localMs, bool seconds, bool date)
{
    const int64_t ofDay = localMs - FloorDiv(localMs, kDay) * kDay;
    char text[32];
    const int h = static_cast<int>(ofDay / kHour);
    const int m = static_cast<int>(ofDay / kMinute % 60);
    const int s = static_cast<int>(ofDay / kSecond % 60);
    int length = seconds ? std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s)
                         : std::snprintf(text, sizeof text, "%02d:%02d", h, m);
    if (!date)
        return std::string(text, static_cast<size_t>(length));
    int month = 0;
    int day = 0;
    MonthDay(FloorDiv(localMs, kDay), month, day);
    char dated[48];
    length = std::snprintf(dated, sizeof dated, "%02d-%02d %s", month, day, text);
    return std::string(dated, static_cast<size_t>(length));
}

} // namespace

std::vector<TimeTick> TimeTicks(int64_t fromMs, int64_t toMs, int maxTicks, int32_t utcOffsetS)
{
    std::vector<TimeTick> ticks;
    if (toMs < fromMs || maxTicks < 1)
        return ticks;
    const int64_t offset = utcOffsetS * kSecond;
    const int64_t span = toMs - fromMs;
    int64_t step = kTimeSteps.back();
    for (const int64_t candidate : kTimeSteps) {
        // A span holds at most span / step + 1 multiples of the step. Ten minutes with maxTicks 6
        // rejects one minute (11) and takes two minutes (6).
        if (span / candidate + 1 <= maxTicks) {
            step = candidate;
            break;
        }
    }
    const bool seconds = step < kMinute;
    int64_t previousDay = 0;
    // Negating around the floor rounds up, giving the first multiple at or after the start: 08:07
    // with a five-minute step begins at 08:10.
    for (int64_t local = -FloorDiv(-(fromMs + offset), step) * step; local <= toMs + offset; local += step) {
        const int64_t day = FloorDiv(local, kDay);
        ticks.push_back({local - offset, TickText(local, seconds, ticks.empty() || day != previousDay)});
        previousDay = day;
    }
    return ticks;
}

TemperatureRange TemperatureRangeFor(int32_t lowestTenths, int32_t highestTenths, int maxSteps)
{
    const int32_t lowest = std::min(lowestTenths, highestTenths);
    const int32_t highest = std::max(lowestTenths, highestTenths);
    const int steps = std::max(maxSteps, 1);
    TemperatureRange range{};
    // Steps run 1, 2, 5, 10, 20 and so on. For 213 to 248 with five steps at most, step 5 gives
    // 210 to 250 in eight steps, and step 10 gives the same ends in four, which is accepted. The
    // limit on decade ends the search before the step can overflow.
    for (int32_t decade = 1;; decade *= 10) {
        for (const int32_t factor : {1, 2, 5}) {
            const int32_t step = factor * decade;
            auto low = static_cast<int32_t>(FloorDiv(lowest, step) * step);
            auto high = static_cast<int32_t>(-FloorDiv(-highest, step) * step);
            // A flat line in the middle, not on an edge.
            if (high == low) {
                low -= step;
                high += step;
            }
            range = {low, high, step};
            if ((high - low) / step <= steps || decade >= 100000)
                return range;
        }
    }
}
