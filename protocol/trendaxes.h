#pragma once
// The trend chart's axes: time ticks on round times of the local clock, with
// the date where it changes, and a temperature range that hugs what is drawn
// on round steps. Pure.

#include <cstdint>
#include <string>
#include <vector>

struct TimeTick {
    int64_t ms;       // milliseconds since the epoch
    std::string text; // "08:30", "08:30:15", or "12-14 08:30" where the date changes
};

// Ticks from fromMs to toMs (both included), at most maxTicks of them, on the
// smallest round step (whole seconds, minutes or hours) that keeps to that.
// Times read on a clock `utcOffsetS` seconds east of UTC. The first tick and
// every tick on a later day than the one before carry the date.
std::vector<TimeTick> TimeTicks(int64_t fromMs, int64_t toMs, int maxTicks, int32_t utcOffsetS);

struct TemperatureRange {
    int32_t lowTenths;
    int32_t highTenths;
    int32_t stepTenths; // between ticks; low and high lie on it
};

// The range for values from lowestTenths to highestTenths: the smallest round
// step (0.1, 0.2, 0.5, 1, 2, 5 ... degrees) with at most maxSteps steps, the
// ends on that step outside the values; a single value gets a step on
// either side.
TemperatureRange TemperatureRangeFor(int32_t lowestTenths, int32_t highestTenths, int maxSteps);
