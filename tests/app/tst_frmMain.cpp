// The main window against a recording serial library, on the offscreen platform.

#include "FakeSerialLibrary.h"
#include "TempConfig.h"
#include "Unprivileged.h"
#include "MonitorLog.h"
#include "WindowHarness.h"
#include "frmMain.h"
#include "linetiming.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

// "Config/ComPort" set in the window's settings file; an invalid value sets nothing.
void Store(const QString &key, const QVariant &value)
{
    // "Config/ComPort" splits at its first slash into the section Config and the key ComPort. A
    // failed write fails the running test, but QVERIFY2 returns only from this helper, so the
    // caller goes on.
    std::string error;
    // An empty string is a valid QVariant and is written; only a default-constructed one leaves
    // the key out. storedPositions() relies on that difference.
    if (value.isValid())
        QVERIFY2(WriteSettings(WindowSettingsPath(),
                               {{key.section('/', 0, 0).toStdString(), key.section('/', 1).toStdString(),
                                 value.toString().toStdString()}},
                               error),
                 error.c_str());
}

// The value of "Config/ComPort" in the window's settings file, as written last.
QString Stored(const QString &key)
{
    // The file is parsed here, not asked of the window, so the tests see what really reached the
    // disk. A missing file or key gives a null string.
    std::ifstream file(WindowSettingsPath());
    std::stringstream text;
    text << file.rdbuf();
    QString value;
    // The loop runs on after a match, so of two lines with the same key the later one wins.
    for (const auto &[name, written] : RawIniSection(text.str(), key.section('/', 0, 0).toStdString()))
        if (QString::fromStdString(name) == key.section('/', 1))
            value = QString::fromStdString(WholeValue(written));
    return value;
}

// What a control shows: its text or caption; for a list, the edit text and the items.
QString Content(const QWidget *w)
{
    // A list reads like "COM3[COM3|COM5|COM12]". The part before the bracket can be a text that is
    // no item, as in "请选择[PT100|PT1000]", or empty when nothing is chosen.
    if (auto *box = qobject_cast<const QComboBox *>(w)) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return box->currentText() + "[" + items.join("|") + "]";
    }
    if (auto *button = qobject_cast<const QPushButton *>(w))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->text();
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (auto *group = qobject_cast<const QGroupBox *>(w))
        return group->title();
    if (auto *pane = qobject_cast<const QPlainTextEdit *>(w))
        return pane->toPlainText();
    // A kind of control not handled above must fail the comparison; an empty string could match a
    // row by chance.
    return QStringLiteral("<unknown kind>");
}

// The two states of the main window's port controls that VerifyPortState() tells apart.
enum PortState { Closed, Open };

// A failed check here marks the test as failed but returns only to the caller, which carries on.
void VerifyPortState(const frmMain &w, PortState state)
{
    // The port list and the open button go together, and the close button is their opposite.
    QCOMPARE(w.ComboPort->isEnabled(), state == Closed);
    QCOMPARE(w.cmdOpenPort->isEnabled(), state == Closed);
    QCOMPARE(w.cmdClosePort->isEnabled(), state == Open);
    // Rate, stop bits and parity stay enabled in both states.
    QVERIFY(w.Combt->isEnabled() && w.StopBit->isEnabled() && w.Parity->isEnabled());
}

// One expected control. The name is the widget's objectName and also the data tag of its row; the
// rectangle is relative to the parent; the text has the form that Content() gives. Strings are
// UTF-8 and are decoded when the rows are built.
struct ControlRow {
    const char *name;
    const char *parent;
    QRect rect;
    const char *text;
    double points;
    int tab;
    const char *toolTip;
};

// Pixels: the layout's twips divided by 15. Tab: the place in the keyboard order, -1 none.
// clang-format off
const ControlRow kControls[] = {
    {"Frame1", "frmMain", {16, 56, 254, 73}, "通迅口", 9, -1, ""},
    {"Frame15", "frmMain", {280, 72, 65, 54}, "地址", 10.5, -1, ""},
    {"Frame3", "frmMain", {18, 144, 209, 117}, "实时温度(℃)", 10.5, -1, ""},
    {"Frame2", "frmMain", {240, 144, 209, 117}, "偏移值设置", 10.5, -1, "(-12.8-12.7)"},
    {"Frame4", "frmMain", {456, 141, 245, 117}, "传感器类型设置", 10.5, -1, "(-12.8-12.7)"},
    {"Frame5", "frmMain", {18, 264, 209, 57}, "站地址设置", 10.5, -1, ""},
    {"Frame7", "frmMain", {240, 264, 209, 57}, "波特率", 10.5, -1, ""},
    {"Frame6", "frmMain", {456, 264, 209, 57}, "模块温度", 10.5, -1, ""},
    {"Frame24", "frmMain", {16, 328, 209, 57}, "停止位", 10.5, -1, ""},
    {"Frame23", "frmMain", {240, 328, 209, 59}, "校验", 10.5, -1, ""},
    {"Frame8", "frmMain", {456, 328, 209, 54}, "ID", 10.5, -1, ""},
    {"Label5", "frmMain", {15, 8, 684, 41}, "KT52-M 调试软件", 27.75, -1, ""},
    {"txtMonitor", "frmMain", {16, 392, 682, 107}, "本软件不支持43000波特率\n自动查找功能只能接一个设备\n", 9, 0, ""},
    {"Command23", "frmMain", {616, 384, 55, 22}, "CLR", 14.25, 55, ""},
    {"ComboPort", "Frame1", {8, 16, 65, 20}, "[]", 9, 13, ""},
    {"Combt", "Frame1", {80, 16, 81, 22}, "[300|600|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200]", 10.5, 23, "不支持43000"},
    {"StopBit", "Frame1", {168, 16, 81, 22}, "[1|2]", 10.5, 59, "不支持1.5位"},
    {"Parity", "Frame1", {168, 40, 81, 22}, "[None|Odd|Even]", 10.5, 58, ""},
    {"cmdClosePort", "Frame1", {32, 40, 37, 23}, "关闭", 9, 11, ""},
    {"cmdOpenPort", "Frame1", {96, 39, 39, 23}, "打开", 9, 12, ""},
    {"Command1", "Frame1", {272, 15, 97, 49}, "自动查找", 14.25, 24, "请先关闭串口"},
    {"Slaveaddr", "Frame15", {7, 21, 49, 25}, "0", 14.25, 57, "需要配置的设备的站地址"},
    {"CH1", "Frame3", {7, 21, 113, 25}, "", 14.25, 21, ""},
    {"Command8", "Frame3", {135, 21, 57, 25}, "读取", 14.25, 22, ""},
    {"CH2", "Frame3", {6, 51, 113, 25}, "", 14.25, 26, ""},
    {"Command9", "Frame3", {134, 51, 57, 25}, "读取", 14.25, 25, ""},
    {"Command12", "Frame3", {45, 84, 111, 25}, "读取所有", 10.5, 27, ""},
    {"Command3", "Frame2", {8, 24, 57, 25}, "设置", 14.25, 17, ""},
    {"just1", "Frame2", {72, 24, 57, 25}, "0", 14.25, 15, "设置范围为(-12.8~12.7)"},
    {"Command2", "Frame2", {144, 24, 57, 25}, "读取", 14.25, 16, ""},
    {"Command13", "Frame2", {9, 54, 57, 25}, "设置", 14.25, 28, ""},
    {"just2", "Frame2", {73, 54, 57, 25}, "0", 14.25, 30, "设置范围为(-12.8~12.7)"},
    {"Command14", "Frame2", {145, 54, 57, 25}, "读取", 14.25, 29, ""},
    {"Command19", "Frame2", {9, 84, 90, 25}, "设置所有", 10.5, 31, ""},
    {"Command22", "Frame2", {108, 84, 93, 25}, "读取所有", 10.5, 32, ""},
    {"Command24", "Frame2", {156, 0, 52, 22}, "Reset", 9, 33, ""},
    {"Command26", "Frame4", {9, 24, 49, 25}, "设置", 14.25, 43, ""},
    {"Array_type_CH1", "Frame4", {66, 24, 81, 22}, "请选择[PT100|PT1000]", 10.5, 41, ""},
    {"Command27", "Frame4", {153, 24, 82, 25}, "读取CH1", 14.25, 42, ""},
    {"Command41", "Frame4", {9, 57, 49, 25}, "设置", 14.25, 38, ""},
    {"Array_type_CH2", "Frame4", {65, 57, 81, 22}, "请选择[PT100|PT1000]", 10.5, 40, ""},
    {"Command40", "Frame4", {153, 57, 82, 25}, "读取CH2", 14.25, 39, ""},
    {"Command15", "Frame4", {9, 84, 90, 25}, "设置所有", 10.5, 37, ""},
    {"Command11", "Frame4", {108, 84, 93, 25}, "读取所有", 10.5, 36, ""},
    {"Command10", "Frame4", {183, 0, 52, 22}, "Reset", 9, 35, ""},
    {"Command21", "Frame5", {8, 24, 57, 25}, "设置", 14.25, 4, ""},
    {"fhGPRSaddr", "Frame5", {72, 24, 57, 25}, "1", 14.25, 9, ""},
    {"Command20", "Frame5", {144, 24, 57, 25}, "读取", 14.25, 5, ""},
    {"Command6", "Frame7", {8, 24, 49, 25}, "设置", 14.25, 7, ""},
    {"bt", "Frame7", {64, 24, 81, 22}, "[300|600|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200]", 10.5, 10, "不支持43000"},
    {"Command7", "Frame7", {152, 24, 49, 25}, "读取", 14.25, 8, ""},
    {"NtcTemp", "Frame6", {16, 24, 113, 25}, "1", 14.25, 46, ""},
    {"Command25", "Frame6", {144, 24, 57, 25}, "读取", 14.25, 45, ""},
    {"Command64", "Frame24", {8, 24, 49, 25}, "设置", 14.25, 50, ""},
    {"usart_stop", "Frame24", {64, 24, 81, 22}, "[1.0|1.5|2.0]", 10.5, 48, "PC端不支持1.5，可使用2.0停止位测试"},
    {"Command65", "Frame24", {152, 24, 49, 25}, "读取", 14.25, 49, ""},
    {"Command60", "Frame23", {8, 24, 49, 25}, "设置", 14.25, 52, ""},
    {"usart_PS", "Frame23", {64, 24, 81, 22}, "[NONE|ODD|EVEN]", 10.5, 54, "可设置为物理量或AD值显示"},
    {"Command55", "Frame23", {152, 24, 49, 25}, "读取", 14.25, 53, ""},
    {"random_ID", "Frame8", {7, 21, 113, 25}, "", 14.25, 62, "硬件随机编号"},
    {"Command36", "Frame8", {135, 21, 57, 25}, "读取", 14.25, 61, ""},
    // Added for the trend window and the calibration assistant, in free space.
    {"cmdTrend", "frmMain", {368, 80, 100, 25}, "趋势图...", 10.5, 63, "连续读取两个通道和模块温度, 画出曲线并可记录到文件"},
    {"cmdCalibrate", "frmMain", {480, 80, 100, 25}, "偏移校准...", 10.5, 64, "对照标准温度计计算并写入通道偏移值"},
};
// clang-format on

// The pane at a first run: the two notes of every start, then the rate list's,
// since no rate is kept yet.
const QString kInitialMonitor = QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"
                                               "未保存波特率, 列表从第一项 300 开始: 请选择模块的波特率 "
                                               "(出厂 9600), 或用 自动查找 / 总线扫描 找出模块\n");
// The three notes end with a line break, so splitting the pane's text gives them the indexes 0 to
// 2, and index 3 is where the first later entry starts. A note added to kInitialMonitor has to be
// counted here too.
const qsizetype kInitialLines = 3;

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot named like another
// plus _data supplies that one's rows. The tests share nothing but the settings file; each builds
// its own Harness with the ports the fake library shall offer.
class TestFrmMain : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    // Runs once before the tests. If it fails, Qt Test runs none of them, so no test can work
    // without the temporary configuration.
    void initTestCase() { QVERIFY(config_.Activate()); }
    // Runs before each test and before each data row, so every one of them begins as a first run.
    // The result is ignored because the file often does not exist yet.
    void init() { std::remove(WindowSettingsPath().c_str()); }

    void controls_data();
    void controls();
    void window();
    void resetButtons();
    void groupToolTipOnItsOwnSurface();
    void typedSensorTypeIsNoEntry();
    void loadListsPorts();
    void noPortFound();
    void storedPositions_data();
    void storedPositions();
    void openAndClose_data();
    void openAndClose();
    void btNeverRestsOn43000();
    void monitorPane();
    void appendCostDoesNotGrow();
    void monitorPaneBounded();
    void toolWindowsOpen();
    void unloadClosesPort();
    void portListRefreshed();
    void busyPortListed();
    void replyTimeFromSettings();
    void monitorLog();
    void logWriteError();
    void settingsFileFailures_data();
    void settingsFileFailures();
};

namespace {

// Finds an entry by its exact caption, and gives null when the menu has none.
QAction *MenuAction(QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// When the pane's text ends with a line break, the last element is an empty string. That is why
// the expected lists further down end with "".
QStringList PaneLines(const frmMain &w)
{
    return w.txtMonitor->toPlainText().split('\n');
}

// "22:15:00.123 " at the start of a line, and how far it is from now.
bool StampedNow(const QString &line)
{
    // Compiled once for all calls. The space after the milliseconds is part of the stamp, so
    // "22:15:00.123x" does not match.
    static const QRegularExpression stamp(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) "));
    const QRegularExpressionMatch match = stamp.match(line);
    if (!match.hasMatch())
        return false;
    // Positive when the stamp lies in the past. Five seconds leave room for a slow machine, while
    // a stamp later than the clock is refused.
    const int away =
        QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss.zzz")).msecsTo(QTime::currentTime());
    return away >= 0 && away < 5000;
}

} // namespace

void TestFrmMain::controls_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("points");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("toolTip");

    // The row's name becomes the data tag, and controls() finds its widget by that tag.
    for (const ControlRow &r : kControls)
        QTest::newRow(r.name) << QString::fromUtf8(r.parent) << r.rect << QString::fromUtf8(r.text)
                              << r.points << r.tab << QString::fromUtf8(r.toolTip);
}

// Each row is checked in two stages: looks and place on a window not yet shown, then the keyboard
// order on a shown one.
void TestFrmMain::controls()
{
    QFETCH(QString, parent);
    QFETCH(QRect, rect);
    QFETCH(QString, text);
    QFETCH(double, points);
    QFETCH(int, tab);
    QFETCH(QString, toolTip);

    // No port is offered, so the port list reads "[]" as the table says.
    Harness h({});
    auto *control = h.w->findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), rect);
    // This has to come before Show(). Showing the window selects entries in the lists and adds a
    // third note to the pane, while the table holds the texts from before.
    QCOMPARE(Content(control), text);
    QCOMPARE(control->font().family(), QStringLiteral("宋体"));
    QCOMPARE(control->font().pointSizeF(), points);
    QCOMPARE(control->toolTip(), toolTip);
    // Before Show() even the close button is enabled; it is switched off only when the window
    // loads.
    QVERIFY(control->isEnabled());

    // The keyboard order: the Tab key from the monitor pane visits the enabled
    // controls with a tab place, lowest first.
    h.Show();
    // The focus can sit on an inner part of a control, so the search climbs through the parents to
    // the nearest widget named in the table. It gives null if there is none.
    const auto rowOf = [](const QWidget *w) -> const ControlRow * {
        for (; w; w = w->parentWidget())
            for (const ControlRow &r : kControls)
                if (w->objectName() == QLatin1String(r.name))
                    return &r;
        return nullptr;
    };
    h.w->txtMonitor->setFocus();
    QStringList visited;
    // One lap through the focus chain, noting each stop. If the pane took Tab as text the lap
    // would end after one name. The size limit stops a chain that never comes back to the pane.
    do {
        const ControlRow *row = rowOf(h.w->focusWidget());
        QVERIFY(row);
        visited << QString::fromLatin1(row->name);
        QTest::keyClick(h.w->focusWidget(), Qt::Key_Tab);
    } while (h.w->focusWidget() != h.w->txtMonitor && visited.size() <= 100);
    // Groups and labels have the place -1 and must not take the focus.
    if (tab < 0) {
        QVERIFY(!visited.contains(control->objectName()));
        return;
    }
    // The expected index is the number of enabled controls with a lower tab place, since disabled
    // ones are skipped. For cmdOpenPort with place 12 these are 0, 4, 5, 7, 8, 9 and 10; place 11
    // is the disabled close button, so the index is 7.
    int rank = 0;
    for (const ControlRow &r : kControls) {
        const auto *other = h.w->findChild<QWidget *>(QString::fromLatin1(r.name));
        rank += r.tab >= 0 && r.tab < tab && other->isEnabled();
    }
    if (!control->isEnabled()) // The close button while the port is closed.
        QVERIFY(!visited.contains(control->objectName()));
    else
        QCOMPARE(visited.indexOf(control->objectName()), rank);
}

// Checks the window as built, then again after Show(), because loading on show creates the port
// object, fills in selections and lets the monitor work.
void TestFrmMain::window()
{
    Harness h({3});
    frmMain &w = *h.w;
    QCOMPARE(w.windowTitle(), QStringLiteral("KT52-M 调试软件 WWW.QUENLOR.EXAMPLE"));
    QCOMPARE(w.size(), QSize(709, 513));
    // Equal limits make the size fixed.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // With the size fixed, the title bar offers neither minimize nor maximize.
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(w.windowIcon().availableSizes().contains(QSize(24, 24)));
    QCOMPARE(w.font().pointSizeF(), 14.25);

    QVERIFY(w.Label5->font().bold());
    QCOMPARE(w.Label5->alignment(), Qt::AlignCenter);
    QCOMPARE(w.Label5->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(w.Slaveaddr->alignment(), Qt::AlignCenter);
    QCOMPARE(w.txtMonitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!w.txtMonitor->isReadOnly());

    QCOMPARE(w.Timer1->interval(), 300);
    // Before the window is shown the timer is idle, monitoring is off and no command is pending.
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(!w.AllowMonitor);
    QCOMPARE(w.PendingCmd, 0);

    h.Show();
    QVERIFY(w.AllowMonitor);
    QVERIFY(w.oComm);
    QCOMPARE(w.timerPCComm->interval(), 50); // lent to the port object
    QVERIFY(!w.timerPCComm->isActive());
    QCOMPARE(w.focusWidget(), w.txtMonitor);
    QCOMPARE(w.StopBit->currentText(), QStringLiteral("1"));
    QCOMPARE(w.Parity->currentText(), QStringLiteral("None"));
    QVERIFY(w.Command1->isEnabled());
    VerifyPortState(w, Closed);

    // The group hides the auto-search button, yet the keyboard reaches and presses it.
    QVERIFY(!w.Frame1->rect().intersects(w.Command1->geometry()));
    // The button starts at x = 272 in a group only 254 wide, so it is clipped away completely.
    // isVisible() still holds, as it tells whether a widget is shown and not whether a pixel of it
    // can be seen, and that keeps it reachable by keyboard.
    QVERIFY(w.Command1->isVisible());
    QSignalSpy pressed(w.Command1, &QPushButton::clicked);
    w.Command1->setFocus();
    QTest::keyClick(w.Command1, Qt::Key_Space);
    QCOMPARE(pressed.count(), 1);

    // CLR lies over the monitor pane's top edge.
    const QPoint overlap(w.Command23->geometry().center().x(), w.txtMonitor->geometry().top() + 3);
    // CLR covers y from 384 to 405 and the pane begins at 392, so the point (643, 395) lies in
    // both. childAt() gives the topmost one, which shows that CLR is stacked above the pane and
    // can be clicked there.
    QCOMPARE(w.childAt(overlap), w.Command23);
}

void TestFrmMain::resetButtons()
{
    Harness h({3});
    h.Show();
    // Channel 1 is moved to PT1000 and channel 2 keeps its prompt "请选择", so the reset is tried
    // both from another entry and from no entry.
    h.w->Array_type_CH1->setCurrentIndex(1);
    h.w->just1->setText(QStringLiteral("5.5"));
    h.w->just2->setText(QStringLiteral("-1"));

    h.w->Command10->click();
    QCOMPARE(h.w->Array_type_CH1->currentText(), QStringLiteral("PT100"));
    QCOMPARE(h.w->Array_type_CH2->currentText(), QStringLiteral("PT100"));
    // The box is editable and could show "PT100" as mere text. The index proves that the entry
    // itself is selected.
    QCOMPARE(h.w->Array_type_CH2->currentIndex(), 0);

    h.w->Command24->click();
    QCOMPARE(h.w->just1->text(), QStringLiteral("0"));
    QCOMPARE(h.w->just2->text(), QStringLiteral("0"));
}

void TestFrmMain::groupToolTipOnItsOwnSurface()
{
    Harness h({3});
    h.Show();
    // Tooltips belong to a window that is on the screen, so wait until it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(h.w.get()));
    // The text a pointer resting there brings up, empty for none.
    const auto hoverAt = [](QWidget *widget, QPoint pos) {
        // Qt hides a tooltip after a short fade; the last one must be gone first.
        QToolTip::hideText();
        // A tooltip still fading out would be taken for the new one. On a timeout this text is
        // returned, which equals none of the expected ones and so fails the comparison.
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000))
            return QStringLiteral("(the last tooltip stayed)");
        // The event is sent straight to the widget, so the test needs neither a real pointer nor
        // the usual hover delay.
        QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
        QApplication::sendEvent(widget, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    for (QGroupBox *group : {h.w->Frame2, h.w->Frame4}) {
        // Beside the controls, below the caption: the group's own surface.
        const QPoint bare(group->width() - 3, group->height() - 3);
        // Makes sure that the point really is bare. In Frame2, 209 by 117, it is (206, 114), below
        // the lowest buttons, which end at y = 109.
        QVERIFY(!group->childAt(bare));
        QCOMPARE(hoverAt(group, bare), QStringLiteral("(-12.8-12.7)"));
    }
    // Over a button without a tooltip of its own, nothing shows; a field keeps its own.
    QCOMPARE(hoverAt(h.w->Command3, QPoint(5, 5)), QString());
    // Qt hands a tooltip event that a widget does not answer to its parent. Without special
    // handling in the window, the group's range would appear over its buttons, where it means
    // nothing.
    QCOMPARE(hoverAt(h.w->Command11, QPoint(5, 5)), QString());
    QCOMPARE(hoverAt(h.w->just1, QPoint(5, 5)), QStringLiteral("设置范围为(-12.8~12.7)"));
    // Leaves no tooltip behind for the next test.
    QToolTip::hideText();
}

void TestFrmMain::typedSensorTypeIsNoEntry()
{
    // Typed text chooses nothing and never becomes an entry of the list.
    Harness h({3});
    h.Show();
    // By default an editable QComboBox appends typed text to its items when Return is pressed, so
    // the Return below is the decisive key.
    for (QComboBox *type : {h.w->Array_type_CH1, h.w->Array_type_CH2}) {
        type->setFocus();
        // Selected first, so that typing replaces the prompt and does not extend it.
        type->lineEdit()->selectAll();
        QTest::keyClicks(type->lineEdit(), QStringLiteral("PT500"));
        QTest::keyClick(type->lineEdit(), Qt::Key_Return);
        QCOMPARE(type->count(), 2);
        QCOMPARE(type->itemText(0), QStringLiteral("PT100"));
        QCOMPARE(type->itemText(1), QStringLiteral("PT1000"));
        // The typed text stays in the edit field although it selects nothing.
        QCOMPARE(type->currentText(), QStringLiteral("PT500"));
    }
}

void TestFrmMain::loadListsPorts()
{
    // The stored value is a position in the list and not a port number: with COM3 and COM12
    // offered, 1 means COM12.
    Store(QStringLiteral("Config/ComPort"), QStringLiteral("1"));
    Harness h({3, 12});
    h.Show();
    QVERIFY(h.messages.empty());
    QCOMPARE(h.w->ComboPort->count(), 2);
    QCOMPARE(h.w->ComboPort->itemText(0), QStringLiteral("COM3"));
    QCOMPARE(h.w->ComboPort->itemText(1), QStringLiteral("COM12"));
    QCOMPARE(h.w->ComboPort->currentText(), QStringLiteral("COM12"));

    h.w->Combt->setCurrentIndex(5); // 9600
    // Calls made while the ports were listed are left out; only those after this mark count.
    size_t mark = h.Mark();
    h.w->cmdOpenPort->click();
    auto calls = h.CallsSince(mark);
    // Stops here if nothing was called, since front() of an empty vector is undefined.
    QVERIFY(!calls.empty());
    QCOMPARE(calls.front(), std::string("sio_open(12)"));
    QCOMPARE(calls.at(1), std::string("sio_ioctl(12, 12, 3)"));
    QVERIFY(h.w->oComm->PortOpen());

    // The same again with other choices. The rate is untouched, so the middle argument of
    // sio_ioctl stays 12, while the port and the last argument change.
    h.w->cmdClosePort->click();
    h.w->ComboPort->setCurrentIndex(0);
    h.w->StopBit->setCurrentIndex(1);
    h.w->Parity->setCurrentIndex(2);
    mark = h.Mark();
    h.w->cmdOpenPort->click();
    calls = h.CallsSince(mark);
    QCOMPARE(calls.front(), std::string("sio_open(3)"));
    QCOMPARE(calls.at(1), std::string("sio_ioctl(3, 12, 31)")); // two stop bits, even parity
}

void TestFrmMain::noPortFound()
{
    Store(QStringLiteral("Config/Baudrate"), QStringLiteral("7"));
    Harness h({});
    h.Show();
    // Exactly one box, raised while the window loads.
    QCOMPARE(h.messages.size(), size_t(1));
    QCOMPARE(h.messages[0].title, QStringLiteral("警告"));
    QCOMPARE(h.messages[0].text, QStringLiteral("未发现串口!"));
    QCOMPARE(h.messages[0].icon, QMessageBox::Information);
    QCOMPARE(h.w->ComboPort->count(), 0);
    // Position 7 of the rate list. The stored rate is restored even though there is no port to use
    // it with.
    QCOMPARE(h.w->Combt->currentText(), QStringLiteral("38400"));

    // The open button stays enabled but does nothing.
    const size_t mark = h.Mark();
    QVERIFY(h.w->cmdOpenPort->isEnabled());
    h.w->cmdOpenPort->click();
    // With no port chosen the click ends before the library is reached. It also leaves the auto
    // search enabled and the stored rate as it was, unlike a failed open of a chosen port in
    // openAndClose().
    QVERIFY(h.CallsSince(mark).empty());
    QVERIFY(h.w->Command1->isEnabled());
    QVERIFY(Stored(QStringLiteral("Config/Baudrate")) == QStringLiteral("7"));
}

void TestFrmMain::storedPositions_data()
{
    // The two settings are QVariants so that a row can tell a missing key from an empty value.
    QTest::addColumn<QVariant>("comPort");
    QTest::addColumn<QVariant>("baudrate");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<bool>("rateKept"); // else the pane notes that the list starts at its first rate

    const QVariant absent;
    QTest::newRow("first run") << absent << absent << "COM3"
                               << "300" << false;
    // Shows the same rate as a first run, but because it was stored; the pane must therefore not
    // claim that no rate was kept.
    QTest::newRow("first entries") << QVariant("0") << QVariant("0") << "COM3"
                                   << "300" << true;
    // With two ports and twelve rates, the highest valid positions are 1 and 11.
    QTest::newRow("last entries") << QVariant("1") << QVariant("11") << "COM12"
                                  << "115200" << true;
    QTest::newRow("one past the end") << QVariant("2") << QVariant("12") << "COM3"
                                      << "300" << false;
    QTest::newRow("negative") << QVariant("-1") << QVariant("-3") << "COM3"
                              << "300" << false;
    // Names in place of positions. "COM12" is no number at all, and 9600 is one far outside 0 to
    // 11; neither is looked up by its text.
    QTest::newRow("not a number") << QVariant("COM12") << QVariant("9600") << "COM3"
                                  << "300" << false;
    // Both begin with a digit that would be a valid position, so reading only the leading digits
    // would wrongly select something.
    QTest::newRow("not whole") << QVariant("1.0") << QVariant("4x") << "COM3"
                               << "300" << false;
    QTest::newRow("empty") << QVariant("") << QVariant(" ") << "COM3"
                           << "300" << false;
    // 2147483648 is one more than a signed 32-bit integer can hold. It must be refused and not
    // wrap round to some other number.
    QTest::newRow("far too large") << QVariant("99999999999") << QVariant("2147483648") << "COM3"
                                   << "300" << false;
}

void TestFrmMain::storedPositions()
{
    QFETCH(QVariant, comPort);
    QFETCH(QVariant, baudrate);
    QFETCH(QString, port);
    QFETCH(QString, rate);
    QFETCH(bool, rateKept);

    // Both keys have to be in the file before the window is built and shown. In the first row both
    // values are invalid, so no file is written.
    Store(QStringLiteral("Config/ComPort"), comPort);
    Store(QStringLiteral("Config/Baudrate"), baudrate);
    Harness h({3, 12});
    h.Show();
    QCOMPARE(h.w->ComboPort->currentText(), port);
    QCOMPARE(h.w->Combt->currentText(), rate);
    QCOMPARE(h.w->txtMonitor->toPlainText().contains(QStringLiteral("未保存波特率")), !rateKept);
}

void TestFrmMain::openAndClose_data()
{
    // Each row gives the rate's position in the list, the library call that shall fail (empty for
    // none) and whether the port ends up open.
    QTest::addColumn<int>("ratePosition");
    QTest::addColumn<QString>("failingCall");
    QTest::addColumn<bool>("opens");

    QTest::newRow("opens") << 5 << QString() << true;
    // Position 8 is 43000 and position 9 is 56000. The list offers both, but opening with either
    // is refused without any library failure.
    QTest::newRow("rate not in the table") << 8 << QString() << false;
    QTest::newRow("56000 neither") << 9 << QString() << false;
    QTest::newRow("port refuses its settings") << 5 << "sio_ioctl" << false;
    QTest::newRow("port taken") << 5 << "sio_open" << false;
}

void TestFrmMain::openAndClose()
{
    QFETCH(int, ratePosition);
    QFETCH(QString, failingCall);
    QFETCH(bool, opens);

    Harness h({3, 12});
    h.Show();
    // The fake library answers this call with -1 from now on, until the results are cleared.
    if (!failingCall.isEmpty())
        h.fake->results[failingCall.toStdString()] = -1;
    h.w->ComboPort->setCurrentIndex(1);
    h.w->Combt->setCurrentIndex(ratePosition);
    h.w->cmdOpenPort->click();

    QCOMPARE(h.w->oComm->PortOpen(), opens);
    VerifyPortState(*h.w, opens ? Open : Closed);
    // Pressing the open button switches the auto search off whether or not the port opens.
    QVERIFY(!h.w->Command1->isEnabled());
    // The choices are stored by the attempt itself, so they are kept for the next start even when
    // the open fails.
    QCOMPARE(Stored(QStringLiteral("Config/ComPort")), QStringLiteral("1"));
    QCOMPARE(Stored(QStringLiteral("Config/Baudrate")), QString::number(ratePosition));

    if (!opens) {
        // Nothing to close: the auto search stays off until a port has been opened and closed.
        h.w->cmdClosePort->click();
        QVERIFY(!h.w->Command1->isEnabled());
        // Clears away both possible causes of the failure, the library's answer and the refused
        // rate, so that the second attempt succeeds in every failing row.
        h.fake->results.clear();
        h.w->Combt->setCurrentIndex(5);
        h.w->cmdOpenPort->click();
        QVERIFY(h.w->oComm->PortOpen());
    }
    // Both paths arrive here with an open port. A real close is what enables the auto search
    // again.
    h.w->cmdClosePort->click();
    QVERIFY(!h.w->oComm->PortOpen());
    VerifyPortState(*h.w, Closed);
    QVERIFY(h.w->Command1->isEnabled());
}

void TestFrmMain::btNeverRestsOn43000()
{
    Harness h({3});
    h.Show();
    QComboBox *bt = h.w->bt;
    // Unlike the port's own rate list, this one starts with nothing selected.
    QCOMPARE(bt->currentIndex(), -1);

    // Position 8 is 43000, which the window replaces at once by 9600, position 5.
    bt->setCurrentIndex(8); // as a reply from the module would
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));

    // 38400, the entry just before 43000, so that one key press lands on it.
    bt->setCurrentIndex(7);
    QTest::keyClick(bt, Qt::Key_Down); // the user steps onto "43000"
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));

    // A selection that raised no event is caught when the focus leaves.
    {
        // Blocked signals keep the window from noticing the change. The blocker must be gone
        // before the focus event below, hence the braces.
        const QSignalBlocker quiet(bt);
        bt->setCurrentIndex(8);
    }
    // Sent directly, so the result does not depend on which widget really has the focus.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(bt, &leave);
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));

    // The port's own rate list may hold 43000; the open then fails silently.
    h.w->Combt->setCurrentIndex(8);
    QCOMPARE(h.w->Combt->currentText(), QStringLiteral("43000"));
}

void TestFrmMain::monitorPane()
{
    Harness h({3});
    h.Show();
    QPlainTextEdit *pane = h.w->txtMonitor;
    QCOMPARE(pane->toPlainText(), kInitialMonitor);

    // The user's typing stays in front of appended lines.
    QTest::keyClicks(pane, QStringLiteral("note "));
    // The caret is at the end after typing, so the new line follows "note " directly and no line
    // break is put between them.
    h.w->AppendMonitor(QStringLiteral("发送: 01 03 00 00 00 01 84 0A"));
    // A carriage return with line feed counts as one break: this single entry becomes the two
    // lines "a" and "b" with no blank line between them.
    h.w->AppendMonitor(QStringLiteral("a\r\nb"));
    QCOMPARE(pane->toPlainText(), kInitialMonitor + QStringLiteral("note ") +
                                      QStringLiteral("发送: 01 03 00 00 00 01 84 0A\na\nb\n"));
    QVERIFY(pane->textCursor().atEnd());

    h.w->Command23->click();
    // Clearing leaves one space and not an empty pane, so the next line appended begins with that
    // space.
    QCOMPARE(pane->toPlainText(), QStringLiteral(" "));
    h.w->AppendMonitor(QStringLiteral("接收: 01"));
    QCOMPARE(pane->toPlainText(), QStringLiteral(" 接收: 01\n"));

    // Many lines: the caret and the view follow the last one.
    for (int i = 0; i < 200; ++i)
        h.w->AppendMonitor(QString::number(i));
    QVERIFY(pane->textCursor().atEnd());
    // Without a scroll range the next comparison would hold trivially as 0 = 0.
    QVERIFY(pane->verticalScrollBar()->maximum() > 0);
    QCOMPARE(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());
    QCOMPARE(pane->document()->availableUndoSteps(), 0); // logged lines are not user edits
    // One line from before the loop, 200 from it, and the empty block after the last line break:
    // 202.
    QCOMPARE(pane->document()->blockCount(), 1 + 200 + 1);
}

void TestFrmMain::appendCostDoesNotGrow()
{
    // Rewriting the whole text per line would make the last lines far slower than
    // the first; the bound leaves room for a busy machine.
    Harness h({3});
    h.Show();
    const QString line = QStringLiteral("发送: 01 03 00 00 00 01 84 0A");
    // Gives the time in nanoseconds for appending that many lines to the same pane.
    const auto timeLines = [&](int count) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count; ++i)
            h.w->AppendMonitor(line);
        return clock.nsecsElapsed();
    };
    const int batch = 2000;
    const qint64 first = timeLines(batch);
    // Not measured; it only puts 32000 more lines between the two timed batches.
    timeLines(16 * batch);
    const qint64 last = timeLines(batch);
    // With a first batch of 20 ms the last one may take just under 250 ms. The fixed 50 ms keep a
    // very quick first batch from making the limit too tight.
    QVERIFY2(last < 10 * first + 50'000'000,
             qPrintable(QStringLiteral("first %1 ms, last %2 ms").arg(first / 1e6).arg(last / 1e6)));
}

void TestFrmMain::monitorPaneBounded()
{
    Harness h({3});
    h.Show();
    QPlainTextEdit *pane = h.w->txtMonitor;
    // The text ends with a line break, so splitting leaves an empty last element, which is dropped
    // to make the size the real number of lines.
    const auto lines = [pane] {
        QStringList all = pane->toPlainText().split(QLatin1Char('\n'));
        all.removeLast(); // after the last line end
        return all;
    };
    // Each line holds its own number, so a line's content tells how many came before it.
    const auto append = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            h.w->AppendMonitor(QString::number(i));
    };
    h.w->Command23->click();
    // Fills the pane exactly to its bound, which must not cut anything yet. The first line reads "
    // 0" because of the space that clearing leaves.
    append(0, kMonitorMostLines);
    QCOMPARE(lines().size(), kMonitorMostLines);
    QCOMPARE(lines().front(), QStringLiteral(" 0"));

    // Past the bound the oldest go in one cut, and the first line says so.
    append(kMonitorMostLines, kMonitorMostLines + 1);
    QStringList now = lines();
    // The notice, plus the lines so far, less those cut. With the figures in the notice: 1 + 5001
    // - 1000 = 4002.
    QCOMPARE(now.size(), 1 + kMonitorMostLines + 1 - kMonitorDroppedAtOnce);
    QCOMPARE(now[0], QStringLiteral("(监视窗只保留最近的 5000 行, 较早的 1000 行已删除)"));
    QCOMPARE(now[1], QString::number(kMonitorDroppedAtOnce));
    QCOMPARE(now.back(), QString::number(kMonitorMostLines));

    // The count goes on; the pane never holds more than the bound.
    append(kMonitorMostLines + 1, 3 * kMonitorMostLines);
    now = lines();
    QVERIFY(now.size() <= kMonitorMostLines);
    // Numbering starts at 0, so the first number still shown equals the count of lines dropped.
    // This checks the running total without knowing how many cuts there were.
    QVERIFY(now[0].contains(QStringLiteral("较早的 %1 行已删除").arg(now[1].toInt())));
    QCOMPARE(now.back(), QString::number(3 * kMonitorMostLines - 1));
    QVERIFY(pane->textCursor().atEnd());
    QCOMPARE(pane->document()->availableUndoSteps(), 0);

    // Clearing starts the count afresh.
    h.w->Command23->click();
    // One line past the bound again: the notice must speak of a single cut and not add the ones
    // from before the clearing.
    append(0, kMonitorMostLines + 1);
    QCOMPARE(lines().front(), QStringLiteral("(监视窗只保留最近的 5000 行, 较早的 1000 行已删除)"));
}

void TestFrmMain::toolWindowsOpen()
{
    Harness h({3});
    h.Show();
    // From the context menu of the live temperature and offset groups, and from the buttons.
    QCOMPARE(h.w->Frame3->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(h.w->Frame2->contextMenuPolicy(), Qt::CustomContextMenu);
    // The menu is built but not shown, so its actions can be triggered without an event loop
    // waiting for a choice. The caller owns it.
    std::unique_ptr<QMenu> menu(h.w->CreateToolMenu());
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("趋势图..."));
    QCOMPARE(menu->actions()[1]->text(), QStringLiteral("偏移校准..."));
    menu->actions()[0]->trigger();
    // The tool window is a child of the main window and still a window of its own, which is why
    // findChild() reaches it.
    QWidget *trend = h.w->findChild<QWidget *>(QStringLiteral("frmTrend"));
    QVERIFY(trend && trend->isVisible() && trend->isWindow());
    QCOMPARE(trend->windowTitle(), QStringLiteral("实时趋势"));
    menu->actions()[1]->trigger();
    QWidget *assistant = h.w->findChild<QWidget *>(QStringLiteral("frmCalibrate"));
    QVERIFY(assistant && assistant->isVisible() && assistant->isWindow());
    QCOMPARE(assistant->windowTitle(), QStringLiteral("偏移校准"));
    // Closing must only hide the window. The same pointer is used after the button is clicked, and
    // the count below shows that no second one was made.
    trend->close();
    h.w->cmdTrend->click();
    QVERIFY(trend->isVisible());
    QCOMPARE(h.w->findChildren<QWidget *>(QStringLiteral("frmTrend")).size(), 1);

    // With the port closed nothing goes out, and the trend says why.
    const size_t mark = h.Mark();
    trend->findChild<QPushButton *>(QStringLiteral("cmdStart"))->click();
    QVERIFY(trend->findChild<QLabel *>(QStringLiteral("Status"))->text().startsWith(QStringLiteral("未能开始: 串口未打开")));
    QVERIFY(h.fake->callsNamed("sio_write").empty());
    QVERIFY(h.messages.empty());
    // A request handed in directly is refused as well while the port is closed.
    QVERIFY(!h.w->SubmitRequest(h.w->NewRequestOwner(), {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02}, false));
    // Covers both the start button and the direct request: not one library call of any kind.
    QCOMPARE(h.CallsSince(mark), std::vector<std::string>());
}

void TestFrmMain::unloadClosesPort()
{
    Harness h({3});
    h.Show();
    h.w->cmdOpenPort->click();
    // The timer lent to the port object runs while the port is open.
    QVERIFY(h.w->timerPCComm->isActive());
    const size_t mark = h.Mark();
    QVERIFY(h.w->close());
    // The port object goes when the window closes, and not only when the window itself is
    // destroyed.
    QVERIFY(!h.w->oComm);
    QVERIFY(!h.w->timerPCComm->isActive());
    // Closed by the window, then once more by the port object as it goes.
    QCOMPARE(h.CallsSince(mark), (std::vector<std::string>{"sio_close(3)", "sio_close(3)"}));
}

void TestFrmMain::portListRefreshed()
{
    Harness h({3});
    h.Show();
    QComboBox *list = h.w->ComboPort;
    QCOMPARE(list->currentText(), QStringLiteral("COM3"));

    // Plugged in since the start: the drop-down lists them, the choice stays.
    h.fake->openablePorts = {3, 5, 12};
    list->showPopup();
    list->hidePopup();
    QCOMPARE(Content(list), QStringLiteral("COM3[COM3|COM5|COM12]"));

    // The chosen one went away: it stays chosen, marked absent, so that the next
    // 打开 does not open another device.
    list->setCurrentIndex(2);
    h.fake->openablePorts = {5};
    list->showPopup();
    list->hidePopup();
    QCOMPARE(Content(list), QStringLiteral("COM12[COM5|COM12]"));
    // COM12 is now at position 1, behind the port that is present.
    QCOMPARE(list->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("未连接"));
    size_t mark = h.Mark();
    h.w->cmdOpenPort->click();
    // The open is really tried on COM12 and fails, so no sio_ioctl follows; the port is closed
    // again all the same.
    QCOMPARE(h.CallsSince(mark), (std::vector<std::string>{"sio_open(12)", "sio_close(12)"}));
    QVERIFY(h.messages.empty());

    // Another one chosen: the absent entry goes at the next listing.
    list->setCurrentIndex(0);
    list->showPopup();
    list->hidePopup();
    QCOMPARE(Content(list), QStringLiteral("COM5[COM5]"));

    // Listing closes every port, so an open port is left alone.
    h.w->cmdOpenPort->click();
    QVERIFY(h.w->oComm->PortOpen());
    h.fake->openablePorts = {5, 6};
    mark = h.Mark();
    list->showPopup();
    list->hidePopup();
    // Neither the ports nor their order are touched while one is open, so the new COM6 does not
    // appear yet.
    QVERIFY(h.CallsSince(mark).empty());
    QCOMPARE(Content(list), QStringLiteral("COM5[COM5]"));
}

void TestFrmMain::busyPortListed()
{
    // COM7 is held by another program; COM9 is missing.
    Harness h({3});
    // Must be set before Show(), since the ports are first listed there. COM7 cannot be opened but
    // is known to exist, so it is listed, while a missing port is not.
    h.fake->portFailures = {{7, OpenFailure::Busy}};
    h.Show();
    QCOMPARE(Content(h.w->ComboPort), QStringLiteral("COM3[COM3|COM7]"));

    // Opening it says so, and opens nothing; an open that fails for another reason says nothing.
    h.w->ComboPort->setCurrentIndex(1);
    h.w->cmdOpenPort->click();
    QVERIFY(!h.w->oComm->PortOpen());
    // The empty second element comes from the line break that ends the message.
    QCOMPARE(PaneLines(*h.w).mid(kInitialLines), QStringList({"COM7 被其他程序占用，无法打开。", ""}));
    h.fake->portFailures = {{7, OpenFailure::Other}};
    h.w->cmdOpenPort->click();
    // The same expectation as before: the second failed attempt adds no line.
    QCOMPARE(PaneLines(*h.w).mid(kInitialLines), QStringList({"COM7 被其他程序占用，无法打开。", ""}));
    // The rate is refused before the device is tried: no word of the holder either.
    h.fake->portFailures = {{7, OpenFailure::Busy}};
    h.w->Combt->setCurrentIndex(8);
    h.w->cmdOpenPort->click();
    // Still the three notes, the one earlier message and the empty element after it.
    QCOMPARE(PaneLines(*h.w).size(), kInitialLines + 2);
    QVERIFY(h.messages.empty());
}

void TestFrmMain::replyTimeFromSettings()
{
    // The deadline of a read, with the reply time the settings give.
    const auto deadline = [] {
        // A new window for each call, so that the settings file is read afresh.
        Harness h({3});
        h.Show();
        h.w->Combt->setCurrentIndex(5);
        h.w->cmdOpenPort->click();
        h.w->Command8->click();
        // Reading channel 1 starts the deadline timer. If it did not run, -1 makes the comparisons
        // below fail.
        return h.w->ReplyDeadline->isActive() ? h.w->ReplyDeadline->interval() : -1;
    };
    const int byDefault = deadline();
    // The deadline holds more than the reply time alone.
    QVERIFY(byDefault > kDefaultReplyTimeMs);
    Store(QStringLiteral("Config/ReplyTime"), QStringLiteral("2500"));
    // Only the reply time is exchanged and the remainder stays the same, which is why the default
    // is taken off and 2500 put in its place.
    QCOMPARE(deadline(), byDefault - kDefaultReplyTimeMs + 2500);
    // Anything but a whole number from 1 to 600000: the default.
    Store(QStringLiteral("Config/ReplyTime"), QStringLiteral("0"));
    QCOMPARE(deadline(), byDefault);
}

void TestFrmMain::monitorLog()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Harness h({3});
    h.Show();
    frmMain &w = *h.w;
    std::unique_ptr<QMenu> menu(w.CreateMonitorMenu());
    QAction *save = MenuAction(*menu, QStringLiteral("保存到文件..."));
    QAction *stamps = MenuAction(*menu, QStringLiteral("时间戳"));
    QVERIFY(save && stamps);
    QVERIFY(menu->actions().size() > 4); // Qt's own entries (copy, select all, ...) come first
    // Counted from the end, because the number of Qt's own entries in front is not fixed here.
    QCOMPARE(menu->actions().indexOf(save), menu->actions().size() - 2);

    // Off at first: the pane reads as always.
    QVERIFY(stamps->isCheckable() && !stamps->isChecked());
    w.AppendMonitor(QStringLiteral("发送: \r\n01 03 00 28 00 01 04 02"));
    QCOMPARE(PaneLines(w).mid(kInitialLines), QStringList({"发送: ", "01 03 00 28 00 01 04 02", ""}));

    // On: each new entry starts with the time; nothing before it changes.
    stamps->trigger();
    // The choice is written as soon as the entry is triggered, not when the window closes.
    QCOMPARE(Stored(QStringLiteral("Monitor/TimeStamps")), QStringLiteral("true"));
    w.AppendMonitor(QStringLiteral("接收: \r\n01 03 02 00 FD 79 C5"));
    QStringList lines = PaneLines(w);
    QCOMPARE(lines.mid(kInitialLines, 2), QStringList({"发送: ", "01 03 00 28 00 01 04 02"}));
    // The earlier entry takes up two lines, so the new one starts two lines after the notes.
    QVERIFY2(StampedNow(lines.at(kInitialLines + 2)), qPrintable(lines.at(kInitialLines + 2)));
    QVERIFY(lines.at(kInitialLines + 2).endsWith(QStringLiteral(" 接收: ")));
    // Only the first line of an entry carries the time; the bytes below it stay bare.
    QCOMPARE(lines.at(kInitialLines + 3), QStringLiteral("01 03 02 00 FD 79 C5"));

    // Saved: the pane's text as UTF-8, under a dated default name.
    QString suggested;
    const QString path = folder.filePath(QStringLiteral("log.txt"));
    // Takes the place of the file dialog: it keeps the suggested name for the check below and
    // answers with a path in the temporary folder.
    w.AskSaveFileName = [&](const QString &name) {
        suggested = name;
        return path;
    };
    save->trigger();
    QVERIFY(h.messages.empty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), w.txtMonitor->toPlainText());
    QVERIFY2(QRegularExpression(QStringLiteral("^kt52m-log-\\d{8}-\\d{6}\\.txt$"))
                 .match(QFileInfo(suggested).fileName())
                 .hasMatch(),
             qPrintable(suggested));
    QCOMPARE(QFileInfo(suggested).absolutePath(), QDir::homePath());

    // The choice is remembered: the next start stamps at once, until switched off.
    Harness next({3});
    next.Show();
    std::unique_ptr<QMenu> nextMenu(next.w->CreateMonitorMenu());
    QAction *nextStamps = MenuAction(*nextMenu, QStringLiteral("时间戳"));
    QVERIFY(nextStamps->isChecked());
    for (int line = 0; line < kInitialLines; ++line) // the window's first words too
        QVERIFY2(StampedNow(PaneLines(*next.w).at(line)), qPrintable(PaneLines(*next.w).at(line)));
    next.w->AppendMonitor(QStringLiteral("a"));
    QVERIFY(StampedNow(PaneLines(*next.w).at(kInitialLines)));
    // Switches the stamps off again; the line appended next must be bare, and the file must say
    // false.
    nextStamps->trigger();
    next.w->AppendMonitor(QStringLiteral("b"));
    QCOMPARE(PaneLines(*next.w).at(kInitialLines + 1), QStringLiteral("b"));
    QCOMPARE(Stored(QStringLiteral("Monitor/TimeStamps")), QStringLiteral("false"));
}

void TestFrmMain::logWriteError()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Harness h({3});
    h.Show();
    for (int i = 0; i < 50; ++i)
        h.w->AppendMonitor(QStringLiteral("发送: 01 03 00 00 00 02 C4 0B"));
    // Kept to show at the end that a failed save leaves the log in the pane as it was.
    const QString before = h.w->txtMonitor->toPlainText();
    const QString path = folder.filePath(QStringLiteral("kept.txt"));
    h.w->AskSaveFileName = [&](const QString &) { return path; };
    std::unique_ptr<QMenu> menu(h.w->CreateMonitorMenu());

    // No one may create a file in this folder any more. Reading and entering stay allowed for
    // others, so that the failure comes from the write itself.
    QVERIFY(QFile::setPermissions(folder.path(),
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    {
        // Root is not bound by file modes, so the save has to run without root's rights. The
        // braces give them back before the checks.
        Unprivileged unprivileged;
        if (!unprivileged.ok())
            QSKIP("cannot give up root's file rights here");
        MenuAction(*menu, QStringLiteral("保存到文件..."))->trigger();
    }
    QVERIFY(!QFile::exists(path));
    QCOMPARE(h.messages.size(), size_t(1));
    QCOMPARE(h.messages[0].title, QStringLiteral("警告"));
    QCOMPARE(h.messages[0].icon, QMessageBox::Warning);
    // The message must name both the file and the system's reason.
    QVERIFY2(h.messages[0].text.contains(path) &&
                 h.messages[0].text.contains(QStringLiteral("Permission denied")),
             qPrintable(h.messages[0].text));
    QCOMPARE(h.w->txtMonitor->toPlainText(), before);

    // Cancelled: nothing written, nothing said.
    h.w->AskSaveFileName = [](const QString &) { return QString(); };
    MenuAction(*menu, QStringLiteral("保存到文件..."))->trigger();
    QCOMPARE(h.messages.size(), size_t(1));
}

void TestFrmMain::settingsFileFailures_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");
    // The owner may write the file but not read it, so the failure shows when the settings are
    // loaded.
    QTest::newRow("unreadable") << 0755 << 0200 << "设置文件无法读取: "
                                << "没有读取权限";
    // The folder is write-protected too. With a writable folder the file could still be replaced
    // by a new one of the same name, whatever its own mode.
    QTest::newRow("read-only") << 0555 << 0444 << "设置文件无法保存: "
                               << "Permission denied";
}

void TestFrmMain::settingsFileFailures()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QString, line);
    QFETCH(QString, reason);
    QString paneAtBox;
    const QString ini = QString::fromStdString(WindowSettingsPath());
    const QString folder = QFileInfo(ini).absolutePath();
    // Remembered because the later use of the settings folder needs its old rights back.
    const QFile::Permissions folderWas = QFile::permissions(folder);
    QFile::remove(ini);
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Config]\nBaudrate=3\n");
    }
    // The modes are set only after the file has been written, as they would forbid the writing.
    QVERIFY(chmod(ini.toLocal8Bit().constData(), mode_t(fileMode)) == 0);
    QVERIFY(chmod(folder.toLocal8Bit().constData(), mode_t(folderMode)) == 0);
    // Declared outside the braces so that the window outlives the time without root's rights. It
    // stays null if they could not be given up.
    std::unique_ptr<Harness> h;
    {
        Unprivileged unprivileged;
        if (unprivileged.ok()) {
            h = std::make_unique<Harness>(std::set<int32_t>{3});
            h->Show();
            // Two opens and the time stamp entry below give several occasions to save, so a line
            // repeated at each failure would show up in the count.
            h->w->cmdOpenPort->click();
            h->w->cmdClosePort->click();
            h->w->cmdOpenPort->click();
            std::unique_ptr<QMenu> menu(h->w->CreateMonitorMenu());
            MenuAction(*menu, QStringLiteral("时间戳"))->trigger();
            // With no port found, the reason is in the pane before the box says so.
            Harness none(std::set<int32_t>{});
            // Takes the place of the message box and records the pane's text at that very moment,
            // behind the box's own text and a bar.
            none.w->ShowMessage = [&](const QString &, const QString &text, QMessageBox::Icon) {
                paneAtBox = text + "|" + none.w->txtMonitor->toPlainText();
            };
            none.Show();
        }
    }
    // Put back before the skip and the checks, since each of those can leave the function early.
    QFile::setPermissions(folder, folderWas);
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    if (!h)
        QSKIP("cannot give up root's file rights here");

    // Named once, with the file and the reason; the window works on.
    const QStringList named = PaneLines(*h->w).filter(QStringLiteral("设置文件"));
    // One line in total, although the settings were used several times.
    QCOMPARE(named.size(), 1);
    QCOMPARE(named[0], line + ini + " (" + reason + ")");
    QVERIFY2(paneAtBox.startsWith("未发现串口!|"), qPrintable(paneAtBox));
    // Only the unreadable file is noticed while loading, so only that row may have the line before
    // the box. The read-only file loads normally and fails later, on saving.
    QCOMPARE(paneAtBox.contains(QStringLiteral("设置文件无法读取")), line.contains(QStringLiteral("读取")));
    // The last open succeeded although its settings could not be read or saved.
    QVERIFY(h->w->oComm->PortOpen());
    QVERIFY(h->messages.empty());
}

// Supplies main() with a QApplication and runs the slots. The moc output is included below because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestFrmMain)
#include "tst_frmMain.moc"
