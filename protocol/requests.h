#pragma once
// Requests of the window's read and set buttons, composed from what the fields
// hold, and the frame that SendHexCommand puts on the line. Pure: the window
// gathers the texts and applies the result.
//
// A click handler:
//   const RequestResult r = ComposeRequest(Button::Command8, texts, decimalSeparator);
//   if (!r.ok()) { ShowMessage(RefusalMessage(r, decimalSeparator)); return; } // PendingCmd stays
//   for (const Blank &b : r.blanks) ... // text " " or selection removed
//   PendingCmd = r.PendingCmd;
//   SendHexCommand(r.hexText);
// and SendHexCommand: frame = BuildFrame(text); if the port is open, SendData(*frame)
// and AppendMonitor(SentLogText(*frame)).

#include "codec.h"
#include "fields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Button {
    // Read buttons.
    Command8,
    Command9,
    Command12,
    Command25,
    Command20,
    Command7,
    Command36,
    Command27,
    Command40,
    Command11,
    Command2,
    Command14,
    Command22,
    Command65,
    Command55,
    // Set buttons.
    Command21,
    Command6,
    Command64,
    Command60,
    Command26,
    Command41,
    Command15,
    Command3,
    Command13,
    Command19,
};

// The read buttons whose fields show what an answered write of another
// window changed, so that no field keeps a value the module no longer holds:
// for a channel's offset, the offset and the channel's temperature; none for
// anything else.
std::vector<Button> ReadBackAfterWrite(const ByteArray &writeSingle);

// What the window's fields hold when a button is clicked. Texts as typed (UTF-8);
// list positions counted from 0, -1 when no entry is selected.
struct FieldTexts {
    std::string Slaveaddr;
    std::string fhGPRSaddr;
    std::string just1;
    std::string just2;
    int bt = -1;
    int usart_stop = -1;
    int usart_PS = -1;
    int Array_type_CH1 = -1;
    int Array_type_CH2 = -1;
};

enum class BlankKind {
    Space,       // the field's text becomes " " (text boxes, editable lists)
    NoSelection, // the fixed list loses its selection
};

struct Blank {
    Field field;
    BlankKind kind;
};

enum class RequestError {
    None,
    SelectFirst, // a guarded list has no entry selected
    NotANumber,  // the field's text is not a decimal number
    OutOfRange,  // a number the field does not accept
};

struct RequestResult {
    RequestError error = RequestError::None;
    Field errorField = Field::Slaveaddr; // the field an error concerns
    int32_t PendingCmd = 0;              // 0 after a set, the read code otherwise
    std::string hexText;                 // the request without CRC, "01 03 00 28 00 01"
    std::vector<Blank> blanks;           // fields a read blanks before sending

    bool ok() const { return error == RequestError::None; }
};

// The station address byte of every request, from Slaveaddr's text: a whole
// number 0 to 255; error NotANumber or OutOfRange otherwise.
struct StationResult {
    RequestError error = RequestError::None;
    uint8_t station = 0;
};
StationResult ReadStation(const std::string &SlaveaddrText);

// Accepted numbers (read with decimalSeparator, rounded half to even):
// Slaveaddr 0 to 255, the address byte;
// fhGPRSaddr 0 to 65535; just1 and just2 tenfold within -32768 to 32767.
// Set buttons check their guard first, then Slaveaddr, then their fields in order.
RequestResult ComposeRequest(Button button, const FieldTexts &texts, const std::string &decimalSeparator);

// The message box text for a refused request: "请先选择" + CR LF for a guard,
// otherwise a sentence naming the field and what it accepts.
std::string RefusalMessage(const RequestResult &result, const std::string &decimalSeparator);

// Hex text to the frame on the wire: its bytes, then the CRC low and high byte.
// Nothing for text that is not hex (never the case for ComposeRequest's texts).
std::optional<ByteArray> BuildFrame(const std::string &hexText);

// The detection probe, the broadcast read of five registers from register 0:
// 00 03 00 00 00 05 84 18. Any module on the line answers it at its own address.
ByteArray DetectProbe();

// What the answer to a read button's request fills: its fields, one register
// each in order, and whether a list's position is the value's low byte alone
// (the high byte unused) or the whole value.
struct ReadPlan {
    std::vector<Field> fields;
    bool positionFromLowByte;
};
// The plan of the read button that leaves this PendingCmd code; nothing for 0
// (a set) and for codes no button leaves.
std::optional<ReadPlan> ReadPlanOf(int32_t PendingCmd);

// A frame as the monitor shows it: its hex text; with the MBAP header it went
// or came with over Modbus TCP, the bytes on the wire, header apart and no
// CRC: "MBAP 00 01 00 00 00 06 | 01 03 00 00 00 02". A header whose length does
// not fit the frame (more than one frame) leaves the plain hex text.
std::string FrameLogHex(const ByteArray &frame, const ByteArray &mbapHeader);
// The monitor text for a frame sent: "发送: " + CR LF + FrameLogHex.
std::string SentLogText(const ByteArray &frame, const ByteArray &mbapHeader = {});
