#pragma once
// A serial line in stepped time: a fake clock and a far end that plays a
// script, for tests of blocking exchanges (line/) without real waiting.
//
// The script, one step after another: "await 8" waits until 8 more bytes have
// reached the far end (a byte reaches it once its line time has passed);
// "pause 20" lets 20 ms go by; "send 01 03 02 00 FD +crc" puts bytes on the
// line (+crc appends the CRC), each byte arriving at our end once its line
// time has passed (a pause in a send shows how an adapter hands over chunks); "gone" unplugs
// the device. The far end runs ahead of our clock: what it has sent arrives
// when our clock reaches the time.

#include "Clock.h"
#include "Global.h"
#include "SerialLibrary.h"
#include "codec.h"
#include "linetiming.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class SteppedClock : public LineClock {
  public:
    TimePoint Now() override { return now; }
    void SleepUntil(TimePoint time) override { now = std::max(now, time); }
    // Milliseconds since the start, for assertions.
    double ElapsedMs() const { return std::chrono::duration<double, std::milli>(now - TimePoint()).count(); }

    TimePoint now{};
};

class SteppedLine : public SerialLibrary {
  public:
    using TimePoint = LineClock::TimePoint;

    SteppedLine(SteppedClock &clock, const QString &script) : clock_(clock)
    {
        for (const QString &part : script.split(';', Qt::SkipEmptyParts))
            steps_.push_back(part.trimmed());
    }

    // Every write, with the time it was made.
    struct Write {
        TimePoint at;
        std::vector<uint8_t> bytes;
    };
    std::vector<Write> writes;

    int32_t sio_open(int32_t) override { return 0; }
    int32_t sio_close(int32_t) override { return 0; }
    int32_t sio_ioctl(int32_t, int32_t baudCode, int32_t lineControl) override
    {
        line_.rate = CodeToBaud(baudCode);
        line_.twoStopBits = (lineControl & line_control::kTwoStopBits) != 0;
        line_.parity = (lineControl & line_control::kParityMask) != 0 ? 2 : 0;
        return line_.rate > 0 ? 0 : -1;
    }
    int32_t sio_flowctrl(int32_t, int32_t) override { return 0; }
    int32_t sio_DTR(int32_t, int32_t) override { return 0; }
    int32_t sio_RTS(int32_t, int32_t) override { return 0; }
    int32_t sio_getbaud(int32_t) override { return line_.rate; }
    int32_t sio_GetWriteTimeouts(int32_t, int32_t *ms) override { return *ms = 1000, 0; }
    int32_t sio_SetWriteTimeouts(int32_t, int32_t) override { return 0; }
    OpenFailure LastOpenFailure() const override { return OpenFailure::None; }

    int32_t sio_write(int32_t, const uint8_t *buffer, int32_t count) override
    {
        Play();
        if (Gone())
            return -1;
        writes.push_back({clock_.now, std::vector<uint8_t>(buffer, buffer + count)});
        heard_.push_back({clock_.now + LineTime(static_cast<size_t>(count), line_), static_cast<size_t>(count)});
        Play();
        return count;
    }

    int32_t sio_read(int32_t, uint8_t *buffer, int32_t capacity) override
    {
        Play();
        if (Gone())
            return -1;
        int32_t n = 0;
        while (!arriving_.empty() && arriving_.front().at <= clock_.now && n < capacity) {
            std::vector<uint8_t> &bytes = arriving_.front().bytes;
            const size_t take = std::min(bytes.size(), static_cast<size_t>(capacity - n));
            std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take), buffer + n);
            n += static_cast<int32_t>(take);
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            if (bytes.empty())
                arriving_.pop_front();
        }
        return n;
    }

    int32_t WaitReadable(int32_t, std::chrono::nanoseconds timeout) override
    {
        Play();
        const TimePoint until = clock_.now + std::chrono::duration_cast<LineClock::Clock::duration>(timeout);
        TimePoint next = until;
        if (!arriving_.empty())
            next = std::min(next, arriving_.front().at);
        if (goneAt_)
            next = std::min(next, *goneAt_);
        clock_.now = std::max(clock_.now, next);
        Play();
        if (Gone())
            return -1;
        return !arriving_.empty() && arriving_.front().at <= clock_.now ? 1 : 0;
    }

    // The far end's script has run to its end.
    bool Done() const { return next_ >= static_cast<size_t>(steps_.size()); }

  private:
    struct Chunk {
        TimePoint at;
        std::vector<uint8_t> bytes;
    };
    struct Heard {
        TimePoint at; // the last byte reaches the far end
        size_t count;
    };

    bool Gone() const { return goneAt_ && *goneAt_ <= clock_.now; }

    // Runs the script as far as it can without bytes it has not heard yet.
    void Play()
    {
        while (next_ < static_cast<size_t>(steps_.size())) {
            const QString &step = steps_[next_];
            const QString word = step.section(' ', 0, 0);
            const QString rest = step.section(' ', 1);
            if (word == "await") {
                size_t wanted = static_cast<size_t>(rest.toInt());
                TimePoint at = farTime_;
                size_t available = 0;
                for (const Heard &h : heard_)
                    available += h.count;
                if (available < wanted)
                    return;
                while (wanted > 0) {
                    Heard &h = heard_.front();
                    const size_t take = std::min(wanted, h.count);
                    at = std::max(at, h.at);
                    h.count -= take;
                    wanted -= take;
                    if (h.count == 0)
                        heard_.pop_front();
                }
                // The far end hears a byte only once it has reached it.
                farTime_ = at;
            } else if (word == "pause") {
                farTime_ += std::chrono::milliseconds(rest.toInt());
            } else if (word == "gone") {
                goneAt_ = farTime_;
            } else if (word == "send") {
                const bool crc = rest.endsWith("+crc");
                std::vector<uint8_t> bytes =
                    GetByteArrForHexString((crc ? rest.chopped(4) : rest).trimmed().toStdString(), " ")
                        .value_or(std::vector<uint8_t>());
                if (crc)
                    bytes = WithCrc(bytes);
                // Each byte arrives once its last bit is on the line.
                const TimePoint from = farTime_;
                for (size_t i = 0; i < bytes.size(); ++i)
                    arriving_.push_back({from + CharacterTime(line_) * static_cast<int64_t>(i + 1), {bytes[i]}});
                farTime_ = from + CharacterTime(line_) * static_cast<int64_t>(bytes.size());
            }
            ++next_;
        }
    }

    SteppedClock &clock_;
    LineSettings line_;
    QStringList steps_;
    size_t next_ = 0;
    TimePoint farTime_{};
    std::deque<Heard> heard_;
    std::deque<Chunk> arriving_;
    std::optional<TimePoint> goneAt_;
};
