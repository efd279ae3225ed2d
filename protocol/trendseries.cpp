/*
 * Keeps the latest readings of a series in a ring of fixed capacity and answers questions about
 * spans of time from it. Lookups find their place by binary search, so points must be appended in
 * order of time. Statistics, the latest and nearest points and the drawn lines all start from that
 * search. Breaks are never offered as a point, and anything but a value interrupts a drawn line.
 */
#include "trendseries.h"

#include <algorithm>
#include <cstdlib>

// At least one slot, since Append takes remainders by the size.
SeriesBuffer::SeriesBuffer(size_t capacity) : points_(std::max<size_t>(capacity, 1)) {}

void SeriesBuffer::Append(const TrendPoint &point)
{
    if (size_ < points_.size()) {
        points_[(first_ + size_) % points_.size()] = point;
        ++size_;
        return;
    }
    // When full, the oldest point is overwritten and the start moves on: with capacity 3, the
    // fourth point lands in slot 0 and first_ becomes 1.
    points_[first_] = point;
    first_ = (first_ + 1) % points_.size();
}

void SeriesBuffer::Clear()
{
    first_ = 0;
    size_ = 0;
}

size_t SeriesBuffer::FirstAtOrAfter(int64_t ms) const
{
    // Everything before low is earlier than ms and everything from high on is not. Among equal
    // times the first is found; size_ is returned when all points are earlier.
    size_t low = 0;
    size_t high = size_;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (At(middle).ms < ms)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

SampleStats StatsBetween(const SeriesBuffer &buffer, int64_t fromMs, int64_t toMs)
{
    SampleStats stats;
    for (size_t i = buffer.FirstAtOrAfter(fromMs); i < buffer.Size() && buffer.At(i).ms <= toMs; ++i)
        stats.Add(buffer.At(i).kind, buffer.At(i).tenths);
    return stats;
}

const TrendPoint *LatestBetween(const SeriesBuffer &buffer, int64_t fromMs, int64_t toMs)
{
    const size_t first = buffer.FirstAtOrAfter(fromMs);
    // Searching for toMs + 1 includes points at toMs itself. i stays one past the point examined,
    // so the unsigned index never drops below zero.
    for (size_t i = buffer.FirstAtOrAfter(toMs + 1); i > first; --i) {
        if (buffer.At(i - 1).kind != ReadingKind::Break)
            return &buffer.At(i - 1);
    }
    return nullptr;
}

const TrendPoint *NearestTo(const SeriesBuffer &buffer, int64_t ms)
{
    const TrendPoint *nearest = nullptr;
    const auto closer = [&](size_t i) {
        const TrendPoint &p = buffer.At(i);
        if (p.kind != ReadingKind::Break &&
            (!nearest || std::llabs(p.ms - ms) < std::llabs(nearest->ms - ms)))
            nearest = &p;
    };
    // The neighbours on either side, past a break next to them.
    const size_t at = buffer.FirstAtOrAfter(ms);
    // The later side is tried first and closer needs a strictly smaller distance, so a tie goes to
    // the later point: 110 wins over 90 for 100. At most two points are tried on each side.
    for (size_t i = at; i < buffer.Size() && i < at + 2; ++i)
        closer(i);
    for (size_t i = at; i > 0 && i + 2 > at; --i)
        closer(i - 1);
    return nearest;
}

std::optional<int32_t> ValueDifference(const TrendPoint *a, const TrendPoint *b)
{
    if (!a || !b || a->kind != ReadingKind::Value || b->kind != ReadingKind::Value)
        return std::nullopt;
    // Widened first, as two 16-bit values can differ by up to 65535.
    return int32_t{b->tenths} - int32_t{a->tenths};
}

int64_t RedrawPace::WaitMs(int64_t nowMs) const
{
    // A clock set back counts as time enough.
    if (!drawn_ || nowMs < drawnMs_)
        return 0;
    // Drawn at 1000 with a pace of 200, a call at 1150 waits 50.
    return std::max<int64_t>(0, drawnMs_ + everyMs_ - nowMs);
}

namespace {

// The values of one column of a line, kept as its lowest and highest.
struct Column {
    bool used = false;
    int64_t index = 0;
    PlotPoint lowest{};
    PlotPoint highest{};

    void Add(const TrendPoint &p)
    {
        const PlotPoint point{p.ms, p.tenths};
        if (!used || point.tenths < lowest.tenths)
            lowest = point;
        if (!used || point.tenths > highest.tenths)
            highest = point;
        used = true;
    }
    void FlushInto(PlotLine &line)
    {
        if (!used)
            return;
        // The two extremes go out in time order so the line never runs backwards; a column with
        // one distinct point gives just that one.
        const bool lowestFirst = lowest.ms <= highest.ms;
        line.push_back(lowestFirst ? lowest : highest);
        if (lowest.ms != highest.ms || lowest.tenths != highest.tenths)
            line.push_back(lowestFirst ? highest : lowest);
        used = false;
    }
};

} // namespace

std::vector<PlotLine> LinesBetween(const SeriesBuffer &buffer, int64_t fromMs, int64_t toMs, int columns)
{
    std::vector<PlotLine> lines;
    if (buffer.Size() == 0 || toMs < fromMs)
        return lines;
    const size_t first = buffer.FirstAtOrAfter(fromMs);
    // One point beyond each end is taken as well, so the line continues to the chart's edges.
    const size_t begin = first > 0 ? first - 1 : 0;
    size_t end = buffer.FirstAtOrAfter(toMs + 1);
    if (end < buffer.Size())
        ++end;
    const int width = std::max(columns, 1);
    // Thin out only where there is more than a column's two points to a column.
    const bool thin = end - begin > 2 * static_cast<size_t>(width);
    // The added 1 keeps a point at toMs inside the last column: for 0 to 999 and 100 columns, 999
    // falls in column 99.
    const double span = static_cast<double>(toMs - fromMs) + 1;

    PlotLine line;
    Column column;
    const auto endLine = [&] {
        column.FlushInto(line);
        if (!line.empty())
            lines.push_back(std::move(line));
        // A moved-from vector has an unspecified content, so it is cleared before reuse.
        line.clear();
    };
    for (size_t i = begin; i < end; ++i) {
        const TrendPoint &p = buffer.At(i);
        if (p.kind != ReadingKind::Value) {
            endLine();
            continue;
        }
        if (!thin) {
            line.push_back({p.ms, p.tenths});
            continue;
        }
        const auto index = std::clamp<int64_t>(
            static_cast<int64_t>(static_cast<double>(p.ms - fromMs) / span * width), -1, width);
        // Columns arrive in time order, so a new index means the previous column is complete.
        if (column.used && index != column.index)
            column.FlushInto(line);
        column.index = index;
        column.Add(p);
    }
    // The last line has no gap after it to end it.
    endLine();
    return lines;
}
