/*
 * Turns a clock time into local ISO text with milliseconds and a UTC offset, and turns such text
 * back into milliseconds since the epoch. Writing leans on the C library for the local calendar,
 * while reading does its own day arithmetic and so does not depend on the machine's time zone.
 * Reading takes fixed columns, checks them all, then subtracts the offset.
 */
#include "isotime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local = {};
    localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
#ifdef _WIN32
    // The Windows C library's %z gives the zone's name, not its offset.
    std::tm copy = local;
    // Reading the local fields as if they were UTC and subtracting the true time leaves the zone's
    // offset.
    const long minutes = static_cast<long>(_mkgmtime(&copy) - seconds) / 60;
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                  std::labs(minutes) % 60);
#else
    std::strftime(zone, sizeof zone, "%z", &local); // +0100
#endif
    char text[64];
    // The offset is split to insert the colon: from +0100 the first three characters give +01 and
    // the rest 00.
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, ms, zone, zone + 3);
    return text;
}

namespace {

// Days from 1970-01-01 to a date of the civil calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // January and February count as the end of the previous year, which puts the leap day last in
    // the counted year.
    year -= month <= 2;
    // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
    // round down instead of towards zero.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    // The day within a year that begins on 1 March: 1 January gives (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Shifts the zero day to the epoch: for 1970-01-01 the sum is 4 * 146097 + 135080 = 719468, so
    // the result is 0.
    return era * 146097 + doe - 719468;
}

// The digits at text[at, at + count) as a number; -1 when any is not a digit.
int64_t Digits(const std::string &text, size_t at, size_t count)
{
    // Lets ReadIsoTime ask for fixed columns before it has checked the text's length.
    if (at + count > text.size())
        return -1;
    int64_t value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<int64_t> ReadIsoTime(const std::string &text)
{
    // 2026-12-13T22:41:02.123+01:00
    const int64_t year = Digits(text, 0, 4);
    const int64_t month = Digits(text, 5, 2);
    const int64_t day = Digits(text, 8, 2);
    const int64_t hour = Digits(text, 11, 2);
    const int64_t minute = Digits(text, 14, 2);
    const int64_t second = Digits(text, 17, 2);
    // The length is tested first, so the single characters are read only when they exist. Second
    // 60 is let through for leap seconds.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    size_t at = 19;
    int64_t ms = 0;
    if (text[at] == '.') {
        ms = Digits(text, at + 1, 3);
        if (ms < 0)
            return std::nullopt;
        // Skips the point and its three digits, leaving the zone at index 23 instead of 19.
        at += 4;
    }
    int64_t offsetMinutes = 0;
    if (text.compare(at, std::string::npos, "Z") != 0) {
        const int64_t hours = Digits(text, at + 1, 2);
        const int64_t minutes = Digits(text, at + 4, 2);
        if (text.size() != at + 6 || (text[at] != '+' && text[at] != '-') || text[at + 3] != ':' ||
            hours < 0 || minutes < 0)
            return std::nullopt;
        offsetMinutes = (text[at] == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The offset is taken away to reach UTC: 22:41 at +01:00 is 21:41.
    return (seconds - offsetMinutes * 60) * 1000 + ms;
}
