// The main window's side of auto-detection: Command1 starts a scan, the four
// handlers log it and select the port and rate that answered.

#include "frmMain.h"

#include "MonitorText.h"

#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>

void frmMain::NewDetector()
{
    oAC = std::make_unique<cAutoComm>();
    connect(oAC.get(), &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect);
    connect(oAC.get(), &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect);
    connect(oAC.get(), &cAutoComm::RecvData, this, &frmMain::oAC_RecvData);
    connect(oAC.get(), &cAutoComm::RecvIgnored, this, &frmMain::oAC_RecvIgnored);
    connect(oAC.get(), &cAutoComm::AllOK, this, &frmMain::oAC_AllOK);
    connect(oAC.get(), &cAutoComm::PortGone, this, &frmMain::oAC_PortGone);
}

void frmMain::Command1_Click()
{
    CH1->setText(QStringLiteral(" "));
    bt->setCurrentIndex(0);
    just1->setText(QStringLiteral(" "));
    fhGPRSaddr->setText(QStringLiteral(" "));
    const std::vector<uint8_t> probe = DetectProbe();
    Command1->setEnabled(false);
    PendingCmd = -1;
    // The detector owns the line: no reply is awaited, nothing waits to go out.
    DropRequests(QStringLiteral("自动查找开始"));
    RefreshPortList();
    NewDetector();
    oAC->InitComm(oComm.get(), Timer1, probe);
    oAC->StartAutoDetect();
}

void frmMain::oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate)
{
    AppendMonitor(StartDetectText(CurCommPort, CurBaudrate));
    if (oAC->FixedRate())
        AppendMonitor(FixedRateNoteText());
}

void frmMain::oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK)
{
    AppendMonitor(EndDetectText(CurCommPort, CurBaudrate, isOK));
}

void frmMain::oAC_RecvData(std::vector<uint8_t> &outData, bool &isContinue)
{
    AppendMonitor(RecvDataText(outData));
    isContinue = false;
    // A port that came after the list was made is added, so it can be chosen.
    ComboPort->setCurrentIndex(PortEntry(oAC->ComPort()));
    int32_t rate = oAC->Baudrate();
    // The rate tried says nothing of a fixed line: the module's own register does.
    if (oAC->FixedRate()) {
        const std::optional<ProbeFindings> found = ReadProbeAnswer(outData, DetectProbe());
        AppendMonitor(FixedRateFoundText(found));
        rate = found ? found->rate : 0;
    }
    for (int i = 0; i < Combt->count(); ++i) {
        if (Combt->itemText(i).toInt() == rate) {
            Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_RecvIgnored(const std::vector<uint8_t> &outData)
{
    AppendMonitor(RecvIgnoredText(outData));
}

void frmMain::oAC_PortGone(int32_t CurCommPort)
{
    // As when the user's own port goes; the box waits until the detector's
    // step is over, and the search goes on meanwhile.
    ReportPortGone(CurCommPort, true);
}

void frmMain::oAC_AllOK()
{
    AppendMonitor(AllOKText());
    // Let go of the detector: it stops hearing the port object and the timer at
    // once, but it is still inside its own tick, so it is freed once that returns.
    cAutoComm *finished = oAC.release();
    QObject::disconnect(oComm.get(), nullptr, finished, nullptr);
    QObject::disconnect(Timer1, nullptr, finished, nullptr);
    finished->deleteLater();
    Command1->setEnabled(true);
}
