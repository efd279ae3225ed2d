#pragma once
// What the trend chart holds of one series: the latest readings in a buffer of
// fixed size (the oldest go first; the recording file keeps everything), their
// statistics over a time range, and the lines to draw for a range at the
// chart's width. Pure.

#include "samplestats.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct TrendPoint {
    int64_t ms; // time of the sample, milliseconds since the epoch
    int16_t tenths;
    ReadingKind kind;
};

class SeriesBuffer {
  public:
    explicit SeriesBuffer(size_t capacity);

    // Appends a point, dropping the oldest when full. Times do not decrease.
    void Append(const TrendPoint &point);
    void Clear();

    size_t Size() const { return size_; }
    size_t Capacity() const { return points_.size(); }
    // Oldest first.
    const TrendPoint &At(size_t index) const { return points_[(first_ + index) % points_.size()]; }
    // The index of the first point at or after ms (Size() when none).
    size_t FirstAtOrAfter(int64_t ms) const;

  private:
    std::vector<TrendPoint> points_;
    size_t first_ = 0;
    size_t size_ = 0;
};

// The statistics of the points from fromMs to toMs, both included.
SampleStats StatsBetween(const SeriesBuffer &buffer, int64_t fromMs, int64_t toMs);

// The last reading from fromMs to toMs (a break is no reading); nullptr when none.
const TrendPoint *LatestBetween(const SeriesBuffer &buffer, int64_t fromMs, int64_t toMs);

// The reading nearest to ms in time (a break is no reading); nullptr when none.
const TrendPoint *NearestTo(const SeriesBuffer &buffer, int64_t ms);

// b's value less a's, in tenths, when both are values.
std::optional<int32_t> ValueDifference(const TrendPoint *a, const TrendPoint *b);

// How often the chart is drawn: a sample that comes sooner than `everyMs`
// after the last drawing waits for that time, so a fast run draws no more often
// than that, and what is drawn is at most everyMs old. A drawing may ask for a
// longer spacing (the time one pixel column stands for, on a long range).
class RedrawPace {
  public:
    explicit RedrawPace(int64_t everyMs) : leastMs_(everyMs), everyMs_(everyMs) {}
    // Until the next drawing: at least the least spacing, or `ms` when longer.
    void SpaceBy(int64_t ms) { everyMs_ = ms > leastMs_ ? ms : leastMs_; }
    // 0: draw now; otherwise the milliseconds to wait before drawing.
    int64_t WaitMs(int64_t nowMs) const;
    void Drawn(int64_t nowMs)
    {
        drawnMs_ = nowMs;
        drawn_ = true;
    }

  private:
    int64_t leastMs_;
    int64_t everyMs_;
    int64_t drawnMs_ = 0;
    bool drawn_ = false;
};

struct PlotPoint {
    int64_t ms;
    int16_t tenths;
};
using PlotLine = std::vector<PlotPoint>;

// The lines that draw the points from fromMs to toMs (and the neighbour on each
// side, so a line reaches the edges) on `columns` columns: a reading that is
// not a value ends a line; where a column holds more than two values, only its
// lowest and highest are kept, in time order, so the drawing stays the same
// while its size stays within two points a column.
std::vector<PlotLine> LinesBetween(const SeriesBuffer &buffer, int64_t fromMs, int64_t toMs, int columns);
