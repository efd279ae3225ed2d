/*
 * Cuts a run of received bytes into frames by trying, at each position, the lengths its function
 * code allows until a CRC fits, and labels each piece by how it relates to the request. SplitReply
 * drives this: FrameAt finds a frame, JudgeFrame compares it with the request, and the bytes
 * between frames go through Unframed. The resulting kinds then feed FindAnswer, AnswersProbe and
 * the text functions, which take their wording from the tables here. Nothing is kept between
 * calls, so the request has to be passed in each time.
 */
#include "frames.h"

#include "modbusrtu.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

using modbus::kExceptionBit;
using modbus::kExceptionLength;
using modbus::kReadHolding;
using modbus::kShortestFrame;
using modbus::kWriteMultiple;
using modbus::kWriteReplyLength;
using modbus::kWriteSingle;

struct KindNames {
    FrameKind kind;
    const char *chinese; // the window's monitor pane
    const char *english; // the command line
};

// Junk has to stay the last row, because NamesOf falls back on that row. A new FrameKind needs a
// row of its own, or it is shown as junk.
const KindNames kKindNames[] = {
    {FrameKind::Answer, "", "answer"},
    {FrameKind::Exception, "", "refusal"},
    {FrameKind::Echo, "回显", "echo"},
    {FrameKind::BadCrc, "CRC错误", "wrong CRC"},
    {FrameKind::WrongStation, "站地址不符", "another station address"},
    {FrameKind::WrongFunction, "功能码不符", "wrong function"},
    {FrameKind::WrongLength, "长度不符", "wrong length"},
    {FrameKind::WrongRegister, "寄存器不符", "wrong register"},
    {FrameKind::Unexpected, "无对应请求", "not asked for"},
    {FrameKind::Late, "迟到应答", "late answer"},
    {FrameKind::Junk, "无效数据", "no frame"},
};

const KindNames &NamesOf(FrameKind kind)
{
    for (const KindNames &names : kKindNames) {
        if (names.kind == kind)
            return names;
    }
    return kKindNames[std::size(kKindNames) - 1];
}

bool IsReadLayout(uint8_t function)
{
    return function >= 0x01 && function <= 0x04; // address, function, byte count, data
}

bool IsWriteLayout(uint8_t function)
{
    return function == 0x05 || function == kWriteSingle || function == 0x0F || function == kWriteMultiple;
}

uint16_t Word(const uint8_t *at)
{
    // Modbus sends the high byte of a word first: 01 F4 gives 0x01F4, which is 500.
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

bool CrcFits(const uint8_t *frame, size_t length)
{
    // The CRC covers everything but the last two bytes and, unlike the data words, travels low
    // byte first. The length must be at least 2 or the subtraction wraps; FrameAt calls this with
    // 4 or more.
    const uint16_t crc = Crc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

// Frame lengths that bytes starting with this address and function may have:
// the reply layouts, and the request layouts a copy of a request has.
std::vector<size_t> CandidateLengths(const uint8_t *at, size_t available)
{
    std::vector<size_t> lengths;
    // Needs at least two bytes at hand, which FrameAt ensures by its check against the shortest
    // frame.
    const uint8_t function = at[1];
    if (function & kExceptionBit) {
        lengths.push_back(kExceptionLength);
    } else if (IsReadLayout(function)) {
        // The reply's length depends on its third byte: a byte count of 4 gives 5 + 4 = 9. In a
        // copied request that byte belongs to the register address, so the fixed request length is
        // a candidate too.
        if (available > 2)
            lengths.push_back(modbus::kReadReplyOverhead + at[2]);
        lengths.push_back(modbus::kFixedRequestLength);
    } else if (IsWriteLayout(function)) {
        lengths.push_back(kWriteReplyLength);
        // A write-multiple request carries its byte count at index 6, with nine bytes around the
        // data: two registers make 9 + 4 = 13. Its reply is always 8 long, and that length is
        // tried first.
        if ((function == 0x0F || function == kWriteMultiple) && available > 6)
            lengths.push_back(9 + at[6]);
    }
    return lengths;
}

// The length of the frame with a good CRC that starts at `pos`, 0 when none does.
size_t FrameAt(const ByteArray &bytes, size_t pos, const ByteArray &request)
{
    const size_t available = bytes.size() - pos;
    const uint8_t *at = bytes.data() + pos;
    // A copy of the request is matched byte for byte before any layout is tried, so an echo is
    // recognised even for a function whose lengths are unknown here.
    if (!request.empty() && available >= request.size() && std::equal(request.begin(), request.end(), at))
        return request.size();
    if (available < kShortestFrame)
        return 0;
    for (size_t length : CandidateLengths(at, available)) {
        // The length is tested before the CRC, so that CrcFits does not read past the received
        // bytes. The first candidate that fits wins.
        if (length >= kShortestFrame && length <= available && CrcFits(at, length))
            return length;
    }
    return 0;
}

} // namespace

FrameKind JudgeFrame(const ByteArray &frame, const ByteArray &request)
{
    // An empty or very short request means that no reply is awaited. This also guards the reads of
    // request[0] and request[1] below.
    if (request.size() < kShortestFrame)
        return FrameKind::Unexpected;
    const uint8_t function = frame[1];
    const uint8_t asked = request[1];
    FrameKind kind = FrameKind::Answer;
    // A request for 03 is refused with 83. The exact length is required as well; a frame with that
    // function but another length falls through to WrongFunction.
    if (function == (asked | kExceptionBit) && frame.size() == kExceptionLength) {
        kind = FrameKind::Exception;
    } else if (function != asked) {
        return FrameKind::WrongFunction;
    } else if (asked == kReadHolding) {
        // The register count is the word at index 4 of the request: 2 registers expect a byte
        // count of 4 and a frame of 9 bytes. A request too short to hold a count expects no data.
        const size_t expected = request.size() >= modbus::kFixedRequestLength ? 2u * Word(request.data() + 4) : 0;
        if (frame[2] != expected || frame.size() != modbus::kReadReplyOverhead + expected)
            return FrameKind::WrongLength;
    } else if (asked == kWriteSingle || asked == kWriteMultiple) {
        // The length is checked first, so that the register word at index 2 is there to be read.
        // Only the register is compared, not the value or count that follows it.
        if (frame.size() != kWriteReplyLength)
            return FrameKind::WrongLength;
        if (Word(frame.data() + 2) != Word(request.data() + 2))
            return FrameKind::WrongRegister;
    } else if (ReplyFrameLength(frame) != frame.size()) {
        return FrameKind::WrongLength;
    }
    // The one module answers a request to 0 with its own address.
    if (request[0] != 0 && frame[0] != request[0])
        return FrameKind::WrongStation;
    return kind;
}

namespace {

// The two kinds that settle a request. SplitReply lets at most one piece keep such a kind, and
// FindAnswer looks for it.
bool Answers(FrameKind kind)
{
    return kind == FrameKind::Answer || kind == FrameKind::Exception;
}

// Bytes that hold no frame: a frame's worth with a bad CRC, or junk.
ReceivedFrame Unframed(ByteArray bytes)
{
    // Only a run whose whole length equals the announced one counts as a damaged frame. 01 03 02
    // with four more bytes is 7 long, as 5 + 2 announces, so it is BadCrc; with one byte missing
    // it is Junk.
    const std::optional<size_t> announced = ReplyFrameLength(bytes);
    // The kind is worked out before the bytes are moved into the result, since ReplyFrameLength
    // and the size check need them intact.
    const FrameKind kind = announced && *announced == bytes.size() ? FrameKind::BadCrc : FrameKind::Junk;
    return {kind, std::move(bytes)};
}

std::string Hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

struct Names {
    unsigned code;
    const char *chinese;
    const char *english;
};

const Names kFunctionNames[] = {
    {kReadHolding, "读保持寄存器", "read holding registers"},
    {kWriteSingle, "写单个寄存器", "write single register"},
    {kWriteMultiple, "写多个寄存器", "write multiple registers"},
};

const Names kExceptionNames[] = {
    {0x01, "非法功能", "illegal function"},
    {0x02, "非法数据地址", "illegal data address"},
    {0x03, "非法数据值", "illegal data value"},
    {0x04, "从站设备故障", "slave device failure"},
    {0x05, "已确认, 正在处理", "acknowledged, still working"},
    {0x06, "从站设备忙", "slave device busy"},
    {0x0A, "网关路径不可用", "gateway path unavailable"},
    {0x0B, "网关目标设备无应答", "gateway target device failed to respond"},
};
const Names kUnknownException = {0, "未知异常", "unknown exception"};
// A write refused with an illegal data value: the module does not take that value.
const Names kValueRefused = {0x03, "模块拒绝了该值", "the module does not accept the value"};

const Names *Find(const Names *begin, const Names *end, unsigned code)
{
    // A linear search, so the rows of a table may stand in any order. Null means that the code has
    // no name, and each caller has its own way to go on without one.
    const Names *found = std::find_if(begin, end, [code](const Names &n) { return n.code == code; });
    return found == end ? nullptr : found;
}

const char *InLanguage(const Names &names, bool chinese)
{
    return chinese ? names.chinese : names.english;
}

// "功能码 06 (写单个寄存器), 异常码 03 (非法数据值: 模块拒绝了该值)", or in English.
std::string Explanation(const ByteArray &exceptionFrame, bool chinese)
{
    if (exceptionFrame.size() < 3)
        return std::string();
    // Clearing the exception bit gives back the function that was asked for: 86 becomes 06.
    const uint8_t function = exceptionFrame[1] & static_cast<uint8_t>(~kExceptionBit);
    const uint8_t code = exceptionFrame[2];
    std::string text = std::string(chinese ? "功能码 " : "function ") + Hex2(function);
    // A function without a name is shown by its number alone, while an unknown exception code
    // still gets a general text below.
    if (const Names *name = Find(std::begin(kFunctionNames), std::end(kFunctionNames), function))
        text += std::string(" (") + InLanguage(*name, chinese) + ")";
    const Names *exception = Find(std::begin(kExceptionNames), std::end(kExceptionNames), code);
    text += std::string(chinese ? ", 异常码 " : ", exception ") + Hex2(code) + " (" +
            InLanguage(exception ? *exception : kUnknownException, chinese);
    // Code 03 on anything but a register read is taken as a refused value, so the extra
    // explanation goes inside the bracket that the return statement closes.
    if (code == kValueRefused.code && function != kReadHolding)
        text += std::string(": ") + InLanguage(kValueRefused, chinese);
    return text + ")";
}

} // namespace

std::vector<ReceivedFrame> SplitReply(const ByteArray &received, const ByteArray &request)
{
    std::vector<ReceivedFrame> pieces;
    // junkStart marks the first byte of the current junk run; the size of the received bytes
    // stands for no run at all. With that value the last flush adds nothing when the data ends on
    // a frame.
    size_t junkStart = received.size();
    bool answered = false;
    auto flushJunk = [&](size_t end) {
        if (junkStart < end)
            pieces.push_back(Unframed(ByteArray(received.begin() + junkStart, received.begin() + end)));
        junkStart = received.size();
    };

    for (size_t pos = 0; pos < received.size();) {
        const size_t length = FrameAt(received, pos, request);
        if (length == 0) {
            // The first byte of a run sets the start and later ones leave it, since pos only
            // grows. Moving on by a single byte lets a frame be found right behind noise of any
            // length.
            junkStart = std::min(junkStart, pos);
            ++pos;
            continue;
        }
        // The junk before a frame is stored before the frame itself, which keeps the pieces in the
        // order received.
        flushJunk(pos);
        ByteArray frame(received.begin() + pos, received.begin() + pos + length);
        FrameKind kind = JudgeFrame(frame, request);
        // A copy counts as an echo while nothing has answered yet. Once something has, a copy that
        // would itself be an answer, as with write single, is a surplus one and becomes
        // Unexpected. A copied read request does not normally fit as an answer and stays an echo.
        if (frame == request && !(answered && Answers(kind)))
            kind = FrameKind::Echo;
        else if (Answers(kind) && answered)
            kind = FrameKind::Unexpected;
        answered = answered || Answers(kind);
        pieces.push_back({kind, std::move(frame)});
        pos += length;
    }
    flushJunk(received.size());

    // A write-single reply is a copy of its request: with no other answer, the
    // last copy is the module's.
    if (!answered) {
        // Searched from the back, so two copies of a write-single request become echo, then
        // answer, and a lone copy becomes the answer. JudgeFrame is asked again because the echo
        // label replaced its first verdict; copies of requests that cannot be their own reply stay
        // echoes.
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            if (it->kind == FrameKind::Echo && JudgeFrame(it->bytes, request) == FrameKind::Answer) {
                it->kind = FrameKind::Answer;
                break;
            }
        }
    }
    return pieces;
}

std::optional<ReceivedFrame> FindAnswer(const std::vector<ReceivedFrame> &frames)
{
    const auto it =
        std::find_if(frames.begin(), frames.end(), [](const ReceivedFrame &f) { return Answers(f.kind); });
    if (it == frames.end())
        return std::nullopt;
    return *it;
}

bool Confusable(const ByteArray &earlier, const ByteArray &later)
{
    // Without a full fixed-length request the words read below may be missing, so short requests
    // are confusable only when they are identical.
    if (earlier.size() < modbus::kFixedRequestLength || later.size() < modbus::kFixedRequestLength)
        return earlier == later;
    const bool sameStation = earlier[0] == later[0] || earlier[0] == modbus::kBroadcastStation ||
                             later[0] == modbus::kBroadcastStation;
    // A read answer tells its byte count, a write answer its register.
    const size_t layoutWord = earlier[1] == kReadHolding ? 4 : 2;
    return sameStation && earlier[1] == later[1] &&
           Word(earlier.data() + layoutWord) == Word(later.data() + layoutWord);
}

bool AnswersProbe(const ReceivedFrame &piece)
{
    // WrongStation, WrongLength and Unexpected pass here on purpose: the probe asks whether a
    // module is there, not whether the reply fits. The size check protects the read of the
    // function byte.
    const bool framed = piece.kind != FrameKind::Echo && piece.kind != FrameKind::BadCrc &&
                        piece.kind != FrameKind::Junk && piece.bytes.size() >= kShortestFrame;
    return framed && (piece.bytes[1] & static_cast<uint8_t>(~kExceptionBit)) == kReadHolding;
}

std::optional<size_t> ReplyFrameLength(const ByteArray &head)
{
    if (head.size() < 2)
        return std::nullopt;
    const uint8_t function = head[1];
    if (function & kExceptionBit)
        return kExceptionLength;
    // The byte count is the third byte, so two bytes of a read reply are not enough to tell. 01 03
    // 04 announces 5 + 4 = 9.
    if (IsReadLayout(function))
        return head.size() > 2 ? std::optional<size_t>(modbus::kReadReplyOverhead + head[2]) : std::nullopt;
    if (IsWriteLayout(function))
        return kWriteReplyLength;
    return std::nullopt;
}

size_t LongestReplyLength(const ByteArray &request)
{
    // Six bytes are needed to reach the register count at index 4: a read of 2 registers allows
    // for 9 bytes.
    if (request.size() >= 6 && request[1] == kReadHolding)
        return modbus::ReadReplyLength(Word(request.data() + 4));
    if (request.size() >= 2 && IsWriteLayout(request[1]))
        return kWriteReplyLength;
    return kExceptionLength;
}

const char *RejectReason(FrameKind kind)
{
    return NamesOf(kind).chinese;
}

const char *PieceName(FrameKind kind)
{
    return NamesOf(kind).english;
}

std::string RejectedLogText(const ReceivedFrame &frame)
{
    return std::string("接收(丢弃: ") + RejectReason(frame.kind) + "): \r\n" + GetHEXString(frame.bytes);
}

std::string ExceptionExplanation(const ByteArray &exceptionFrame)
{
    const std::string explanation = Explanation(exceptionFrame, true);
    // A frame too short to explain stays an empty text, so that the heading does not appear alone.
    return explanation.empty() ? explanation : "异常应答: " + explanation;
}

std::string RefusalText(const ByteArray &exceptionFrame)
{
    return Explanation(exceptionFrame, false);
}
