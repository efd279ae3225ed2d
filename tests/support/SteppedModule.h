#pragma once
// A simulated module as the far end of a fake serial library, in stepped time:
// it answers from the simulator's register logic (HandleRequest) and shows the
// simulator's line faults, with no pseudo-terminal and no real clock. Time is
// the caller's (`now`); a byte it sends is read once its last bit is on the
// line by that clock.
//
// As the simulator's module: a request is heard once the silence after it has
// passed; the answer starts after the module's delay (deaf meanwhile and while
// it answers) or, for a late module, after its lateness, in turn and listening;
// only a line of the module's rate, stop bits and parity reaches it; new
// settings hold from the end of the answer that confirms them.

#include "FakeSerialLibrary.h"
#include "Global.h"
#include "ModbusSlave.h"
#include "cSimModule.h"
#include "linetiming.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <vector>

class SteppedModule : public FakeSerialLibrary {
  public:
    using Ns = std::chrono::nanoseconds;

    // A frame on the line and when its last byte got there.
    struct Frame {
        Ns at;
        QByteArray bytes;
    };

    // The module on `port`; `now` is the caller's clock.
    SteppedModule(const std::chrono::milliseconds &now, const ModuleState &state, int32_t port)
        : now_(now), state_(state), port_(port)
    {
        openablePorts = {port};
    }

    // The registers as the answers given by now left them.
    const ModuleState &State() { return Settled(), state_; }
    void SetFaults(const SimFaults &faults) { faults_ = faults; }
    // Every request written to the module's port, answered or not, and when
    // the module heard it.
    std::vector<Frame> requests;
    // Every answer sent, noise not included, once its last byte is on the line.
    std::vector<Frame> Replies() { return Settled(), sent_; }
    // Nothing more is on its way to the master.
    bool Quiet() { return Settled(), arriving_.empty() && changes_.empty(); }

    int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl) override
    {
        const int32_t result = FakeSerialLibrary::sio_ioctl(port, baudCode, lineControl);
        line_.rate = CodeToBaud(baudCode);
        line_.twoStopBits = (lineControl & line_control::kTwoStopBits) != 0;
        const int32_t parity = lineControl & line_control::kParityMask;
        line_.parity = parity == line_control::kParityOdd ? 1 : parity == line_control::kParityEven ? 2 : 0;
        return result;
    }
    int32_t sio_getbaud(int32_t port) override
    {
        FakeSerialLibrary::sio_getbaud(port);
        return line_.rate;
    }

    int32_t sio_write(int32_t port, const uint8_t *buffer, int32_t count) override
    {
        const int32_t written = FakeSerialLibrary::sio_write(port, buffer, count);
        if (port == port_ && written == count)
            Hear(ByteArray(buffer, buffer + count));
        return written;
    }

    int32_t sio_read(int32_t port, uint8_t *buffer, int32_t capacity) override
    {
        if (port == port_) {
            Settled();
            std::vector<uint8_t> due;
            while (!arriving_.empty() && arriving_.front().at <= Now()) {
                due.push_back(arriving_.front().value);
                arriving_.pop_front();
            }
            if (!due.empty())
                incoming.push_back(due);
        }
        return FakeSerialLibrary::sio_read(port, buffer, capacity);
    }

  private:
    struct LineByte {
        Ns at;
        uint8_t value;
    };
    // New registers from the end of the answer that confirmed them.
    struct Change {
        Ns at;
        ModuleState state;
    };

    Ns Now() const { return now_; }

    // Applies the changes and records the answers that are over by now.
    void Settled()
    {
        while (!changes_.empty() && changes_.front().at <= Now()) {
            state_ = changes_.front().state;
            changes_.pop_front();
        }
        while (!answers_.empty() && answers_.front().at <= Now()) {
            sent_.push_back(answers_.front());
            answers_.pop_front();
        }
    }

    // The registers the next answer starts from.
    const ModuleState &Latest() const { return changes_.empty() ? state_ : changes_.back().state; }

    void Hear(const ByteArray &request)
    {
        Settled();
        const Ns start = Now();
        if (faults_.echo)
            Send(request, start, 0, 0);
        // The frame ends for the module once its silence has passed.
        const Ns heard = start + LineTime(request.size(), line_) + FrameSilence(line_);
        requests.push_back({heard, QByteArray(reinterpret_cast<const char *>(request.data()),
                                              static_cast<qsizetype>(request.size()))});
        const bool late = faults_.lateMs > 0;
        if (!late && heard < busyUntil_)
            return; // half duplex: it thinks or talks
        const ModuleState &state = StateAt(heard);
        const bool lineMatches = RateOfPosition(state.ratePosition) == line_.rate &&
                                 (state.stopBitsPosition != 0) == line_.twoStopBits &&
                                 state.parityPosition == line_.parity;
        if (faults_.noReply) {
            // The request is lost; the noise comes all the same.
            if (faults_.noiseBytes > 0)
                busyUntil_ = Send({}, std::max(heard, busyUntil_), faults_.noiseBytes, 0);
            return;
        }
        if (!lineMatches)
            return;
        // It thinks until its answer begins, also about a request it then leaves unanswered.
        const Ns begin = std::max(
            heard + std::chrono::milliseconds(late ? faults_.lateMs : faults_.replyDelayMs), busyUntil_);
        busyUntil_ = begin;
        const RequestOutcome outcome = HandleRequest(Latest(), request);
        if (!outcome.reply)
            return;
        ByteArray reply = *outcome.reply;
        if (faults_.replyAddress > 0) {
            reply.resize(reply.size() - 2);
            reply[0] = static_cast<uint8_t>(faults_.replyAddress);
            reply = WithCrc(reply);
        }
        if (faults_.badCrc)
            reply.back() ^= 0x5A;
        busyUntil_ = Send(reply, begin, faults_.noiseBytes, faults_.splitPauseMs);
        answers_.push_back({busyUntil_, QByteArray(reinterpret_cast<const char *>(reply.data()),
                                                   static_cast<qsizetype>(reply.size()))});
        changes_.push_back({busyUntil_, outcome.state});
    }

    // The registers in force at `at`.
    const ModuleState &StateAt(Ns at) const
    {
        const ModuleState *state = &state_;
        for (const Change &c : changes_)
            if (c.at <= at)
                state = &c.state;
        return *state;
    }

    // Puts noise and then `bytes` on the line from `start`, a pause in the
    // middle of `bytes` if asked; returns when the last byte is there.
    Ns Send(const ByteArray &bytes, Ns start, int noise, int splitPauseMs)
    {
        ByteArray all;
        for (int i = 0; i < noise; ++i)
            all.push_back(static_cast<uint8_t>(noise_() & 0xFF));
        const size_t splitAt = splitPauseMs > 0 ? all.size() + bytes.size() / 2 : all.size() + bytes.size();
        all.insert(all.end(), bytes.begin(), bytes.end());
        Ns at = start;
        for (size_t k = 0; k < all.size(); ++k) {
            if (k == splitAt)
                at += std::chrono::milliseconds(splitPauseMs);
            at += CharacterTime(line_);
            arriving_.push_back({at, all[k]});
        }
        std::stable_sort(arriving_.begin(), arriving_.end(),
                         [](const LineByte &a, const LineByte &b) { return a.at < b.at; });
        return at;
    }

    const std::chrono::milliseconds &now_;
    ModuleState state_;
    int32_t port_;
    SimFaults faults_;
    LineSettings line_;
    Ns busyUntil_{0};
    std::deque<LineByte> arriving_;
    std::deque<Change> changes_;
    std::deque<Frame> answers_;
    std::vector<Frame> sent_;
    std::mt19937 noise_{1};
};
