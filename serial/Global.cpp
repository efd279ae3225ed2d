#include "Global.h"

namespace {

// The library's rate codes: a rate's code is its row, as the port object
// passes it to sio_ioctl.
const int32_t kLibraryRates[kRateTableRows] = {
    50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
    4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600,
};

// Filled on first use, once even when several ports' threads ask at once.
const int32_t *Rates()
{
    static const struct Table {
        int32_t rates[kRateTableRows];
        Table()
        {
            for (int32_t code = 0; code < kRateTableRows; ++code)
                rates[code] = LibraryRateOfCode(code);
        }
    } table;
    return table.rates;
}

} // namespace

void InitPortTables()
{
    Rates();
}

int32_t BaudToCode(int32_t baudrate)
{
    const int32_t *rates = Rates();
    for (int32_t code = 0; code < kRateTableRows; ++code)
        if (rates[code] == baudrate)
            return code;
    return -1;
}

int32_t CodeToBaud(int32_t code)
{
    return code >= 0 && code < kRateTableRows ? Rates()[code] : -1;
}

int32_t LibraryRateOfCode(int32_t code)
{
    return code >= 0 && code < kRateTableRows ? kLibraryRates[code] : -1;
}
