#pragma once
// The far end of the tests: a line of modules in stepped time, a serial
// library and the clock it goes by, for the blocking line (ModbusLine) and the
// window's port object alike. Each module answers from the simulator's
// register model at its own rate and stop bits, a frame silence plus its own
// delay after the request's end, and keeps listening meanwhile, so a slow one
// answers every request in turn; two answers that meet on the line are and-ed
// byte for byte (a driven 0 wins), the later driver one bit late, so even
// equal answers arrive damaged. Its quirks (Module, echo) are the rows of the
// far-end table (FarEnds.h). Time moves only when the master waits or sleeps,
// or when a test calls Advance.

#include "Clock.h"
#include "Global.h"
#include "ModbusSlave.h"
#include "SerialLibrary.h"
#include "linetiming.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

class FakeBus : public SerialLibrary, public LineClock {
  public:
    struct Module {
        ModuleState state;
        // Beyond the frame silence that ends the request for it.
        std::chrono::microseconds delay{0};
        // Answers as some other Modbus device: every request to its address refused.
        bool foreign = false;
        // Noise just before each answer, then this pause before the answer.
        int noiseBytes = 0;
        std::chrono::microseconds noisePause{0};
        // Only that noise, never an answer.
        bool noiseOnly = false;
        // A pause halfway through each answer (an adapter handing it over in two chunks).
        std::chrono::microseconds splitPause{0};
        bool badCrc = false;
        // Above 0: its answers carry this station address instead of its own.
        int answerAs = 0;
        // The answers it still gives; then it falls silent. Negative: no end.
        int answersLeft = -1;
        // A device built on libmodbus: after a request for another station it
        // takes the next frame for that station's answer and skips it.
        bool skipsAfterOtherStation = false;
        // Above 0: the rate it hears and answers at, whatever its rate register says
        // (a rate written but not yet in effect).
        int32_t runsAt = 0;
        bool skipNext = false; // its own state
    };
    // Every byte the master sends comes back at once, as on a two-wire adapter.
    bool echo = false;

    std::vector<Module> modules;
    // The line goes by the steady clock instead of stepped time.
    bool realTime = false;
    // Every request written, in order, with the master's rate at the time.
    struct Sent {
        ByteArray frame;
        int32_t rate;
    };
    std::vector<Sent> written;

    explicit FakeBus(std::vector<Module> line = {}) : modules(std::move(line)) {}

    static Module At(uint8_t station, int32_t rate, uint16_t randomNumber = 0)
    {
        Module module;
        module.state.stationAddress = station;
        module.state.ratePosition = RatePosition(rate);
        module.state.randomNumber = randomNumber;
        return module;
    }
    // A second module for a station: other values, so two on one address are told apart.
    static Module Twin(uint8_t station, int32_t rate)
    {
        Module module = At(station, rate, 999);
        module.state.measured = {180, 190};
        return module;
    }
    static uint16_t RatePosition(int32_t rate)
    {
        uint16_t position = 0;
        while (RateOfPosition(position) != 0 && RateOfPosition(position) != rate)
            ++position;
        return position;
    }

    // The master's time: the clock of ModbusLine and of the port object's ticks.
    TimePoint Now() override { return realTime ? Clock::now() : now_; }
    void SleepUntil(TimePoint time) override { now_ = std::max(now_, time); }
    void Advance(std::chrono::microseconds time) { now_ += time; }
    uint32_t TickMs()
    {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count());
    }
    // Bytes on their way that have not arrived yet.
    size_t InFlight() const { return inbound_.size(); }

    int32_t sio_open(int32_t) override { return open_ ? -1 : (open_ = true, 0); }
    int32_t sio_close(int32_t) override { return open_ = false, 0; }
    int32_t sio_ioctl(int32_t, int32_t baudCode, int32_t lineControl) override
    {
        if (CodeToBaud(baudCode) <= 0)
            return -1;
        line_.rate = CodeToBaud(baudCode);
        line_.twoStopBits = (lineControl & line_control::kTwoStopBits) != 0;
        const int32_t parity = lineControl & line_control::kParityMask;
        line_.parity = parity == line_control::kParityOdd ? 1 : parity == line_control::kParityEven ? 2 : 0;
        return 0;
    }
    int32_t sio_flowctrl(int32_t, int32_t) override { return 0; }
    int32_t sio_DTR(int32_t, int32_t) override { return 0; }
    int32_t sio_RTS(int32_t, int32_t) override { return 0; }
    int32_t sio_getbaud(int32_t) override { return line_.rate; }
    int32_t sio_GetWriteTimeouts(int32_t, int32_t *totalTimeoutMs) override { return *totalTimeoutMs = 0, 0; }
    int32_t sio_SetWriteTimeouts(int32_t, int32_t) override { return 0; }
    OpenFailure LastOpenFailure() const override { return OpenFailure::None; }

    int32_t sio_read(int32_t, uint8_t *buffer, int32_t capacity) override
    {
        if (!open_)
            return -1;
        int32_t n = 0;
        while (n < capacity && !inbound_.empty() && inbound_.front().due <= Now()) {
            buffer[n++] = inbound_.front().value;
            inbound_.erase(inbound_.begin());
        }
        return n;
    }

    int32_t sio_write(int32_t, const uint8_t *buffer, int32_t count) override
    {
        if (!open_)
            return -1;
        const ByteArray frame(buffer, buffer + count);
        written.push_back({frame, line_.rate});
        if (echo)
            Put(frame, Now(), line_);
        const TimePoint end = Now() + LineTime(frame.size(), line_);
        bool someoneAnswered = false;
        std::vector<bool> skipped(modules.size(), false);
        std::vector<bool> heard(modules.size(), false);
        for (Module &module : modules) {
            const LineSettings own = OwnLine(module);
            if (own.rate != line_.rate || own.twoStopBits != line_.twoStopBits)
                continue;
            heard[static_cast<size_t>(&module - modules.data())] = true;
            const bool forAnother =
                frame.size() > 1 && frame[0] != module.state.stationAddress && frame[0] != 0;
            if (module.skipNext) {
                module.skipNext = false;
                skipped[static_cast<size_t>(&module - modules.data())] = true;
                continue;
            }
            ByteArray reply;
            if (module.foreign) {
                if (!forAnother)
                    reply = WithCrc({frame[0], static_cast<uint8_t>(frame[1] | 0x80), 0x02});
            } else {
                RequestOutcome outcome = HandleRequest(module.state, frame);
                // A rate written now takes effect after the answer, as any.
                if (outcome.state.ratePosition != module.state.ratePosition)
                    module.runsAt = 0;
                module.state = outcome.state;
                reply = outcome.reply.value_or(ByteArray());
            }
            if (module.noiseOnly && !forAnother) {
                Put(ByteArray(static_cast<size_t>(module.noiseBytes), kNoise),
                    end + FrameSilence(own) + module.delay, own);
                continue;
            }
            if (reply.empty() || module.answersLeft == 0)
                continue;
            module.answersLeft -= module.answersLeft > 0 ? 1 : 0;
            someoneAnswered = true;
            Answer(module, reply, end + FrameSilence(own) + module.delay, own);
        }
        // A libmodbus device hears no answer to a request for another station:
        // it takes the next frame for it.
        for (size_t i = 0; i < modules.size(); ++i) {
            Module &module = modules[i];
            const bool forAnother =
                frame.size() > 1 && frame[0] != module.state.stationAddress && frame[0] != 0;
            if (module.skipsAfterOtherStation && heard[i] && forAnother && !someoneAnswered && !skipped[i])
                module.skipNext = true;
        }
        return count;
    }

    int32_t WaitReadable(int32_t, std::chrono::nanoseconds timeout) override
    {
        if (!open_)
            return -1;
        const TimePoint until = now_ + std::chrono::duration_cast<Clock::duration>(timeout);
        if (!inbound_.empty() && inbound_.front().due <= until) {
            now_ = std::max(now_, inbound_.front().due);
            return 1;
        }
        now_ = std::max(now_, until);
        return 0;
    }

  private:
    // A noise byte no frame starts with: no station has that address.
    static constexpr uint8_t kNoise = 0xFF;

    struct Arriving {
        TimePoint due;
        uint8_t value;
    };

    static LineSettings OwnLine(const Module &module)
    {
        const ModuleState &state = module.state;
        return {module.runsAt > 0 ? module.runsAt : RateOfPosition(state.ratePosition),
                state.stopBitsPosition != 0, static_cast<int>(state.parityPosition)};
    }

    // The module's answer with its quirks, from `start`.
    void Answer(const Module &module, ByteArray reply, TimePoint start, const LineSettings &own)
    {
        if (module.answerAs > 0) {
            reply.resize(reply.size() - 2);
            reply[0] = static_cast<uint8_t>(module.answerAs);
            reply = WithCrc(reply);
        }
        if (module.badCrc)
            reply.back() ^= 0x5A;
        const auto character = std::chrono::duration_cast<Clock::duration>(CharacterTime(own));
        if (module.noiseBytes > 0) {
            Put(ByteArray(static_cast<size_t>(module.noiseBytes), kNoise), start, own);
            start += character * module.noiseBytes + module.noisePause;
        }
        const size_t half =
            module.splitPause > std::chrono::microseconds::zero() ? reply.size() / 2 : reply.size();
        Put(ByteArray(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(half)), start, own);
        start += character * static_cast<int64_t>(half) + module.splitPause;
        Put(ByteArray(reply.begin() + static_cast<std::ptrdiff_t>(half), reply.end()), start, own);
    }

    // A reply whose first character starts at `start`; characters that meet
    // one already on its way are and-ed with it, one bit late.
    void Put(const ByteArray &reply, TimePoint start, const LineSettings &own)
    {
        const auto character = std::chrono::duration_cast<Clock::duration>(CharacterTime(own));
        for (size_t i = 0; i < reply.size(); ++i) {
            const TimePoint due = start + character * static_cast<int64_t>(i + 1);
            const auto meets = std::find_if(inbound_.begin(), inbound_.end(), [&](const Arriving &a) {
                return a.due > due - character && a.due < due + character;
            });
            if (meets != inbound_.end()) {
                meets->value &= static_cast<uint8_t>(reply[i] << 1 | 1);
                continue;
            }
            const auto later = std::find_if(inbound_.begin(), inbound_.end(),
                                            [&](const Arriving &a) { return a.due > due; });
            inbound_.insert(later, Arriving{due, reply[i]});
        }
    }

    bool open_ = false;
    LineSettings line_;
    TimePoint now_{std::chrono::hours(1)};
    std::vector<Arriving> inbound_;
};
