/*
 * Runs two kinds of work on a borrowed serial line through one driver: a scan over stations at one
 * or several rates, and a move of one found module. Each hands the driver a function that gives
 * the next step and one that takes the received pieces, and both end in WorkFinished, where a
 * non-null change_ tells a move from a scan. Rates already done collect in found_, while listed_
 * also holds the rate in progress and must match the table row for row. The controls are locked
 * during the work.
 */
#include "frmScan.h"

#include "Layout.h"
#include "linetiming.h"
#include "modbusrtu.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr double kDialogPt = 10.5;
// Both the label of the entry and the text StartScan compares with, since that entry carries no
// rate as its data.
const QString kAllRates = QStringLiteral("全部");

QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}

QSpinBox *StationBox(QWidget *parent, int value)
{
    auto *box = new QSpinBox(parent);
    box->setRange(modbus::kFirstStation, modbus::kLastStation);
    box->setValue(value);
    return box;
}

// Each rate is stored as the item's data beside its text, so callers look it up with findData and
// read it with currentData().
QComboBox *RateList(QWidget *parent, bool withAll)
{
    auto *list = new QComboBox(parent);
    if (withAll)
        list->addItem(kAllRates);
    for (int32_t rate : PcRates())
        list->addItem(QString::number(rate), rate);
    return list;
}

// What the status column says.
QString StateText(const StationReport &report)
{
    // A module without a note is shown as normal. The other states show their note alone, even if
    // it is empty.
    const std::string note = StationNoteChinese(report);
    if (report.state == StationState::Module)
        return note.empty() ? QStringLiteral("正常") : Text(note);
    return Text(note);
}

} // namespace

frmScan::frmScan(cComm *comm, QTimer *pollTimer, const WorkPort &port, int32_t rate, TickSource tick,
                 QWidget *parent)
    : QDialog(parent), driver_(comm, pollTimer, std::move(tick)), port_(port)
{
    setObjectName(QStringLiteral("frmScan"));
    setWindowTitle(QStringLiteral("总线扫描"));
    setFont(SongTi(kDialogPt));

    cboRate = RateList(this, true);
    cboRate->setObjectName(QStringLiteral("cboRate"));
    // findData gives -1 for a rate not in the list. The max turns that into entry 0, which is "all
    // rates" here and the first single rate in cboNewRate.
    cboRate->setCurrentIndex(std::max(0, cboRate->findData(rate)));
    spnFrom = StationBox(this, modbus::kFirstStation);
    spnFrom->setObjectName(QStringLiteral("spnFrom"));
    spnTo = StationBox(this, modbus::kLastStation);
    spnTo->setObjectName(QStringLiteral("spnTo"));
    spnAllowance = new QSpinBox(this);
    spnAllowance->setObjectName(QStringLiteral("spnAllowance"));
    spnAllowance->setRange(1, kDefaultReplyTimeMs);
    spnAllowance->setValue(kScanAllowanceMs);
    spnAllowance->setToolTip(QStringLiteral("帧间隔之后, 每个站开始应答的时间; 扫描不到时可加长"));
    cmdScan = new QPushButton(QStringLiteral("开始扫描"), this);
    cmdScan->setObjectName(QStringLiteral("cmdScan"));
    cmdCancel = new QPushButton(QStringLiteral("取消"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    barProgress = new QProgressBar(this);
    barProgress->setObjectName(QStringLiteral("barProgress"));
    barProgress->setValue(0);

    tblFound = new QTableWidget(0, 7, this);
    tblFound->setObjectName(QStringLiteral("tblFound"));
    tblFound->setHorizontalHeaderLabels({QStringLiteral("站地址"), QStringLiteral("波特率"), QStringLiteral("随机编号"),
                                         QStringLiteral("CH1"), QStringLiteral("CH2"), QStringLiteral("模块温度"),
                                         QStringLiteral("状态")});
    tblFound->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblFound->setSelectionMode(QAbstractItemView::SingleSelection);
    tblFound->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblFound->verticalHeader()->hide();
    tblFound->horizontalHeader()->setStretchLastSection(true);
    tblFound->setMinimumSize(640, 220);

    cmdChoose = new QPushButton(QStringLiteral("选用"), this);
    cmdChoose->setObjectName(QStringLiteral("cmdChoose"));
    cmdChoose->setToolTip(QStringLiteral("把选中模块的站地址和波特率填入主窗口"));
    spnNewAddress = StationBox(this, modbus::kFirstStation);
    spnNewAddress->setObjectName(QStringLiteral("spnNewAddress"));
    cmdReaddress = new QPushButton(QStringLiteral("改地址"), this);
    cmdReaddress->setObjectName(QStringLiteral("cmdReaddress"));
    cboNewRate = RateList(this, false);
    cboNewRate->setObjectName(QStringLiteral("cboNewRate"));
    cboNewRate->setCurrentIndex(std::max(0, cboNewRate->findData(rate)));
    cmdRebaud = new QPushButton(QStringLiteral("改波特率"), this);
    cmdRebaud->setObjectName(QStringLiteral("cmdRebaud"));
    labStatus = new QLabel(this);
    labStatus->setObjectName(QStringLiteral("labStatus"));
    labStatus->setWordWrap(true);

    auto *range = new QGridLayout;
    range->addWidget(new QLabel(QStringLiteral("波特率"), this), 0, 0);
    range->addWidget(cboRate, 0, 1);
    range->addWidget(new QLabel(QStringLiteral("起始地址"), this), 0, 2);
    range->addWidget(spnFrom, 0, 3);
    range->addWidget(new QLabel(QStringLiteral("结束地址"), this), 0, 4);
    range->addWidget(spnTo, 0, 5);
    range->addWidget(new QLabel(QStringLiteral("应答时间(ms)"), this), 0, 6);
    range->addWidget(spnAllowance, 0, 7);
    auto *run = new QHBoxLayout;
    run->addWidget(cmdScan);
    run->addWidget(cmdCancel);
    run->addWidget(barProgress, 1);
    auto *act = new QHBoxLayout;
    act->addWidget(cmdChoose);
    act->addStretch(1);
    act->addWidget(new QLabel(QStringLiteral("新地址"), this));
    act->addWidget(spnNewAddress);
    act->addWidget(cmdReaddress);
    act->addWidget(new QLabel(QStringLiteral("新波特率"), this));
    act->addWidget(cboNewRate);
    act->addWidget(cmdRebaud);
    auto *all = new QVBoxLayout(this);
    all->addLayout(range);
    all->addLayout(run);
    all->addWidget(tblFound, 1);
    all->addLayout(act);
    all->addWidget(labStatus);

    connect(cmdScan, &QPushButton::clicked, this, &frmScan::StartScan);
    connect(cmdCancel, &QPushButton::clicked, this, &frmScan::CancelWork);
    connect(cmdChoose, &QPushButton::clicked, this, &frmScan::Choose);
    connect(tblFound, &QTableWidget::cellDoubleClicked, this, &frmScan::Choose);
    connect(cmdReaddress, &QPushButton::clicked, this, [this] { MoveModule(true); });
    connect(cmdRebaud, &QPushButton::clicked, this, [this] { MoveModule(false); });
    connect(&driver_, &cLineDriver::StepTaken, this, &frmScan::StepTaken);
    connect(&driver_, &cLineDriver::Finished, this, &frmScan::WorkFinished);
    // Starts in the idle state: the inputs enabled and only the cancel button disabled.
    SetWorking(false);
}

frmScan::~frmScan()
{
    // Closing mid-work gives the line back.
    driver_.Cancel();
}

// The table is left enabled during the work, so Choose() has to check for itself that the driver
// is idle.
void frmScan::SetWorking(bool working)
{
    for (QWidget *control : std::initializer_list<QWidget *>{cboRate, spnFrom, spnTo, spnAllowance, cmdScan,
                                                             cmdChoose, spnNewAddress, cmdReaddress, cboNewRate,
                                                             cmdRebaud})
        control->setEnabled(!working);
    cmdCancel->setEnabled(working);
}

void frmScan::StartScan()
{
    // Equal limits are allowed and scan a single station.
    if (spnFrom->value() > spnTo->value()) {
        labStatus->setText(QStringLiteral("起始地址不能大于结束地址"));
        return;
    }
    rates_.clear();
    if (cboRate->currentText() == kAllRates)
        rates_ = CliScanRates();
    else
        rates_.push_back(cboRate->currentData().toInt());
    rateIndex_ = 0;
    // The first scan must exist before the driver starts, because NextScanStep asks it for a step
    // at once. Later rates get a new BusScan there.
    scan_ = std::make_unique<BusScan>(rates_.front(), spnFrom->value(), spnTo->value());
    found_.clear();
    listed_.clear();
    ShowStations();
    // The rates share one station range, so the bar's length is the number of rates times one
    // scan's total: 3 rates of 10 stations make 30.
    barProgress->setRange(0, static_cast<int>(rates_.size()) * scan_->Total());
    barProgress->setValue(0);
    labStatus->setText(QStringLiteral("扫描中..."));
    // Locked before the driver starts: NextScanStep reads the station limits again at each change
    // of rate, and they must not move in between.
    SetWorking(true);
    emit WorkStarted();
    // The functions reach scan_ through this, so they follow it when NextScanStep replaces the
    // object. Capturing the BusScan itself would leave them with a deleted one.
    driver_.Start(port_, [this] { return NextScanStep(); },
                  [this](const std::vector<ReceivedFrame> &pieces) { scan_->Take(pieces); },
                  std::chrono::milliseconds(spnAllowance->value()), std::chrono::milliseconds(kModuleTurnaroundMs));
}

// Gives the driver its next step across all the rates. When one rate has no step left, its
// stations move to found_ and the loop asks the next rate, so the driver sees one unbroken
// sequence. An empty result ends the whole scan.
std::optional<LineStep> frmScan::NextScanStep()
{
    for (;;) {
        if (std::optional<LineStep> step = scan_->Next())
            return step;
        const std::vector<StationReport> stations = scan_->Stations();
        found_.insert(found_.end(), stations.begin(), stations.end());
        // After the last rate the index equals rates_.size(), which tells StepTaken that the
        // stations of scan_ are already in found_.
        if (++rateIndex_ >= rates_.size())
            return std::nullopt;
        scan_ = std::make_unique<BusScan>(rates_[rateIndex_], spnFrom->value(), spnTo->value());
    }
}

void frmScan::StepTaken()
{
    // A move reports its steps through the same signal, but the bar and the list belong to the
    // scan.
    if (change_ || !scan_)
        return;
    // With 10 stations a rate, the third rate (index 2) and 4 stations probed, the bar stands at
    // 24.
    barProgress->setValue(static_cast<int>(rateIndex_) * scan_->Total() + scan_->Probed());
    std::vector<StationReport> listed = found_;
    // Without this check the last rate's stations would be listed twice once they have been added
    // to found_.
    if (rateIndex_ < rates_.size()) {
        const std::vector<StationReport> current = scan_->Stations();
        listed.insert(listed.end(), current.begin(), current.end());
    }
    // The values of a module come in after it: redraw when anything changed.
    const auto same = [](const StationReport &a, const StationReport &b) {
        return a.station == b.station && a.rate == b.rate && a.state == b.state && a.values == b.values;
    };
    // The form with both end iterators also compares the lengths, so a newly found station counts
    // as a change.
    if (!std::equal(listed.begin(), listed.end(), listed_.begin(), listed_.end(), same)) {
        listed_ = listed;
        ShowStations();
    }
}

// Rebuilds the whole table from listed_, so a row number is also an index into it. Each row holds
// station, rate, one cell for each scan register and the state. The table owns the items and
// deletes those it replaces.
void frmScan::ShowStations()
{
    const std::string separator = QLocale().decimalPoint().toStdString();
    tblFound->setRowCount(static_cast<int>(listed_.size()));
    for (size_t row = 0; row < listed_.size(); ++row) {
        const StationReport &report = listed_[row];
        QStringList cells = {QString::number(report.station), QString::number(report.rate)};
        for (size_t i = 0; i < ScanRegisters().size(); ++i) {
            // A value may be missing because the list is still short or because its entry is
            // empty. Both leave a blank cell, so the state stays in the last column.
            const bool read = i < report.values.size() && report.values[i];
            cells << (read ? Text(ValueText(RegisterOf(ScanRegisters()[i]).form, *report.values[i], separator))
                           : QString());
        }
        cells << StateText(report);
        for (int column = 0; column < cells.size(); ++column)
            tblFound->setItem(static_cast<int>(row), column, new QTableWidgetItem(cells[column]));
    }
    tblFound->resizeColumnsToContents();
}

void frmScan::CancelWork()
{
    // The controls are not touched here: WorkFinished unlocks them.
    driver_.Cancel();
}

void frmScan::WorkFinished(bool completed, const QString &failure)
{
    QString status;
    if (change_) {
        const ChangeOutcome outcome = change_->Outcome();
        status = Text(ChangeOutcomeTextChinese(outcome));
        if (outcome == ChangeOutcome::Done) {
            // The moved module's row is rewritten in place, which saves a new scan. If station 5
            // moved to 12 at the same rate, its row now reads 12.
            for (StationReport &report : found_) {
                if (report.station == moving_.station && report.rate == moving_.rate) {
                    report.station = movedTo_.station;
                    report.rate = movedTo_.rate;
                }
            }
        }
        // Released only after its outcome was read, and before the next scan, which StepTaken
        // would otherwise ignore.
        change_.reset();
    } else if (completed) {
        status = QStringLiteral("扫描完成: %1 个站应答").arg(found_.size());
    } else {
        // What was found until then stays listed.
        found_ = listed_;
        status = QStringLiteral("扫描已取消");
    }
    // A failure text from the driver replaces whatever the outcome would have said.
    if (!failure.isEmpty())
        status = failure;
    labStatus->setText(status);
    listed_ = found_;
    ShowStations();
    SetWorking(false);
    emit WorkEnded();
}

std::optional<StationReport> frmScan::ChosenModule() const
{
    const int row = tblFound->currentRow();
    // currentRow() is -1 when nothing is selected. Rows that are not in the Module state are
    // refused, so neither Choose nor MoveModule acts on them.
    if (row < 0 || row >= static_cast<int>(listed_.size()) || listed_[row].state != StationState::Module)
        return std::nullopt;
    return listed_[row];
}

void frmScan::Choose()
{
    // A double click in the table still arrives while the line is in use.
    if (driver_.Running())
        return;
    const std::optional<StationReport> module = ChosenModule();
    if (!module) {
        labStatus->setText(QStringLiteral("请先选中一个模块"));
        return;
    }
    emit Chosen(module->station, module->rate);
}

void frmScan::MoveModule(bool newAddress)
{
    const std::optional<StationReport> module = ChosenModule();
    if (!module) {
        labStatus->setText(QStringLiteral("请先选中一个模块"));
        return;
    }
    // Both start as copies of the chosen row and then differ in the station or the rate alone.
    // WorkFinished uses the pair to find and rewrite the row.
    moving_ = *module;
    movedTo_ = *module;
    if (newAddress)
        movedTo_.station = static_cast<uint8_t>(spnNewAddress->value());
    else
        movedTo_.rate = cboNewRate->currentData().toInt();
    change_ = std::make_unique<StationChange>(
        newAddress ? StationChange::Readdress(moving_.rate, moving_.station, movedTo_.station)
                   : StationChange::Rebaud(moving_.station, moving_.rate, movedTo_.rate));
    labStatus->setText(QStringLiteral("修改中..."));
    SetWorking(true);
    emit WorkStarted();
    driver_.Start(
        port_, [this] { return change_->Next(); },
        [this](const std::vector<ReceivedFrame> &pieces) { change_->Take(pieces); },
        std::chrono::milliseconds(kModuleTurnaroundMs), std::chrono::milliseconds(kDefaultReplyTimeMs));
}

void frmScan::closeEvent(QCloseEvent *event)
{
    driver_.Cancel();
    QDialog::closeEvent(event);
}

void frmScan::reject()
{
    // Esc arrives here directly, so the line must be given back on this path too.
    driver_.Cancel();
    QDialog::reject();
}
