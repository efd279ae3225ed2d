#pragma once
// libmodbus as an independent master; the including target links libmodbus.

#include <QString>

#include <modbus.h>

#include <memory>
#include <vector>

struct ModbusFree {
    void operator()(modbus_t *ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using Modbus = std::unique_ptr<modbus_t, ModbusFree>;

inline Modbus ConnectModbus(const QString &path, int baud, int station, char parity = 'N', int stopBits = 1)
{
    Modbus ctx(modbus_new_rtu(path.toLocal8Bit().constData(), baud, parity, 8, stopBits));
    if (!ctx || modbus_set_slave(ctx.get(), station) != 0 || modbus_connect(ctx.get()) != 0)
        return nullptr;
    return ctx;
}

// count registers from first; empty when the read fails.
inline std::vector<uint16_t> ReadModbus(modbus_t *ctx, int first, int count)
{
    std::vector<uint16_t> values(static_cast<size_t>(count));
    if (modbus_read_registers(ctx, first, count, values.data()) != count)
        return {};
    return values;
}

// A Modbus TCP master for the station behind the gateway at 127.0.0.1:port.
// The reply timeout is long enough for the gateway to report a silent unit.
inline Modbus ConnectModbusTcp(int port, int station)
{
    constexpr uint32_t ReplySeconds = 3;
    Modbus ctx(modbus_new_tcp("127.0.0.1", port));
    if (!ctx || modbus_set_slave(ctx.get(), station) != 0 ||
        modbus_set_response_timeout(ctx.get(), ReplySeconds, 0) != 0 || modbus_connect(ctx.get()) != 0)
        return nullptr;
    return ctx;
}
