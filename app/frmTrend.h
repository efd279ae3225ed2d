#pragma once
// The trend window: channel 1, channel 2 and the module temperature read at an
// interval through the main window's line, in turn with its clicks, drawn
// against time, optionally recorded to a CSV file as they come.

#include "frmMain.h"
#include "trendseries.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFile;
class QLabel;
class QPushButton;
class QTimer;

QT_BEGIN_NAMESPACE
class QChart;
class QCategoryAxis;
class QChartView;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

// The drawn series, in the order of the recording's columns.
enum TrendSeries { kTrendCh1, kTrendCh2, kTrendModule, kTrendSeriesCount };

// What the chart keeps of each series (the file keeps everything): six hours
// at one sample a second, about 1 MB for the three.
constexpr size_t kTrendBufferPoints = 21600;
// How often the monitor pane gets a line about the run, in run time.
constexpr int64_t kTrendSummaryEveryMs = 10 * 60 * 1000;
// The chart is drawn at most this often, or as often as it moves by a pixel
// column when that takes longer; the figures follow every sample.
constexpr int64_t kTrendRedrawEveryMs = 1000;

class frmTrend : public QWidget {
    Q_OBJECT
  public:
    // Milliseconds since the epoch.
    using Clock = std::function<int64_t()>;

    // A window of its own, kept by main.
    explicit frmTrend(frmMain &main);
    ~frmTrend() override;

    // When a sample is taken: by default the time at the start and the steady
    // clock since, so the series never runs backwards.
    Clock Now;
    // Ask for the recording's file and the picture's; empty when cancelled.
    frmMain::SaveFileNameFn AskRecordFile;
    frmMain::SaveFileNameFn AskPictureFile;
    // Ask for an earlier recording to open; empty when cancelled.
    std::function<QString()> AskOpenFile;

    bool Running() const { return running_; }
    bool Paused() const { return paused_; }
    const SeriesBuffer &Series(TrendSeries series) const { return buffers_[series]; }
    // Samples taken in this run, and sampling times skipped: a time that comes
    // while the line is still busy with a sample makes the next one go as soon
    // as it is done; any more before then are skipped.
    int64_t Samples() const { return samples_; }
    int64_t Skipped() const { return skipped_; }
    // Rows written to the recording so far (0 when not recording).
    int64_t RecordedRows() const { return recordedRows_; }
    bool Recording() const { return record_ != nullptr; }

    // The time range shown, milliseconds since the epoch: the latest samples
    // while following the run, or the range zoomed to.
    int64_t ShownFrom() const { return shownFrom_; }
    int64_t ShownTo() const { return shownTo_; }
    bool Zoomed() const { return zoomed_; }
    void ZoomTo(int64_t fromMs, int64_t toMs);
    // Back from a zoom to following the run.
    void ZoomBack();
    // Re-reads the series into the chart and the statistics.
    void Redraw();
    // The readings nearest `ms` under the chart (the mouse moves it).
    void ShowCursorAt(int64_t ms);
    // Places marker 0 or 1 at `ms` (a double click places them in turn).
    void SetMarker(int which, int64_t ms);
    void ClearMarkers();
    // Reads a recording the window wrote into the chart; false, with the reason
    // in the status line, when it cannot.
    bool OpenRecording(const QString &path);

    QDoubleSpinBox *Interval;
    QPushButton *cmdStart;
    QPushButton *cmdPause;
    QPushButton *cmdRecord;
    QPushButton *cmdPicture;
    QPushButton *cmdZoomBack;
    QPushButton *cmdCalibrate;
    QPushButton *cmdOpen;
    QPushButton *cmdClearMarkers;
    QComboBox *Span;
    // Fixed temperature limits instead of following what is drawn.
    QCheckBox *FixedRange;
    QDoubleSpinBox *RangeLow;
    QDoubleSpinBox *RangeHigh;
    QCheckBox *ShowTraffic;
    std::array<QCheckBox *, kTrendSeriesCount> Shown;
    // Per series: latest, lowest, highest, mean, failed, missed.
    std::array<std::array<QLabel *, 6>, kTrendSeriesCount> Figures;
    QLabel *Status;
    // The readings under the mouse, and the two markers with their differences.
    QLabel *Readout;
    QLabel *MarkerText;
    QChartView *View;
    QChart *Chart;
    QTimer *SampleTimer;
    // Draws a sample that came sooner than kTrendRedrawEveryMs after the last drawing.
    QTimer *RedrawTimer;

  signals:
    // A sample has been taken in full (or given up) and drawn.
    void SampleTaken();

  protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    enum class Asked { Channels, Module };

    void CreateControls();
    void cmdStart_Click();
    void cmdPause_Click();
    void cmdRecord_Click();
    void cmdPicture_Click();
    void Start();
    void Stop(const QString &why);
    void SampleTimer_Timer();
    void TakeSample();
    void main_RequestSettled(const Settlement &settled);
    void main_LineLost(const QString &why);
    void CompleteSample();
    void Record(int64_t ms);
    // Marks the recording where the run was paused.
    void RecordPause(int64_t ms);
    void WriteRow(const std::string &row);
    void StopRecording(const QString &why);
    void Summarise(const QString &why);
    void ShowStatus();
    void axisX_RangeChanged();
    // The range followed while not zoomed: the run's latest, over the chosen span.
    void FollowRun();
    void DrawChart();
    // Draws now, or once kTrendRedrawEveryMs have passed since the last drawing.
    void RedrawSoon();
    void ShowAllFigures();
    void DrawSeries(TrendSeries series, const std::vector<PlotLine> &lines);
    void ShowFigures(TrendSeries series, const SampleStats &stats);
    void cmdOpen_Click();
    // The readings of every series nearest `ms`: "CH1 21.5  CH2 错误  模块温度 25.3".
    QString ReadingsAt(int64_t ms) const;
    void ShowMarkers();
    // The picture's title: the window, the range shown, the module and the interval.
    QString PictureTitle() const;

    frmMain &main_;
    const RequestOwner owner_;
    std::array<SeriesBuffer, kTrendSeriesCount> buffers_;
    // Each series drawn as lines that end at a gap; the first shows in the legend.
    std::array<std::vector<QLineSeries *>, kTrendSeriesCount> lines_;
    QCategoryAxis *axisX_;
    QValueAxis *axisY_;

    bool running_ = false;
    bool paused_ = false;
    // The requests of the sample on the line, in the order they settle.
    std::deque<Asked> asked_;
    bool sampleDropped_ = false;
    // A sampling time came while the line was busy: the next sample goes at once.
    bool sampleOwed_ = false;
    std::array<TrendPoint, kTrendSeriesCount> sample_{};
    RedrawPace pace_{kTrendRedrawEveryMs};
    int64_t samples_ = 0;
    int64_t skipped_ = 0;
    // Every sample of the run, also those the buffers have let go.
    std::array<SampleStats, kTrendSeriesCount> runTotals_{};
    int64_t lastSummaryMs_ = 0;
    QString lastStop_;

    std::unique_ptr<QFile> record_;
    int64_t recordedRows_ = 0;
    QString recordNote_;

    // The markers' times; 0 where not placed. The next double click places nextMarker_.
    std::array<int64_t, 2> markers_{};
    std::array<QLineSeries *, 2> markerLines_{};
    int nextMarker_ = 0;

    bool zoomed_ = false;
    bool drawing_ = false;
    int64_t shownFrom_ = 0;
    int64_t shownTo_ = 0;
};
