/*
 * Builds the main window, opens and closes the serial or network port through oComm, and logs what
 * happens in the monitor pane. The constructor makes the controls; the first show runs Load, which
 * creates the port object and fills the port list, and Unload releases it when the window closes,
 * so oComm is null outside that span. A closed or lost port goes through ClosePort and
 * DropRequests, which settle what was queued and emit LineLost for windows such as frmCalibrate.
 * AppendMonitor stamps, adds and bounds the log lines.
 */
#include "frmMain.h"

#include "Brand.h"
#include "DeviceInfo.h"
#include "Layout.h"
#include "MonitorLog.h"
#include "NetworkPorts.h"
#include "linetiming.h"
#include "module.h"

#include <cerrno>

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <optional>

namespace {

constexpr double kWindowPt = 14.25;
constexpr int kReplyTimerMs = 300;

// The entries of one of the module's lists, as the window's list shows them.
QStringList Entries(ValueForm form)
{
    QStringList entries;
    for (const std::string &text : ListTexts(form))
        entries << QString::fromStdString(text);
    return entries;
}

// A stored list position; nothing for anything but a whole number from 0 to count - 1.
std::optional<int> StoredPosition(const std::string &stored, int count)
{
    // toInt clears ok for text that is not a whole number, so an empty text, "2.5" and "abc" give
    // nothing. With a count of 5, "4" is accepted while "5" and "-1" are not; callers supply their
    // own fallback.
    bool ok = false;
    const int position = QString::fromStdString(stored).toInt(&ok, 10);
    return ok && position >= 0 && position < count ? std::optional<int>(position) : std::nullopt;
}

// "minicom (pid 4711), screen (pid 4712)"
QString HolderNames(const std::vector<DeviceHolder> &holders)
{
    QStringList names;
    for (const DeviceHolder &holder : holders)
        names << QStringLiteral("%1 (pid %2)").arg(QString::fromStdString(holder.name)).arg(holder.pid);
    return names.join(QStringLiteral(", "));
}

// The port list: refreshed each time it drops down, by keyboard or pointer.
class PortComboBox : public QComboBox {
  public:
    using QComboBox::QComboBox;
    // Runs before the base class opens the list, so entries the hook adds are already in the list
    // that drops down. An unset hook is skipped.
    std::function<void()> BeforePopup;

    void showPopup() override
    {
        if (BeforePopup)
            BeforePopup();
        QComboBox::showPopup();
    }
};

// The pane keeps one line per block; every line end the callers use becomes a block break.
QString ToPaneLines(QString text)
{
    // Pairs are replaced first: the other way round "\r\n" would turn into two line feeds and
    // leave an empty line. "a\r\nb\rc" becomes "a\nb\nc".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

QString frmMain::WarningTitle()
{
    return QStringLiteral("警告");
}

QString frmMain::PortText(int32_t port)
{
    return QString::fromStdString(ComName(port));
}

// Gives 0 for text that is no port name, so callers get a number in either case.
int32_t frmMain::PortOfText(const QString &text)
{
    return ParseComName(text.toStdString()).value_or(0);
}

// Members are initialised in the order the class declares them, not the order written here.
// ReplyTimeMs reads settings before settings_ takes it over, and ports_ is derived from library_,
// so ReplyTimeMs must stay declared ahead of settings_, and library_ ahead of ports_. ports_ is
// null when the library is no PortDirectory, and code that uses it has to allow for that.
frmMain::frmMain(std::shared_ptr<SerialLibrary> library, SettingsFile settings, QWidget *parent,
                 TickSource tick)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ShowMessage([this](const QString &title, const QString &text, QMessageBox::Icon icon) {
          QMessageBox box(icon, title, text, QMessageBox::Ok, this);
          // exec returns when the box is dismissed, and events, timers included, are handled
          // meanwhile; the window's state has to be in order before ShowMessage is called.
          box.exec();
      }),
      AskSaveFileName([this](const QString &suggestedPath) {
          return QFileDialog::getSaveFileName(this, QStringLiteral("保存到文件"), suggestedPath,
                                              QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
      }),
      Timer1(new QTimer(this)), timerPCComm(new QTimer(this)), ReplyDeadline(new QTimer(this)),
      LateWindow(new QTimer(this)), ReplyTimeMs(settings.values.replyTimeMs.value_or(kDefaultReplyTimeMs)),
      settings_(std::move(settings)), library_(std::move(library)), tick_(std::move(tick)),
      ports_(std::dynamic_pointer_cast<PortDirectory>(library_))
{
    // Before the load, so that the lines it logs are stamped too.
    timeStamps_ = settings_.values.timeStamps;
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("KT52-M 调试软件 ") + MakerWebAddress.toUpper());
    setWindowIcon(MakeWindowIcon());
    setFont(SongTi(kWindowPt));
    setFixedSize(FromTwips(10635), FromTwips(7695));

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kReplyTimerMs);
    // First listener of Timer1: the detector attaches later and must run after it.
    connect(Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    // Gets no interval or handler here: Load hands it to the port object and then adds
    // TakeWholeOwnedReply behind that object's own poll.
    timerPCComm->setObjectName(QStringLiteral("timerPCComm"));
    ReplyDeadline->setObjectName(QStringLiteral("ReplyDeadline"));
    ReplyDeadline->setSingleShot(true);
    connect(ReplyDeadline, &QTimer::timeout, this, &frmMain::ReplyDeadline_Timer);
    LateWindow->setObjectName(QStringLiteral("LateWindow"));
    LateWindow->setSingleShot(true);
    // A coarse timer may end the window 5 % early, before a late answer is in.
    LateWindow->setTimerType(Qt::PreciseTimer);
    connect(LateWindow, &QTimer::timeout, this, &frmMain::LateWindow_Timer);

    CreateControls();
    // Chains what Place recorded while the controls were made, so it has to come after
    // CreateControls.
    SetTabOrder();
}

// Unload runs here while the controls and members it touches still exist. After an ordinary close
// it has already run and returns at once.
frmMain::~frmMain()
{
    Unload();
}

// The parent owns the new widget. The rectangle is applied as it stands, so callers convert it
// with TwipsRect first. A tab of -1 keeps the widget out of the recorded tab chain, while 0 is a
// real place, held by the monitor pane.
template <class W>
W *frmMain::Place(QWidget *parent, const char *name, QRect twips, double pointSize, int tab,
                  const char *toolTip)
{
    auto *widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(twips);
    widget->setFont(SongTi(pointSize));
    if (toolTip)
        widget->setToolTip(QString::fromUtf8(toolTip));
    if (tab >= 0)
        tabPlaces_.emplace_back(tab, widget);
    return widget;
}

QGroupBox *frmMain::Group(const char *name, const char *caption, QRect twips, double pointSize,
                          const char *toolTip)
{
    auto *group = Place<QGroupBox>(this, name, twips, pointSize, -1, toolTip);
    group->setTitle(QString::fromUtf8(caption));
    // eventFilter has a tooltip to hold back only where the group has one.
    if (toolTip)
        group->installEventFilter(this);
    return group;
}

QPushButton *frmMain::Button(QWidget *parent, const char *name, const char *caption, QRect twips,
                             double pointSize, int tab, const char *toolTip)
{
    auto *button = Place<QPushButton>(parent, name, twips, pointSize, tab, toolTip);
    button->setText(QString::fromUtf8(caption));
    button->setAutoDefault(false);
    return button;
}

QLineEdit *frmMain::TextBox(QWidget *parent, const char *name, const char *text, QRect twips, int tab,
                            const char *toolTip)
{
    auto *box = Place<QLineEdit>(parent, name, twips, kWindowPt, tab, toolTip);
    box->setAlignment(Qt::AlignCenter);
    box->setText(QString::fromUtf8(text));
    return box;
}

QComboBox *frmMain::List(QWidget *parent, const char *name, const QStringList &items, QRect twips,
                         double pointSize, int tab, const char *toolTip)
{
    auto *list = Place<QComboBox>(parent, name, twips, pointSize, tab, toolTip);
    list->addItems(items);
    // Adding items to an empty list makes Qt select the first one; -1 takes that back, so the list
    // shows no choice until one is made.
    list->setCurrentIndex(-1);
    return list;
}

// Creation order matters: siblings made later lie on top of earlier ones. The signals are
// connected near the end, after the initial texts and entries are in, so filling the lists does
// not run the handlers.
void frmMain::CreateControls()
{
    Label5 = Place<QLabel>(this, "Label5", TwipsRect(225, 120, 10260, 615), 27.75, -1, nullptr);
    Label5->setText(QStringLiteral("KT52-M 调试软件"));
    Label5->setAlignment(Qt::AlignCenter);
    QFont title = Label5->font();
    title.setBold(true);
    Label5->setFont(title);
    QPalette blue = Label5->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label5->setPalette(blue);

    txtMonitor = Place<QPlainTextEdit>(this, "txtMonitor", TwipsRect(240, 5880, 10230, 1605), 9, 0, nullptr);
    // Vertical bar only: long lines wrap.
    txtMonitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtMonitor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtMonitor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtMonitor->setTabChangesFocus(true);
    // Taken once, so both opening lines carry the same time, or no stamp when stamps are off.
    const QString stamp = timeStamps_ ? TimeStampPrefix(QTime::currentTime()) : QString();
    txtMonitor->setPlainText(ToPaneLines(stamp + QStringLiteral("本软件不支持43000波特率\r\n") + stamp +
                                         QStringLiteral("自动查找功能只能接一个设备\r\n")));
    txtMonitor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(txtMonitor, &QWidget::customContextMenuRequested, this, &frmMain::ShowMonitorMenu);

    Frame1 = Group("Frame1", "通迅口", TwipsRect(240, 840, 3810, 1095), 9);
    auto *portList = Place<PortComboBox>(Frame1, "ComboPort", TwipsRect(120, 240, 975, 300), 9, 13, nullptr);
    // Runs each time the list drops down. RefreshPortList returns early while there is no port
    // object or a port is open, so the hook can be set this early.
    portList->BeforePopup = [this] { RefreshPortList(); };
    ComboPort = portList;
    Combt = List(Frame1, "Combt", Entries(ValueForm::Rate), TwipsRect(1200, 240, 1215, 330), 10.5, 23, "不支持43000");
    StopBit = List(Frame1, "StopBit", {QStringLiteral("1"), QStringLiteral("2")},
                   TwipsRect(2520, 240, 1215, 330), 10.5, 59, "不支持1.5位");
    Parity = List(Frame1, "Parity", {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")},
                  TwipsRect(2520, 600, 1215, 330), 10.5, 58);
    cmdClosePort = Button(Frame1, "cmdClosePort", "关闭", TwipsRect(480, 600, 555, 345), 9, 11);
    cmdOpenPort = Button(Frame1, "cmdOpenPort", "打开", TwipsRect(1440, 585, 585, 345), 9, 12);
    // Lies beyond the group's right edge: hidden by the clip, reached only with Tab.
    Command1 = Button(Frame1, "Command1", "自动查找", TwipsRect(4080, 225, 1455, 735), kWindowPt, 24,
                      "请先关闭串口");

    Frame15 = Group("Frame15", "地址", TwipsRect(4200, 1080, 975, 810), 10.5);
    Slaveaddr =
        TextBox(Frame15, "Slaveaddr", "0", TwipsRect(105, 315, 735, 375), 57, "需要配置的设备的站地址");

    Frame3 = Group("Frame3", "实时温度(℃)", TwipsRect(270, 2160, 3135, 1755), 10.5);
    CH1 = TextBox(Frame3, "CH1", "", TwipsRect(105, 315, 1695, 375), 21);
    Command8 = Button(Frame3, "Command8", "读取", TwipsRect(2025, 315, 855, 375), kWindowPt, 22);
    CH2 = TextBox(Frame3, "CH2", "", TwipsRect(90, 765, 1695, 375), 26);
    Command9 = Button(Frame3, "Command9", "读取", TwipsRect(2010, 765, 855, 375), kWindowPt, 25);
    Command12 = Button(Frame3, "Command12", "读取所有", TwipsRect(675, 1260, 1665, 375), 10.5, 27);

    Frame2 = Group("Frame2", "偏移值设置", TwipsRect(3600, 2160, 3135, 1755), 10.5, "(-12.8-12.7)");
    Command3 = Button(Frame2, "Command3", "设置", TwipsRect(120, 360, 855, 375), kWindowPt, 17);
    just1 = TextBox(Frame2, "just1", "0", TwipsRect(1080, 360, 855, 375), 15, "设置范围为(-12.8~12.7)");
    Command2 = Button(Frame2, "Command2", "读取", TwipsRect(2160, 360, 855, 375), kWindowPt, 16);
    Command13 = Button(Frame2, "Command13", "设置", TwipsRect(135, 810, 855, 375), kWindowPt, 28);
    just2 = TextBox(Frame2, "just2", "0", TwipsRect(1095, 810, 855, 375), 30, "设置范围为(-12.8~12.7)");
    Command14 = Button(Frame2, "Command14", "读取", TwipsRect(2175, 810, 855, 375), kWindowPt, 29);
    Command19 = Button(Frame2, "Command19", "设置所有", TwipsRect(135, 1260, 1350, 375), 10.5, 31);
    Command22 = Button(Frame2, "Command22", "读取所有", TwipsRect(1620, 1260, 1395, 375), 10.5, 32);
    Command24 = Button(Frame2, "Command24", "Reset", TwipsRect(2340, 0, 780, 330), 9, 33);

    Frame4 = Group("Frame4", "传感器类型设置", TwipsRect(6840, 2115, 3675, 1755), 10.5, "(-12.8-12.7)");
    Command26 = Button(Frame4, "Command26", "设置", TwipsRect(135, 360, 735, 375), kWindowPt, 43);
    Array_type_CH1 = List(Frame4, "Array_type_CH1", Entries(ValueForm::SensorType), TwipsRect(990, 360, 1215, 330), 10.5, 41);
    Command27 = Button(Frame4, "Command27", "读取CH1", TwipsRect(2295, 360, 1230, 375), kWindowPt, 42);
    Command41 = Button(Frame4, "Command41", "设置", TwipsRect(135, 855, 735, 375), kWindowPt, 38);
    Array_type_CH2 = List(Frame4, "Array_type_CH2", Entries(ValueForm::SensorType), TwipsRect(975, 855, 1215, 330), 10.5, 40);
    Command40 = Button(Frame4, "Command40", "读取CH2", TwipsRect(2295, 855, 1230, 375), kWindowPt, 39);
    Command15 = Button(Frame4, "Command15", "设置所有", TwipsRect(135, 1260, 1350, 375), 10.5, 37);
    Command11 = Button(Frame4, "Command11", "读取所有", TwipsRect(1620, 1260, 1395, 375), 10.5, 36);
    Command10 = Button(Frame4, "Command10", "Reset", TwipsRect(2745, 0, 780, 330), 9, 35);
    for (QComboBox *type : {Array_type_CH1, Array_type_CH2}) {
        type->setEditable(true);
        // Typed text chooses, it never becomes an entry of the list.
        type->setInsertPolicy(QComboBox::NoInsert);
        // Index first, prompt second: setting the index rewrites the edit text, and -1 would blank
        // the prompt. The prompt is plain text and no entry of the list, so the index stays at -1
        // until a type is chosen.
        type->setCurrentIndex(-1);
        type->setEditText(QStringLiteral("请选择"));
    }

    Frame5 = Group("Frame5", "站地址设置", TwipsRect(270, 3960, 3135, 855), 10.5);
    Command21 = Button(Frame5, "Command21", "设置", TwipsRect(120, 360, 855, 375), kWindowPt, 4);
    fhGPRSaddr = TextBox(Frame5, "fhGPRSaddr", "1", TwipsRect(1080, 360, 855, 375), 9);
    Command20 = Button(Frame5, "Command20", "读取", TwipsRect(2160, 360, 855, 375), kWindowPt, 5);

    Frame7 = Group("Frame7", "波特率", TwipsRect(3600, 3960, 3135, 855), 10.5);
    Command6 = Button(Frame7, "Command6", "设置", TwipsRect(120, 360, 735, 375), kWindowPt, 7);
    bt = List(Frame7, "bt", Entries(ValueForm::Rate), TwipsRect(960, 360, 1215, 330), 10.5, 10, "不支持43000");
    Command7 = Button(Frame7, "Command7", "读取", TwipsRect(2280, 360, 735, 375), kWindowPt, 8);

    Frame6 = Group("Frame6", "模块温度", TwipsRect(6840, 3960, 3135, 855), 10.5);
    NtcTemp = TextBox(Frame6, "NtcTemp", "1", TwipsRect(240, 360, 1695, 375), 46);
    Command25 = Button(Frame6, "Command25", "读取", TwipsRect(2160, 360, 855, 375), kWindowPt, 45);

    Frame24 = Group("Frame24", "停止位", TwipsRect(240, 4920, 3135, 855), 10.5);
    Command64 = Button(Frame24, "Command64", "设置", TwipsRect(120, 360, 735, 375), kWindowPt, 50);
    usart_stop =
        List(Frame24, "usart_stop", Entries(ValueForm::StopBits),
             TwipsRect(960, 360, 1215, 330), 10.5, 48, "PC端不支持1.5，可使用2.0停止位测试");
    Command65 = Button(Frame24, "Command65", "读取", TwipsRect(2280, 360, 735, 375), kWindowPt, 49);

    Frame23 = Group("Frame23", "校验", TwipsRect(3600, 4920, 3135, 885), 10.5);
    Command60 = Button(Frame23, "Command60", "设置", TwipsRect(120, 360, 735, 375), kWindowPt, 52);
    usart_PS =
        List(Frame23, "usart_PS", Entries(ValueForm::Parity),
             TwipsRect(960, 360, 1215, 330), 10.5, 54, "可设置为物理量或AD值显示");
    Command55 = Button(Frame23, "Command55", "读取", TwipsRect(2280, 360, 735, 375), kWindowPt, 53);

    Frame8 = Group("Frame8", "ID", TwipsRect(6840, 4920, 3135, 810), 10.5);
    random_ID = TextBox(Frame8, "random_ID", "", TwipsRect(105, 315, 1695, 375), 62, "硬件随机编号");
    Command36 = Button(Frame8, "Command36", "读取", TwipsRect(2025, 315, 855, 375), kWindowPt, 61);

    // Made last so that it lies over the monitor pane's top edge.
    Command23 = Button(this, "Command23", "CLR", TwipsRect(9240, 5760, 825, 330), kWindowPt, 55);

    connect(cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
    connect(Command10, &QPushButton::clicked, this, &frmMain::Command10_Click);
    connect(Command24, &QPushButton::clicked, this, &frmMain::Command24_Click);
    // bt is checked on two paths: here when its index changes, by the user or by code, and through
    // the event filter when it loses focus.
    connect(bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Validate);
    bt->installEventFilter(this);
    ConnectRequestButtons();
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    CreateToolControls();
    CreateNetworkPortControls();
}

// Tab numbers may have gaps, and equal ones keep their creation order because the sort is stable.
// Places 57, 4 and 5 are sorted to 4, 5, 57 and linked as 4 to 5 and 5 to 57. Fewer than two
// places link nothing.
void frmMain::SetTabOrder()
{
    std::stable_sort(tabPlaces_.begin(), tabPlaces_.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 1; i < tabPlaces_.size(); ++i)
        QWidget::setTabOrder(tabPlaces_[i - 1].second, tabPlaces_[i].second);
}

// Show events can come more than once while the window is in use, for example after it was hidden;
// loaded_ keeps the setup to one run per opening. Unload clears the flag, so a window closed and
// shown again gets a new port object.
void frmMain::showEvent(QShowEvent *event)
{
    if (!loaded_) {
        Load();
        CenterOnScreen(this);
        txtMonitor->setFocus();
    }
    QWidget::showEvent(event);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    Unload();
    event->accept();
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    // A group's tooltip belongs to its own surface, not to the controls in it.
    if (event->type() == QEvent::ToolTip && qobject_cast<QGroupBox *>(watched)) {
        const auto *group = static_cast<QGroupBox *>(watched);
        // Qt passes a tooltip request that a control leaves unanswered up to its group, with the
        // position translated, so childAt tells whether the pointer is over a control. Returning
        // true stops the request there; otherwise the group's tooltip would appear over the
        // control.
        if (group->childAt(static_cast<QHelpEvent *>(event)->pos())) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
    }
    // The focus event is observed and not consumed: it goes on to the list after the check.
    if (watched == bt && event->type() == QEvent::FocusOut)
        bt_Validate();
    return QWidget::eventFilter(watched, event);
}

// The port object is made and its signals connected before the ports are listed through it, and
// the lists are filled before a stored position is checked against their counts. Changing that
// order would leave nothing to list with, or reject valid positions.
void frmMain::Load()
{
    // Set before anything that can open a box: a box handles events while it is up, and a show
    // event arriving then must not load a second time.
    loaded_ = true;
    AllowMonitor = true;
    StopBit->setCurrentIndex(0);
    Parity->setCurrentIndex(0);
    NewDetector();
    oComm = std::make_unique<cComm>(library_, tick_);
    connect(oComm.get(), &cComm::OnComm, this, &frmMain::oComm_OnComm);
    connect(oComm.get(), &cComm::OnDisconnect, this, &frmMain::oComm_OnDisconnect);
    oComm->InitObject(timerPCComm);
    // After the port object's own poll: another window's read is taken as soon as it is whole.
    connect(timerPCComm, &QTimer::timeout, this, &frmMain::TakeWholeOwnedReply);
    SetButtonState();

    // Before the ports are listed: the file's Ports section numbers them.
    if (!settings_.readError.empty())
        NoteSettingsFailure(false, ReadFailureReason(settings_));
    std::vector<int32_t> ports;
    const int32_t count = oComm->GetComPortList(ports);
    // Ahead of the check on count, so devices that exist but may not be opened are named even when
    // no port is found.
    NameDeniedDevices();
    if (count <= 0) {
        ShowMessage(WarningTitle(), QStringLiteral("未发现串口!"), QMessageBox::Information);
    } else {
        ListPorts(ports, count);
        // A missing position, or one beyond the end of the present list, falls back to the first
        // port.
        ComboPort->setCurrentIndex(StoredPosition(settings_.values.comPort, ComboPort->count()).value_or(0));
    }
    // Kept as an optional because two cases select the first rate: a stored 0 is a choice made
    // earlier, while nothing usable stored also gives 0 but adds the hint below.
    const std::optional<int> rate = StoredPosition(settings_.values.baudrate, Combt->count());
    Combt->setCurrentIndex(rate.value_or(0));
    // With no rate kept from an earlier run the list stands at its first rate,
    // which a module at the factory rate does not answer.
    if (!rate)
        AppendMonitor(QStringLiteral("未保存波特率, 列表从第一项 %1 开始: 请选择模块的波特率 (出厂 %2), "
                                     "或用 自动查找 / 总线扫描 找出模块")
                          .arg(Combt->itemText(0))
                          .arg(RateAtPosition(kFactoryRatePosition)));
}

// Reads the settings file again but takes over its Ports section alone; the other values in
// settings_ stay as they are. A changed section reconfigures the numbering. With an unreadable
// file or an unchanged section the numbering keeps its configuration and is asked to scan again.
void frmMain::TakePortsSection()
{
    if (!ports_)
        return;
    const SettingsFile now = ReadSettingsFile(settings_.path);
    if (now.readError.empty() && now.values.ports != settings_.values.ports) {
        settings_.values.ports = now.values.ports;
        ports_->Numbering().Reconfigure(now.values.ports);
    } else {
        ports_->Numbering().Rescan();
    }
}

void frmMain::RefreshPortList()
{
    // Probing closes every port, so not while one is open (by the user or a detection).
    if (!oComm || oComm->PortOpen())
        return;
    // Ports lines changed while the program runs count from the next listing.
    TakePortsSection();
    // Remembered by name, because ListPorts clears the list and the old position may belong to
    // another port afterwards.
    const QString chosen = ComboPort->currentText();
    std::vector<int32_t> ports;
    const int32_t count = oComm->GetComPortList(ports);
    NameDeniedDevices();
    ListPorts(ports, count);
    // The chosen port stays chosen while its device is away, marked so in its
    // tooltip: the next 打开 must not open another device.
    if (!chosen.isEmpty() && ComboPort->findText(chosen) < 0) {
        // With port 3 chosen and unplugged while 1 and 5 remain, PortEntry puts 3 back between
        // them, its tooltip says it is not connected, and it is selected again below.
        const int32_t port = PortOfText(chosen);
        const QString known = PortToolTip(port);
        ComboPort->setItemData(
            PortEntry(port), known.isEmpty() ? QStringLiteral("未连接") : known + QStringLiteral(" · 未连接"),
            Qt::ToolTipRole);
    }
    // findText gives -1 for a name that is not in the list, such as the empty text of a list that
    // had no ports; the first entry is then chosen.
    ComboPort->setCurrentIndex(std::max(0, ComboPort->findText(chosen)));
}

// A count of zero or less leaves the list empty. The order of the entries comes from PortEntry,
// not from ports.
void frmMain::ListPorts(const std::vector<int32_t> &ports, int32_t count)
{
    ComboPort->clear();
    for (int32_t i = 0; i < count; ++i)
        PortEntry(ports[static_cast<size_t>(i)]);
}

// Finds the entry of a port or inserts it, keeping the list ascending and without duplicates, and
// returns its position. For 3 in a list of 1 and 5 the loop passes 1, stops at 5 and inserts at
// position 1; a number above the others goes to the end. The comparison is numeric, since as text
// 10 would sort before 9.
int frmMain::PortEntry(int32_t port)
{
    const QString text = PortText(port);
    int position = 0;
    for (; position < ComboPort->count(); ++position) {
        const QString other = ComboPort->itemText(position);
        if (other == text)
            return position;
        if (PortOfText(other) > port)
            break;
    }
    ComboPort->insertItem(position, text);
    ComboPort->setItemData(position, PortToolTip(port), Qt::ToolTipRole);
    return position;
}

QString frmMain::PortToolTip(int32_t port) const
{
    // PortPath gives an empty path when ports_ is null, so past the check below ports_ is known to
    // be set and can be used without a test of its own.
    const std::string path = PortPath(port);
    if (path.empty())
        return QString();
    // An address says all there is: no adapter stands behind it.
    if (IsNetworkPort(port))
        return QString::fromStdString(path);
    return QString::fromStdString(DescribePort(ReadPortIdentity(path, ports_->Numbering().Roots())));
}

std::string frmMain::PortPath(int32_t port) const
{
    return ports_ ? ports_->Numbering().PathOf(port) : std::string();
}

QString frmMain::PortName(int32_t port) const
{
    const QString name = PortText(port);
    const std::string path = PortPath(port);
    return path.empty() ? name
                        : name + QStringLiteral(" (") + QString::fromStdString(path) + QLatin1Char(')');
}

// Runs after each listing but does not repeat a device: insert reports false for a path already in
// deniedNamed_. The advice depends on the device's group. With one, the user is told to join it
// and log in again, since membership takes effect at login; with none, joining a group cannot help
// and an access rule is suggested.
void frmMain::NameDeniedDevices()
{
    if (!ports_)
        return;
    for (const std::string &path : ports_->DeniedDevices()) {
        if (!deniedNamed_.insert(path).second)
            continue;
        const QString device = QString::fromStdString(path);
        const std::string group = DeviceGroup(path);
        AppendMonitor(group.empty()
                          ? QStringLiteral("无权打开串口设备 %1。只有 root 能打开它，"
                                           "请管理员用 udev 规则开放访问权限（例如交给 dialout 组）。")
                                .arg(device)
                          : QStringLiteral("无权打开串口设备 %1。请执行 %2 ，然后注销并重新登录。")
                                .arg(device, QString::fromStdString(
                                                 AsRoot("usermod -aG " + group + " " + CurrentUserName()))));
    }
}

// Called once the port is open, so this is a warning and not a failure: when two programs read the
// same device, either may take the bytes of a reply. Nothing is logged when no holder could be
// named.
void frmMain::NameOtherHolders(int32_t port)
{
    if (!ports_)
        return;
    PortNumbering &numbering = ports_->Numbering();
    const std::string path = numbering.PathOf(port);
    const DeviceHolders holders = FindOtherHolders(path, numbering.Roots());
    if (holders.named.empty())
        return;
    QString text = QStringLiteral("注意: %1 同时被其他程序打开: %2。它可能收走模块的应答，请先关闭它。")
                       .arg(PortName(port), HolderNames(holders.named));
    // Named as configured or as the kernel names it (a by-id link hides it).
    const QString named = QString::fromStdString(path);
    // Both spellings are searched as one string. canonicalFilePath resolves links and is empty for
    // a path that does not exist, in which case the configured name alone is searched.
    if ((named + QFileInfo(named).canonicalFilePath()).contains(QLatin1String("ttyACM")))
        text += QStringLiteral("ttyACM 设备常被 ModemManager 占用。");
    AppendMonitor(text);
}

// Explains an open refused as busy in one of three ways: the holders by name; nothing further when
// there is no port directory to look into; or a leftover exclusive flag as the cause. In the last
// case othersHidden adds that another user's program may hold the device, and the text says that
// it cannot be identified.
void frmMain::NameBusyHolders(int32_t port)
{
    const DeviceHolders holders =
        ports_ ? FindOtherHolders(ports_->Numbering().PathOf(port), ports_->Numbering().Roots())
               : DeviceHolders{};
    QString text = QStringLiteral("%1 被其他程序占用，无法打开").arg(PortName(port));
    if (!holders.named.empty())
        text += QStringLiteral(": %1。请先关闭它。").arg(HolderNames(holders.named));
    else if (!ports_) // no devices to look into
        text += QStringLiteral("。");
    else // a program killed while it held the device may leave its exclusive flag behind
        text += QStringLiteral("。没有找到占用它的本用户程序: %1被强行结束的程序留下的独占标志，"
                               "拔下再插上适配器即可清除。")
                    .arg(holders.othersHidden
                             ? QStringLiteral("可能是其他用户的程序（无法查明是哪一个），也可能是")
                             : QStringLiteral("这是"));
    AppendMonitor(text);
}

// Puts the common errno values into words and passes on the system's own text for the rest. Load
// places the result in the brackets of the line NoteSettingsFailure logs.
std::string frmMain::ReadFailureReason(const SettingsFile &file)
{
    switch (file.readErrno) {
    case EACCES:
    case EPERM:
        return "没有读取权限";
    case EISDIR:
        return "它是一个文件夹";
    case ELOOP:
        return "符号链接绕成了圈";
    case EIO:
        return "读取出错";
    default:
        return "系统原因: " + file.readError;
    }
}

void frmMain::NoteSettingsFailure(bool writing, const std::string &reason)
{
    if (settingsFailureNamed_)
        return;
    // Reading and writing share this flag: the first failure of either kind is logged and later
    // ones are silent, so a file that cannot be written does not add a line at each save.
    settingsFailureNamed_ = true;
    AppendMonitor(
        (writing ? QStringLiteral("设置文件无法保存: %1 (%2)") : QStringLiteral("设置文件无法读取: %1 (%2)"))
            .arg(QString::fromStdString(settings_.path), QString::fromStdString(reason)));
}

// Hands over just the changed keys. A failure is logged and not returned, so callers carry on with
// the new value in use.
void frmMain::SaveSettings(const std::vector<IniChange> &changes)
{
    std::string error;
    if (!WriteSettings(settings_.path, changes, error))
        NoteSettingsFailure(true, error);
}

// Called on closing and again by the destructor; the null check makes the second call do nothing.
void frmMain::Unload()
{
    if (!oComm)
        return;
    // The scan dialog gives the line back while the port object is still there.
    CloseScanDialog();
    oComm->CloseComm();
    oAC.reset();
    // Releasing the port object stops its poll and closes the port once more.
    oComm.reset();
    // A window shown again after closing loads afresh.
    loaded_ = false;
}

// A missing port object counts as closed. Exactly one of the two buttons is enabled, and the port
// list is locked while a port is open. The state of cmdClosePort is also read as data:
// oComm_OnDisconnect takes it as the sign that the user opened the port.
void frmMain::SetButtonState()
{
    const bool open = oComm && oComm->PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
}

// One call gives one stamp, even for a text of several lines, and adds the closing line feed
// itself, so callers pass text without one.
void frmMain::AppendMonitor(const QString &text)
{
    // Insert at the end rather than resetting the whole text, so a line costs
    // the same however much the pane already holds.
    QTextDocument *document = txtMonitor->document();
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    // Logged lines are no edit of the user's: kept out of the undo history, which
    // would otherwise grow with the log (switching it off also clears it).
    document->setUndoRedoEnabled(false);
    const QString stamp = timeStamps_ ? TimeStampPrefix(QTime::currentTime()) : QString();
    end.insertText(ToPaneLines(stamp + text) + QLatin1Char('\n'));
    // Done after the insert, so the new line is counted in the bound. monitorDropped_ carries over
    // from call to call until Command23_Click resets it.
    KeepMonitorBound(document, monitorDropped_);
    document->setUndoRedoEnabled(true);
    // Puts the visible cursor at the end, which gives up a selection in the pane, and the scroll
    // bar then follows to the newest line.
    txtMonitor->setTextCursor(end);
    txtMonitor->verticalScrollBar()->setValue(txtMonitor->verticalScrollBar()->maximum());
}

void frmMain::cmdOpenPort_Click()
{
    const QString portText = ComboPort->currentText();
    if (portText.isEmpty())
        return;
    const int32_t port = PortOfText(portText);
    const int32_t rate = Combt->currentText().toInt();
    // A connect may take its whole time-out, the window frozen: shown busy, and why, before it starts.
    const bool network = IsNetworkPort(port);
    if (network) {
        AppendMonitor(QStringLiteral("正在连接 %1 ...").arg(PortName(port)));
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // repaint draws at once. An ordinary update would wait for the event loop, which does not
        // run again until OpenComm has returned.
        txtMonitor->repaint();
    }
    // The outcome shows in PortOpen, which SetButtonState reads.
    const int32_t result = oComm->OpenComm(port, rate, StopBit->currentIndex(), Parity->currentIndex());
    if (network)
        QGuiApplication::restoreOverrideCursor();
    SetButtonState();
    // A port that opened is checked for other programs holding it; a failed open is explained by
    // its cause. The tests follow the order busy, network, missing, so a busy port is reported as
    // busy whatever its kind. Other failures add no line here.
    if (oComm->PortOpen())
        NameOtherHolders(port);
    else if (result == cComm::kOpenFailed && library_->LastOpenFailure() == OpenFailure::Busy)
        NameBusyHolders(port);
    else if (result == cComm::kOpenFailed && network)
        ReportNetworkOpenFailure(port);
    else if (result == cComm::kOpenFailed && (library_->LastOpenFailure() == OpenFailure::Missing ||
                                              library_->LastOpenFailure() == OpenFailure::Unmapped))
        AppendMonitor(OpenFailureLine(port)); // listed, then pulled
    using namespace settings_key;
    // List positions are stored, not port names or rates, and they are stored whether or not the
    // port opened. Load checks them against the length of each list before use.
    SaveSettings({{kConfig, kComPort, std::to_string(ComboPort->currentIndex())},
                  {kConfig, kBaudrate, std::to_string(Combt->currentIndex())}});
    Command1->setEnabled(false);
}

void frmMain::cmdClosePort_Click()
{
    ClosePort(QStringLiteral("串口已关闭"));
}

// The port is closed and the buttons are updated before the requests are dropped, so whoever hears
// of the dropped requests already finds the port closed. why is passed on with LineLost as the
// reason to show.
void frmMain::ClosePort(const QString &why)
{
    oComm->CloseComm();
    SetButtonState();
    Command1->setEnabled(true);
    // Nothing sent can be answered any more, and nothing waiting goes out.
    DropRequests(why);
}

// The queue is emptied and both timers are stopped before anyone is told, so no old deadline is
// left running while handlers react. The settlements come first and LineLost last: frmCalibrate
// uses the former to take its entries off onLine_ and the latter to end its run with the reason.
void frmMain::DropRequests(const QString &why)
{
    const std::vector<Settlement> dropped = requests_.Clear();
    ReplyDeadline->stop();
    LateWindow->stop();
    lateWindowOver_ = false;
    for (const Settlement &settled : dropped)
        Settle(settled);
    emit LineLost(why);
}

void frmMain::oComm_OnDisconnect()
{
    // Only the port the user opened (the close button shows it); a port that a
    // detection run opened is the detector's to report.
    if (!cmdClosePort->isEnabled())
        return;
    const int32_t port = oComm->PortSettings().PortNo;
    // Comes before the report, whose box blocks until it is dismissed: by then the port is closed
    // and the waiting requests are settled.
    ClosePort(PortGoneText(port));
    ReportPortGone(port, false);
}

QString frmMain::PortGoneText(int32_t port) const
{
    // No adapter was pulled: the server closed the connection, or keep-alive gave up on it.
    return (IsNetworkPort(port) ? QStringLiteral("与服务器的连接已断开: ") : QStringLiteral("串口已断开: ")) +
           PortName(port);
}

// The log line is written at once in both cases. With boxLater the box waits for the event loop,
// so the caller can finish before a modal box starts. text is captured by value because this call
// is over by then, and passing this as context cancels the box if the window is destroyed first.
void frmMain::ReportPortGone(int32_t port, bool boxLater)
{
    const QString text = PortGoneText(port);
    AppendMonitor(text);
    if (boxLater)
        QTimer::singleShot(0, this,
                           [this, text] { ShowMessage(WarningTitle(), text, QMessageBox::Warning); });
    else
        ShowMessage(WarningTitle(), text, QMessageBox::Warning);
}

// Each call builds a new menu that belongs to the caller; ShowMonitorMenu has it deleted when it
// closes.
QMenu *frmMain::CreateMonitorMenu()
{
    QMenu *menu = txtMonitor->createStandardContextMenu();
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("总线扫描...")), &QAction::triggered, this, &frmMain::OpenScanDialog);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("保存到文件...")), &QAction::triggered, this,
            &frmMain::SaveMonitor);
    QAction *stamps = menu->addAction(QStringLiteral("时间戳"));
    stamps->setCheckable(true);
    // Set before toggled is connected: otherwise building the menu with stamps switched on would
    // count as a change and save the settings.
    stamps->setChecked(timeStamps_);
    connect(stamps, &QAction::toggled, this, &frmMain::SetTimeStamps);
    return menu;
}

void frmMain::ShowMonitorMenu(const QPoint &position)
{
    QMenu *menu = CreateMonitorMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup returns at once, so the menu cannot be deleted here and relies on the attribute set
    // above. The position arrives relative to the pane's viewport and is converted for the screen.
    menu->popup(txtMonitor->viewport()->mapToGlobal(position));
}

void frmMain::SaveMonitor()
{
    const QString suggested = QDir::home().filePath(DefaultLogFileName(QDateTime::currentDateTime()));
    const QString path = AskSaveFileName(suggested);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    QString error;
    if (!WriteTextFile(path, txtMonitor->toPlainText(), error))
        ShowMessage(WarningTitle(), QStringLiteral("日志无法保存: %1\n%2").arg(path, error),
                    QMessageBox::Warning);
}

// Counts from the next logged line; lines already in the pane keep the form they were written in.
// The choice is saved at once, not on closing.
void frmMain::SetTimeStamps(bool on)
{
    timeStamps_ = on;
    SaveSettings({{settings_key::kMonitor, settings_key::kTimeStamps, on ? "true" : "false"}});
}

void frmMain::Command23_Click()
{
    txtMonitor->setPlainText(QStringLiteral(" "));
    // The count belongs to the text just replaced, so it starts again with the new one.
    monitorDropped_ = 0;
}

// Selects the first entry in both sensor lists on the screen; this handler sends nothing to the
// module.
void frmMain::Command10_Click()
{
    Array_type_CH1->setCurrentIndex(0);
    Array_type_CH2->setCurrentIndex(0);
}

// Puts zeros in the two offset fields and, like the handler above, sends nothing itself.
void frmMain::Command24_Click()
{
    just1->setText(QStringLiteral("0"));
    just2->setText(QStringLiteral("0"));
}

// Replaces the unusable rate by the factory rate. setCurrentIndex raises the index signal again
// and so calls this a second time, but the position no longer matches and the second call does
// nothing. Any other position, -1 included, is left alone.
void frmMain::bt_Validate()
{
    if (bt->currentIndex() == kUnusableRatePosition)
        bt->setCurrentIndex(kFactoryRatePosition);
}
