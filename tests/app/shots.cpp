// Saves pictures of the splash and of the main window (over a fake library
// listing COM3 and COM12) into a folder, for checking the layout by eye:
//   xvfb-run -s "-screen 0 1280x1024x24" kt52_app_shots DIR

#include "FakeSerialLibrary.h"
#include "Layout.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: kt52_app_shots DIR\n", stderr);
        return 1;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    RegisterFontSubstitutes();

    frmSplash splash([] {});
    splash.show();
    bool saved = splash.grab().save(dir.filePath(QStringLiteral("splash.png")));

    auto fake = std::make_shared<FakeSerialLibrary>();
    fake->openablePorts = {3, 12};
    frmMain window(fake, SettingsFile{});
    window.show();
    window.AppendMonitor(QStringLiteral("发送: 01 03 00 00 00 02 C4 0B"));
    window.AppendMonitor(QStringLiteral("接收: 01 03 04 00 FD FF 9C 2A 5A"));
    saved = window.grab().save(dir.filePath(QStringLiteral("main.png"))) && saved;
    return saved ? 0 : 1;
}
