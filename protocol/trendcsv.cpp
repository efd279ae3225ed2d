/*
 * Writes trend samples as comma-separated lines and reads them back into the same points. The
 * writers and the reader share one layout: a time, one cell per series and a closing note, hence
 * seriesCount + 2 cells on each line. Reading stops at the first line that breaks this layout and
 * keeps the rows gathered before it.
 */
#include "trendcsv.h"

#include "decimal.h"
#include "isotime.h"

#include <sstream>

std::string TrendCsvHeader(const std::vector<RegisterId> &series)
{
    std::string header = "time";
    for (const RegisterId id : series)
        header += std::string(",") + RegisterOf(id).name;
    return header + ",note\n";
}

std::string TrendCsvRow(const std::string &time, const std::vector<TrendPoint> &readings)
{
    std::string row = time;
    // Failed and missed readings both leave an empty cell, so a failed one reads back as missed.
    for (const TrendPoint &reading : readings)
        row +=
            "," + (reading.kind == ReadingKind::Value ? TenthsFixedText(reading.tenths, ".") : std::string());
    return row + ",\n";
}

std::string TrendCsvPauseRow(const std::string &time, size_t seriesCount)
{
    // One comma before each series cell and one before the note: three series give four commas.
    return time + std::string(seriesCount + 1, ',') + kTrendCsvPaused + "\n";
}

namespace {

std::vector<std::string> Cells(const std::string &line)
{
    // Starting with one cell makes n commas give n + 1 cells, so a trailing comma yields an empty
    // note. Dropping '\r' lets files with CR LF endings match.
    std::vector<std::string> cells(1);
    for (const char c : line) {
        if (c == ',')
            cells.emplace_back();
        else if (c != '\r')
            cells.back() += c;
    }
    return cells;
}

} // namespace

TrendCsvRecording ReadTrendCsv(const std::string &text, size_t seriesCount)
{
    TrendCsvRecording recording;
    std::istringstream lines(text);
    std::string line;
    size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::vector<std::string> cells = Cells(line);
        if (number == 1) {
            // Only the cell count and the first name are checked; the series names are not
            // compared.
            if (cells.size() != seriesCount + 2 || cells.front() != "time") {
                recording.badLine = number;
                return recording;
            }
            continue;
        }
        if (line.empty() || line == "\r")
            continue;
        const std::optional<int64_t> ms =
            cells.size() == seriesCount + 2 ? ReadIsoTime(cells.front()) : std::nullopt;
        if (!ms) {
            recording.badLine = number;
            return recording;
        }
        const bool paused = cells.back() == kTrendCsvPaused;
        std::vector<TrendPoint> row;
        for (size_t s = 1; s <= seriesCount; ++s) {
            const std::optional<int64_t> tenths =
                cells[s].empty() ? std::nullopt : ReadScaledDecimal(cells[s], ".", 1);
            // The range is checked before the cast to 16 bits below, which would otherwise change
            // the number: 3276.7 passes as 32767, 3276.8 is refused.
            if (!cells[s].empty() && (!tenths || *tenths < INT16_MIN || *tenths > INT16_MAX)) {
                recording.badLine = number;
                return recording;
            }
            row.push_back({*ms, static_cast<int16_t>(tenths.value_or(0)),
                           paused   ? ReadingKind::Break
                           : tenths ? ReadingKind::Value
                                    : ReadingKind::Missed});
        }
        recording.rows.push_back(std::move(row));
    }
    if (number == 0)
        recording.badLine = 1;
    return recording;
}
