// The program: answers --help and --version without a display, checks for
// one, then hands over to Main.

#include "Layout.h"
#include "Module1.h"
#include "QtTranslation.h"
#include "SystemSerialLibrary.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kUsageError = 2;

bool HasDisplaySetting()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};

    CommandLine()
    {
        parser.setApplicationDescription(
            QStringLiteral("Sets up and tests the KT52-M temperature transmitter over Modbus RTU.\n"
                           "A desktop program: it opens its window on the running desktop."));
        // "-platform xcb" stays one word for Qt's own window options.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(help);
        parser.addOption(version);
    }
};

// Handles --help and --version before any display is needed. Returns the exit
// code when the program should end here, -1 to go on.
int AnswerWithoutDisplay(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    CommandLine line;
    // Qt's window options are unknown here; they are checked once QApplication has taken them.
    line.parser.parse(QCoreApplication::arguments());
    if (line.parser.isSet(line.help)) {
        std::fputs(qPrintable(line.parser.helpText()), stdout);
        return 0;
    }
    if (line.parser.isSet(line.version)) {
        std::puts("kt52m-tool " KT52_VERSION);
        return 0;
    }
    if (!HasDisplaySetting()) {
        std::fputs("kt52m-tool is a desktop program: start it from the desktop's menu, or from a terminal "
                   "on the desktop (neither DISPLAY nor WAYLAND_DISPLAY is set).\n",
                   stderr);
        return 1;
    }
    return -1;
}

// Anything left once Qt has taken its own options is a mistake.
bool CheckRemainingArguments()
{
    CommandLine line;
    QString error;
    if (!line.parser.parse(QCoreApplication::arguments()))
        error = line.parser.errorText();
    else if (!line.parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument '%1'.").arg(line.parser.positionalArguments().first());
    if (error.isEmpty())
        return true;
    std::fprintf(stderr, "kt52m-tool: %s\nTry 'kt52m-tool --help'.\n", qPrintable(error));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int code = AnswerWithoutDisplay(argc, argv); code >= 0)
        return code;

    QApplication app(argc, argv);
    if (!CheckRemainingArguments())
        return kUsageError;
    // Lets the desktop match the window to its launcher and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KT52_APP_ID));
    QApplication::setQuitOnLastWindowClosed(true);
    if (const QString missing = InstallQtTranslation(); !missing.isEmpty())
        std::fprintf(stderr,
                     "kt52m-tool: %s is missing, so Qt's own texts stay English "
                     "(Debian package qt6-translations-l10n)\n",
                     qPrintable(missing));
    RegisterFontSubstitutes();
    Main(CreateSystemSerialLibrary);
    return QApplication::exec();
}
