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
    const long minutes = static_cast<long>(_mkgmtime(&copy) - seconds) / 60;
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                  std::labs(minutes) % 60);
#else
    std::strftime(zone, sizeof zone, "%z", &local); // +0100
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, ms, zone, zone + 3);
    return text;
}
