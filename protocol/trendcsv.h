#pragma once
// The trend's recording file: a header line naming the series, then one row
// per sample: the time, then each series' reading in degrees with a dot and
// one decimal, an empty cell where the sample has no value, and a note, empty
// but where the run was paused. Pure.

#include "module.h"
#include "trendseries.h"

#include <string>
#include <vector>

// "time,ch1,ch2,module-temp,note\n": the registers' names, as kt52m-cli names them.
std::string TrendCsvHeader(const std::vector<RegisterId> &series);

// "2026-12-13T22:41:02.123+01:00,21.5,,25.0,\n"; readings in the header's order.
std::string TrendCsvRow(const std::string &time, const std::vector<TrendPoint> &readings);

// The note that a run was paused then: "2026-12-13T22:41:02.123+01:00,,,,paused\n".
inline constexpr char kTrendCsvPaused[] = "paused";
std::string TrendCsvPauseRow(const std::string &time, size_t seriesCount);

// A recording read back: per row its time and each series' reading (an empty
// cell a missed reading, a pause row a break).
struct TrendCsvRecording {
    std::vector<std::vector<TrendPoint>> rows; // rows[i][series]
    // The first line that could not be read (1 is the header); 0 when all were.
    size_t badLine = 0;
};
// Reads what TrendCsvHeader and the rows wrote for `seriesCount` series; stops
// at the first line it cannot read.
TrendCsvRecording ReadTrendCsv(const std::string &text, size_t seriesCount);
