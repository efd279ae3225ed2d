#pragma once
// Helpers shared by the fuzz targets.

#include "codec.h"

#include <algorithm>
#include <cstdint>

// A failed check is a crash, so libFuzzer keeps the input.
inline void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Appends the CRC of the bytes, so that an input gets past the check.
inline void AppendCrc(ByteArray &bytes)
{
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    GetCRC(bytes, static_cast<int16_t>(std::min<size_t>(bytes.size(), INT16_MAX)), crcL, crcH);
    bytes.push_back(crcL);
    bytes.push_back(crcH);
}
