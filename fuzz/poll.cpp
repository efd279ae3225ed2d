// The port object's poll against a serial library whose reads return whatever
// the input says: chunks of any size, 0, negative results, counts larger than
// the buffer offered. The tick is driven by the input too, wrap included. A
// small model of the receive path checks what GetData returns and when OnComm
// is raised.
#include "FuzzSupport.h"
#include "StubSerialLibrary.h"
#include "cComm.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kPort = 1;
constexpr size_t kChunk = 1024;
constexpr size_t kRxBufferSize = 20480;
constexpr uint32_t kFrameGapMs = 100;

class ScriptedReadLibrary : public StubSerialLibrary {
public:
    int32_t nextRead = 0;
    uint8_t nextByte = 0;

    // Fills at most the capacity, but reports nextRead whatever it is.
    int32_t sio_read(int32_t, uint8_t *buffer, int32_t capacity) override
    {
        const int32_t filled = std::clamp(nextRead, 0, capacity);
        for (int32_t i = 0; i < filled; ++i)
            buffer[i] = nextByte++;
        return nextRead;
    }
};

// One step of the input: 4 bytes.
struct Step {
    int32_t read;      // what sio_read reports
    uint32_t advance;  // milliseconds before the poll
    bool takeData;     // GetData after the poll
};

Step DecodeStep(const uint8_t *p)
{
    int16_t read = 0;
    std::memcpy(&read, p, sizeof read);
    const bool bigJump = p[3] & 2;
    return {read, bigJump ? uint32_t{p[2]} << 24 : uint32_t{p[2]}, (p[3] & 1) != 0};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t now = 0;
    std::memcpy(&now, data, sizeof now);

    auto library = std::make_shared<ScriptedReadLibrary>();
    QTimer pollTimer;
    cComm comm(library, [&now] { return now; });
    comm.InitObject(&pollTimer);
    Require(comm.OpenComm(kPort, 9600, 0, 0) == 0);
    pollTimer.stop(); // the input drives the ticks
    int onComm = 0;
    QObject::connect(&comm, &cComm::OnComm, [&onComm] { ++onComm; });

    // What the receive path must hold.
    std::vector<uint8_t> expected;
    uint8_t firstByte = 0;
    uint8_t byteCounter = 0;
    bool pending = false;
    uint32_t lastRx = 0;

    for (size_t at = 4; at + 4 <= size; at += 4) {
        const Step step = DecodeStep(data + at);
        now += step.advance;
        library->nextRead = step.read;
        const int before = onComm;
        QMetaObject::invokeMethod(&pollTimer, "timeout", Qt::DirectConnection);

        if (step.read > 0) {
            const size_t got = std::min<size_t>(static_cast<size_t>(step.read), kChunk);
            for (size_t i = 0; i < got; ++i, ++byteCounter) {
                if (expected.size() < kRxBufferSize) {
                    if (expected.empty())
                        firstByte = byteCounter;
                    expected.push_back(byteCounter);
                }
            }
            pending = true;
            lastRx = now;
        }
        const bool silenceEnded = pending && now - lastRx > kFrameGapMs;
        Require(onComm - before == (silenceEnded ? 1 : 0));
        if (silenceEnded)
            pending = false;
        Require(comm.DataLen() == static_cast<int32_t>(expected.size()));

        if (step.takeData) {
            const std::vector<uint8_t> got = comm.GetData();
            Require(expected.empty() ? got == std::vector<uint8_t>{firstByte} : got == expected);
            Require(comm.DataLen() == 0);
            expected.clear();
        }
    }
    return 0;
}
