#pragma once
// A serial library where every call succeeds and nothing is ever received;
// benchmarks and fuzz targets override sio_read to feed the poll.

#include "SerialLibrary.h"

class StubSerialLibrary : public SerialLibrary {
public:
    int32_t sio_open(int32_t) override { return 0; }
    int32_t sio_close(int32_t) override { return 0; }
    int32_t sio_ioctl(int32_t, int32_t, int32_t) override { return 0; }
    int32_t sio_flowctrl(int32_t, int32_t) override { return 0; }
    int32_t sio_DTR(int32_t, int32_t) override { return 0; }
    int32_t sio_RTS(int32_t, int32_t) override { return 0; }
    int32_t sio_read(int32_t, uint8_t *, int32_t) override { return 0; }
    int32_t sio_write(int32_t, const uint8_t *, int32_t count) override { return count; }
    int32_t WaitReadable(int32_t, std::chrono::nanoseconds) override { return 0; }
    OpenFailure LastOpenFailure() const override { return OpenFailure::None; }
    int32_t sio_getbaud(int32_t) override { return 9600; }
    int32_t sio_GetWriteTimeouts(int32_t, int32_t *totalTimeoutMs) override
    {
        *totalTimeoutMs = 100;
        return 0;
    }
    int32_t sio_SetWriteTimeouts(int32_t, int32_t) override { return 0; }
};
