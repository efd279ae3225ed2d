// The port object's poll: 1024-byte reads until the 20480-byte receive buffer
// is full, then one more read that finds no room.
#include "StubSerialLibrary.h"
#include "cComm.h"

#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int32_t kPort = 1;
constexpr int32_t kChunk = 1024;
constexpr int32_t kRxBufferSize = 20480;

// Every read delivers a full chunk; every other call succeeds.
class FloodLibrary : public StubSerialLibrary {
public:
    int32_t sio_read(int32_t, uint8_t *buffer, int32_t capacity) override
    {
        const int32_t n = std::min(capacity, kChunk);
        std::fill(buffer, buffer + n, static_cast<uint8_t>(0x5A));
        return n;
    }
};

void BM_PollUntilRxBufferFull(benchmark::State &state)
{
    uint32_t now = 0;
    QTimer pollTimer;
    cComm comm(std::make_shared<FloodLibrary>(), [&now] { return now; });
    comm.InitObject(&pollTimer);
    if (comm.OpenComm(kPort, 9600, 0, 0) != 0) {
        state.SkipWithError("the port did not open");
        return;
    }
    pollTimer.stop(); // ticks are fired by hand below

    constexpr int polls = kRxBufferSize / kChunk + 1;
    for (auto _ : state) {
        for (int i = 0; i < polls; ++i) {
            now += 10;
            QMetaObject::invokeMethod(&pollTimer, "timeout", Qt::DirectConnection);
        }
        state.PauseTiming();
        if (comm.DataLen() != kRxBufferSize) {
            state.SkipWithError("the receive buffer did not fill");
            break;
        }
        benchmark::DoNotOptimize(comm.GetData());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kRxBufferSize);
    state.counters["reads"] = polls;
}
BENCHMARK(BM_PollUntilRxBufferFull);

} // namespace
