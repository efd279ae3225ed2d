#include "Global.h"

namespace {

int32_t g_rates[kRateTableRows];
bool g_tablesFilled = false;

} // namespace

void InitPortTables()
{
    if (g_tablesFilled)
        return;
    static const int32_t rates[kRateTableRows] = {50,   75,   110,   134,   150,   300,    600,
                                                  1200, 1800, 2400,  4800,  7200,  9600,   19200,
                                                  38400, 57600, 115200, 230400, 460800, 921600};
    for (int i = 0; i < kRateTableRows; ++i)
        g_rates[i] = rates[i];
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
