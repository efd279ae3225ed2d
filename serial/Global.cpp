#include "Global.h"

namespace {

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
