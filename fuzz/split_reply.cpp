// Arbitrary received bytes split and judged against a request. The first byte
// picks the request (one of the window's kinds, the probe, or none); the rest is
// what the line delivered. Every byte lands in one piece, in order; at most one
// piece answers, and it fits the request.
#include "FuzzSupport.h"
#include "frames.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

const ByteArray kRequests[] = {
    {},
    {0x01, 0x03, 0x00, 0x28, 0x00, 0x01},
    {0x00, 0x03, 0x00, 0x00, 0x00, 0x05},
    {0x01, 0x06, 0x00, 0x03, 0x00, 0x05},
    {0x07, 0x10, 0x01, 0xF4, 0x00, 0x02, 0x04, 0x00, 0x0F, 0xFF, 0xF1},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    ByteArray request = kRequests[data[0] % std::size(kRequests)];
    if (!request.empty())
        AppendCrc(request);
    const ByteArray received(data + 1, data + size);

    const std::vector<ReceivedFrame> pieces = SplitReply(received, request);
    ByteArray joined;
    int answers = 0;
    for (const ReceivedFrame &piece : pieces) {
        Require(!piece.bytes.empty());
        joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
        if (piece.kind == FrameKind::Answer || piece.kind == FrameKind::Exception) {
            ++answers;
            Require(!request.empty() && piece.bytes.size() >= 5);
            Require(CheckCRC(piece.bytes, static_cast<int16_t>(piece.bytes.size())));
            Require(request[0] == 0 || piece.bytes[0] == request[0]);
            Require((piece.bytes[1] & 0x7F) == request[1]);
        } else {
            Require(*RejectReason(piece.kind) != '\0');
        }
    }
    Require(joined == received);
    Require(answers <= 1);
    return 0;
}
