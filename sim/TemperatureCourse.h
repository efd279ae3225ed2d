#pragma once
// How a simulated sensor's reading moves with time: a ramp, a step and noise.
// Pure functions of the elapsed time and a seed, so tests step the time and
// runs with the same seed repeat.

#include "ModbusSlave.h"

#include <cstdint>
#include <optional>

enum class NoiseShape { Uniform, Gaussian };

struct TemperatureCourse {
    double rampPerMinute = 0; // degrees a minute, from the start or from the step
    double noise = 0;         // a deviation of up to this many degrees, new for each reading
    NoiseShape shape = NoiseShape::Uniform;
    // From stepAtMs on the sensor measures stepTenths (FailedMeasurement: it has
    // failed), and a ramp goes on from there.
    std::optional<int64_t> stepAtMs;
    int16_t stepTenths = 0;

    bool Moves() const { return rampPerMinute != 0 || noise > 0 || stepAtMs.has_value(); }
};

// Signed tenths the sensor measures elapsedMs after the start, having measured
// startTenths at the start; deviation is the reading's noise in degrees. A
// failed sensor stays FailedMeasurement; the rest is rounded and clamped to 16 bits.
int16_t MeasuredAt(const TemperatureCourse &course, int16_t startTenths, int64_t elapsedMs, double deviation);

// The noise of one reading in degrees: uniform within +-noise, or Gaussian with
// a standard deviation of noise / 3, drawn again beyond +-noise. One value per
// seed, stream (which sensor) and reading number.
double NoiseAt(const TemperatureCourse &course, uint32_t seed, uint32_t stream, uint64_t reading);
