// Where the main window opens the trend window and the offset calibration
// assistant: two buttons in the free space right of the address group, and
// the context menus of the live temperature and offset groups.

#include "frmMain.h"

#include "Layout.h"
#include "frmCalibrate.h"
#include "frmTrend.h"

#include <QGroupBox>
#include <QMenu>
#include <QPushButton>

// Gives each tool two ways in, a button and a right-click menu entry, that end in the same slot,
// ShowTrend or ShowCalibration. The slot creates its window when its member holds none, handing it
// this main window, and otherwise brings the existing one forward.
void frmMain::CreateToolControls()
{
    cmdTrend = Button(this, "cmdTrend", "趋势图...", TwipsRect(5520, 1200, 1500, 375), 10.5, 63,
                      "连续读取两个通道和模块温度, 画出曲线并可记录到文件");
    cmdCalibrate = Button(this, "cmdCalibrate", "偏移校准...", TwipsRect(7200, 1200, 1500, 375), 10.5, 64,
                          "对照标准温度计计算并写入通道偏移值");
    connect(cmdTrend, &QPushButton::clicked, this, &frmMain::ShowTrend);
    connect(cmdCalibrate, &QPushButton::clicked, this, &frmMain::ShowCalibration);
    for (QGroupBox *group : {Frame3, Frame2}) {
        // Without this policy the right click would pass on to the window, whose contextMenuEvent
        // offers the bus scan instead.
        group->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(group, &QWidget::customContextMenuRequested, this,
                [this, group](const QPoint &position) { ShowToolMenu(group, position); });
    }
}

QMenu *frmMain::CreateToolMenu()
{
    auto *menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("趋势图...")), &QAction::triggered, this, &frmMain::ShowTrend);
    connect(menu->addAction(QStringLiteral("偏移校准...")), &QAction::triggered, this, &frmMain::ShowCalibration);
    return menu;
}

void frmMain::ShowToolMenu(QGroupBox *group, const QPoint &position)
{
    QMenu *menu = CreateToolMenu();
    // The menu is a child of the main window, so without this each right click would leave one
    // behind until that window goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(group->mapToGlobal(position));
}

namespace {

void BringForward(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void frmMain::ShowTrend()
{
    if (!trend_)
        trend_ = new frmTrend(*this);
    BringForward(trend_);
}

void frmMain::ShowCalibration()
{
    if (!calibration_) {
        calibration_ = new frmCalibrate(*this);
        // Connected once, at creation. ReadBackWritten then requests the fields that Settle
        // collected in readBack_ from answered writes.
        connect(calibration_, &frmCalibrate::Finished, this, &frmMain::ReadBackWritten);
    }
    BringForward(calibration_);
}
