#include "Global.h"

namespace {

// The library's rate codes: a rate's code is its row, as the port object
// passes it to sio_ioctl.
const int32_t kLibraryRates[kRateTableRows] = {
    50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
    4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600,
};

int32_t g_rates[kRateTableRows];
bool g_tablesFilled = false;

} // namespace

void InitPortTables()
{
    if (g_tablesFilled)
        return;
    for (int32_t code = 0; code < kRateTableRows; ++code)
        g_rates[code] = LibraryRateOfCode(code);
    g_tablesFilled = true;
}

int32_t BaudToCode(int32_t baudrate)
{
    InitPortTables();
    for (int32_t code = 0; code < kRateTableRows; ++code)
        if (g_rates[code] == baudrate)
            return code;
    return -1;
}

int32_t CodeToBaud(int32_t code)
{
    InitPortTables();
    return code >= 0 && code < kRateTableRows ? g_rates[code] : -1;
}

int32_t LibraryRateOfCode(int32_t code)
{
    return code >= 0 && code < kRateTableRows ? kLibraryRates[code] : -1;
}
