// The main window's side of the bus scan: the dialog opens from the menu of
// the window's free space or of the monitor pane; while it works on the line,
// the window's own requests and detection stay off and the port is the
// dialog's; afterwards the port is as it was.

#include "frmMain.h"

#include "Global.h"
#include "frmScan.h"
#include "module.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

QMenu *frmMain::CreateWindowMenu()
{
    auto *menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("总线扫描...")), &QAction::triggered, this, &frmMain::OpenScanDialog);
    return menu;
}

void frmMain::contextMenuEvent(QContextMenuEvent *event)
{
    // Controls with menus of their own keep them; the rest of the window offers the scan.
    QMenu *menu = CreateWindowMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool frmMain::Detecting() const
{
    // Detection holds Command1 off without a port the user opened.
    return !Command1->isEnabled() && !cmdClosePort->isEnabled();
}

frmScan *frmMain::OpenScanDialog()
{
    if (scanDialog_)
        return scanDialog_;
    if (!oComm || Detecting()) {
        ShowMessage(QString(), QStringLiteral("自动查找进行中, 请等它结束后再扫描"), QMessageBox::Information);
        return nullptr;
    }
    const int32_t port = ParseComName(ComboPort->currentText().toStdString()).value_or(0);
    if (port == 0) {
        ShowMessage(QString(), QStringLiteral("未发现串口!"), QMessageBox::Information);
        return nullptr;
    }
    auto *dialog = new frmScan(oComm.get(), timerPCComm, WorkPort{port, StopBit->currentIndex(), Parity->currentIndex()},
                               Combt->currentText().toInt(), tick_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The window's controls stay out of reach while the dialog is open.
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &frmScan::WorkStarted, this, &frmMain::ScanWorkStarted);
    connect(dialog, &frmScan::WorkEnded, this, &frmMain::ScanWorkEnded);
    connect(dialog, &frmScan::Chosen, this, &frmMain::ScanChosen);
    scanDialog_ = dialog;
    dialog->show();
    return dialog;
}

void frmMain::CloseScanDialog()
{
    if (!scanDialog_)
        return;
    // Its work ends at once; nothing of the window is restored while it unloads.
    disconnect(scanDialog_, nullptr, this, nullptr);
    delete scanDialog_;
}

void frmMain::ScanWorkStarted()
{
    // The dialog owns the line: no reply is awaited, nothing waits to go out,
    // and the reply path ignores the port object's reports.
    requests_.Clear();
    ReplyDeadline->stop();
    Timer1->stop();
    pendingBeforeScan_ = PendingCmd;
    PendingCmd = -1;
    portOpenBeforeScan_ = oComm->PortOpen();
    portBeforeScan_ = oComm->PortSettings();
    Command1->setEnabled(false);
    cmdOpenPort->setEnabled(false);
    cmdClosePort->setEnabled(false);
}

void frmMain::ScanWorkEnded()
{
    PendingCmd = pendingBeforeScan_;
    if (portOpenBeforeScan_ && oComm && !oComm->PortOpen()) {
        const cComm::Settings &was = portBeforeScan_;
        oComm->OpenComm(was.PortNo, CodeToBaud(was.BaudCode), was.StopBitsCode == line_control::kTwoStopBits ? 1 : 0,
                        was.ParityCode == line_control::kParityOdd    ? 1
                        : was.ParityCode == line_control::kParityEven ? 2
                                                                       : 0);
    }
    SetButtonState();
    Command1->setEnabled(!oComm->PortOpen());
}

void frmMain::ScanChosen(int station, int32_t rate)
{
    Slaveaddr->setText(QString::number(station));
    if (const std::optional<uint16_t> position = PositionOfRate(rate))
        Combt->setCurrentIndex(*position);
    AppendMonitor(QStringLiteral("总线扫描: 选用站地址 %1, 波特率 %2").arg(station).arg(rate));
}
