#pragma once
// What kt52m-cli writes: messages on standard error, values as text and JSON,
// times, and files.

#include "ModuleClient.h"
#include "isotime.h"
#include "module.h"

#include <chrono>
#include <ostream>
#include <string>

// Flushes out; false, with a message on err, when it could not be written
// (a full disk, a closed pipe or standard output closed).
bool OutputWritten(std::ostream &out, std::ostream &err);

// "kt52m-cli: message" on err.
void Report(std::ostream &err, const std::string &message);
// Reports "what: why" and returns the outcome's status.
int Fail(std::ostream &err, const Outcome &outcome, const std::string &what);

// A register value as the window shows it, with a dot as decimal separator.
std::string Text(const ModuleRegister &reg, uint16_t value);
// `"name":value` for a JSON object: numbers bare, list entries quoted, a failed
// sensor null with the reason beside it (`"ch2":null,"ch2_error":"sensor failed"`).
std::string JsonMember(const ModuleRegister &reg, uint16_t value);

// Text from a file as a message shows it: valid UTF-8 as it is, a backslash
// doubled, and every other byte, control characters included, as \xHH.
std::string Printable(const std::string &bytes);

// The whole of a file, or of standard input for "-"; false with the system's reason.
bool ReadText(const std::string &file, std::string &text, std::string &error);
