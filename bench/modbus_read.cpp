// The minimal libmodbus client kt52m-cli is measured against (bench/cli.sh):
// reads both channel temperatures (registers 0x28 and 0x29) count times and
// prints the last pair as raw register values.
//   kt52_modbus_read DEVICE RATE STATION [COUNT]

#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: kt52_modbus_read DEVICE RATE STATION [COUNT]\n");
        return 2;
    }
    const int count = argc > 4 ? std::atoi(argv[4]) : 1;
    modbus_t *ctx = modbus_new_rtu(argv[1], std::atoi(argv[2]), 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, std::atoi(argv[3])) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "kt52_modbus_read: cannot open %s\n", argv[1]);
        return 3;
    }
    uint16_t values[2] = {0, 0};
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i)
        status = modbus_read_registers(ctx, 0x28, 2, values) == 2 ? 0 : 6;
    if (status == 0)
        std::printf("%d %d\n", values[0], values[1]);
    else
        std::fprintf(stderr, "kt52_modbus_read: %s\n", modbus_strerror(errno));
    modbus_close(ctx);
    modbus_free(ctx);
    return status;
}
