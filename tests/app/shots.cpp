// Saves pictures of the splash, of the main window (over a fake library
// listing COM3 and COM12) and of the bus scan dialog after a scan of a line of
// modules into a folder, for checking the layout by eye:
//   xvfb-run -s "-screen 0 1280x1024x24" kt52_app_shots DIR

#include "AwaitWorkEnd.h"
#include "FakeBus.h"
#include "FakeSerialLibrary.h"
#include "Layout.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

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

    // Modules at 1, 2 (a failed sensor), two on 4 and a slow one on 6.
    auto bus = std::make_shared<FakeBus>(std::vector<FakeBus::Module>{
        FakeBus::At(1, 9600, 35683), FakeBus::At(2, 9600, 18638), FakeBus::At(4, 9600, 4),
        FakeBus::Twin(4, 9600), FakeBus::At(6, 9600, 56438)});
    bus->realTime = true;
    bus->modules[1].state.measured = {FailedMeasurement, 230};
    bus->modules[4].delay = std::chrono::milliseconds(40);
    frmMain line(bus, SettingsFile{});
    line.show();
    frmScan *dialog = line.OpenScanDialog();
    if (!dialog)
        return 1;
    dialog->cboRate->setCurrentIndex(dialog->cboRate->findText(QStringLiteral("9600")));
    dialog->spnTo->setValue(8);
    dialog->cmdScan->click();
    saved = AwaitWorkEnd(dialog, 60000) && saved;
    dialog->tblFound->selectRow(0);
    saved = dialog->grab().save(dir.filePath(QStringLiteral("scan.png"))) && saved;
    return saved ? 0 : 1;
}
