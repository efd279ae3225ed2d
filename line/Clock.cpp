/*
 * Reads the steady clock and sleeps the calling thread by it.
 */
#include "Clock.h"

#include <thread>

LineClock::TimePoint SystemLineClock::Now()
{
    return Clock::now();
}

void SystemLineClock::SleepUntil(TimePoint time)
{
    std::this_thread::sleep_until(time);
}
