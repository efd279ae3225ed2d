#pragma once
// What kt52m-cli writes: messages on standard error, values as text and JSON,
// times, and files.

#include "ModuleClient.h"
#include "isotime.h"
#include "module.h"

#include <chrono>
#include <ostream>
#include <string>

// "kt52m-cli: message" on err.
void Report(std::ostream &err, const std::string &message);
// Reports "what: why" and returns the outcome's status.
int Fail(std::ostream &err, const Outcome &outcome, const std::string &what);

// A register value as the window shows it, with a dot as decimal separator.
std::string Text(const ModuleRegister &reg, uint16_t value);
// The same as a JSON value: numbers bare, list entries and "错误" quoted.
std::string JsonValue(const ModuleRegister &reg, uint16_t value);


// The whole of a file, or of standard input for "-"; false with the system's reason.
bool ReadText(const std::string &file, std::string &text, std::string &error);
// Writes a file whole or not at all: beside it, then renamed over it.
bool WriteFile(const std::string &file, const std::string &text, std::string &error);
