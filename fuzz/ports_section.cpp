// The settings' Ports section to the port map. The input is INI text, then
// after a NUL byte one device path per line; the paths are appended to the
// text as COM1=..., COM2=... in a Ports section of its own. Whatever the text,
// reading it must not crash, every appended path must come out exactly as
// written, and still so after QSettings has saved the file; the command-line
// program's reading without Qt must agree on them.
#include "FuzzSupport.h"
#include "PortMap.h"
#include "SettingsText.h"
#include "UserSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <string>

namespace {

QTemporaryDir *g_dir = nullptr;
constexpr int32_t kMostEntries = 20;

// A path as a technician could write it: no line breaks, no blanks at its ends,
// not in QSettings' quoted or escaped forms (a leading "@@" is QSettings' "@");
// UTF-8, as QSettings keeps it.
bool Writable(const std::string &path)
{
    const QByteArray bytes = QByteArray::fromStdString(path);
    return !path.empty() && path.find_first_of(std::string("\r\n\\\0", 4)) == std::string::npos &&
           path.front() != '"' && path.rfind("@@", 0) != 0 && path.front() != ' ' &&
           path.front() != '\t' && path.back() != ' ' &&
           path.back() != '\t' && QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The appended paths as the window and as the command-line program read them.
void RequireWhole(const QString &file, const PortMap &appended)
{
    QSettings settings(file, QSettings::IniFormat);
    const PortMap window = ReadPortsSection(settings).entries;
    QFile in(file);
    Require(in.open(QIODevice::ReadOnly));
    const PortMap cli = ReadPortsText(in.readAll().toStdString()).entries;
    for (const auto &entry : appended) {
        Require(window.count(entry.first) && window.at(entry.first) == entry.second);
        Require(cli.count(entry.first) && cli.at(entry.first) == entry.second);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    g_dir = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    std::string text = input.substr(0, split);
    PortMap appended;
    if (split != std::string::npos) {
        text += "\n[Ports]\n";
        size_t begin = split + 1;
        for (int32_t port = 1; begin <= input.size() && port <= kMostEntries; ++port) {
            size_t end = input.find('\n', begin);
            if (end == std::string::npos)
                end = input.size();
            const std::string path = input.substr(begin, end - begin);
            begin = end + 1;
            if (!Writable(path))
                continue;
            appended[port] = path;
            text += "COM" + std::to_string(port) + "=" + path + "\n";
        }
    }
    const QString file = g_dir->filePath(QStringLiteral("ports.ini"));
    {
        QFile out(file);
        Require(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Require(out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()));
    }

    RequireWhole(file, appended);

    // What the window does at every open: a save, which rewrites the whole file.
    {
        QSettings settings(file, QSettings::IniFormat);
        KeepPortPathsWhole(settings);
        settings.setValue(QStringLiteral("Config/ComPort"), QStringLiteral("1"));
    }
    RequireWhole(file, appended);
    return 0;
}
