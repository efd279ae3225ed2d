// The monitor pane: 100 000 frame lines appended one by one to a shown main
// window. The times of the first and of the last 10 000 lines show whether the
// cost per line stays flat as the pane fills.
#include "StubSerialLibrary.h"
#include "frmMain.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kLines = 100000;
constexpr int kSlice = 10000;

void BM_AppendMonitor100k(benchmark::State &state)
{
    const QString line = QStringLiteral("01 03 04 00 FD FF 9C 2A 5A");
    for (auto _ : state) {
        frmMain window(std::make_shared<StubSerialLibrary>());
        window.show();
        QElapsedTimer clock;
        clock.start();
        qint64 firstSliceNs = 0;
        qint64 lastSliceStartNs = 0;
        for (int i = 0; i < kLines; ++i) {
            if (i == kSlice)
                firstSliceNs = clock.nsecsElapsed();
            if (i == kLines - kSlice)
                lastSliceStartNs = clock.nsecsElapsed();
            window.AppendMonitor(line);
        }
        const qint64 totalNs = clock.nsecsElapsed();
        const qint64 lastSliceNs = totalNs - lastSliceStartNs;
        state.SetIterationTime(static_cast<double>(totalNs) / 1e9);
        state.counters["first10k_ms"] = static_cast<double>(firstSliceNs) / 1e6;
        state.counters["last10k_ms"] = static_cast<double>(lastSliceNs) / 1e6;
        state.counters["last/first"] = static_cast<double>(lastSliceNs) / static_cast<double>(firstSliceNs);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_AppendMonitor100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
