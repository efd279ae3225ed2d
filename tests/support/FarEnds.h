#pragma once
// The far-end table: the one module of the tests (station 1, 9600 bit/s, on a
// FakeBus in stepped time) with one quirk per row. Every program is tried
// against every row; a row that is not `answerable` shows a module that cannot
// be told apart from a fault, where a program can only fail clearly.

#include "FakeBus.h"

#include <chrono>
#include <functional>
#include <vector>

struct FarEndRow {
    const char *name;
    std::function<void(FakeBus &)> quirk;
    bool answerable = true;
    // How late the module answers: a program that waits less for a module it
    // does not know yet (detection, a scan) may only fail clearly.
    std::chrono::milliseconds lateness{0};
};

constexpr uint8_t kFarEndStation = 1;
constexpr int32_t kFarEndRate = 9600;
constexpr uint16_t kFarEndId = 4242;

inline FakeBus FarEndBus(const FarEndRow &row)
{
    FakeBus bus({FakeBus::At(kFarEndStation, kFarEndRate, kFarEndId)});
    row.quirk(bus);
    return bus;
}

inline std::vector<FarEndRow> FarEndRows()
{
    using namespace std::chrono_literals;
    using Module = FakeBus::Module;
    const auto first = [](void (*change)(Module &)) {
        return [change](FakeBus &bus) { change(bus.modules[0]); };
    };
    const auto late = [](std::chrono::milliseconds by) {
        return [by](FakeBus &bus) { bus.modules[0].delay = by; };
    };
    return {
        {"in time", [](FakeBus &) {}},
        {"late 0.5 s, listening", late(500ms), true, 500ms},
        {"late 1.1 s, listening", late(1100ms), true, 1100ms},
        {"late 1.5 s, listening", late(1500ms), true, 1500ms},
        {"late 2.5 s, listening", late(2500ms), true, 2500ms},
        {"late 3.5 s, listening", late(3500ms), true, 3500ms},
        {"one late answer, then silent", first([](Module &m) {
             m.delay = 1500ms;
             m.answersLeft = 1;
         }),
         false},
        {"silent", first([](Module &m) { m.answersLeft = 0; }), false},
        {"echo", [](FakeBus &bus) { bus.echo = true; }},
        {"noise, a pause, the answer", first([](Module &m) {
             m.noiseBytes = 3;
             m.noisePause = 10ms;
         })},
        {"noise alone", first([](Module &m) {
             m.noiseBytes = 3;
             m.noiseOnly = true;
         }),
         false},
        {"another station's answer", first([](Module &m) { m.answerAs = 7; }), false},
        {"answer split by a pause", first([](Module &m) { m.splitPause = 15ms; })},
        {"damaged CRC", first([](Module &m) { m.badCrc = true; }), false},
        {"exception to everything", first([](Module &m) { m.foreign = true; }), false},
        {"libmodbus-style device", first([](Module &m) { m.skipsAfterOtherStation = true; })},
        {"rate register says 115200", first([](Module &m) {
             m.state.ratePosition = FakeBus::RatePosition(115200);
             m.runsAt = kFarEndRate;
         })},
        {"two modules on one address",
         [](FakeBus &bus) { bus.modules.push_back(FakeBus::Twin(kFarEndStation, kFarEndRate)); }, false},
    };
}
