// Arbitrary text into the two text parsers of the codec. Whatever they accept
// must survive a round trip through the matching formatter.
#include "FuzzSupport.h"
#include "codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void CheckHexText(const std::string &text)
{
    const auto bytes = GetByteArrForHexString(text, " ");
    if (!bytes)
        return;
    // Every token is one byte, so an accepted text has one single space between bytes.
    const size_t first = text.find_first_not_of(' ');
    const std::string trimmed = text.substr(first, text.find_last_not_of(' ') - first + 1);
    Require(bytes->size() == static_cast<size_t>(std::count(trimmed.begin(), trimmed.end(), ' ')) + 1);
    Require(GetByteArrForHexString(GetHEXString(*bytes), " ") == bytes);
}

void CheckDecimalList(const std::string &text)
{
    const auto values = initArr_Long(text);
    if (!values)
        return;
    Require(values->size() == static_cast<size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    std::string joined;
    for (size_t i = 0; i < values->size(); ++i)
        joined += (i ? "," : "") + std::to_string((*values)[i]);
    Require(initArr_Long(joined) == values);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    CheckHexText(text);
    CheckDecimalList(text);
    return 0;
}
