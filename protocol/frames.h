#pragma once
// Received bytes split into Modbus RTU frames and judged against the request
// they should answer. Pure: the window's reply path, detection and the
// command-line program share it.
//
// A reply answers a request when its station address, function and length fit
// it: the request's address (any address for a request to 0, which the one
// module on the line answers as its own); for 03 a byte count of two per
// register; for 06 and 10 the echoed register address. A copy of the request at
// the start of the bytes is the adapter hearing itself (two-wire RS-485).

#include "codec.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

enum class FrameKind {
    Answer,        // the reply to the request
    Exception,     // the module refuses the request: function | 0x80, exception code
    Echo,          // a copy of the request
    BadCrc,        // bytes of a frame's shape whose CRC is wrong
    WrongStation,  // fits the request but for the station address
    WrongFunction, // a frame of another function
    WrongLength,   // a read reply with another byte count
    WrongRegister, // a write reply for another register
    Unexpected,    // a good answer when none is awaited: doubled or unasked for
    Late,          // the answer to an earlier request that was given up, after another went out
    Junk,          // bytes that hold no frame: noise, or a frame cut short
};

struct ReceivedFrame {
    FrameKind kind;
    ByteArray bytes;
};

// Splits `received` into frames and the junk between them, in order, each judged
// against `request` (the frame sent, CRC included; empty when no reply is
// awaited). At most one piece is the Answer or the Exception; a second answer is
// Unexpected. A copy of a write-single request, whose reply is its own echo, is
// the answer when no other copy follows it.
std::vector<ReceivedFrame> SplitReply(const ByteArray &received, const ByteArray &request);

// A frame with a good CRC judged against a request: Answer or Exception when
// it would answer it, else what does not fit.
FrameKind JudgeFrame(const ByteArray &frame, const ByteArray &request);

// The piece that answers, if one does (kind Answer or Exception).
std::optional<ReceivedFrame> FindAnswer(const std::vector<ReceivedFrame> &frames);

// Whether an answer to `earlier` could be taken for the answer to `later`: the
// same station (or either goes to the broadcast 0, which the module answers
// with its own), the same function, and an answer of the same layout (as many
// registers read, or the same register written). Identical requests are.
bool Confusable(const ByteArray &earlier, const ByteArray &later);

// Whether a piece received after the detection probe shows a module: a frame
// with a good CRC of function 03, or its refusal 83, from any station, with any
// byte count; not the probe's own echo.
bool AnswersProbe(const ReceivedFrame &piece);

// The length of the reply frame that starts with `head`, as far as its first
// bytes tell (address, function and, for reads, the byte count); nothing while
// they do not tell yet or for a function of unknown layout.
std::optional<size_t> ReplyFrameLength(const ByteArray &head);

// The longest reply a request can get: the read reply for 03, eight bytes for
// the writes, the exception's five for anything else.
size_t LongestReplyLength(const ByteArray &request);

// What a piece is, in the window's language ("CRC错误", "回显", "站地址不符",
// ...) and in English for the command line ("wrong CRC", "echo", ...).
const char *RejectReason(FrameKind kind);
const char *PieceName(FrameKind kind);

// Monitor texts, in the window's language.
// A piece not taken, as the monitor shows it: "接收(丢弃: CRC错误): " + CR LF + hex text.
std::string RejectedLogText(const ReceivedFrame &frame);
// "异常应答: 功能码 06 (写单个寄存器), 异常码 03 (非法数据值: 模块拒绝了该值)" for an exception frame.
std::string ExceptionExplanation(const ByteArray &exceptionFrame);
// The same for the command line: "function 06 (write single register),
// exception 03 (illegal data value: the module does not accept the value)".
std::string RefusalText(const ByteArray &exceptionFrame);
