// Saves pictures of the splash, of the main window (over a fake library
// listing COM3 and COM12), of the bus scan dialog after a scan of a line of
// modules and of the screen with the network port dialog open over the main
// window, and of the trend window over a recording it opened (markers, the
// cursor's readings) with its saved picture, into a folder, for checking the
// layout by eye:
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
#include "frmTrend.h"
#include "isotime.h"
#include "trendcsv.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <cmath>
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

namespace {

// Half an hour at one sample a second: channel 1 warming with a spike, channel
// 2 scattering with its sensor failed for a minute, the module drifting; a
// pause of two minutes. Written as the trend writes it, then opened by it.
bool TrendShots(const QDir &dir)
{
    const int64_t start = 1796544000000; // 2026-12-06 08:00:00 UTC
    std::string text = TrendCsvHeader({RegisterId::Ch1, RegisterId::Ch2, RegisterId::ModuleTemp});
    const auto time = [](int64_t ms) {
        return IsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    };
    for (int i = 0; i < 1800; ++i) {
        const int64_t ms = start + i * 1000LL;
        if (i == 900)
            text += TrendCsvPauseRow(time(ms), 3);
        if (i >= 900 && i < 1020)
            continue;
        const auto ch1 = static_cast<int16_t>(i == 400 ? 318 : 215 + i / 60 + (i * 7919 % 3) - 1);
        const auto ch2 = static_cast<int16_t>(230 + (i * 104729 % 7) - 3);
        const bool failed = i >= 1300 && i < 1360;
        text += TrendCsvRow(time(ms), {{ms, ch1, ReadingKind::Value},
                                       {ms, ch2, failed ? ReadingKind::Failed : ReadingKind::Value},
                                       {ms, static_cast<int16_t>(253 + i / 300), ReadingKind::Value}});
    }
    const QString csv = dir.filePath(QStringLiteral("trend-recording.csv"));
    QFile file(csv);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0)
        return false;
    file.close();

    auto fake = std::make_shared<FakeSerialLibrary>();
    frmMain window(fake, SettingsFile{});
    window.Slaveaddr->setText(QStringLiteral("1"));
    window.random_ID->setText(QStringLiteral("35683"));
    window.ShowTrend();
    auto *trend = window.findChild<frmTrend *>();
    if (!trend || !trend->OpenRecording(csv))
        return false;
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    trend->Redraw();
    trend->SetMarker(0, start + 300 * 1000);
    trend->SetMarker(1, start + 1500 * 1000);
    trend->ShowCursorAt(start + 400 * 1000);
    // The labels' new lines laid out before the grab.
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    bool saved = trend->grab().save(dir.filePath(QStringLiteral("trend-window.png")));
    trend->AskPictureFile = [&dir](const QString &) {
        return dir.filePath(QStringLiteral("trend-picture.png"));
    };
    trend->cmdPicture->click();
    saved = QFile::exists(dir.filePath(QStringLiteral("trend-picture.png"))) && saved;
    return saved;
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
    saved = TrendShots(dir) && saved;
    return saved ? 0 : 1;
}
