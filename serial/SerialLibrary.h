#pragma once
// The serial library: the eleven operations the port object uses. Every call
// takes the port number first and returns 0 for success unless noted.

#include <cstdint>

class SerialLibrary {
public:
    virtual ~SerialLibrary() = default;

    virtual int32_t sio_open(int32_t port) = 0;
    // Does nothing for a port that is not open.
    virtual int32_t sio_close(int32_t port) = 0;
    // baudCode: row of the rate table; lineControl: parity | data bits | stop bits.
    virtual int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl) = 0;
    // mode: 3 hardware | 12 software, 0 none.
    virtual int32_t sio_flowctrl(int32_t port, int32_t mode) = 0;
    virtual int32_t sio_DTR(int32_t port, int32_t state) = 0;
    virtual int32_t sio_RTS(int32_t port, int32_t state) = 0;
    // Never blocks: bytes read, 0 when nothing waits, negative when the device is gone.
    virtual int32_t sio_read(int32_t port, uint8_t *buffer, int32_t capacity) = 0;
    // Writes the whole buffer within the port's total write time-out; bytes written or negative.
    virtual int32_t sio_write(int32_t port, const uint8_t *buffer, int32_t count) = 0;
    // The rate now in force, in bit/s; negative on failure.
    virtual int32_t sio_getbaud(int32_t port) = 0;
    virtual int32_t sio_GetWriteTimeouts(int32_t port, int32_t *totalTimeoutMs) = 0;
    virtual int32_t sio_SetWriteTimeouts(int32_t port, int32_t totalTimeoutMs) = 0;
};
