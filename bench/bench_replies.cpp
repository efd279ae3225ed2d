// Reply decoding under every PendingCmd code, for a two-register reply with a
// good CRC (codes that read one register ignore the second).
#include "replies.h"

#include <benchmark/benchmark.h>

namespace {

const int32_t kCodes[] = {-1, 0, 2, 3, 6, 8, 9, 10, 11, 20, 21, 28, 31, 32, 35, 50, 51};

ByteArray TwoRegisterReply()
{
    ByteArray reply = {0x01, 0x03, 0x04, 0x00, 0xFD, 0x00, 0x01};
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    GetCRC(reply, static_cast<int16_t>(reply.size()), crcL, crcH);
    reply.push_back(crcL);
    reply.push_back(crcH);
    return reply;
}

void BM_DecodeReply(benchmark::State &state)
{
    const auto code = static_cast<int32_t>(state.range(0));
    const ByteArray reply = TwoRegisterReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeReply(code, reply, "."));
}
BENCHMARK(BM_DecodeReply)->ArgName("PendingCmd")->Apply([](benchmark::internal::Benchmark *b) {
    for (int32_t code : kCodes)
        b->Arg(code);
});

} // namespace
