/*
 * Runs one offset calibration as a chain of requests in which each answer triggers the next step:
 * module ID, old offset, first samples, plan, confirmed write, read back, second samples. stage_
 * says which answer is awaited; Submit sends a frame through frmMain, main_RequestSettled filters
 * what comes back and Take moves stage_ on. A run ends in Finish, which logs a record, or directly
 * in Abort, which Finish also uses to return to Idle. stage_ must be set before a request is
 * submitted, because a refused submission calls Abort at once.
 */
#include "frmCalibrate.h"

#include "Brand.h"
#include "Layout.h"
#include "UserData.h"
#include "decimal.h"
#include "isotime.h"
#include "registerframes.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr double kCalibratePt = 10.5;
// The log's columns in file order: the offset written apart from the one proposed.
const char *const kLogHeadings[] = {"时间",     "模块ID",     "通道",       "参考温度", "校准前平均",
                                    "原偏移值", "写入偏移值", "校准后平均", "结果",     "建议偏移值"};

// The log's result words as the viewer shows them.
struct ResultText {
    CalibrationResult result;
    CalibrationRefusal refusal;
    const char *text;
};
// ResultCell compares both fields exactly, so the order of the rows is free, and a pair with no
// row here is shown as the log's own word. The last row covers a refusal logged without a reason.
const ResultText kResultTexts[] = {
    {CalibrationResult::Pass, CalibrationRefusal::None, "合格"},
    {CalibrationResult::Fail, CalibrationRefusal::None, "不合格"},
    {CalibrationResult::Unchanged, CalibrationRefusal::None, "无需修改"},
    {CalibrationResult::WriteFailed, CalibrationRefusal::None, "写入失败"},
    {CalibrationResult::Refused, CalibrationRefusal::NoAnswer, "拒绝: 无应答"},
    {CalibrationResult::Refused, CalibrationRefusal::FailedSensor, "拒绝: 传感器错误"},
    {CalibrationResult::Refused, CalibrationRefusal::Unsteady, "拒绝: 读数不稳定"},
    {CalibrationResult::Refused, CalibrationRefusal::OutOfRange, "拒绝: 超出范围"},
    {CalibrationResult::Refused, CalibrationRefusal::None, "拒绝"},
};

// A word no version writes stays as it is.
QString ResultCell(const std::string &word)
{
    const std::optional<LoggedResult> logged = LoggedResultOf(word);
    for (const ResultText &t : kResultTexts)
        if (logged && t.result == logged->result && t.refusal == logged->refusal)
            return QString::fromUtf8(t.text);
    return QString::fromStdString(word);
}

// Shared by the texts shown and by the parsing of the typed reference in Begin, so both follow the
// same locale: where numbers are shown with a comma, the reference is parsed with one too.
std::string Separator()
{
    return QLocale().decimalPoint().toStdString();
}

QString Tenths(int32_t tenths)
{
    return QString::fromStdString(TenthsText(tenths, Separator()));
}

QString Hundredths(int64_t hundredths)
{
    return QString::fromStdString(HundredthsText(hundredths, Separator()));
}

QString Mean(const SampleStats &stats)
{
    return Hundredths(stats.MeanHundredths());
}

} // namespace

// The main window is the parent and deletes this one, while Qt::Window still makes it a top-level
// window. owner_ marks the requests sent from here, so that settlements of other owners can be
// told apart. The signals are connected after CreateControls because their handlers write to the
// controls.
frmCalibrate::frmCalibrate(frmMain &main) : QWidget(&main, Qt::Window), main_(main), owner_(main.NewRequestOwner())
{
    setObjectName(QStringLiteral("frmCalibrate"));
    setWindowTitle(QStringLiteral("偏移校准"));
    setWindowIcon(MakeWindowIcon());
    setFont(SongTi(kCalibratePt));
    resize(560, 460);
    CreateControls();
    connect(&main_, &frmMain::RequestSettled, this, &frmCalibrate::main_RequestSettled);
    connect(&main_, &frmMain::LineLost, this, &frmCalibrate::main_LineLost);
}

void frmCalibrate::CreateControls()
{
    Channel = new QComboBox(this);
    Channel->setObjectName(QStringLiteral("Channel"));
    Channel->addItems({QStringLiteral("CH1"), QStringLiteral("CH2")});
    Reference = new QLineEdit(this);
    Reference->setObjectName(QStringLiteral("Reference"));
    Reference->setAlignment(Qt::AlignCenter);
    Reference->setToolTip(QStringLiteral("与传感器放在同一恒温槽中的标准温度计的读数"));
    SampleCount = new QSpinBox(this);
    SampleCount->setObjectName(QStringLiteral("SampleCount"));
    // A single sample has a spread of zero (highest minus lowest) and could not show an unsteady
    // bath, so two is the least.
    SampleCount->setRange(2, kMostCalibrationSamples);
    SampleCount->setValue(kDefaultCalibrationSamples);

    cmdStart = NamedButton(this, "cmdStart", "开始校准");
    cmdWrite = NamedButton(this, "cmdWrite", "写入");
    cmdWrite->setEnabled(false);
    cmdLog = NamedButton(this, "cmdLog", "校准记录...");

    Steps = new QPlainTextEdit(this);
    Steps->setObjectName(QStringLiteral("Steps"));
    Steps->setReadOnly(true);
    Result = new QLabel(this);
    Result->setObjectName(QStringLiteral("Result"));
    Result->setWordWrap(true);
    QFont bold = Result->font();
    bold.setBold(true);
    Result->setFont(bold);

    auto *fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("通道"), this), 0, 0);
    fields->addWidget(Channel, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("参考温度(℃)"), this), 0, 2);
    fields->addWidget(Reference, 0, 3);
    fields->addWidget(new QLabel(QStringLiteral("采样次数"), this), 0, 4);
    fields->addWidget(SampleCount, 0, 5);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cmdStart);
    buttons->addWidget(cmdWrite);
    buttons->addStretch();
    buttons->addWidget(cmdLog);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(Steps, 1);
    layout->addWidget(Result);

    SpacingTimer = new QTimer(this);
    SpacingTimer->setObjectName(QStringLiteral("SpacingTimer"));
    // One shot, restarted by Sampled once a sample has settled: the pause counts from the answer,
    // not from the request, so a run never has two sample reads outstanding.
    SpacingTimer->setSingleShot(true);
    SpacingTimer->setInterval(kCalibrationSampleSpacingMs);
    connect(SpacingTimer, &QTimer::timeout, this, &frmCalibrate::SampleNext);
    connect(cmdStart, &QPushButton::clicked, this, &frmCalibrate::cmdStart_Click);
    connect(cmdWrite, &QPushButton::clicked, this, &frmCalibrate::cmdWrite_Click);
    connect(cmdLog, &QPushButton::clicked, this, &frmCalibrate::ShowLog);
}

// Uses the channel Begin captured, not the list, so choosing another entry during a run does not
// change the messages.
QString frmCalibrate::ChannelName() const
{
    return channel_ == RegisterId::Ch2 ? QStringLiteral("CH2") : QStringLiteral("CH1");
}

void frmCalibrate::Note(const QString &line)
{
    Steps->appendPlainText(line);
}

// One button with two roles: Busy() decides, and the caption follows in Begin and Abort.
// Cancelling does not recall a request already sent; main_RequestSettled discards its settlement.
void frmCalibrate::cmdStart_Click()
{
    if (Busy())
        Abort(QStringLiteral("已取消"));
    else
        Begin();
}

// Both inputs are checked before the run's state changes, so a missing reference or station leaves
// the window Idle. After that the run works with copies, and editing the fields has no effect
// until the next start.
void frmCalibrate::Begin()
{
    Steps->clear();
    Result->clear();
    const std::optional<int32_t> reference = ReferenceFromText(Reference->text().toStdString(), Separator());
    if (!reference) {
        Result->setText(QStringLiteral("请输入参考温度 (标准温度计的读数, 单位℃)"));
        return;
    }
    const StationResult station = main_.StationAddress();
    if (station.error != RequestError::None) {
        Result->setText(main_.StationRefusal(station).trimmed());
        return;
    }
    ++run_;
    station_ = station.station;
    channel_ = Channel->currentIndex() == 1 ? RegisterId::Ch2 : RegisterId::Ch1;
    reference_ = *reference;
    samplesWanted_ = SampleCount->value();
    before_ = SampleStats();
    after_ = SampleStats();
    plan_ = CalibrationPlan();
    // Set ahead of SubmitRead: with the port closed, Submit calls Abort, which returns to Idle,
    // and assigning the stage afterwards would leave the window busy with nothing to wait for.
    stage_ = Stage::ReadingId;
    Note(QStringLiteral("%1 对照参考温度 %2 ℃ 校准, 每次 %3 个样本").arg(ChannelName(), Hundredths(reference_)).arg(samplesWanted_));
    cmdStart->setText(QStringLiteral("取消"));
    SubmitRead(RegisterId::RandomId);
}

// The run number is queued for an accepted frame only, so onLine_ lists the requests still to
// settle, oldest first. An entry for a refused frame would pair later settlements with the wrong
// run.
void frmCalibrate::Submit(const ByteArray &frame)
{
    if (!main_.SubmitRequest(owner_, frame, false)) {
        Abort(QStringLiteral("串口未打开"));
        return;
    }
    onLine_.push_back(run_);
}

void frmCalibrate::SubmitRead(RegisterId reg)
{
    Submit(ReadRequest(station_, RegisterOf(reg).address, 1));
}

void frmCalibrate::StartSampling(Stage stage)
{
    stage_ = stage;
    sampled_ = 0;
    SampleNext();
}

// Also the slot of SpacingTimer, so the stage is checked again: a timeout that arrives in another
// stage sends nothing.
void frmCalibrate::SampleNext()
{
    if (stage_ == Stage::SamplingBefore || stage_ == Stage::SamplingAfter)
        SubmitRead(channel_);
}

// Relies on this window's requests settling in the order they were submitted: each settlement
// takes the oldest entry, even one to be ignored. Say run 1 is cancelled with a read outstanding
// and run 2 starts. onLine_ is {1, 2}; the first settlement pops 1, which differs from run_, and
// is discarded; the second pops 2 and reaches Take.
void frmCalibrate::main_RequestSettled(const Settlement &settled)
{
    if (settled.request.owner != owner_ || onLine_.empty())
        return;
    const int run = onLine_.front();
    onLine_.pop_front();
    // A request dropped with the line: LineLost says why.
    if (run == run_ && Busy() && settled.end != RequestEnd::Dropped)
        Take(settled);
}

// The comparison depends on the order of Stage, where Writing, ReadingBack and SamplingAfter come
// last. From Writing on the module may already hold the new offset, so the run is logged as a
// failed write; before that nothing was changed and no record is made.
void frmCalibrate::main_LineLost(const QString &why)
{
    if (!Busy())
        return;
    if (stage_ >= Stage::Writing)
        Finish(CalibrationResult::WriteFailed, QStringLiteral("写入后未能确认: %1").arg(why));
    else
        Abort(QStringLiteral("已中止: %1").arg(why));
}

void frmCalibrate::Take(const Settlement &settled)
{
    const bool answered = settled.end == RequestEnd::Answered && settled.values.size() == 1;
    const uint16_t value = answered ? settled.values.front() : 0;
    switch (stage_) {
    case Stage::ReadingId:
        if (!answered) {
            Abort(QStringLiteral("模块没有应答 (读硬件随机编号)"));
            return;
        }
        moduleId_ = value;
        Note(QStringLiteral("硬件随机编号: %1").arg(moduleId_));
        stage_ = Stage::ReadingOffset;
        SubmitRead(OffsetOfChannel(channel_));
        return;
    case Stage::ReadingOffset:
        if (!answered) {
            Abort(QStringLiteral("模块没有应答 (读偏移值)"));
            return;
        }
        // The register holds tenths as a 16-bit two's complement number: 65526 becomes -10, an
        // offset of -1.0 ℃.
        oldOffset_ = static_cast<int16_t>(value);
        Note(QStringLiteral("%1 当前偏移值: %2").arg(ChannelName(), Tenths(oldOffset_)));
        StartSampling(Stage::SamplingBefore);
        return;
    case Stage::SamplingBefore:
        Sampled(settled, before_, QStringLiteral("采样"));
        return;
    case Stage::Writing:
        // The write is judged by how it ended, not by a value count; the read back that follows
        // shows whether the offset arrived.
        if (settled.end != RequestEnd::Answered) {
            Finish(CalibrationResult::WriteFailed, settled.end == RequestEnd::Refused
                                                        ? QStringLiteral("模块拒绝了新偏移值")
                                                        : QStringLiteral("写入时模块没有应答"));
            return;
        }
        stage_ = Stage::ReadingBack;
        SubmitRead(OffsetOfChannel(channel_));
        return;
    case Stage::ReadingBack:
        if (!answered || static_cast<int16_t>(value) != plan_.newOffset) {
            Finish(CalibrationResult::WriteFailed,
                   answered ? QStringLiteral("读回的偏移值是 %1, 不是 %2").arg(Tenths(static_cast<int16_t>(value)),
                                                                              Tenths(plan_.newOffset))
                            : QStringLiteral("读回偏移值时模块没有应答"));
            return;
        }
        Note(QStringLiteral("已写入偏移值 %1, 读回 %1").arg(Tenths(plan_.newOffset)));
        StartSampling(Stage::SamplingAfter);
        return;
    case Stage::SamplingAfter:
        Sampled(settled, after_, QStringLiteral("复测"));
        return;
    case Stage::Idle:
    case Stage::Confirm:
        return;
    }
}

// Adds one settlement to stats and decides what follows. A missing or failed reading still counts
// towards samplesWanted_, so a silent module ends the sampling after that many attempts; stats is
// told the kind of each, which lets Plan name the reason for a refusal.
void frmCalibrate::Sampled(const Settlement &settled, SampleStats &stats, const QString &what)
{
    const bool answered = settled.end == RequestEnd::Answered && settled.values.size() == 1;
    const uint16_t value = answered ? settled.values.front() : 0;
    const ReadingKind kind = answered ? KindOfTemperature(value) : ReadingKind::Missed;
    stats.Add(kind, static_cast<int16_t>(value));
    ++sampled_;
    const QString shown = kind == ReadingKind::Value    ? Tenths(static_cast<int16_t>(value))
                          : kind == ReadingKind::Failed ? QString::fromUtf8(kFailedMeasurementText)
                                                        : QStringLiteral("无应答");
    Note(QStringLiteral("%1 %2/%3: %4").arg(what).arg(sampled_).arg(samplesWanted_).arg(shown));
    if (sampled_ < samplesWanted_) {
        SpacingTimer->start();
        return;
    }
    if (stage_ == Stage::SamplingBefore)
        Plan();
    else
        Verify();
}

// Turns the first samples into a new offset, a refusal or nothing to do. The last two end the run
// through Finish with nothing written; otherwise the run rests in Confirm, with no request
// outstanding, until the write button or a cancel.
void frmCalibrate::Plan()
{
    plan_ = PlanCalibration(before_, reference_, oldOffset_);
    if (before_.Values() > 0)
        Note(QStringLiteral("平均值 %1 ℃, 离散度 %2 ℃ (最小 %3, 最大 %4)")
                 .arg(Mean(before_), Tenths(before_.Spread()), Tenths(before_.Lowest()), Tenths(before_.Highest())));
    switch (plan_.refusal) {
    case CalibrationRefusal::NoAnswer:
        Finish(CalibrationResult::Refused,
               QStringLiteral("拒绝: %1 个样本无应答, 得不到可靠的平均值").arg(before_.Missed()));
        return;
    case CalibrationRefusal::FailedSensor:
        Finish(CalibrationResult::Refused,
               QStringLiteral("拒绝: %1 个样本传感器错误, 请检查传感器和接线").arg(before_.Failed()));
        return;
    case CalibrationRefusal::Unsteady:
        Finish(CalibrationResult::Refused,
               QStringLiteral("拒绝: 样本离散度 %1 ℃ (最大值减最小值) 超过 %2 ℃。模块的分辨率是 %3 ℃, "
                              "恒温槽稳定时读数最多相差两个分辨率步长; 请等恒温槽稳定后再校准")
                   .arg(Tenths(before_.Spread()), Tenths(kSteadySpreadTenths), Tenths(1)));
        return;
    case CalibrationRefusal::OutOfRange:
        Finish(CalibrationResult::Refused, QStringLiteral("拒绝: 新偏移值 %1 超出模块的范围 %2 ~ %3")
                                               .arg(Tenths(plan_.newOffset), Tenths(kPanelOffsetLowest),
                                                    Tenths(kPanelOffsetHighest)));
        return;
    case CalibrationRefusal::None:
        break;
    }
    if (plan_.newOffset == plan_.oldOffset) {
        Finish(CalibrationResult::Unchanged,
               QStringLiteral("%1 已经读出参考温度 (相差不到半个分辨率步长), 偏移值不用修改").arg(ChannelName()));
        return;
    }
    // For example, an old offset of 0.5, a reference of 25.00 and a mean of 25.30 give 0.5 +
    // (25.00 - 25.30) = 0.2: the channel reads 0.3 too high, so its offset drops by 0.3.
    Note(QStringLiteral("新偏移值 = %1 + (%2 - %3) = %4")
             .arg(Tenths(oldOffset_), Hundredths(reference_), Mean(before_), Tenths(plan_.newOffset)));
    stage_ = Stage::Confirm;
    cmdWrite->setText(QStringLiteral("写入 %1").arg(Tenths(plan_.newOffset)));
    cmdWrite->setEnabled(true);
    Result->setText(QStringLiteral("偏移值 %1 → %2, 按 写入 确认").arg(Tenths(oldOffset_), Tenths(plan_.newOffset)));
}

void frmCalibrate::cmdWrite_Click()
{
    if (stage_ != Stage::Confirm)
        return;
    cmdWrite->setEnabled(false);
    // Entered before Submit, so that an Abort for a closed port has the last word on the stage.
    stage_ = Stage::Writing;
    Result->clear();
    // A negative offset goes out as its 16-bit pattern: -5 is sent as 65531, and Take turns the
    // value read back into -5 before comparing.
    Submit(WriteRequest(station_, RegisterOf(OffsetOfChannel(channel_)).address,
                        static_cast<uint16_t>(plan_.newOffset)));
}

// Judges the second samples against the reference the plan was made with. A failed verdict does
// not undo the write: the new offset stays in the module.
void frmCalibrate::Verify()
{
    Note(QStringLiteral("复测平均值 %1 ℃, 离散度 %2 ℃").arg(Mean(after_), Tenths(after_.Spread())));
    switch (JudgeCalibration(after_, reference_)) {
    case CalibrationVerdict::Pass:
        Finish(CalibrationResult::Pass,
               QStringLiteral("合格: %1 读数与参考温度相差不超过 %2 ℃").arg(ChannelName(), Tenths(1)));
        return;
    case CalibrationVerdict::Unsteady:
        Finish(CalibrationResult::Fail,
               QStringLiteral("不合格: %1 复测离散度 %2 ℃ 超过 %3 ℃, 平均值不可信; 请等恒温槽稳定后再校准")
                   .arg(ChannelName(), Tenths(after_.Spread()), Tenths(kSteadySpreadTenths)));
        return;
    case CalibrationVerdict::Off:
        Finish(CalibrationResult::Fail,
               QStringLiteral("不合格: %1 复测平均值 %2 ℃ 与参考温度 %3 ℃ 相差超过 %4 ℃")
                   .arg(ChannelName(), Mean(after_), Hundredths(reference_), Tenths(1)));
        return;
    }
}

// The record must be filled in before Abort resets stage_, since the stage decides whether after_
// belongs in it. A line lost during the second sampling logs the samples taken so far. When the
// log cannot be written the run still ends with its result shown, and the reason is noted among
// the steps.
void frmCalibrate::Finish(CalibrationResult result, const QString &text)
{
    CalibrationRecord record;
    record.time = IsoTime(std::chrono::system_clock::now());
    record.moduleId = moduleId_;
    record.channel = channel_;
    record.referenceHundredths = reference_;
    record.before = before_;
    record.plan = plan_;
    if (stage_ == Stage::SamplingAfter)
        record.after = after_;
    record.result = result;
    std::string error;
    if (!AppendLogLine(UserDataPath(kCalibrationLogFile), CalibrationLogHeader(), CalibrationLogLine(record), error))
        Note(QStringLiteral("校准记录无法写入: %1").arg(QString::fromStdString(error)));
    Abort(text);
    if (logTable_)
        LoadLog();
}

// Common end of a run, reached directly or through Finish. onLine_ is kept, because requests
// already sent still have to find their entries when they settle. Finished is emitted last, so its
// listeners see Busy() false and the result text in place.
void frmCalibrate::Abort(const QString &text)
{
    stage_ = Stage::Idle;
    SpacingTimer->stop();
    cmdWrite->setEnabled(false);
    cmdWrite->setText(QStringLiteral("写入"));
    cmdStart->setText(QStringLiteral("开始校准"));
    Result->setText(text);
    Note(text);
    emit Finished();
}

// Dialog and table are built once and reused; each call reloads the file. LoadLog uses both
// pointers unchecked, so it must not run before they are made here, which is why Finish tests
// logTable_ first.
QTableWidget *frmCalibrate::ShowLog()
{
    if (!logWindow_) {
        logWindow_ = new QDialog(this);
        logWindow_->setWindowTitle(QStringLiteral("校准记录"));
        logWindow_->resize(900, 360);
        logTable_ = new QTableWidget(logWindow_);
        logTable_->setObjectName(QStringLiteral("CalibrationLog"));
        logTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        logTable_->setColumnCount(static_cast<int>(std::size(kLogHeadings)));
        QStringList headings;
        for (const char *heading : kLogHeadings)
            headings << QString::fromUtf8(heading);
        logTable_->setHorizontalHeaderLabels(headings);
        logTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        auto *layout = new QVBoxLayout(logWindow_);
        layout->addWidget(logTable_);
    }
    LoadLog();
    logWindow_->show();
    logWindow_->raise();
    return logTable_;
}

void frmCalibrate::LoadLog()
{
    const std::string path = UserDataPath(kCalibrationLogFile);
    std::string text;
    bool exists = false;
    logTable_->setRowCount(0);
    logWindow_->setWindowTitle(QStringLiteral("校准记录 - %1").arg(QString::fromStdString(path)));
    if (!ReadWhole(path, text, exists)) {
        logWindow_->setWindowTitle(QStringLiteral("校准记录无法读取: %1 (%2)")
                                       .arg(QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first line names the columns; the newest calibration shows first.
    for (qsizetype i = lines.size() - 1; i >= 1; --i) {
        const std::vector<std::string> cells = CalibrationLogCells(lines[i].toStdString());
        const int row = logTable_->rowCount();
        logTable_->insertRow(row);
        // Lines of another length are tolerated: surplus cells are dropped, and missing ones leave
        // their columns blank.
        for (size_t c = 0; c < cells.size() && c < std::size(kLogHeadings); ++c) {
            const QString text =
                c == kCalibrationLogResultColumn ? ResultCell(cells[c]) : QString::fromStdString(cells[c]);
            logTable_->setItem(row, static_cast<int>(c), new QTableWidgetItem(text));
        }
    }
}

// A run left going would keep sending requests, or wait for a confirmation, behind a closed
// window.
void frmCalibrate::closeEvent(QCloseEvent *event)
{
    if (Busy())
        Abort(QStringLiteral("已取消"));
    event->accept();
}
