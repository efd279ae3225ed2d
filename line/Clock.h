#pragma once
// The time a blocking exchange goes by: the system's steady clock in the
// programs, a clock that tests step by hand.

#include <chrono>

class LineClock {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    virtual ~LineClock() = default;
    virtual TimePoint Now() = 0;
    // Returns at `time` at the earliest.
    virtual void SleepUntil(TimePoint time) = 0;
};

// The steady clock, sleeping for real.
class SystemLineClock : public LineClock {
  public:
    TimePoint Now() override;
    void SleepUntil(TimePoint time) override;
};
