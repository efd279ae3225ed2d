// How long the event loop goes without getting back to waiting, while the main
// window loads, while a whole detection runs from its button and while 100 reads
// are sent and answered from theirs, against the simulated module on a
// pseudo-terminal in the same event loop. Detection and requests must keep every
// busy stretch of our own under 50 ms, in one run: a stall of our code, once, fails.
//
// What is our own is told from what the kernel says of the thread in each
// stretch, not by running again: its time on a core (a handler that computes),
// and the time it slept when it gave up the core itself (a handler that blocks:
// a sleeping system call, a page read from disk; also the kernel's own work on
// the pseudo-terminal, seen at up to 15 ms with one core kept busy). What the
// machine takes is not ours: the time the thread waited for a core (a loaded
// machine, sanitizers on), and the time the virtual machine's host took the
// core away (off the core without a sleep: seen as a 10 ms timer ticking 60 to
// 110 ms late with the loop idle). Where the kernel does not give the run-queue
// time, the output says so and a stretch in which the thread slept counts
// whole, waiting for a core included: still every stall of ours, and more;
// without the thread's time on a core, every stretch counts whole. A stall put
// in on purpose, once, shows what the meter makes of each kind. The longest gap
// between the ticks of a 10 ms timer is printed beside.

#include "Module1.h"
#include "TermiosSerialLibrary.h"
#include "cSimModule.h"
#include "frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int kTickMs = 10;
constexpr double kBoundMs = 50.0;
constexpr int32_t kSimPort = 1;
constexpr int32_t kSimRate = 9600;
constexpr int kReads = 100;
const char kSchedStat[] = "/proc/thread-self/schedstat";

// What the kernel says of this thread: its time on a core, the time it was
// runnable but waiting for one (each -1 where the kernel does not tell), and how
// often it gave up the core itself (slept).
struct ThreadFigures {
    qint64 onCpuNs = -1;
    qint64 runQueueNs = -1;
    long sleeps = 0;

    static ThreadFigures Now()
    {
        ThreadFigures t;
        timespec cpu{};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
            t.onCpuNs = qint64(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
        QFile stat(QString::fromLatin1(kSchedStat));
        if (stat.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
            bool ok = fields.size() >= 2;
            const qint64 waited = ok ? fields[1].toLongLong(&ok) : 0;
            if (ok)
                t.runQueueNs = waited;
        }
        rusage usage{};
        if (getrusage(RUSAGE_THREAD, &usage) == 0)
            t.sleeps = usage.ru_nvcsw;
        return t;
    }
};

// One busy stretch and how its time on the clock divides.
struct Stretch {
    double wallMs = 0;
    double onCpuMs = -1;    // -1: not told
    double runQueueMs = -1; // -1: not told
    long sleeps = 0;

    // Off the core and not waiting for one: asleep, or the host had the core.
    // Without the run-queue time, waiting for a core is in it.
    double OffMs() const
    {
        return std::max(0.0, wallMs - std::max(onCpuMs, 0.0) - std::max(runQueueMs, 0.0));
    }
    // The thread's own: its time on a core, and the time off it when it slept;
    // without the time on a core, the whole stretch but the wait for a core.
    double OursMs() const
    {
        if (onCpuMs < 0)
            return wallMs - std::max(runQueueMs, 0.0);
        return onCpuMs + (sleeps > 0 ? OffMs() : 0);
    }
    QString Text() const
    {
        const auto told = [](double ms) {
            return ms < 0 ? QStringLiteral("not told") : QString::number(ms, 'f', 1) + " ms";
        };
        return QStringLiteral("%1 ms of our own: %2 ms on the clock, on a core %3, waiting for a core %4, "
                              "%5 ms besides with %6 sleeps")
            .arg(OursMs(), 0, 'f', 1)
            .arg(wallMs, 0, 'f', 1)
            .arg(told(onCpuMs), told(runQueueMs))
            .arg(OffMs(), 0, 'f', 1)
            .arg(sleeps);
    }
};

// The busy stretches of the event loop: each from the first event the loop
// hands out after a wait to the loop waiting again (the dispatcher's "awake"
// comes before it runs due timers and notifiers, so the first event marks the
// end of a wait). And the longest gap between the ticks of a 10 ms timer, as
// seen on the clock.
class LoopMeter : public QObject {
  public:
    struct Figures {
        double longestTickGapMs = 0;
        Stretch longest; // the one with the most of our own
        int stretches = 0;
        bool onCpuTold = true;
        bool runQueueTold = true;
    };

    // As where the kernel does not tell the run-queue time: to show the rule
    // without it still catches our stalls.
    bool withoutRunQueue = false;

    LoopMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kTickMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            figures.longestTickGapMs = std::max(figures.longestTickGapMs, static_cast<double>(now - lastTickNs) / 1e6);
            lastTickNs = now;
        });
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                         [this] {
                             if (busySinceNs >= 0)
                                 EndStretch();
                         });
        QCoreApplication::instance()->installEventFilter(this);
    }
    void Start()
    {
        figures = {};
        clock.start();
        lastTickNs = 0;
        busySinceNs = -1;
        timer.start();
    }
    Figures Stop()
    {
        timer.stop();
        return figures;
    }

  protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        if (timer.isActive() && busySinceNs < 0) {
            busySinceNs = clock.nsecsElapsed();
            busyFrom = ThreadFigures::Now();
        }
        return false;
    }

  private:
    void EndStretch()
    {
        const ThreadFigures now = ThreadFigures::Now();
        Stretch s;
        s.wallMs = static_cast<double>(clock.nsecsElapsed() - busySinceNs) / 1e6;
        if (now.onCpuNs >= 0 && busyFrom.onCpuNs >= 0)
            s.onCpuMs = static_cast<double>(now.onCpuNs - busyFrom.onCpuNs) / 1e6;
        else
            figures.onCpuTold = false;
        if (now.runQueueNs >= 0 && busyFrom.runQueueNs >= 0 && !withoutRunQueue)
            s.runQueueMs = static_cast<double>(now.runQueueNs - busyFrom.runQueueNs) / 1e6;
        else
            figures.runQueueTold = false;
        s.sleeps = now.sleeps - busyFrom.sleeps;
        if (figures.stretches++ == 0 || s.OursMs() > figures.longest.OursMs())
            figures.longest = s;
        busySinceNs = -1;
    }

    QTimer timer;
    QElapsedTimer clock;
    qint64 lastTickNs = 0;
    qint64 busySinceNs = -1;
    ThreadFigures busyFrom;
    Figures figures;
};

// Runs the event loop as the program does (QTest's waits sleep between rounds)
// until done() holds or the time-out; done() is looked at every 20 ms. False on
// time-out.
bool RunUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(20);
    loop.exec();
    return done();
}

} // namespace

class tst_Responsiveness : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void stallsPutInShow_data();
    void stallsPutInShow();
    void windowLoad();
    void wholeDetection();
    void hundredReads();

  private:
    static void Report(const char *what, const LoopMeter::Figures &f)
    {
        if (!f.onCpuTold)
            qInfo("responsiveness: %s: the kernel does not tell this thread's time on a core "
                  "(CLOCK_THREAD_CPUTIME_ID): every stretch counts whole",
                  what);
        if (!f.runQueueTold)
            qInfo("responsiveness: %s: the kernel does not tell this thread's time waiting for a core (%s): "
                  "a stretch in which the thread slept counts whole",
                  what, kSchedStat);
        qInfo("responsiveness: %s: %d busy stretches of the event loop, the longest %s; "
              "longest gap between 10 ms ticks %.1f ms",
              what, f.stretches, qPrintable(f.longest.Text()), f.longestTickGapMs);
    }

    QTemporaryDir config;
    std::unique_ptr<cSimModule> sim;
    std::unique_ptr<frmMain> window;
    QStringList messages; // message boxes the window would have shown
    LoopMeter meter;
};

void tst_Responsiveness::initTestCase()
{
    QVERIFY(config.isValid());
    QVERIFY(qputenv("XDG_CONFIG_HOME", config.path().toUtf8()));
    sim = std::make_unique<cSimModule>(ModuleState{});
    QString error;
    QVERIFY2(sim->Open(error), qPrintable(error));
}

void tst_Responsiveness::stallsPutInShow_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("withoutRunQueue");
    QTest::newRow("busy loop") << true << false;
    QTest::newRow("blocking call") << false << false;
    QTest::newRow("busy loop, no run-queue time") << true << true;
    QTest::newRow("blocking call, no run-queue time") << false << true;
}

void tst_Responsiveness::stallsPutInShow()
{
    // A handler that computes for 150 ms of its thread's time on a core, or
    // blocks for 150 ms, once among quick ones: the meter gives it to us whole,
    // however loaded the machine.
    QFETCH(bool, busy);
    QFETCH(bool, withoutRunQueue);
    constexpr int kStallMs = 150;
    meter.withoutRunQueue = withoutRunQueue;
    meter.Start();
    QTimer::singleShot(3 * kTickMs, [busy] {
        if (!busy)
            return QTest::qSleep(kStallMs);
        const qint64 from = ThreadFigures::Now().onCpuNs;
        while (ThreadFigures::Now().onCpuNs - from < qint64(kStallMs) * 1000000) {
        }
    });
    RunUntil([] { return false; }, kStallMs + 10 * kTickMs);
    const LoopMeter::Figures figures = meter.Stop();
    meter.withoutRunQueue = false;
    Report(busy ? "a busy loop put in" : "a blocking call put in", figures);
    QVERIFY2(figures.longest.OursMs() >= kStallMs, qPrintable(figures.longest.Text()));
}

void tst_Responsiveness::windowLoad()
{
    auto library = std::make_shared<TermiosSerialLibrary>(PortMap{{kSimPort, sim->SlavePath().toStdString()}});
    meter.Start();
    RunUntil([] { return false; }, 5 * kTickMs);
    window = std::make_unique<frmMain>(library, ReadSettingsFile(WindowSettingsPath()));
    window->ShowMessage = [this](const QString &, const QString &text, QMessageBox::Icon) { messages << text; };
    window->show();
    RunUntil([] { return false; }, 5 * kTickMs);
    Report("window load", meter.Stop());
    QVERIFY(window->isVisible());
    QVERIFY(window->ComboPort->findText(QStringLiteral("COM1")) >= 0);
}

void tst_Responsiveness::wholeDetection()
{
    QVERIFY(window);
    meter.Start();
    window->Command1->click();
    QVERIFY(!window->Command1->isEnabled());
    const bool done = RunUntil([this] { return window->Command1->isEnabled(); }, 60000);
    const LoopMeter::Figures figures = meter.Stop();
    Report("whole detection", figures);
    QVERIFY(done);
    QCOMPARE(window->ComboPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(window->Combt->currentText(), QString::number(kSimRate));
    QVERIFY2(figures.longest.OursMs() < kBoundMs, qPrintable(figures.longest.Text()));
}

void tst_Responsiveness::hundredReads()
{
    QVERIFY(window);
    window->Slaveaddr->setText(QStringLiteral("1"));
    window->cmdOpenPort->click();
    QVERIFY(window->oComm->PortOpen());

    meter.Start();
    int answered = 0;
    for (; answered < kReads; ++answered) {
        window->Command12->click(); // both channels; blanks them until the reply
        if (!RunUntil([this] { return window->CH2->text() != QStringLiteral(" "); }, 5000))
            break;
    }
    const LoopMeter::Figures figures = meter.Stop();
    Report("100 reads answered", figures);
    QVERIFY2(answered == kReads, qPrintable(QString::number(answered) + QLatin1Char('\n') +
                                            window->txtMonitor->toPlainText().right(600)));
    QCOMPARE(window->CH1->text(), QStringLiteral("21.5"));
    QCOMPARE(window->CH2->text(), QStringLiteral("23"));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('|'))));
    QVERIFY2(figures.longest.OursMs() < kBoundMs, qPrintable(figures.longest.Text()));
}

QTEST_MAIN(tst_Responsiveness)
#include "tst_responsiveness.moc"
