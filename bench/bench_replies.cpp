// Reply decoding under every PendingCmd code, for a two-register reply with a
// good CRC (codes that read one register ignore the second).
#include "replies.h"
#include "requests.h"

#include <benchmark/benchmark.h>

namespace {

const int32_t kCodes[] = {-1, 0, 2, 3, 6, 8, 9, 10, 11, 20, 21, 28, 31, 32, 35, 50, 51};

void BM_DecodeReply(benchmark::State &state)
{
    const auto code = static_cast<int32_t>(state.range(0));
    const ByteArray reply = *BuildFrame("01 03 04 00 FD 00 01");
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeReply(code, reply, "."));
}
BENCHMARK(BM_DecodeReply)->ArgName("PendingCmd")->Apply([](benchmark::internal::Benchmark *b) {
    for (int32_t code : kCodes)
        b->Arg(code);
});

} // namespace
