#include "trendcsv.h"

#include "decimal.h"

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
    for (const TrendPoint &reading : readings)
        row +=
            "," + (reading.kind == ReadingKind::Value ? TenthsFixedText(reading.tenths, ".") : std::string());
    return row + ",\n";
}

std::string TrendCsvPauseRow(const std::string &time, size_t seriesCount)
{
    return time + std::string(seriesCount + 1, ',') + kTrendCsvPaused + "\n";
}
