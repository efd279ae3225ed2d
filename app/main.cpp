// The program: checks for a display, then hands over to Main.

#include "Layout.h"
#include "Module1.h"
#include "TermiosSerialLibrary.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool HasDisplaySetting()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Without a display Qt would abort with a long plugin report.
    if (!HasDisplaySetting()) {
        std::fputs("kt52m-tool needs a graphical display (DISPLAY or WAYLAND_DISPLAY is not set); "
                   "without one, start it with: xvfb-run ./run.sh\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    RegisterFontSubstitutes();
    Main(CreateSystemSerialLibrary);
    return QApplication::exec();
}
