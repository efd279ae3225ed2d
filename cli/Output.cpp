#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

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

std::string JsonValue(const ModuleRegister &reg, uint16_t value)
{
    const std::string text = Text(reg, value);
    const bool number = (reg.form == ValueForm::Temperature || reg.form == ValueForm::Offset ||
                         reg.form == ValueForm::Unsigned) &&
                        text != kFailedMeasurementText;
    return number ? text : "\"" + text + "\""; // our texts hold no quote or backslash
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
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << stream.rdbuf();
    text = content.str();
    return true;
}

bool WriteFile(const std::string &file, const std::string &text, std::string &error)
{
    const std::string temporary = file + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        if (!(stream << text) || !stream.flush()) {
            error = std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        error = std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
