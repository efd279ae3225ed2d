#pragma once
// A scripted serial library that records every call, for tests of the port
// object, the window and the detector without a device.

#include "SerialLibrary.h"

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class FakeSerialLibrary : public SerialLibrary {
public:
    // Every call in order, as "sio_ioctl(3, 12, 3)".
    std::vector<std::string> calls;
    // sio_open returns 0 for these ports, -1 for any other.
    std::set<int32_t> openablePorts;
    // A non-zero result for an operation by name ("sio_ioctl", "sio_RTS", ...).
    std::map<std::string, int32_t> results;
    // What sio_getbaud reports.
    int32_t actualBaud = 9600;
    // The write time-out in force, as Get/SetWriteTimeouts see it.
    int32_t writeTimeoutMs = 0;
    // Each sio_read takes the next chunk (cut to the capacity); empty queue reads 0.
    std::deque<std::vector<uint8_t>> incoming;
    // What sio_read returns once the queue is empty (negative: the device is gone).
    int32_t idleReadResult = 0;
    // Every buffer passed to sio_write.
    std::vector<std::vector<uint8_t>> written;
    // What LastOpenFailure reports after a failed sio_open (None after one that succeeded),
    // for a port not in portFailures.
    OpenFailure openFailure = OpenFailure::Missing;
    std::map<int32_t, OpenFailure> portFailures;
    // What KindOf reports for a port; Device for any other.
    std::map<int32_t, LinkKind> kinds;
    // Called after each sio_write, for scripting a far end.
    std::function<void(int32_t port, const std::vector<uint8_t> &bytes)> onWrite;

    std::vector<std::string> callsNamed(const std::string &name) const
    {
        std::vector<std::string> out;
        for (const auto &c : calls)
            if (c.rfind(name + "(", 0) == 0)
                out.push_back(c);
        return out;
    }

    int32_t sio_open(int32_t port) override
    {
        record("sio_open", {port});
        const int32_t opened = result("sio_open", openablePorts.count(port) ? 0 : -1);
        const auto failure = portFailures.find(port);
        lastOpenFailure_ = opened == 0                     ? OpenFailure::None
                           : failure != portFailures.end() ? failure->second
                                                           : openFailure;
        return opened;
    }
    int32_t sio_close(int32_t port) override { return record("sio_close", {port}), result("sio_close", 0); }
    int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl) override
    {
        return record("sio_ioctl", {port, baudCode, lineControl}), result("sio_ioctl", 0);
    }
    int32_t sio_flowctrl(int32_t port, int32_t mode) override
    {
        return record("sio_flowctrl", {port, mode}), result("sio_flowctrl", 0);
    }
    int32_t sio_DTR(int32_t port, int32_t state) override { return record("sio_DTR", {port, state}), result("sio_DTR", 0); }
    int32_t sio_RTS(int32_t port, int32_t state) override { return record("sio_RTS", {port, state}), result("sio_RTS", 0); }
    int32_t sio_read(int32_t port, uint8_t *buffer, int32_t capacity) override
    {
        record("sio_read", {port, capacity});
        if (incoming.empty())
            return idleReadResult;
        std::vector<uint8_t> chunk = std::move(incoming.front());
        incoming.pop_front();
        if (static_cast<int32_t>(chunk.size()) > capacity) {
            incoming.emplace_front(chunk.begin() + capacity, chunk.end());
            chunk.resize(static_cast<size_t>(capacity));
        }
        std::copy(chunk.begin(), chunk.end(), buffer);
        return static_cast<int32_t>(chunk.size());
    }
    int32_t sio_write(int32_t port, const uint8_t *buffer, int32_t count) override
    {
        record("sio_write", {port, count});
        written.emplace_back(buffer, buffer + count);
        if (onWrite)
            onWrite(port, written.back());
        return result("sio_write", count);
    }
    int32_t sio_getbaud(int32_t port) override { return record("sio_getbaud", {port}), actualBaud; }
    int32_t sio_GetWriteTimeouts(int32_t port, int32_t *totalTimeoutMs) override
    {
        record("sio_GetWriteTimeouts", {port});
        *totalTimeoutMs = writeTimeoutMs;
        return 0;
    }
    int32_t sio_SetWriteTimeouts(int32_t port, int32_t totalTimeoutMs) override
    {
        record("sio_SetWriteTimeouts", {port, totalTimeoutMs});
        writeTimeoutMs = totalTimeoutMs;
        return 0;
    }

    // Bytes wait when a chunk is queued; a device gone once the queue is empty reads as gone.
    int32_t WaitReadable(int32_t port, std::chrono::nanoseconds) override
    {
        record("WaitReadable", {port});
        return !incoming.empty() ? 1 : idleReadResult < 0 ? -1 : 0;
    }
    OpenFailure LastOpenFailure() const override { return lastOpenFailure_; }
    LinkKind KindOf(int32_t port) const override
    {
        const auto kind = kinds.find(port);
        return kind == kinds.end() ? LinkKind::Device : kind->second;
    }

private:
    OpenFailure lastOpenFailure_ = OpenFailure::None;

    void record(const std::string &name, std::initializer_list<int32_t> args)
    {
        std::string text = name + "(";
        bool first = true;
        for (int32_t a : args) {
            text += (first ? "" : ", ") + std::to_string(a);
            first = false;
        }
        calls.push_back(text + ")");
    }
    int32_t result(const std::string &name, int32_t normal) const
    {
        const auto it = results.find(name);
        return it == results.end() ? normal : it->second;
    }
};
