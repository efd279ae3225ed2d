/*
 * Turns outcomes, register values and bytes from files into the text that the commands print, and
 * reads whole files in. Messages pass through Report, which Fail and OutputWritten build on, while
 * values pass through Text, which JsonMember wraps as JSON. Nothing is kept between calls: streams
 * and result strings belong to the caller. OutputWritten has to run after the last write to its
 * stream, since it judges only what was written before it.
 */
#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

bool OutputWritten(std::ostream &out, std::ostream &err)
{
    // A stream that failed already did so at its last write, which set errno.
    if (out) {
        // Cleared so that a flush failing without setting errno is reported as "cannot be
        // written", not with the reason of some earlier call.
        errno = 0;
        out.flush();
        if (out)
            return true;
    }
    Report(err, std::string("standard output: ") + (errno ? std::strerror(errno) : "cannot be written"));
    return false;
}

void Report(std::ostream &err, const std::string &message)
{
    err << "kt52m-cli: " << message << '\n';
    err.flush();
}

int Fail(std::ostream &err, const Outcome &outcome, const std::string &what)
{
    Report(err, what + ": " + outcome.message);
    return outcome.status;
}

std::string Text(const ModuleRegister &reg, uint16_t value)
{
    return ValueText(reg.form, value, ".");
}

std::string JsonMember(const ModuleRegister &reg, uint16_t value)
{
    const std::string name = "\"" + std::string(reg.name) + "\":";
    // Registers are unsigned 16-bit, so the value is reinterpreted as signed before it is compared
    // with the marker.
    if (reg.form == ValueForm::Temperature && static_cast<int16_t>(value) == kFailedMeasurement)
        return name + "null,\"" + reg.name + "_error\":\"sensor failed\"";
    const std::string text = Text(reg, value);
    const bool number = ListTexts(reg.form).empty();
    return name + (number ? text : "\"" + text + "\""); // our texts hold no quote or backslash
}

namespace {

// The length of the UTF-8 character at `at`; 0 when no valid one starts there.
size_t Utf8Length(const std::string &bytes, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes. ASCII gives
    // 0 too, so Printable handles it apart.
    const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (size_t i = at + 1; i < at + length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    const unsigned char second = byte(at + 1);
    // The second byte decides: E0 80 is overlong, ED A0 begins surrogate U+D800, and F4 90 begins
    // U+110000.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

} // namespace

std::string Printable(const std::string &bytes)
{
    std::string shown;
    // An invalid byte is escaped alone and the next one examined afresh, so C3 41 becomes \xC3A.
    for (size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const size_t utf8 = byte >= 0x80 ? Utf8Length(bytes, i) : 0;
        if (utf8 > 0) {
            shown += bytes.substr(i, utf8);
            i += utf8;
            continue;
        }
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown += bytes[i];
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        }
        ++i;
    }
    return shown;
}

bool ReadText(const std::string &file, std::string &text, std::string &error)
{
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    // Names are UTF-8 (on Windows too, where a plain string would be the ANSI code page).
    const std::filesystem::path path = std::filesystem::u8path(file);
    // With an error code the directory test doesn't throw; if it fails, opening the file gives the
    // reason.
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        error = std::strerror(EISDIR);
        return false;
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << stream.rdbuf();
    if (stream.bad()) {
        error = std::strerror(errno);
        return false;
    }
    text = content.str();
    return true;
}

