#include "codec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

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

std::string ByteToHex(uint8_t b)
{
    return {kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
}

// Text split at every delimiter (not empty); empty tokens are kept.
std::vector<std::string> Split(const std::string &text, const std::string &delimiter)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    size_t end = text.find(delimiter);
    for (; end != std::string::npos; end = text.find(delimiter, start)) {
        tokens.push_back(text.substr(start, end - start));
        start = end + delimiter.size();
    }
    tokens.push_back(text.substr(start));
    return tokens;
}

} // namespace

void GetCRC(const ByteArray &Data, int16_t Nums, uint8_t &crcL, uint8_t &crcH)
{
    uint16_t reg = 0xFFFF;
    const size_t count = Nums <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(Nums), Data.size());
    for (size_t i = 0; i < count; ++i) {
        reg ^= Data[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0xA001) : static_cast<uint16_t>(reg >> 1);
    }
    crcL = static_cast<uint8_t>(reg & 0xFF);
    crcH = static_cast<uint8_t>(reg >> 8);
}

bool CheckCRC(const ByteArray &Data, int16_t Nums)
{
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
    const size_t last = inHexString.find_last_not_of(' ');
    const std::string text = inHexString.substr(first, last - first + 1);

    ByteArray bytes;
    for (const std::string &token : Split(text, Delimiter)) {
        if (token.empty() || token.size() > 2)
            return std::nullopt;
        int value = 0;
        for (char c : token) {
            const int digit = HexDigitValue(c);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::optional<std::vector<int32_t>> initArr_Long(const std::string &sArr)
{
    std::vector<int32_t> values;
    for (const std::string &token : Split(sArr, ",")) {
        if (token.empty())
            return std::nullopt;
        char *stop = nullptr;
        errno = 0;
        const long long value = std::strtoll(token.c_str(), &stop, 10);
        if (errno != 0 || *stop != '\0' || value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        values.push_back(static_cast<int32_t>(value));
    }
    return values;
}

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
    return ByteToHex(static_cast<uint8_t>(value & 0xFF));
}
