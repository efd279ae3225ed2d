// Arbitrary bytes decoded as a reply. The first byte picks the PendingCmd value
// (a known code, or the byte itself as an unknown one) and whether a correct CRC
// is appended so that decoding goes past the check; the rest is the reply.
#include "FuzzSupport.h"
#include "replies.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

const int32_t kCodes[] = {-1, 0, 2, 3, 6, 8, 9, 10, 11, 20, 21, 28, 31, 32, 35, 50, 51};
constexpr size_t kCodeCount = std::size(kCodes);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const size_t pick = (selector & 0x3F) % (kCodeCount + 1);
    const int32_t PendingCmd = pick < kCodeCount ? kCodes[pick] : static_cast<int8_t>(selector);
    const bool appendCrc = selector & 0x80;
    const std::string separator = selector & 0x40 ? "," : ".";

    ByteArray reply(data + 1, data + size);
    if (appendCrc) {
        AppendCrc(reply);
    }

    const auto decoded = DecodeReply(PendingCmd, reply, separator);
    if (!decoded)
        return 0;
    Require(PendingCmd != -1 && reply.size() >= 3 && CheckCRC(reply, static_cast<int16_t>(reply.size())));
    Require(decoded->logText == "接收: \r\n" + GetHEXString(reply));
    Require(decoded->updates.size() <= 2);
    for (const FieldUpdate &u : decoded->updates) {
        if (u.kind == UpdateKind::Select)
            Require(u.position >= 0 && u.position < ListEntryCount(u.field));
        else
            Require(!u.text.empty());
    }
    return 0;
}
