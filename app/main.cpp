// The program: answers --help and --version without a display, checks for
// one, then hands over to Main.

#include "Layout.h"
#include "Module1.h"
#include "QtTranslation.h"
#include "QuitOnSignals.h"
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

// Qt's own window options, which QApplication takes off the command line. They
// are known here only to check the command line when there is no display, and
// so no QApplication, for Qt to check them with.
// clang-format off
const char *const kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry", "geometry",
    "qwindowicon", "icon", "qwindowtitle", "title", "display", "name", "session", "style", "stylesheet",
    "visual", "ncols", "cmap"};
// clang-format on
const char *const kQtFlags[] = {"reverse", "nograb", "dograb", "sync", "widgetcount", "testability"};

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

// Anything on the command line that the parser does not know is a mistake:
// said on standard error, false.
bool ArgumentsKnown(QCommandLineParser &parser)
{
    QString error;
    if (!parser.parse(QCoreApplication::arguments()))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
    if (error.isEmpty())
        return true;
    std::fprintf(stderr, "kt52m-tool: %s\nTry 'kt52m-tool --help'.\n", qPrintable(error));
    return false;
}

// Handles --help and --version before any display is needed, and without one a
// command line with mistakes. Returns the exit code when the program should
// end here, -1 to go on.
int AnswerWithoutDisplay(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    CommandLine line;
    // Qt's window options are unknown here; with a display they are checked once QApplication has taken them.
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
        for (const char *name : kQtOptionsWithValue)
            line.parser.addOption(
                QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
        for (const char *name : kQtFlags)
            line.parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
        if (!ArgumentsKnown(line.parser))
            return kUsageError;
        std::fputs("kt52m-tool is a desktop program: start it from the desktop's menu, or from a terminal "
                   "on the desktop (neither DISPLAY nor WAYLAND_DISPLAY is set).\n",
                   stderr);
        return 1;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int code = AnswerWithoutDisplay(argc, argv); code >= 0)
        return code;

    QApplication app(argc, argv);
    // Anything left once Qt has taken its own options is a mistake.
    CommandLine line;
    if (!ArgumentsKnown(line.parser))
        return kUsageError;
    const QuitOnSignals quitOnSignals;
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
