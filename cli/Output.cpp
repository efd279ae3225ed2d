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

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local = {};
    localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local); // +0100
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, ms, zone, zone + 3);
    return text;
}

bool ReadText(const std::string &file, std::string &text, std::string &error)
{
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::error_code code;
    if (std::filesystem::is_directory(file, code)) {
        error = std::strerror(EISDIR);
        return false;
    }
    std::ifstream stream(file, std::ios::binary);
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

