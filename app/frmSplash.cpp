#include "frmSplash.h"

#include "Brand.h"
#include "Layout.h"
#include "ModOpenFile.h"
#include "Module1.h"

#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QTimer>

namespace {

constexpr int kTickMs = 100;
constexpr int32_t kShowMainTick = 15;
constexpr int32_t kCloseTick = 20;
constexpr double kStripPt = 9;

} // namespace

frmSplash::frmSplash(std::function<void()> showMainWindow, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::Tool), Timer1(new QTimer(this)),
      picture_(MakeSplashPicture()), showMainWindow_(std::move(showMainWindow))
{
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("Form1"));
    // Qt leaves tool windows out of the last-window count; the splash is the
    // only window until the 15th tick, so closing it must end the program.
    setAttribute(Qt::WA_QuitOnClose);
    setFixedSize(FromTwips(12015), FromTwips(10680));

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTickMs);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    Frame1 = new QGroupBox(QStringLiteral("版权信息"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(TwipsRect(0, 9630, 12030, 1005));
    Frame1->setFont(SongTi(kStripPt));

    Label1 = new QLabel(QStringLiteral("KT52-M温度变送模块调试软件 Quenlor") + QStringLiteral(" ") +
                            QStringLiteral("V1.0"),
                        Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(TwipsRect(135, 270, 7260, 285));
    Label1->setFont(SongTi(kStripPt));

    labURL = new QLabel(MakerWebAddress, Frame1);
    labURL->setObjectName(QStringLiteral("labURL"));
    labURL->setGeometry(TwipsRect(5190, 540, 2160, 180));
    labURL->setFont(SongTi(kStripPt));
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Sized to its text, as laid out from its left edge: no blank strip beside
    // the address that would act as the link.
    labURL->resize(labURL->fontMetrics().horizontalAdvance(labURL->text()), labURL->height());

    // Pointer moves over the strip and the link recolour the link.
    for (QWidget *watched : {static_cast<QWidget *>(Frame1), static_cast<QWidget *>(labURL)}) {
        watched->setMouseTracking(true);
        watched->installEventFilter(this);
    }
}

bool frmSplash::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate) {
        if (!SplashRunning)
            Timer1->stop();
        else if (!Timer1->isActive())
            Timer1->start();
    }
    return QWidget::event(event);
}

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        // Moves over Label1 reach the group too; only the group's bare surface counts.
        if (watched == labURL)
            SetLinkColour(QColor(0, 0, 255));
        else if (!Frame1->childAt(static_cast<QMouseEvent *>(event)->position().toPoint()))
            SetLinkColour(QColor(0, 0, 0));
        return true;
    case QEvent::MouseButtonRelease:
        if (watched == labURL && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            OpenWithShell(labURL->text(), QString(), SW_SHOWNOACTIVATE);
        return true;
    case QEvent::MouseButtonPress:
        // Clicks on the strip stop here: only the picture's surface closes the splash.
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void frmSplash::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void frmSplash::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    Timer1->stop();
    close();
}

void frmSplash::Timer1_Timer()
{
    // The main window loads inside the 15th tick and may wait in a message box;
    // ticks due meanwhile are dropped, so the 20th comes after the load.
    if (inTick_)
        return;
    const QScopedValueRollback<bool> busy(inTick_, true);
    ++SplashTicks;
    if (SplashTicks == kShowMainTick) {
        SplashRunning = false;
        showMainWindow_();
    } else if (SplashTicks == kCloseTick) {
        Timer1->stop();
        SplashTicks = 0;
        close();
    }
}

void frmSplash::SetLinkColour(const QColor &colour)
{
    QPalette palette = labURL->palette();
    palette.setColor(QPalette::WindowText, colour);
    labURL->setPalette(palette);
}
