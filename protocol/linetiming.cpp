/*
 * Derives waiting times from the number of bits a character takes and the line's rate. Everything
 * builds on BitsTime, which works in whole nanoseconds, and the public functions round up to their
 * own unit so that a wait is not cut short.
 */
#include "linetiming.h"

#include <algorithm>

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr int32_t kFixedSilenceAbove = 19200;
constexpr microseconds kFixedSilence{1750};
constexpr int64_t kNsPerSecond = 1000000000;

int64_t BitsPerSecond(const LineSettings &line)
{
    // A rate of zero or below counts as 1, which keeps the division in BitsTime valid.
    return std::max<int64_t>(line.rate, 1);
}

// Bits on the line in nanoseconds, rounded up.
nanoseconds BitsTime(int64_t bits, const LineSettings &line)
{
    const int64_t perSecond = BitsPerSecond(line);
    // Adding the divisor less one rounds up: 10 bits at 9600 take 1041667 ns.
    return nanoseconds((bits * kNsPerSecond + perSecond - 1) / perSecond);
}

template <class Duration> Duration RoundedUp(nanoseconds time)
{
    const Duration down = std::chrono::duration_cast<Duration>(time);
    return down < time ? down + Duration(1) : down;
}

} // namespace

int BitsPerCharacter(const LineSettings &line)
{
    return 1 + 8 + (line.parity != 0 ? 1 : 0) + (line.twoStopBits ? 2 : 1);
}

nanoseconds CharacterTime(const LineSettings &line)
{
    return BitsTime(BitsPerCharacter(line), line);
}

microseconds FrameSilence(const LineSettings &line)
{
    if (line.rate > kFixedSilenceAbove)
        return kFixedSilence;
    // 3.5 characters: seven half characters.
    return RoundedUp<microseconds>(BitsTime(7 * BitsPerCharacter(line), line) / 2);
}

microseconds LineTime(size_t bytes, const LineSettings &line)
{
    return RoundedUp<microseconds>(BitsTime(static_cast<int64_t>(bytes) * BitsPerCharacter(line), line));
}

int LineTimeMs(size_t bytes, const LineSettings &line)
{
    const auto ms = RoundedUp<std::chrono::milliseconds>(LineTime(bytes, line));
    // Capped so that a huge byte count still fits an int.
    return static_cast<int>(std::min<int64_t>(ms.count(), 1 << 30));
}

microseconds NetworkAllowance(const LineSettings &line)
{
    return line.overNetwork ? microseconds(std::chrono::milliseconds(kNetworkRoundTripMs)) : microseconds(0);
}

microseconds AnswerWait(const LineSettings &line, microseconds allowance)
{
    // At 9600 with ten-bit characters and 10 ms allowed, a local port waits 3646 + 1041 + 10000 =
    // 14687 us.
    return FrameSilence(line) + std::chrono::duration_cast<microseconds>(CharacterTime(line)) +
           NetworkAllowance(line) + allowance;
}
