// Arbitrary field texts and list positions into request composition: what the
// user types reaches the line only as a well-formed frame, or is refused with
// a message.
#include "FuzzSupport.h"
#include "requests.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kButtonCount = static_cast<int>(Button::Command19) + 1;
constexpr size_t kHeader = 6; // button and separator, five list positions

// The texts after the header, split at NUL into the four text fields.
std::vector<std::string> SplitTexts(const uint8_t *data, size_t size)
{
    std::vector<std::string> texts(4);
    size_t field = 0;
    for (size_t i = 0; i < size && field < texts.size(); ++i) {
        if (data[i] == 0)
            ++field;
        else
            texts[field] += static_cast<char>(data[i]);
    }
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeader)
        return 0;
    const auto button = static_cast<Button>((data[0] & 0x7F) % kButtonCount);
    const std::string separator = data[0] & 0x80 ? "," : ".";
    const std::vector<std::string> t = SplitTexts(data + kHeader, size - kHeader);
    FieldTexts texts;
    texts.Slaveaddr = t[0];
    texts.fhGPRSaddr = t[1];
    texts.just1 = t[2];
    texts.just2 = t[3];
    // Positions as the lists report them: -1 for none, else small.
    texts.bt = static_cast<int8_t>(data[1]) % 13;
    texts.usart_stop = static_cast<int8_t>(data[2]) % 4;
    texts.usart_PS = static_cast<int8_t>(data[3]) % 4;
    texts.Array_type_CH1 = static_cast<int8_t>(data[4]) % 3;
    texts.Array_type_CH2 = static_cast<int8_t>(data[5]) % 3;

    const RequestResult r = ComposeRequest(button, texts, separator);
    if (!r.ok()) {
        Require(!RefusalMessage(r, separator).empty());
        return 0;
    }
    const auto frame = BuildFrame(r.hexText);
    Require(frame.has_value());
    // Address, function, register, count or value, and the CRC at the least.
    Require(frame->size() >= 8 && CheckCRC(*frame, static_cast<int16_t>(frame->size())));
    Require(GetHEXString(ByteArray(frame->begin(), frame->end() - 2)) == r.hexText);
    const uint8_t function = (*frame)[1];
    Require(r.PendingCmd == 0 ? function == 0x06 || function == 0x10 : function == 0x03);
    return 0;
}
