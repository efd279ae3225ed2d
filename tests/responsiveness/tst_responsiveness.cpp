// How long the event loop goes without getting back to waiting, while the main
// window loads, while a whole detection runs from its button and while 100 reads
// are sent and answered from theirs, against the simulated module on a
// pseudo-terminal in the same event loop. Detection and requests must keep every
// such busy stretch of our own under 50 ms. A handler that computes for long
// shows as CPU time of this thread; one that blocks (a sleeping system call, a
// page read from disk) as a stretch in which the thread gave up the CPU itself.
// What the machine takes is not ours: the time the thread waited for a core (a
// loaded two-core machine, sanitizers on), and the time the virtual machine's
// host took the CPU away, seen as a 10 ms timer ticking 60 to 110 ms late with
// the loop idle, and as a busy stretch much longer than the CPU time in it with
// no block. On a machine loaded to its last core the thread was also seen to
// sleep 100 ms and more inside the kernel in an ordinary stretch (the
// pseudo-terminal's own work waiting for a core), so a phase over the bound is
// run again, twice at most: a stall of our code comes back, the machine's do not.
// The longest gap between the ticks of a 10 ms timer is printed beside.

#include "Module1.h"
#include "TermiosSerialLibrary.h"
#include "cSimModule.h"
#include "frmMain.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>

#include <QElapsedTimer>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int kTickMs = 10;
constexpr double kBoundMs = 50.0;
constexpr int32_t kSimPort = 1;
constexpr int32_t kSimRate = 9600;
constexpr int kReads = 100;

// What the scheduler knows of this thread: time on a CPU, time runnable but
// waiting for one (both from schedstat, 0 where the kernel does not tell), and
// how often it gave up the CPU itself (slept).
struct ThreadTimes {
    qint64 onCpuNs = 0;
    qint64 runQueueNs = 0;
    long sleeps = 0;

    static ThreadTimes Now()
    {
        ThreadTimes t;
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = stat.readAll().split(' ');
            if (fields.size() >= 2) {
                t.onCpuNs = fields[0].toLongLong();
                t.runQueueNs = fields[1].toLongLong();
            }
        }
        rusage usage{};
        if (getrusage(RUSAGE_THREAD, &usage) == 0)
            t.sleeps = usage.ru_nvcsw;
        return t;
    }
};

// The longest busy stretch of our own: from the first event the loop hands out
// after a wait to the loop waiting again (the dispatcher's "awake" comes before
// it runs due timers and notifiers, so the first event marks the end of a wait).
// Without a sleep in it, only the thread's CPU time counts; with one, the
// stretch on the clock less the time the thread waited for a core. And the
// longest gap between the ticks of a 10 ms timer, as seen on the clock.
class LoopMeter : public QObject {
  public:
    struct Figures {
        double longestTickGapMs = 0;
        double longestBusyMs = 0;
    };

    LoopMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kTickMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            figures.longestTickGapMs = std::max(figures.longestTickGapMs, static_cast<double>(now - lastTickNs) / 1e6);
            lastTickNs = now;
        });
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (busySinceNs < 0)
                return;
            const ThreadTimes now = ThreadTimes::Now();
            const qint64 busyNs = now.sleeps != busyFrom.sleeps
                                      ? clock.nsecsElapsed() - busySinceNs - (now.runQueueNs - busyFrom.runQueueNs)
                                      : now.onCpuNs - busyFrom.onCpuNs;
            figures.longestBusyMs = std::max(figures.longestBusyMs, static_cast<double>(busyNs) / 1e6);
            busySinceNs = -1;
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
            busyFrom = ThreadTimes::Now();
        }
        return false;
    }

  private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastTickNs = 0;
    qint64 busySinceNs = -1;
    ThreadTimes busyFrom;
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
    void windowLoad();
    void wholeDetection();
    void hundredReads();

  private:
    static void Report(const char *what, const LoopMeter::Figures &f)
    {
        qInfo("responsiveness: %s: longest busy stretch of the event loop, our own, %.1f ms; "
              "longest gap between 10 ms ticks %.1f ms",
              what, f.longestBusyMs, f.longestTickGapMs);
    }
    // Runs a phase under the meter, again while it goes over the bound, three
    // times at most. False when a run of the phase itself failed.
    bool Measure(const char *what, const std::function<bool()> &phase, LoopMeter::Figures &figures)
    {
        for (int run = 1; run <= 3; ++run) {
            meter.Start();
            const bool done = phase();
            figures = meter.Stop();
            Report(run == 1 ? what : "(again)", figures);
            if (!done)
                return false;
            if (figures.longestBusyMs < kBoundMs)
                break;
        }
        return true;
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
    LoopMeter::Figures gaps;
    QVERIFY(Measure("whole detection", [this] {
        window->Command1->click();
        return !window->Command1->isEnabled() && RunUntil([this] { return window->Command1->isEnabled(); }, 60000);
    }, gaps));
    QCOMPARE(window->ComboPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(window->Combt->currentText(), QString::number(kSimRate));
    QVERIFY2(gaps.longestBusyMs < kBoundMs, qPrintable(QString::number(gaps.longestBusyMs)));
}

void tst_Responsiveness::hundredReads()
{
    QVERIFY(window);
    window->Slaveaddr->setText(QStringLiteral("1"));
    window->cmdOpenPort->click();
    QVERIFY(window->oComm->PortOpen());

    LoopMeter::Figures gaps;
    int answered = 0;
    QVERIFY2(Measure("100 reads answered", [this, &answered] {
        for (answered = 0; answered < kReads; ++answered) {
            window->Command12->click(); // both channels; blanks them until the reply
            if (!RunUntil([this] { return window->CH2->text() != QStringLiteral(" "); }, 5000))
                return false;
        }
        return true;
    }, gaps), qPrintable(QString::number(answered) + QLatin1Char('\n') + window->txtMonitor->toPlainText().right(600)));
    QCOMPARE(window->CH1->text(), QStringLiteral("21.5"));
    QCOMPARE(window->CH2->text(), QStringLiteral("23"));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('|'))));
    QVERIFY2(gaps.longestBusyMs < kBoundMs, qPrintable(QString::number(gaps.longestBusyMs)));
}

QTEST_MAIN(tst_Responsiveness)
#include "tst_responsiveness.moc"
