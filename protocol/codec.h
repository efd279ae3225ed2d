#pragma once
// Modbus RTU frame codec: CRC-16/MODBUS, hex text <-> bytes, decimal lists.
// Pure functions, no state, no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using ByteArray = std::vector<uint8_t>;

// CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF) over the first Nums bytes.
// Nums <= 0 gives FF FF; a Nums past the end of Data is cut to Data's size.
void GetCRC(const ByteArray &Data, int16_t Nums, uint8_t &crcL, uint8_t &crcH);

// CRC-16/MODBUS of count bytes from data, as one 16-bit value (low byte first on the wire).
uint16_t Crc16(const uint8_t *data, size_t count);

// True when the last two of the first Nums bytes are the CRC (low, high) of the
// bytes before them. False for Nums < 3 or Nums past the end of Data.
bool CheckCRC(const ByteArray &Data, int16_t Nums);

// The frame on the wire: the payload (address through data), then its CRC low
// and high byte.
ByteArray WithCrc(ByteArray payload);

// Bytes to "01 03 00 28": two upper-case digits a byte, single spaces.
std::string GetHEXString(const ByteArray &bData);

// 0..15 for a hex digit of either case, -1 for any other character.
int HexDigitValue(char c);

// "01 03 00 28" to bytes. Leading and trailing spaces are trimmed, then the text
// is split at every Delimiter; each token must be one or two hex digits.
// Returns nothing for an empty text, an empty token or any other bad token.
std::optional<ByteArray> GetByteArrForHexString(const std::string &inHexString, const std::string &Delimiter);

// "300,600,1200" to integers. Returns nothing when a token is not a decimal
// number within the 32-bit signed range (digits with an optional "-", nothing else).
std::optional<std::vector<int32_t>> initArr_Long(const std::string &sArr);

// The number rounded half to even, its low 8 bits as two upper-case hex digits
// (1 -> "01", 300 -> "2C", -1 -> "FF").
std::string TwoDigitHex(double number);

// The number rounded to the nearest whole number, halves to the even neighbour.
double RoundHalfEven(double number);
