#pragma once
// Requests for any run of the module's registers, and the values of the answer
// to a read: what a program that names registers (rather than window buttons)
// sends and takes. Pure.

#include "codec.h"

#include <cstdint>
#include <vector>

// Read holding registers (03): count registers from first, CRC included.
ByteArray ReadRequest(uint8_t station, uint16_t first, uint16_t count);

// Write single register (06), CRC included. The module answers with a copy.
ByteArray WriteRequest(uint8_t station, uint16_t reg, uint16_t value);

// The register values an answer to a read carries, first register first; empty
// for a frame that is not a read answer (an exception, a byte count that does
// not fit the frame). The CRC is not checked here: SplitReply has judged it.
std::vector<uint16_t> ReadValues(const ByteArray &answer);
