#pragma once
// The offset calibration assistant: the user puts the sensor and a calibrated
// thermometer in the same bath and types the thermometer's reading; the
// assistant reads the channel's samples through the main window's line, plans
// the new offset (the rule is in protocol/calibration.h), writes it once the
// user confirms, reads it back, samples again and says whether the channel now
// reads the reference. Each calibration adds a line to the calibration log.

#include "calibration.h"
#include "frmMain.h"

#include <QWidget>

#include <cstdint>
#include <deque>
#include <optional>

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

class frmCalibrate : public QWidget {
    Q_OBJECT
  public:
    // A window of its own, kept by main.
    explicit frmCalibrate(frmMain &main);

    // Whether a calibration is under way (reading, waiting for the user, or writing).
    bool Busy() const { return stage_ != Stage::Idle; }
    // Whether the planned offset waits for the user's confirmation.
    bool AwaitsConfirmation() const { return stage_ == Stage::Confirm; }
    // The log's lines as the table shows them; made at the first call.
    QTableWidget *ShowLog();

    QComboBox *Channel;
    QLineEdit *Reference;
    QSpinBox *SampleCount;
    QPushButton *cmdStart;
    QPushButton *cmdWrite;
    QPushButton *cmdLog;
    QPlainTextEdit *Steps;
    QLabel *Result;
    // The pause between two samples.
    QTimer *SpacingTimer;

  signals:
    // A calibration has ended: its result is shown (and logged, when it got
    // as far as a plan).
    void Finished();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    enum class Stage { Idle, ReadingId, ReadingOffset, SamplingBefore, Confirm, Writing, ReadingBack, SamplingAfter };

    void CreateControls();
    void cmdStart_Click();
    void cmdWrite_Click();
    void Begin();
    void Submit(const ByteArray &frame);
    void SubmitRead(RegisterId reg);
    void StartSampling(Stage stage);
    void SampleNext();
    void main_RequestSettled(const Settlement &settled);
    void main_LineLost(const QString &why);
    void Take(const Settlement &settled);
    void Sampled(const Settlement &settled, SampleStats &stats, const QString &what);
    void Plan();
    void Verify();
    // Ends the calibration with its result; a record goes to the log.
    void Finish(CalibrationResult result, const QString &text);
    // Ends it without a record (nothing planned, nothing written).
    void Abort(const QString &text);
    void Note(const QString &line);
    void LoadLog();
    QString ChannelName() const;

    frmMain &main_;
    const RequestOwner owner_;
    Stage stage_ = Stage::Idle;
    // Each calibration gets a number; a request of an earlier one settles unheard.
    int run_ = 0;
    std::deque<int> onLine_;

    uint8_t station_ = 0;
    RegisterId channel_ = RegisterId::Ch1;
    int32_t reference_ = 0;
    int samplesWanted_ = 0;
    int sampled_ = 0;
    uint16_t moduleId_ = 0;
    int32_t oldOffset_ = 0;
    SampleStats before_;
    SampleStats after_;
    CalibrationPlan plan_;

    QDialog *logWindow_ = nullptr;
    QTableWidget *logTable_ = nullptr;
};
