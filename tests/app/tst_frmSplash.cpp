// Start-up: the splash's tick count, its clicks and its link, on the offscreen platform.

#include "Brand.h"
#include "FakeSerialLibrary.h"
#include "Module1.h"
#include "TempConfig.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

template <class W> W *TopLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<W *>(w); found && found->isVisible())
            return found;
    return nullptr;
}

// Starts the program over a fake library with one port, so no message box blocks.
QPointer<frmSplash> Start()
{
    Main([](PortsSection) {
        auto fake = std::make_shared<FakeSerialLibrary>();
        fake->openablePorts = {4};
        return fake;
    });
    return TopLevel<frmSplash>();
}

void Tick(frmSplash *splash, int count)
{
    for (int i = 0; i < count; ++i)
        QVERIFY(QMetaObject::invokeMethod(splash->Timer1, "timeout"));
}

void Click(QWidget *target, QPoint at)
{
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
}

// Runs the event loop with `action` as its first event; the exit code, or 2 when
// the program did not end within ten seconds.
int RunUntilQuit(const std::function<void()> &action)
{
    QTimer::singleShot(0, qApp, action);
    QTimer::singleShot(10'000, qApp, [] { QCoreApplication::exit(2); });
    return QCoreApplication::exec();
}

void MoveOver(QWidget *target)
{
    const QPointF at(2, 2);
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

} // namespace

class TestFrmSplash : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }
    void cleanup()
    {
        QApplication::closeAllWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void splashWindow();
    void ticksShowMainThenClose();
    void clicks_data();
    void clicks();
    void activationAfterMainWindowStopsCounting();
    void ticksDuringLoadAreDropped();
    void linkColours();
    void linkOpensAddress();
};

void TestFrmSplash::splashWindow()
{
    QPointer<frmSplash> splash = Start();
    QVERIFY(splash);
    QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(splash->windowFlags() & Qt::WindowType_Mask, Qt::Tool); // kept out of the task bar
    QCOMPARE(splash->size(), QSize(801, 712));
    QCOMPARE(splash->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(splash->Frame1->title(), QStringLiteral("版权信息"));
    QCOMPARE(splash->Frame1->geometry(), QRect(0, 642, 802, 67));
    QCOMPARE(splash->Label1->text(), QStringLiteral("KT52-M温度变送模块调试软件 Quenlor V1.0"));
    QCOMPARE(splash->Label1->geometry(), QRect(9, 18, 484, 19));
    QCOMPARE(splash->labURL->text(), QStringLiteral("www.quenlor.example"));
    // At its place, exactly as wide as its text: no blank that would act as the link.
    QCOMPARE(splash->labURL->pos(), QPoint(346, 36));
    QCOMPARE(splash->labURL->size(),
             QSize(splash->labURL->fontMetrics().horizontalAdvance(splash->labURL->text()), 12));
    QVERIFY(splash->labURL->alignment() & Qt::AlignRight);
    QCOMPARE(splash->Timer1->interval(), 100);

    // The picture fills the top 800 x 641 pixels.
    const QImage shown = splash->grab().toImage();
    const QImage picture = MakeSplashPicture();
    QCOMPARE(picture.size(), QSize(800, 641));
    QCOMPARE(shown.pixel(400, 320), picture.pixel(400, 320));
    QCOMPARE(shown.pixel(799, 640), picture.pixel(799, 640));
}

void TestFrmSplash::ticksShowMainThenClose()
{
    QPointer<frmSplash> splash = Start();
    QVERIFY(SplashRunning);
    QTRY_VERIFY(splash->Timer1->isActive()); // counting starts when the splash is activated

    Tick(splash, 14);
    QVERIFY(!TopLevel<frmMain>());
    QVERIFY(SplashRunning);

    Tick(splash, 1);
    QPointer<frmMain> main = TopLevel<frmMain>();
    QVERIFY(main);
    QVERIFY(!SplashRunning);
    QCOMPARE(main->ComboPort->currentText(), QStringLiteral("COM4")); // loaded
    QVERIFY(splash->isVisible());
    QVERIFY(splash->Timer1->isActive());

    Tick(splash, 4);
    QVERIFY(splash && splash->isVisible());
    Tick(splash, 1);
    QTRY_VERIFY(!splash);
    QVERIFY(main && main->isVisible());

    QCOMPARE(RunUntilQuit([&] { main->close(); }), 0);
}

void TestFrmSplash::clicks_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<bool>("mainShown");

    QTest::newRow("before the main window") << 5 << false;
    QTest::newRow("after the main window") << 17 << true;
}

void TestFrmSplash::clicks()
{
    QFETCH(int, ticks);
    QFETCH(bool, mainShown);

    QPointer<frmSplash> splash = Start();
    Tick(splash, ticks);

    // The strip and its label do not close the splash (the link would start a browser).
    Click(splash->Label1, QPoint(5, 5));
    Click(splash->Frame1, QPoint(600, 30));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(splash && splash->isVisible());

    if (mainShown) {
        Click(splash, QPoint(100, 100));
        QTRY_VERIFY(!splash);
        QVERIFY(TopLevel<frmMain>());
    } else {
        // The last window goes: the program ends, never having shown the main window.
        QCOMPARE(RunUntilQuit([&] { Click(splash, QPoint(100, 100)); }), 0);
        QVERIFY(!splash);
        QVERIFY(!TopLevel<frmMain>());
    }
}

void TestFrmSplash::activationAfterMainWindowStopsCounting()
{
    QPointer<frmSplash> splash = Start();
    QTRY_VERIFY(splash->Timer1->isActive());
    Tick(splash, 15);
    QVERIFY(splash->Timer1->isActive());

    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(splash, &activate);
    QVERIFY(!splash->Timer1->isActive());
    QVERIFY(splash->isVisible());
}

void TestFrmSplash::linkColours()
{
    QPointer<frmSplash> splash = Start();
    MoveOver(splash->labURL);
    QCOMPARE(splash->labURL->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    MoveOver(splash->Frame1);
    QCOMPARE(splash->labURL->palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

void TestFrmSplash::ticksDuringLoadAreDropped()
{
    // A load that waits (a message box runs the event loop) while ticks fall due.
    frmSplash *splash = nullptr;
    int ticksAtLoadEnd = 0;
    frmSplash window([&] {
        Tick(splash, 10);
        ticksAtLoadEnd = splash->SplashTicks;
    });
    splash = &window;
    window.show();
    Tick(splash, 15);
    QCOMPARE(ticksAtLoadEnd, 15);
    QVERIFY(window.isVisible());
    Tick(splash, 5);
    QVERIFY(!window.isVisible());
}

// Stands in for the desktop's opener of web addresses.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void Open(const QUrl &url) { opened << url; }
};

void TestFrmSplash::linkOpensAddress()
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "Open");

    QPointer<frmSplash> splash = Start();
    QTRY_VERIFY(splash->Timer1->isActive());
    Click(splash->labURL, QPoint(splash->labURL->width() - 4, splash->labURL->height() / 2));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QVERIFY(splash && splash->isVisible());
    QVERIFY(splash->Timer1->isActive());
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("http://www.quenlor.example"))});
}

QTEST_MAIN(TestFrmSplash)
#include "tst_frmSplash.moc"
