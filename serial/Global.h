#pragma once
// The serial library's rate table: the PC's twenty rates (kPcRateTable), the code of each is its row.

#include <cstdint>

constexpr int kRateTableRows = 20;

// The rate of a code as the serial library defines its codes, -1 outside 0 to 19.
int32_t LibraryRateOfCode(int32_t code);

// The code of a rate in bit/s, or -1 when the rate is not in the table.
int32_t BaudToCode(int32_t baudrate);
// The rate of a code, or -1 for a code outside 0 to 19.
int32_t CodeToBaud(int32_t code);
