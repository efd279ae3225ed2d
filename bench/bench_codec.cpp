// Frame codec: CRC and hex text both ways, from a short request to a full
// receive buffer.
#include "codec.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int64_t kSmallest = 8;
// Must stay at or below 32767, because BM_GetCRC passes the size to GetCRC as an int16_t.
constexpr int64_t kLargest = 20480;

// Repeatable test data: 37 is odd, so 256 successive bytes take every value once before the
// pattern repeats. Index 7 gives 270, stored as 14.
ByteArray Pattern(int64_t size)
{
    ByteArray bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
}

void Sizes(benchmark::internal::Benchmark *b)
{
    // Between the two ends come the powers of 4: 8, 16, 64, 256, 1024, 4096, 16384, 20480.
    b->RangeMultiplier(4)->Range(kSmallest, kLargest);
}

void BM_GetCRC(benchmark::State &state)
{
    const ByteArray data = Pattern(state.range(0));
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    for (auto _ : state) {
        GetCRC(data, static_cast<int16_t>(data.size()), crcL, crcH);
        benchmark::DoNotOptimize(crcL);
        benchmark::DoNotOptimize(crcH);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetCRC)->Apply(Sizes);

void BM_BytesToHex(benchmark::State &state)
{
    const ByteArray data = Pattern(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(GetHEXString(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BytesToHex)->Apply(Sizes);

void BM_HexToBytes(benchmark::State &state)
{
    // Made before the loop, so only the conversion back is timed.
    const std::string text = GetHEXString(Pattern(state.range(0)));
    for (auto _ : state) {
        auto bytes = GetByteArrForHexString(text, " ");
        if (!bytes || bytes->size() != static_cast<size_t>(state.range(0))) {
            state.SkipWithError("hex text did not convert back");
            // SkipWithError only marks the case as failed; the loop has to be left by hand.
            break;
        }
        benchmark::DoNotOptimize(bytes);
    }
    // Counts decoded bytes, not text characters, so the rate compares directly with BM_BytesToHex.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HexToBytes)->Apply(Sizes);

} // namespace
