#pragma once
// Times as the tool writes them into files and onto standard output.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// "2026-12-13T22:41:02.123+01:00": local time with its offset, milliseconds.
std::string IsoTime(std::chrono::system_clock::time_point time);

// Milliseconds since the epoch of a time IsoTime wrote (any offset, or "Z");
// nothing for other text.
std::optional<int64_t> ReadIsoTime(const std::string &text);
