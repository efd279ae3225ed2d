/*
 * Converts bytes to and from hex text, reads lists of decimal numbers, and computes and checks the
 * Modbus CRC. Crc16 does the arithmetic; GetCRC splits its result into bytes, which WithCrc
 * appends and CheckCRC compares, low byte first in both. The two text parsers share ForEachToken
 * and are all or nothing: one bad token discards the values already read. Nothing here keeps state
 * between calls.
 */
#include "codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

std::string ByteToHex(uint8_t b)
{
    // The braces build a string from a list of two characters, high digit first: 0xA5 gives "A5".
    return {kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
}

// Hands take() each piece of text between delimiters (empty pieces included)
// until take() returns false; true when every piece was taken.
template <typename Take> bool ForEachToken(std::string_view text, std::string_view delimiter, Take take)
{
    size_t start = 0;
    while (true) {
        // The delimiter must not be empty: it would be found at start each time and the loop would
        // never advance. Text without a delimiter, even empty text, is handed over as one token.
        const size_t end = text.find(delimiter, start);
        if (!take(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + delimiter.size();
    }
}

} // namespace

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The Modbus CRC, taken bit by bit from the lowest, hence the right shifts and the mirrored
// polynomial 0xA001. The bytes 01 03 00 00 00 01 give 0x0A84, sent as 84 0A. With a count of 0 the
// data is not touched and the result is 0xFFFF.
uint16_t Crc16(const uint8_t *data, size_t count)
{
    uint16_t reg = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0xA001) : static_cast<uint16_t>(reg >> 1);
    }
    return reg;
}

void GetCRC(const ByteArray &Data, int16_t Nums, uint8_t &crcL, uint8_t &crcH)
{
    // A negative count becomes 0 and one beyond the data is cut to its size, so the read stays
    // inside the array.
    const size_t count = Nums <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(Nums), Data.size());
    const uint16_t reg = Crc16(Data.data(), count);
    crcL = static_cast<uint8_t>(reg & 0xFF);
    crcH = static_cast<uint8_t>(reg >> 8);
}

ByteArray WithCrc(ByteArray payload)
{
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    // The length passes through int16_t, so a payload must stay within 32767 bytes for the CRC to
    // cover it.
    GetCRC(payload, static_cast<int16_t>(payload.size()), crcL, crcH);
    payload.push_back(crcL);
    payload.push_back(crcH);
    return payload;
}

bool CheckCRC(const ByteArray &Data, int16_t Nums)
{
    // Nums includes the two CRC bytes, so 3 is the least that leaves a byte to check. Data beyond
    // Nums is ignored.
    if (Nums < 3 || static_cast<size_t>(Nums) > Data.size())
        return false;
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    GetCRC(Data, static_cast<int16_t>(Nums - 2), crcL, crcH);
    return crcL == Data[Nums - 2] && crcH == Data[Nums - 1];
}

std::string GetHEXString(const ByteArray &bData)
{
    std::string text;
    text.reserve(bData.size() * 3);
    for (size_t i = 0; i < bData.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += ByteToHex(bData[i]);
    }
    return text;
}

std::optional<ByteArray> GetByteArrForHexString(const std::string &inHexString, const std::string &Delimiter)
{
    const size_t first = inHexString.find_first_not_of(' ');
    if (first == std::string::npos || Delimiter.empty())
        return std::nullopt;
    // Only spaces at the ends are dropped. Inside, two delimiters in a row make an empty token,
    // which refuses the whole text.
    const size_t last = inHexString.find_last_not_of(' ');
    const std::string_view text = std::string_view(inHexString).substr(first, last - first + 1);

    ByteArray bytes;
    const bool valid = ForEachToken(text, Delimiter, [&bytes](std::string_view token) {
        // A single digit is accepted, so "1 A5" gives 01 and A5; the limit of two keeps the value
        // within a byte.
        if (token.empty() || token.size() > 2)
            return false;
        int value = 0;
        for (char c : token) {
            const int digit = HexDigitValue(c);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        bytes.push_back(static_cast<uint8_t>(value));
        return true;
    });
    if (!valid)
        return std::nullopt;
    return bytes;
}

std::optional<std::vector<int32_t>> initArr_Long(const std::string &sArr)
{
    std::vector<int32_t> values;
    // from_chars takes the whole token or nothing: no spaces, no "+", no bytes
    // after a NUL, and an overflow of 32 bits is an error rather than a clamp.
    const bool valid = ForEachToken(sArr, ",", [&values](std::string_view token) {
        // This also refuses an empty list and a trailing comma, as in "5,".
        if (token.empty())
            return false;
        int32_t value = 0;
        const char *end = token.data() + token.size();
        const auto [stop, error] = std::from_chars(token.data(), end, value, 10);
        // For "12x" from_chars reports no error but stops at the x, so the end has to be compared
        // as well.
        if (error != std::errc() || stop != end)
            return false;
        values.push_back(value);
        return true;
    });
    if (!valid)
        return std::nullopt;
    return values;
}

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double RoundHalfEven(double number)
{
    // nearbyint follows the current rounding mode, which is round-to-nearest-even.
    return std::nearbyint(number);
}

std::string TwoDigitHex(double number)
{
    // Callers validate their numbers; a non-finite one must still not reach the cast.
    const double rounded = std::isfinite(number) ? RoundHalfEven(number) : 0.0;
    // Only the low 8 bits matter; fmod keeps huge values defined before the cast.
    const double low = std::fmod(rounded, 256.0);
    const int value = static_cast<int>(low);
    // fmod keeps the sign, and the mask wraps a negative value into a byte: -1 gives "FF", while
    // 300 leaves 44 and gives "2C".
    return ByteToHex(static_cast<uint8_t>(value & 0xFF));
}
