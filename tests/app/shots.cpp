// Saves pictures of the splash, of the main window (over a fake library
// listing COM3 and COM12), of the bus scan dialog after a scan of a line of
// modules and of the screen with the network port dialog open over the main
// window into a folder, for checking the layout by eye:
//   xvfb-run -s "-screen 0 1280x1024x24" kt52_app_shots DIR
// With an address and a station, the window instead reads that module through
// the program's own library (e.g. ser2net's rfc2217:// accepter) into
// DIR/window-network.png:
//   xvfb-run -s "-screen 0 1280x1024x24" kt52_app_shots DIR rfc2217://127.0.0.1:4001 4

#include "AwaitWorkEnd.h"
#include "FakeBus.h"
#include "FakeNumberingLibrary.h"
#include "FakeSerialLibrary.h"
#include "Layout.h"
#include "SystemSerialLibrary.h"
#include "frmMain.h"
#include "frmNetworkPort.h"
#include "frmSplash.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <iostream>

namespace {

void Settle(int ms)
{
    QEventLoop settle;
    QTimer::singleShot(ms, &settle, &QEventLoop::quit);
    settle.exec();
}

// The window on COM20 at `address`, every read button of `station` clicked in turn.
bool ShootNetworkPort(const QDir &dir, const std::string &address, const QString &station)
{
    std::shared_ptr<SerialLibrary> library = CreateFixedSerialLibrary(PortMap{{20, address}}, std::cerr);
    frmMain window(library, SettingsFile{});
    window.show();
    window.ComboPort->setCurrentIndex(window.ComboPort->findText(QStringLiteral("COM20")));
    window.Combt->setCurrentText(QStringLiteral("9600"));
    window.cmdOpenPort->click();
    window.Slaveaddr->setText(station);
    // Queued: each goes once the one before is answered.
    for (QPushButton *read :
         {window.Command12, window.Command22, window.Command11, window.Command20, window.Command7,
          window.Command25, window.Command65, window.Command55, window.Command36})
        read->click();
    Settle(6000);
    return window.grab().save(dir.filePath(QStringLiteral("window-network.png")));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fputs("usage: kt52_app_shots DIR [ADDRESS STATION]\n", stderr);
        return 1;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    RegisterFontSubstitutes();
    if (argc == 4)
        return ShootNetworkPort(dir, argv[2], QString::fromLocal8Bit(argv[3])) ? 0 : 1;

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
    dialog->close();
    line.close();

    // A device server's port edited, its address refused: the screen, for the
    // dialog's own frame and its place over the window.
    auto network = std::make_shared<FakeNumberingLibrary>(
        PortsSection{{{20, "rfc2217://10.0.0.5:4001"}, {22, "modbus-tcp://gw.plant:502"}}, true});
    network->openablePorts = {3};
    frmMain ports(network, SettingsFile{});
    ports.show();
    ports.ComboPort->setCurrentIndex(ports.ComboPort->findText(QStringLiteral("COM20")));
    frmNetworkPort *edit = ports.OpenNetworkPortDialog(true);
    if (!edit)
        return 1;
    edit->txtPort->setText(QStringLiteral("70000"));
    Settle(1000);
    const QRect shown = ports.frameGeometry().united(edit->frameGeometry());
    saved = QGuiApplication::primaryScreen()
                ->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                .save(dir.filePath(QStringLiteral("network-port.png"))) &&
            saved;
    return saved ? 0 : 1;
}
