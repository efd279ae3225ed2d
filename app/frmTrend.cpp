/*
 * Samples three temperatures at a fixed interval through the main window's request queue and shows
 * them as a live chart with statistics, markers and an optional CSV record. A timer tick leads to
 * TakeSample, the settled requests fill sample_, and CompleteSample stores, records and displays
 * it. At most one sample is on the line at a time: asked_ lists its open requests and sampleOwed_
 * remembers that another is due. Figures and chart use the same range, shownFrom_ to shownTo_,
 * which follows the newest data until the user zooms. A recording opened from disk replaces the
 * contents of the same buffers.
 */
#include "frmTrend.h"

#include "Brand.h"
#include "Layout.h"
#include "decimal.h"
#include "isotime.h"
#include "module.h"
#include "registerframes.h"
#include "trendaxes.h"
#include "trendcsv.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace {

constexpr double kTrendPt = 10.5;
// Used until the settings hold an interval.
constexpr double kDefaultIntervalS = 1;
// The chart draws at least this many columns, whatever its width.
constexpr int kFewestColumns = 100;
// A column's lowest and highest every two pixels: a spike still shows, and a
// drawing holds half the points (the chart's cost goes with its points).
constexpr int kPixelsPerColumn = 2;
// Ticks on the time axis and steps on the temperature axis, at most.
constexpr int kTimeTicks = 7;
constexpr int kTemperatureSteps = 10;
// The temperature axis without readings to follow, and the fixed limits' bounds.
constexpr int32_t kEmptyLowTenths = 0;
constexpr int32_t kEmptyHighTenths = 300;
constexpr double kLowestLimit = -60;
constexpr double kHighestLimit = 200;

// These three arrays are indexed by TrendSeries, and this one also gives the column order of the
// CSV file. Reordering one alone would put readings under the wrong name or colour.
const RegisterId kRegisters[kTrendSeriesCount] = {RegisterId::Ch1, RegisterId::Ch2, RegisterId::ModuleTemp};
const char *const kNames[kTrendSeriesCount] = {"CH1", "CH2", "模块温度"};
const QColor kColours[kTrendSeriesCount] = {QColor(200, 30, 30), QColor(30, 80, 210), QColor(30, 140, 60)};

std::string Separator()
{
    return QLocale().decimalPoint().toStdString();
}

// Turns tenths into text with one decimal, so 253 gives 25.3 with the locale's decimal sign.
// ShowMarkers also uses it for tenths of a second.
QString Degrees(int32_t tenths)
{
    return QString::fromStdString(TenthsFixedText(tenths, Separator()));
}

// Text for the reading a lookup returned. Null, meaning nothing was found, and a break both show
// as a dash, while failed and missed readings are named.
QString LatestText(const TrendPoint *latest)
{
    if (!latest)
        return QStringLiteral("—");
    const TrendPoint &last = *latest;
    switch (last.kind) {
    case ReadingKind::Value: return Degrees(last.tenths);
    case ReadingKind::Failed: return QString::fromUtf8(kFailedMeasurementText);
    case ReadingKind::Missed: return QStringLiteral("无应答");
    case ReadingKind::Break: break;
    }
    return QStringLiteral("—");
}

// "09:30:01.2": a reading's time to the tenth of a second.
QString TimeText(int64_t ms)
{
    // Dropping the last two characters cuts rather than rounds: 09:30:01.290 becomes 09:30:01.2.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz")).chopped(2);
}

// Reads the wall clock once and then adds the time elapsed on a steady timer. Readings keep real
// dates, yet setting the PC's clock during a run cannot make their times jump or go backwards.
frmTrend::Clock SteadyClock()
{
    const int64_t start = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer steady;
    steady.start();
    return [start, steady] { return start + steady.elapsed(); };
}

} // namespace

// The main window is the Qt parent and deletes this one with itself, while Qt::Window keeps it a
// separate top-level window. The clock and the file questions are held as callable members, so
// they can be replaced without touching the code that uses them.
frmTrend::frmTrend(frmMain &main)
    : QWidget(&main, Qt::Window), Now(SteadyClock()), AskRecordFile([this](const QString &suggested) {
          return QFileDialog::getSaveFileName(this, QStringLiteral("记录到文件"), suggested,
                                              QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
      }),
      AskPictureFile([this](const QString &suggested) {
          return QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), suggested,
                                              QStringLiteral("PNG 图片 (*.png)"));
      }),
      AskOpenFile([this] {
          return QFileDialog::getOpenFileName(this, QStringLiteral("打开记录"), QDir::homePath(),
                                              QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
      }),
      main_(main), owner_(main.NewRequestOwner()), buffers_{SeriesBuffer(kTrendBufferPoints),
                                                            SeriesBuffer(kTrendBufferPoints),
                                                            SeriesBuffer(kTrendBufferPoints)}
{
    setObjectName(QStringLiteral("frmTrend"));
    setWindowTitle(QStringLiteral("实时趋势"));
    setWindowIcon(MakeWindowIcon());
    setFont(SongTi(kTrendPt));
    resize(980, 660);
    // Has to come before the connections and the first Redraw, which use the controls, the chart
    // and the timers without null checks.
    CreateControls();

    connect(&main_, &frmMain::RequestSettled, this, &frmTrend::main_RequestSettled);
    connect(&main_, &frmMain::LineLost, this, &frmTrend::main_LineLost);
    ShowStatus();
    Redraw();
}

frmTrend::~frmTrend() = default;

void frmTrend::CreateControls()
{
    Interval = new QDoubleSpinBox(this);
    Interval->setObjectName(QStringLiteral("Interval"));
    Interval->setRange(kShortestTrendIntervalMs / 1000.0, kLongestTrendIntervalMs / 1000.0);
    Interval->setDecimals(1);
    Interval->setSingleStep(0.1);
    // The interval of the last run, from the settings file.
    const std::optional<int32_t> stored = main_.Settings().trendIntervalMs;
    // Stored in milliseconds and shown in seconds: 2500 becomes 2.5. The box is not connected yet,
    // so setting it triggers nothing.
    Interval->setValue(stored ? *stored / 1000.0 : kDefaultIntervalS);
    Interval->setSuffix(QStringLiteral(" 秒"));
    Interval->setToolTip(QStringLiteral("两次读取之间的时间 (0.2~60秒); 线路忙时顺延"));

    cmdStart = NamedButton(this, "cmdStart", "开始");
    cmdPause = NamedButton(this, "cmdPause", "暂停");
    cmdZoomBack = NamedButton(this, "cmdZoomBack", "复位");
    cmdZoomBack->setToolTip(QStringLiteral("在图上横向拖动可放大一段时间; 复位回到跟随最新数据"));
    cmdRecord = NamedButton(this, "cmdRecord", "记录到文件...");
    cmdPicture = NamedButton(this, "cmdPicture", "保存图片...");
    cmdCalibrate = NamedButton(this, "cmdCalibrate", "偏移校准...");
    cmdOpen = NamedButton(this, "cmdOpen", "打开记录...");
    cmdOpen->setToolTip(QStringLiteral("把以前记录的 CSV 文件显示在图上 (停止时)"));
    cmdClearMarkers = NamedButton(this, "cmdClearMarkers", "清除标记");
    cmdClearMarkers->setToolTip(QStringLiteral("在图上双击依次放置标记1和标记2"));

    Span = new QComboBox(this);
    Span->setObjectName(QStringLiteral("Span"));
    // The item data is the span in milliseconds, and 0 stands for everything in the buffers.
    // FollowRun reads the data, not the text.
    Span->addItem(QStringLiteral("全部"), qlonglong(0));
    Span->addItem(QStringLiteral("最近1分钟"), qlonglong(60 * 1000));
    Span->addItem(QStringLiteral("最近10分钟"), qlonglong(10 * 60 * 1000));
    Span->addItem(QStringLiteral("最近1小时"), qlonglong(60 * 60 * 1000));

    FixedRange = new QCheckBox(QStringLiteral("固定温度范围"), this);
    FixedRange->setObjectName(QStringLiteral("FixedRange"));
    FixedRange->setToolTip(QStringLiteral("不勾选时, 温度轴跟随显示的数据"));
    RangeLow = new QDoubleSpinBox(this);
    RangeHigh = new QDoubleSpinBox(this);
    for (QDoubleSpinBox *limit : {RangeLow, RangeHigh}) {
        limit->setRange(kLowestLimit, kHighestLimit);
        limit->setDecimals(1);
        limit->setSuffix(QStringLiteral(" ℃"));
        // The limits can be edited only while the fixed range is ticked; the toggled handler below
        // switches them.
        limit->setEnabled(false);
    }
    RangeLow->setObjectName(QStringLiteral("RangeLow"));
    RangeHigh->setObjectName(QStringLiteral("RangeHigh"));
    RangeLow->setValue(kEmptyLowTenths / double(kTenthsPerDegree));
    RangeHigh->setValue(kEmptyHighTenths / double(kTenthsPerDegree));

    ShowTraffic = new QCheckBox(QStringLiteral("监视窗显示通讯"), this);
    ShowTraffic->setObjectName(QStringLiteral("ShowTraffic"));
    ShowTraffic->setToolTip(QStringLiteral("不勾选时, 主窗口监视窗只显示趋势图的汇总, 不逐帧显示"));

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("间隔"), this));
    controls->addWidget(Interval);
    controls->addWidget(cmdStart);
    controls->addWidget(cmdPause);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(QStringLiteral("显示"), this));
    controls->addWidget(Span);
    controls->addWidget(cmdZoomBack);
    controls->addStretch();
    controls->addWidget(cmdOpen);
    controls->addWidget(cmdRecord);
    controls->addWidget(cmdPicture);
    controls->addWidget(cmdCalibrate);

    auto *choices = new QHBoxLayout;
    for (int s = 0; s < kTrendSeriesCount; ++s) {
        Shown[s] = new QCheckBox(QString::fromUtf8(kNames[s]), this);
        Shown[s]->setObjectName(QStringLiteral("Shown%1").arg(s + 1));
        // Ticked before the signal is connected, because a Redraw at this point would find no
        // chart.
        Shown[s]->setChecked(true);
        QPalette palette = Shown[s]->palette();
        palette.setColor(QPalette::WindowText, kColours[s]);
        Shown[s]->setPalette(palette);
        choices->addWidget(Shown[s]);
        connect(Shown[s], &QCheckBox::toggled, this, &frmTrend::Redraw);
    }
    choices->addSpacing(12);
    choices->addWidget(FixedRange);
    choices->addWidget(new QLabel(QStringLiteral("下限"), this));
    choices->addWidget(RangeLow);
    choices->addWidget(new QLabel(QStringLiteral("上限"), this));
    choices->addWidget(RangeHigh);
    choices->addWidget(cmdClearMarkers);
    choices->addStretch();
    choices->addWidget(ShowTraffic);

    // Has no parent until the QChartView below takes ownership of it.
    Chart = new QChart;
    Chart->setFont(font());
    Chart->legend()->setFont(font());
    Chart->legend()->setAlignment(Qt::AlignTop);
    Chart->setMargins(QMargins(4, 4, 4, 4));
    axisX_ = new QCategoryAxis;
    axisX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axisX_->setTitleText(QStringLiteral("时间"));
    axisY_ = new QValueAxis;
    // Dynamic ticks are placed from an anchor and an interval, which DrawChart sets to round
    // temperatures.
    axisY_->setTickType(QValueAxis::TicksDynamic);
    axisY_->setLabelFormat(QStringLiteral("%.1f"));
    axisY_->setTitleText(QStringLiteral("温度(℃)"));
    Chart->addAxis(axisX_, Qt::AlignBottom);
    Chart->addAxis(axisY_, Qt::AlignLeft);
    // An empty first line for each series puts the three legend entries in place before there is
    // any data. The axes and the Shown boxes must exist by now, since DrawSeries uses both.
    for (int s = 0; s < kTrendSeriesCount; ++s)
        DrawSeries(static_cast<TrendSeries>(s), {});
    for (size_t m = 0; m < markerLines_.size(); ++m) {
        auto *line = new QLineSeries;
        line->setName(QStringLiteral("标记%1").arg(m + 1));
        line->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
        Chart->addSeries(line);
        line->attachAxis(axisX_);
        line->attachAxis(axisY_);
        // The marker lines are drawn as series but get no entry in the legend.
        for (QLegendMarker *marker : Chart->legend()->markers(line))
            marker->setVisible(false);
        markerLines_[m] = line;
    }
    View = new QChartView(Chart, this);
    View->setObjectName(QStringLiteral("View"));
    View->setRenderHint(QPainter::Antialiasing, false);
    // Dragging zooms the chart itself. The new range comes back through axisX_RangeChanged, which
    // makes it the shown range.
    View->setRubberBand(QChartView::HorizontalRubberBand);
    View->viewport()->setMouseTracking(true);
    // The view is a scroll area, so mouse events go to its viewport and the filter has to sit
    // there.
    View->viewport()->installEventFilter(this);
    connect(axisX_, &QValueAxis::rangeChanged, this, &frmTrend::axisX_RangeChanged);

    auto *figures = new QGroupBox(QStringLiteral("统计 (显示范围内)"), this);
    auto *grid = new QGridLayout(figures);
    // The column order is the index order of Figures, which ShowFigures fills by number.
    const char *const headings[] = {"最新", "最小", "最大", "平均", "错误", "无应答"};
    for (int c = 0; c < 6; ++c)
        grid->addWidget(new QLabel(QString::fromUtf8(headings[c]), figures), 0, c + 1, Qt::AlignCenter);
    for (int s = 0; s < kTrendSeriesCount; ++s) {
        auto *name = new QLabel(QString::fromUtf8(kNames[s]), figures);
        QPalette palette = name->palette();
        palette.setColor(QPalette::WindowText, kColours[s]);
        name->setPalette(palette);
        grid->addWidget(name, s + 1, 0);
        for (int c = 0; c < 6; ++c) {
            Figures[s][c] = new QLabel(figures);
            Figures[s][c]->setObjectName(QStringLiteral("Figure%1%2").arg(s + 1).arg(c));
            Figures[s][c]->setMinimumWidth(80);
            grid->addWidget(Figures[s][c], s + 1, c + 1, Qt::AlignCenter);
        }
    }

    Readout = new QLabel(QStringLiteral("光标: —"), this);
    Readout->setObjectName(QStringLiteral("Readout"));
    MarkerText = new QLabel(this);
    MarkerText->setObjectName(QStringLiteral("MarkerText"));
    MarkerText->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(choices);
    layout->addWidget(View, 1);
    layout->addWidget(Readout);
    layout->addWidget(MarkerText);
    layout->addWidget(figures);
    layout->addWidget(Status);

    SampleTimer = new QTimer(this);
    SampleTimer->setObjectName(QStringLiteral("SampleTimer"));
    connect(SampleTimer, &QTimer::timeout, this, &frmTrend::SampleTimer_Timer);
    RedrawTimer = new QTimer(this);
    RedrawTimer->setObjectName(QStringLiteral("RedrawTimer"));
    // Single shot, so one pending timeout stands for all the samples that arrive before the chart
    // may be drawn again.
    RedrawTimer->setSingleShot(true);
    connect(RedrawTimer, &QTimer::timeout, this, &frmTrend::DrawChart);
    // On a running timer this takes effect at once. On a stopped one it only stores the interval
    // and does not start it.
    connect(Interval, &QDoubleSpinBox::valueChanged, this,
            [this](double seconds) { SampleTimer->setInterval(static_cast<int>(seconds * 1000)); });
    for (QDoubleSpinBox *limit : {RangeLow, RangeHigh})
        connect(limit, &QDoubleSpinBox::valueChanged, this, &frmTrend::DrawChart);
    connect(FixedRange, &QCheckBox::toggled, this, [this](bool fixed) {
        RangeLow->setEnabled(fixed);
        RangeHigh->setEnabled(fixed);
        DrawChart();
    });
    connect(cmdStart, &QPushButton::clicked, this, &frmTrend::cmdStart_Click);
    connect(cmdPause, &QPushButton::clicked, this, &frmTrend::cmdPause_Click);
    connect(cmdRecord, &QPushButton::clicked, this, &frmTrend::cmdRecord_Click);
    connect(cmdOpen, &QPushButton::clicked, this, &frmTrend::cmdOpen_Click);
    connect(cmdClearMarkers, &QPushButton::clicked, this, &frmTrend::ClearMarkers);
    connect(cmdPicture, &QPushButton::clicked, this, &frmTrend::cmdPicture_Click);
    connect(cmdZoomBack, &QPushButton::clicked, this, &frmTrend::ZoomBack);
    connect(cmdCalibrate, &QPushButton::clicked, &main_, &frmMain::ShowCalibration);
    connect(Span, &QComboBox::currentIndexChanged, this, &frmTrend::ZoomBack);
    cmdPause->setEnabled(false);
}

void frmTrend::cmdStart_Click()
{
    if (running_)
        Stop(QString());
    else
        Start();
}

void frmTrend::cmdPause_Click()
{
    if (!running_)
        return;
    paused_ = !paused_;
    // A pause stops the timer only. Requests already submitted stay in asked_ and are still
    // settled.
    if (paused_) {
        SampleTimer->stop();
        RecordPause(Now());
    } else {
        // The line breaks over the pause: nothing was read meanwhile.
        const int64_t now = Now();
        for (SeriesBuffer &buffer : buffers_)
            buffer.Append({now, 0, ReadingKind::Break});
        SampleTimer->start();
        // A second sample must not be submitted while one is open, because asked_ describes a
        // single sample. The debt is paid by CompleteSample.
        if (asked_.empty())
            TakeSample();
        else
            sampleOwed_ = true;
    }
    ShowStatus();
}

// Begins a new run with empty buffers and counters. A recording in progress is left alone, so one
// file can hold several runs. The view goes back to following the data.
void frmTrend::Start()
{
    for (SeriesBuffer &buffer : buffers_)
        buffer.Clear();
    runTotals_ = {};
    samples_ = 0;
    skipped_ = 0;
    sampleOwed_ = false;
    running_ = true;
    paused_ = false;
    lastStop_.clear();
    // The first periodic summary is counted from the start of the run.
    lastSummaryMs_ = Now();
    zoomed_ = false;
    const int intervalMs = static_cast<int>(std::lround(Interval->value() * 1000));
    // Saved when a run starts, so the settings keep the last interval really used and not each
    // value tried in the box.
    main_.SaveSettings({{settings_key::kTrend, settings_key::kTrendInterval, std::to_string(intervalMs)}});
    SampleTimer->start(intervalMs);
    main_.AppendMonitor(QStringLiteral("趋势图: 开始读取, 间隔 %1 秒%2")
                            .arg(QLocale().toString(Interval->value(), 'g', 3),
                                 ShowTraffic->isChecked() ? QString() : QStringLiteral(", 通讯不逐帧显示")));
    // A sample already on the line (from a run stopped just before) is taken first.
    if (asked_.empty())
        TakeSample();
    else
        sampleOwed_ = true;
    ShowStatus();
}

void frmTrend::Stop(const QString &why)
{
    // Makes repeated calls harmless: closing the window after the line was lost neither writes a
    // second summary nor replaces the first reason.
    if (!running_)
        return;
    // asked_ is not cleared: its requests are still with the main window, and their settlements
    // must be matched and removed before a new run may submit.
    running_ = false;
    paused_ = false;
    sampleOwed_ = false;
    SampleTimer->stop();
    lastStop_ = why;
    // An empty reason means the user pressed stop. Other callers pass a text, which goes to the
    // monitor and the status line.
    Summarise(why.isEmpty() ? QStringLiteral("停止") : QStringLiteral("停止 (%1)").arg(why));
    ShowStatus();
}

void frmTrend::SampleTimer_Timer()
{
    if (!running_ || paused_)
        return;
    if (!asked_.empty()) {
        // The line is still busy with the last sample: one sample waits for it, more are skipped.
        if (sampleOwed_)
            ++skipped_;
        sampleOwed_ = true;
        return;
    }
    TakeSample();
}

// Submits one sample as two requests. It may run only while asked_ is empty, because that list is
// overwritten here. A refusal ends the run.
void frmTrend::TakeSample()
{
    // Asked for at each sample, so an address that becomes unusable during a run stops it with the
    // reason.
    const StationResult station = main_.StationAddress();
    if (station.error != RequestError::None) {
        Stop(main_.StationRefusal(station).trimmed());
        return;
    }
    const int64_t now = Now();
    // Missed is the starting value of all three. An answer that never comes, or has the wrong
    // number of values, needs no further handling.
    for (TrendPoint &point : sample_)
        point = {now, 0, ReadingKind::Missed};
    sampleDropped_ = false;
    const bool quiet = !ShowTraffic->isChecked();
    // The channels are neighbours: one request reads both.
    const ModuleRegister &ch1 = RegisterOf(RegisterId::Ch1);
    // The count runs from the first channel's address to the second's inclusive: neighbours differ
    // by 1, which gives 2 registers.
    const auto channels = static_cast<uint16_t>(RegisterOf(RegisterId::Ch2).address - ch1.address + 1);
    if (!main_.SubmitRequest(owner_, ReadRequest(station.station, ch1.address, channels), quiet)) {
        Stop(QStringLiteral("串口未打开"));
        return;
    }
    main_.SubmitRequest(owner_, ReadRequest(station.station, RegisterOf(RegisterId::ModuleTemp).address, 1),
                        quiet);
    // One entry for each request, in the order submitted. Settlements are matched by position, so
    // this order has to follow the two calls above.
    asked_ = {Asked::Channels, Asked::Module};
}

void frmTrend::main_RequestSettled(const Settlement &settled)
{
    // The signal also reports requests of other owners in the main window, and these must not use
    // up an entry of asked_.
    if (settled.request.owner != owner_ || asked_.empty())
        return;
    const Asked asked = asked_.front();
    asked_.pop_front();
    // The register is read as a signed 16-bit number of tenths: 0xFFF6 is -10, or -1.0 degrees.
    // The kind is judged from the raw value. The time comes from the sample, so it has to be set
    // first.
    const auto reading = [this](uint16_t value) {
        return TrendPoint{sample_[0].ms, static_cast<int16_t>(value), KindOfTemperature(value)};
    };
    const std::vector<uint16_t> &values = settled.values;
    // The row's time is when the channels were read, not when the sample was asked for.
    if (asked == Asked::Channels)
        for (TrendPoint &point : sample_)
            point.ms = Now();
    // A dropped request only marks the sample. The other one must still settle before
    // CompleteSample can discard the whole.
    if (settled.end == RequestEnd::Dropped) {
        sampleDropped_ = true;
    } else if (settled.end == RequestEnd::Answered) {
        // The second channel's offset within the answer, 1 for neighbours. The answer is accepted
        // only if it holds exactly offset + 1 values, so the access below stays inside it.
        const uint16_t ch2At = RegisterOf(RegisterId::Ch2).address - RegisterOf(RegisterId::Ch1).address;
        if (asked == Asked::Channels && values.size() == ch2At + 1u) {
            sample_[kTrendCh1] = reading(values.front());
            sample_[kTrendCh2] = reading(values[ch2At]);
        } else if (asked == Asked::Module && values.size() == 1) {
            sample_[kTrendModule] = reading(values.front());
        }
    }
    if (asked_.empty())
        CompleteSample();
}

void frmTrend::main_LineLost(const QString &why)
{
    Stop(why);
}

// Runs once both requests have settled. The sample is stored and counted first, then recorded and
// displayed, and only at the end may the next one go out, since TakeSample overwrites sample_.
void frmTrend::CompleteSample()
{
    // The line went away under it: half a sample is no sample.
    if (sampleDropped_)
        return;
    for (int s = 0; s < kTrendSeriesCount; ++s) {
        // The three buffers receive a point for each sample, missed ones too, so they stay aligned
        // row by row. The run totals are separate, because the figures cover only the shown range.
        buffers_[s].Append(sample_[s]);
        runTotals_[s].Add(sample_[s].kind, sample_[s].tenths);
    }
    ++samples_;
    Record(sample_[0].ms);
    // Measured from the sample times, so the summary comes with the first sample at or after the
    // due time.
    if (sample_[0].ms - lastSummaryMs_ >= kTrendSummaryEveryMs) {
        lastSummaryMs_ = sample_[0].ms;
        Summarise(QString());
    }
    if (!zoomed_)
        FollowRun();
    ShowAllFigures();
    RedrawSoon();
    ShowStatus();
    emit SampleTaken();
    // A sample that fell due in the meantime is taken at once instead of at the next tick. The
    // flag is cleared first, so a tick during the new sample counts as waiting and not as skipped.
    if (running_ && !paused_ && sampleOwed_) {
        sampleOwed_ = false;
        TakeSample();
    }
}

void frmTrend::Record(int64_t ms)
{
    if (!record_)
        return;
    WriteRow(TrendCsvRow(IsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms))),
                         std::vector<TrendPoint>(sample_.begin(), sample_.end())));
}

// Needs an open record_. A short write counts as a failure and ends the recording, which deletes
// the file object, so nothing may use record_ after that call. The row count goes up only for rows
// written in full.
void frmTrend::WriteRow(const std::string &row)
{
    // Unbuffered: each row reaches the system at once, so a crash loses no more than it.
    if (record_->write(row.data(), static_cast<qint64>(row.size())) != static_cast<qint64>(row.size())) {
        StopRecording(QStringLiteral("记录失败: %1 (%2)").arg(record_->fileName(), record_->errorString()));
        return;
    }
    ++recordedRows_;
}

void frmTrend::RecordPause(int64_t ms)
{
    if (!record_)
        return;
    WriteRow(TrendCsvPauseRow(IsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms))),
                              kTrendSeriesCount));
}

void frmTrend::cmdRecord_Click()
{
    // The same button starts and stops. With a recording open it stops it and reports the file and
    // the number of rows.
    if (record_) {
        StopRecording(QStringLiteral("记录已保存: %1 (%2 行)").arg(record_->fileName()).arg(recordedRows_));
        return;
    }
    const QString suggested = QDir::home().filePath(
        QDateTime::currentDateTime().toString(QStringLiteral("'kt52m-trend-'yyyyMMdd-HHmmss'.csv'")));
    // An empty path means the question was cancelled, and nothing changes.
    const QString path = AskRecordFile(suggested);
    if (path.isEmpty())
        return;
    auto file = std::make_unique<QFile>(path);
    // Taken from kRegisters, whose order is also that of sample_, so the headings match the rows.
    std::vector<RegisterId> columns(std::begin(kRegisters), std::end(kRegisters));
    const std::string header = TrendCsvHeader(columns);
    // An existing file is emptied. The header is written before the file becomes record_, so a
    // file that cannot be written never counts as a recording.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
        file->write(header.data(), static_cast<qint64>(header.size())) != static_cast<qint64>(header.size())) {
        recordNote_ = QStringLiteral("无法记录: %1 (%2)").arg(path, file->errorString());
        ShowStatus();
        return;
    }
    record_ = std::move(file);
    recordedRows_ = 0;
    recordNote_.clear();
    cmdRecord->setText(QStringLiteral("停止记录"));
    ShowStatus();
}

void frmTrend::StopRecording(const QString &why)
{
    if (!record_)
        return;
    // Closed before the pointer is released. From here on Record and RecordPause do nothing,
    // because both test record_.
    record_->close();
    record_.reset();
    recordNote_ = why;
    cmdRecord->setText(QStringLiteral("记录到文件..."));
    ShowStatus();
}

void frmTrend::cmdPicture_Click()
{
    const QString suggested = QDir::home().filePath(
        QDateTime::currentDateTime().toString(QStringLiteral("'kt52m-trend-'yyyyMMdd-HHmmss'.png'")));
    const QString path = AskPictureFile(suggested);
    if (path.isEmpty())
        return;
    // The picture says what it shows: a title line above the chart.
    const QPixmap chart = View->grab();
    const QFontMetrics metrics(font());
    // A strip two text lines high is added on top, so the title does not cover the chart.
    const int titleHeight = metrics.height() * 2;
    QPixmap picture(chart.width(), chart.height() + titleHeight);
    picture.fill(Qt::white);
    {
        // The inner block destroys the painter before the picture is saved, so no drawing is still
        // active on it.
        QPainter painter(&picture);
        painter.setFont(font());
        painter.drawText(QRect(0, 0, chart.width(), titleHeight), Qt::AlignCenter, PictureTitle());
        painter.drawPixmap(0, titleHeight, chart);
    }
    recordNote_ = picture.save(path, "PNG") ? QStringLiteral("图片已保存: %1").arg(path)
                                            : QStringLiteral("图片无法保存: %1").arg(path);
    ShowStatus();
}

// Writes the totals of the whole run to the main window's monitor, with the reason if one is
// given. The figures in this window differ from it when only part of the run is shown.
void frmTrend::Summarise(const QString &why)
{
    QStringList failed;
    QStringList missed;
    for (int s = 0; s < kTrendSeriesCount; ++s) {
        failed << QStringLiteral("%1 %2").arg(QString::fromUtf8(kNames[s])).arg(runTotals_[s].Failed());
        missed << QStringLiteral("%1 %2").arg(QString::fromUtf8(kNames[s])).arg(runTotals_[s].Missed());
    }
    main_.AppendMonitor(QStringLiteral("趋势图%1: %2 次采样, 跳过 %3 次, 错误 %4, 无应答 %5")
                            .arg(why.isEmpty() ? QString() : QLatin1Char(' ') + why)
                            .arg(samples_)
                            .arg(skipped_)
                            .arg(failed.join(QStringLiteral(" / ")), missed.join(QStringLiteral(" / "))));
}

void frmTrend::ShowStatus()
{
    // A reason with no completed sample means the run never got going, for example because the
    // port was closed. The same reason after at least one sample reads as a stop.
    QString state = running_  ? (paused_ ? QStringLiteral("已暂停") : QStringLiteral("运行中"))
                    : samples_ ? (lastStop_.isEmpty() ? QStringLiteral("已停止")
                                                      : QStringLiteral("已停止: ") + lastStop_)
                               : (lastStop_.isEmpty() ? QStringLiteral("未开始")
                                                      : QStringLiteral("未能开始: ") + lastStop_);
    state += QStringLiteral("  采样 %1 次, 跳过 %2 次").arg(samples_).arg(skipped_);
    if (record_)
        state += QStringLiteral("  记录中: %1 (%2 行)").arg(record_->fileName()).arg(recordedRows_);
    if (!recordNote_.isEmpty())
        state += QStringLiteral("  ") + recordNote_;
    Status->setText(state);
    cmdStart->setText(running_ ? QStringLiteral("停止") : QStringLiteral("开始"));
    cmdPause->setText(paused_ ? QStringLiteral("继续") : QStringLiteral("暂停"));
    cmdPause->setEnabled(running_);
}

void frmTrend::ZoomTo(int64_t fromMs, int64_t toMs)
{
    zoomed_ = true;
    // The ends may come in either order: 5000 and 2000 give a range from 2000 to 5000.
    shownFrom_ = std::min(fromMs, toMs);
    shownTo_ = std::max(fromMs, toMs);
    Redraw();
}

void frmTrend::ZoomBack()
{
    zoomed_ = false;
    // zoomReset changes the axis, and without the flag axisX_RangeChanged would take that for a
    // new zoom and undo the line above.
    drawing_ = true;
    Chart->zoomReset();
    drawing_ = false;
    Redraw();
}

void frmTrend::axisX_RangeChanged()
{
    // Only the user's zoom (the rubber band, or a right click back out of it).
    if (drawing_)
        return;
    // The axis values are milliseconds since the epoch, so they can be used as the shown range
    // directly.
    ZoomTo(static_cast<int64_t>(axisX_->min()), static_cast<int64_t>(axisX_->max()));
}

void frmTrend::Redraw()
{
    // The range has to be settled first, since the figures and the chart are both taken from it.
    if (!zoomed_)
        FollowRun();
    ShowAllFigures();
    DrawChart();
}

// Sets the shown range from the data. It ends at the newest point of the buffers and reaches back
// by the chosen span, or to the oldest point if the span is 0. With empty buffers it ends now.
void frmTrend::FollowRun()
{
    int64_t latest = 0;
    int64_t earliest = 0;
    bool any = false;
    for (const SeriesBuffer &buffer : buffers_) {
        if (buffer.Size() == 0)
            continue;
        latest = any ? std::max(latest, buffer.At(buffer.Size() - 1).ms) : buffer.At(buffer.Size() - 1).ms;
        earliest = any ? std::min(earliest, buffer.At(0).ms) : buffer.At(0).ms;
        any = true;
    }
    const int64_t span = Span->currentData().toLongLong();
    shownTo_ = any ? latest : Now();
    // With the newest point at 1000000 ms and a span of one minute the range starts at 940000.
    // Without points and without a span it covers the last minute.
    shownFrom_ = span > 0 ? shownTo_ - span : any ? earliest : shownTo_ - 60 * 1000;
    // One sample alone still gets a range around it.
    if (shownFrom_ >= shownTo_)
        shownFrom_ = shownTo_ - 1000;
}

// Recomputed from the buffers for the shown range at each sample, so zooming or a sliding window
// changes the figures as well.
void frmTrend::ShowAllFigures()
{
    for (int s = 0; s < kTrendSeriesCount; ++s)
        ShowFigures(static_cast<TrendSeries>(s), StatsBetween(buffers_[s], shownFrom_, shownTo_));
}

void frmTrend::RedrawSoon()
{
    // No wait means the chart may be drawn now. Otherwise one timeout is set and not restarted by
    // later samples, because restarting it could put the drawing off for as long as samples keep
    // coming.
    const int64_t wait = pace_.WaitMs(Now());
    if (wait == 0)
        DrawChart();
    else if (!RedrawTimer->isActive())
        RedrawTimer->start(static_cast<int>(wait));
}

// Draws the shown range: lines first, then the axes around the visible values, then the markers.
// It does not choose the range, so callers that follow the run call FollowRun before it.
void frmTrend::DrawChart()
{
    // This drawing covers one that was still waiting.
    RedrawTimer->stop();
    pace_.Drawn(Now());
    // A plot 800 pixels wide gets 400 columns, one of 150 pixels gets the minimum of 100. Ten
    // minutes over 400 columns is 1500 ms a column, which becomes the spacing below while
    // following the run.
    const int columns =
        std::max(kFewestColumns, static_cast<int>(Chart->plotArea().width()) / kPixelsPerColumn);
    // Following the run, the chart moves by a column in this time: no need to draw it sooner.
    pace_.SpaceBy(zoomed_ ? 0 : (shownTo_ - shownFrom_) / columns);
    // False until the first visible point, which then sets both limits. Starting from the zeros
    // would pull 0 degrees into each range.
    bool drawn = false;
    int32_t lowest = 0;
    int32_t highest = 0;
    for (int s = 0; s < kTrendSeriesCount; ++s) {
        const auto series = static_cast<TrendSeries>(s);
        const std::vector<PlotLine> lines = LinesBetween(buffers_[s], shownFrom_, shownTo_, columns);
        // Hidden series are updated too, which also hides their lines. They are only left out of
        // the temperature limits that follow.
        DrawSeries(series, lines);
        if (!Shown[s]->isChecked())
            continue;
        for (const PlotLine &line : lines) {
            for (const PlotPoint &p : line) {
                lowest = drawn ? std::min<int32_t>(lowest, p.tenths) : p.tenths;
                highest = drawn ? std::max<int32_t>(highest, p.tenths) : p.tenths;
                drawn = true;
            }
        }
    }
    if (FixedRange->isChecked()) {
        lowest = static_cast<int32_t>(std::lround(RangeLow->value() * kTenthsPerDegree));
        highest = static_cast<int32_t>(std::lround(RangeHigh->value() * kTenthsPerDegree));
    } else if (!drawn) {
        lowest = kEmptyLowTenths;
        highest = kEmptyHighTenths;
    }
    // Also needed with fixed limits, because the tick anchor, the step and the label format come
    // from it.
    const TemperatureRange range = TemperatureRangeFor(lowest, highest, kTemperatureSteps);
    // Limits that are equal or the wrong way round, such as 30 and 10, are not used as the axis
    // range, which would be empty or reversed. The rounded range takes their place.
    const bool fixed = FixedRange->isChecked() && lowest < highest;
    // Setting the axis below emits rangeChanged. Without the flag each drawing would count as a
    // zoom by the user and end the following of new data.
    drawing_ = true;
    // Round local times; the offset of the range's start holds for the whole range.
    const int32_t offsetS = QDateTime::fromMSecsSinceEpoch(shownFrom_).offsetFromUtc();
    // The old labels have to go before the new ticks are appended, or they would pile up.
    // categoriesLabels() returns a list of its own, so removing entries does not disturb the loop.
    for (const QString &label : axisX_->categoriesLabels())
        axisX_->remove(label);
    for (const TimeTick &tick : TimeTicks(shownFrom_, shownTo_, kTimeTicks, offsetS))
        axisX_->append(QString::fromStdString(tick.text), static_cast<qreal>(tick.ms));
    axisX_->setStartValue(static_cast<qreal>(shownFrom_));
    axisX_->setRange(static_cast<qreal>(shownFrom_), static_cast<qreal>(shownTo_));
    axisY_->setTickAnchor(range.lowTenths / double(kTenthsPerDegree));
    axisY_->setTickInterval(range.stepTenths / double(kTenthsPerDegree));
    // A step of 20 tenths needs no decimals, while one of 5 tenths is half a degree and would be
    // rounded away without one.
    axisY_->setLabelFormat(range.stepTenths % kTenthsPerDegree == 0 ? QStringLiteral("%.0f")
                                                                    : QStringLiteral("%.1f"));
    if (fixed)
        axisY_->setRange(lowest / double(kTenthsPerDegree), highest / double(kTenthsPerDegree));
    else
        axisY_->setRange(range.lowTenths / double(kTenthsPerDegree),
                         range.highTenths / double(kTenthsPerDegree));
    drawing_ = false;
    // Comes last because the marker lines run from the bottom to the top of the temperature axis
    // just set.
    ShowMarkers();
}

// Shows a series as several chart lines, one for each stretch between gaps. The line objects are
// kept in a pool that grows when needed and never shrinks; those left over receive no points.
void frmTrend::DrawSeries(TrendSeries series, const std::vector<PlotLine> &lines)
{
    std::vector<QLineSeries *> &pool = lines_[series];
    // At least one line is kept even without data, because the series' legend entry hangs on the
    // first.
    while (pool.size() < std::max<size_t>(lines.size(), 1)) {
        auto *line = new QLineSeries;
        line->setName(QString::fromUtf8(kNames[series]));
        line->setPen(QPen(kColours[series], 1.5));
        Chart->addSeries(line);
        line->attachAxis(axisX_);
        line->attachAxis(axisY_);
        // One legend entry a series: the lines after a gap are the same series.
        if (!pool.empty()) {
            for (QLegendMarker *marker : Chart->legend()->markers(line))
                marker->setVisible(false);
        }
        pool.push_back(line);
    }
    const bool shown = Shown[series]->isChecked();
    for (size_t k = 0; k < pool.size(); ++k) {
        QList<QPointF> points;
        if (k < lines.size()) {
            points.reserve(static_cast<qsizetype>(lines[k].size()));
            for (const PlotPoint &p : lines[k])
                points.append(QPointF(static_cast<qreal>(p.ms), p.tenths / double(kTenthsPerDegree)));
        }
        // A value between two gaps has no line to draw: it shows as a point.
        pool[k]->setPointsVisible(points.size() == 1);
        pool[k]->replace(points);
        pool[k]->setVisible(shown);
    }
}

void frmTrend::ShowFigures(TrendSeries series, const SampleStats &stats)
{
    std::array<QLabel *, 6> &f = Figures[series];
    // Lowest, highest and mean have a meaning only if the range holds at least one real value. The
    // two error counts are shown in any case, so 0 appears there as a number.
    const bool values = stats.Values() > 0;
    f[0]->setText(LatestText(LatestBetween(buffers_[series], shownFrom_, shownTo_)));
    f[1]->setText(values ? Degrees(stats.Lowest()) : QStringLiteral("—"));
    f[2]->setText(values ? Degrees(stats.Highest()) : QStringLiteral("—"));
    f[3]->setText(values ? QString::fromStdString(HundredthsText(stats.MeanHundredths(), Separator()))
                         : QStringLiteral("—"));
    f[4]->setText(QString::number(stats.Failed()));
    f[5]->setText(QString::number(stats.Missed()));
    for (QLabel *label : f)
        label->setEnabled(Shown[series]->isChecked());
}

// Each series gives the point NearestTo finds for the time, so the text may describe readings
// taken slightly before or after it.
QString frmTrend::ReadingsAt(int64_t ms) const
{
    QStringList parts;
    for (int s = 0; s < kTrendSeriesCount; ++s)
        parts << QStringLiteral("%1 %2").arg(QString::fromUtf8(kNames[s]),
                                             LatestText(NearestTo(buffers_[s], ms)));
    return parts.join(QStringLiteral("  "));
}

void frmTrend::ShowCursorAt(int64_t ms)
{
    Readout->setText(QStringLiteral("光标 %1  %2").arg(TimeText(ms), ReadingsAt(ms)));
}

void frmTrend::SetMarker(int which, int64_t ms)
{
    // The index wraps, so a number past the end starts again at the first marker. With two
    // markers, placing the second makes the first the next to be replaced.
    markers_[static_cast<size_t>(which) % markers_.size()] = ms;
    nextMarker_ = (which + 1) % static_cast<int>(markers_.size());
    ShowMarkers();
}

void frmTrend::ClearMarkers()
{
    // Time 0 stands for a marker that is not placed, as ShowMarkers tests.
    markers_ = {};
    nextMarker_ = 0;
    ShowMarkers();
}

void frmTrend::ShowMarkers()
{
    QStringList parts;
    for (size_t m = 0; m < markers_.size(); ++m) {
        const auto at = static_cast<qreal>(markers_[m]);
        // A placed marker is two points at the same time, at the bottom and the top of the axis.
        // An unplaced one gets no points and disappears.
        markerLines_[m]->replace(markers_[m] ? QList<QPointF>{{at, axisY_->min()}, {at, axisY_->max()}}
                                             : QList<QPointF>{});
        if (markers_[m])
            parts << QStringLiteral("标记%1 %2  %3")
                         .arg(m + 1)
                         .arg(TimeText(markers_[m]), ReadingsAt(markers_[m]));
    }
    if (markers_[0] && markers_[1]) {
        // Seconds to the tenth, as the readings' own times go.
        const auto tenthsOfSecond = static_cast<int32_t>((markers_[1] - markers_[0]) / 100);
        QStringList deltas{QStringLiteral("Δt %1 秒").arg(Degrees(tenthsOfSecond))};
        for (int s = 0; s < kTrendSeriesCount; ++s) {
            // Second marker minus first. Without a difference the entry shows a dash. Only a rise
            // needs a sign added, since the text of a negative number brings its own.
            const std::optional<int32_t> delta =
                ValueDifference(NearestTo(buffers_[s], markers_[0]), NearestTo(buffers_[s], markers_[1]));
            deltas << QStringLiteral("Δ%1 %2").arg(QString::fromUtf8(kNames[s]),
                                                   delta ? (*delta > 0 ? QStringLiteral("+") : QString()) +
                                                               Degrees(*delta) + QStringLiteral(" ℃")
                                                         : QStringLiteral("—"));
        }
        // The differences on a line of their own.
        parts << QStringLiteral("\n") + deltas.join(QStringLiteral("  "));
    }
    MarkerText->setText(parts.isEmpty() ? QStringLiteral("标记: 在图上双击放置")
                                        : parts.join(QStringLiteral("   ")));
}

bool frmTrend::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == View->viewport() &&
        (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonDblClick)) {
        // The position goes from viewport to scene and then to chart values, where x is the time.
        // Points outside the plot area are ignored, since they would map to times beyond the shown
        // range.
        const QPointF at = View->mapToScene(static_cast<QMouseEvent *>(event)->position().toPoint());
        if (Chart->plotArea().contains(at)) {
            const auto ms = static_cast<int64_t>(Chart->mapToValue(at).x());
            if (event->type() == QEvent::MouseMove)
                ShowCursorAt(ms);
            else
                SetMarker(nextMarker_, ms);
        }
    }
    // The event is passed on, so the chart view still gets the moves it needs for the rubber band.
    return QWidget::eventFilter(watched, event);
}

QString frmTrend::PictureTitle() const
{
    // The title takes address and ID from the main window's boxes as they stand when the picture
    // is saved, with a dash for an empty ID.
    const QString id = main_.random_ID->text().trimmed();
    return QStringLiteral("KT52-M 实时趋势  %1 ~ %2  地址 %3  ID %4  间隔 %5 秒")
        .arg(QDateTime::fromMSecsSinceEpoch(shownFrom_).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             QDateTime::fromMSecsSinceEpoch(shownTo_).toString(QStringLiteral("HH:mm:ss")),
             main_.Slaveaddr->text().trimmed(), id.isEmpty() ? QStringLiteral("—") : id,
             QLocale().toString(Interval->value(), 'f', 1));
}

void frmTrend::cmdOpen_Click()
{
    // A run in progress would go on adding its samples behind the recorded rows, so it has to be
    // stopped first.
    if (running_) {
        recordNote_ = QStringLiteral("请先停止读取, 再打开记录");
        ShowStatus();
        return;
    }
    const QString path = AskOpenFile();
    if (!path.isEmpty())
        OpenRecording(path);
}

// Loads a recorded CSV file into the buffers and returns whether that worked. The file is read and
// checked in full before anything is cleared, so a failure leaves the chart as it was and explains
// itself in the status line.
bool frmTrend::OpenRecording(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        recordNote_ = QStringLiteral("无法打开: %1 (%2)").arg(path, file.errorString());
        ShowStatus();
        return false;
    }
    const TrendCsvRecording read = ReadTrendCsv(file.readAll().toStdString(), kTrendSeriesCount);
    // Zero means that no line was rejected. Any other value is the number of the offending line,
    // shown to the user.
    if (read.badLine != 0) {
        recordNote_ = QStringLiteral("无法打开: %1 (第 %2 行不是趋势记录)").arg(path).arg(read.badLine);
        ShowStatus();
        return false;
    }
    // The chart keeps the latest rows, as it does of a run.
    for (SeriesBuffer &buffer : buffers_)
        buffer.Clear();
    for (const std::vector<TrendPoint> &row : read.rows)
        for (int s = 0; s < kTrendSeriesCount; ++s)
            buffers_[s].Append(row[static_cast<size_t>(s)]);
    // The counters describe a live run, so they start from zero: the status then reads as not
    // started instead of keeping the previous run's result.
    samples_ = 0;
    skipped_ = 0;
    lastStop_.clear();
    ClearMarkers();
    recordNote_ = QStringLiteral("已打开记录: %1 (%2 行)").arg(path).arg(read.rows.size());
    // Leaves a zoom made on the previous data, whose range may hold none of the new points, and
    // redraws.
    ZoomBack();
    ShowStatus();
    return true;
}

void frmTrend::closeEvent(QCloseEvent *event)
{
    // Each call does nothing if there is nothing to stop. The run ends first, so no further sample
    // is requested, and then the file is closed without a note.
    Stop(QStringLiteral("窗口已关闭"));
    StopRecording(QString());
    event->accept();
}
