#include "TemperatureCourse.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr double MsPerMinute = 60'000;
constexpr double Pi = 3.14159265358979323846;
// A Gaussian's draws are kept within this many standard deviations.
constexpr double GaussianReach = 3;

} // namespace

int16_t MeasuredAt(const TemperatureCourse &course, int16_t startTenths, int64_t elapsedMs, double deviation)
{
    const bool stepped = course.stepAtMs && elapsedMs >= *course.stepAtMs;
    const int16_t from = stepped ? course.stepTenths : startTenths;
    if (from == FailedMeasurement)
        return FailedMeasurement;
    const double minutes = static_cast<double>(elapsedMs - (stepped ? *course.stepAtMs : 0)) / MsPerMinute;
    const double tenths = std::round(from + 10 * (course.rampPerMinute * minutes + deviation));
    return static_cast<int16_t>(std::clamp(tenths, -32768.0, 32767.0));
}

double NoiseAt(const TemperatureCourse &course, uint32_t seed, uint32_t stream, uint64_t reading)
{
    if (!(course.noise > 0))
        return 0;
    // seed_seq and mt19937 are the same on every standard library; the
    // distributions are not, so they are written out here.
    std::seed_seq seeds{seed, stream, static_cast<uint32_t>(reading), static_cast<uint32_t>(reading >> 32)};
    std::mt19937 random(seeds);
    const auto unit = [&random] { return (random() + 0.5) / 4294967296.0; }; // within (0, 1)
    if (course.shape == NoiseShape::Uniform)
        return course.noise * (2 * unit() - 1);
    for (;;) {
        // Box-Muller.
        const double radius = std::sqrt(-2 * std::log(unit()));
        const double z = radius * std::cos(2 * Pi * unit());
        if (std::abs(z) <= GaussianReach)
            return course.noise * z / GaussianReach;
    }
}
