#pragma once
// The bus scan dialog: scans a range of stations at one rate or at all, lists
// what answered (address, rate, random number, temperatures, clashes and
// foreign devices), hands a chosen module's address and rate to the main
// window, and moves a found module to another address or rate. It borrows the
// main window's port object and poll timer while it works (cLineDriver).

#include "cLineDriver.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

class frmScan : public QDialog {
    Q_OBJECT
  public:
    // rate: the main window's chosen rate, offered first.
    frmScan(cComm *comm, QTimer *pollTimer, const WorkPort &port, int32_t rate, TickSource tick = GetTickCount,
            QWidget *parent = nullptr);
    ~frmScan() override;

    QComboBox *cboRate;      // "全部" or one rate
    QSpinBox *spnFrom;
    QSpinBox *spnTo;
    QSpinBox *spnAllowance;  // the scan allowance, ms
    QPushButton *cmdScan;
    QPushButton *cmdCancel;
    QProgressBar *barProgress;
    QTableWidget *tblFound;
    QPushButton *cmdChoose;
    QSpinBox *spnNewAddress;
    QPushButton *cmdReaddress;
    QComboBox *cboNewRate;
    QPushButton *cmdRebaud;
    QLabel *labStatus;

    // The stations listed, in the table's order.
    const std::vector<StationReport> &Found() const { return found_; }
    bool Working() const { return driver_.Running(); }

  signals:
    // The dialog takes the line; the main window keeps its own requests and
    // detection off until WorkEnded.
    void WorkStarted();
    void WorkEnded();
    // The user chose a found module.
    void Chosen(int station, int32_t rate);

  protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

  private:
    void StartScan();
    void CancelWork();
    void Choose();
    void MoveModule(bool newAddress);
    void StepTaken();
    void WorkFinished(bool completed, const QString &failure);
    void ShowStations();
    void SetWorking(bool working);
    std::optional<LineStep> NextScanStep();
    // The module in the chosen row, if the row holds one.
    std::optional<StationReport> ChosenModule() const;

    cLineDriver driver_;
    WorkPort port_;
    // Scan.
    std::vector<int32_t> rates_;
    size_t rateIndex_ = 0;
    std::unique_ptr<BusScan> scan_;
    std::vector<StationReport> found_;     // from the rates done
    std::vector<StationReport> listed_;    // found_ and the rate in progress
    // Move of one module.
    std::unique_ptr<StationChange> change_;
    StationReport moving_;  // where the module is
    StationReport movedTo_; // where it goes
};
