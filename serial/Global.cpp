/*
 * Turns bit rates into their row in kPcRateTable and back, with -1 for what the table does not
 * hold.
 */
#include "Global.h"

#include "linetiming.h"

#include <algorithm>
#include <iterator>

// The range check uses kRateTableRows, so a shorter table would be read past its end.
static_assert(std::size(kPcRateTable) == kRateTableRows, "one row a rate code");

int32_t BaudToCode(int32_t baudrate)
{
    const auto found = std::find(std::begin(kPcRateTable), std::end(kPcRateTable), baudrate);
    return found == std::end(kPcRateTable) ? -1 : static_cast<int32_t>(found - std::begin(kPcRateTable));
}

int32_t CodeToBaud(int32_t code)
{
    return LibraryRateOfCode(code);
}

int32_t LibraryRateOfCode(int32_t code)
{
    return code >= 0 && code < kRateTableRows ? kPcRateTable[code] : -1;
}
