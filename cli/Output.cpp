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
