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
    if (reg.form == ValueForm::Temperature && static_cast<int16_t>(value) == kFailedMeasurement)
        return name + "null,\"" + reg.name + "_error\":\"sensor failed\"";
    const std::string text = Text(reg, value);
    const bool number = ListTexts(reg.form).empty();
    return name + (number ? text : "\"" + text + "\""); // our texts hold no quote or backslash
}

bool ReadText(const std::string &file, std::string &text, std::string &error)
{
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    // Names are UTF-8 (on Windows too, where a plain string would be the ANSI code page).
    const std::filesystem::path path = std::filesystem::u8path(file);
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

