#pragma once
// Decoding of the module's replies into what the window's fields show. Pure:
// the window takes the bytes, calls DecodeReply and applies the result.
//
// In the window's ProcessReply:
//   ReplyData = oComm.GetData();
//   const auto reply = DecodeReply(PendingCmd, ReplyData, decimalSeparator);
//   if (!reply) return;                        // short or bad CRC: dropped silently
//   for (const FieldUpdate &u : reply->updates) ... // set u.text, or select u.position
//   if (AllowMonitor) AppendMonitor(reply->logText);
// A position is always one its list has (see ListEntryCount); a value the list
// does not have yields no update, so the list keeps its state. The rate list's
// own rule for "43000" stays with the window.

#include "codec.h"
#include "fields.h"
#include "module.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class UpdateKind {
    Text,   // the field shows text
    Select, // the list selects position
};

struct FieldUpdate {
    Field field;
    UpdateKind kind;
    std::string text;
    int position = -1;
};

// The monitor text for a reply taken: "接收: " + CR LF + FrameLogHex.
std::string ReceivedLogText(const ByteArray &reply, const ByteArray &mbapHeader = {});

struct DecodedReply {
    std::vector<FieldUpdate> updates; // in the order they are to be applied
    std::string logText;              // "接收: " + CR LF + the reply as hex text
};

// The reply to the request that PendingCmd names. Nothing when the reply is to
// be dropped: fewer than two bytes, a wrong CRC, or PendingCmd -1 (detection
// owns the line). A reply with a good CRC is always returned, with its log text;
// it fills no field when PendingCmd reads nothing (0 after a set), when it is a
// Modbus exception (function byte with its top bit set), and for each value
// whose bytes are not in the reply's data (the bytes before its CRC).
// Temperatures and offsets use decimalSeparator.
std::optional<DecodedReply> DecodeReply(int32_t PendingCmd, const ByteArray &ReplyData,
                                        const std::string &decimalSeparator);

// Nums = the signed 16-bit value of high byte a and low byte B (256 a + B,
// minus 65536 above 32767).
void byte_to_Integer(float &Nums, uint8_t a, uint8_t B);

// How the field shows its register's value.
ValueForm FormOf(Field field);

// Number of entries in the window's fixed list for field: bt 12, usart_stop 3,
// usart_PS 3, Array_type_CH1 and Array_type_CH2 2; 0 for a field that is not a list.
int ListEntryCount(Field field);
