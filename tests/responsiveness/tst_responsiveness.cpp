// Longest gap between the ticks of a 10 ms timer while the main window loads,
// while a whole detection runs from its button and while 100 reads are sent and
// answered from theirs, against the simulated module on a pseudo-terminal in the
// same event loop. The figures are printed; detection and requests must keep
// every gap under 50 ms, not counting the time the thread waited for a core (a
// loaded two-core machine, sanitizers on), which is no fault of ours.

#include "TermiosSerialLibrary.h"
#include "cSimModule.h"
#include "frmMain.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr int kTickMs = 10;
constexpr double kBoundMs = 50.0;
constexpr int32_t kSimPort = 1;
constexpr int32_t kSimRate = 9600;
constexpr int kReads = 100;

// Nanoseconds this thread has spent runnable but waiting for a core: on a
// loaded machine that stretches a gap without our code being slow. 0 where the
// kernel does not tell.
qint64 RunQueueWaitNs()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

// A 10 ms timer that remembers the longest time between two of its ticks, as
// seen on the clock and without the time the thread waited for a core. The
// second is the event loop's own doing: work or a blocking wait.
class GapMeter {
  public:
    struct Figures {
        double longestMs = 0;
        double longestOwnMs = 0;
    };

    GapMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kTickMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 waited = RunQueueWaitNs();
            figures.longestMs = std::max(figures.longestMs, static_cast<double>(now - lastNs) / 1e6);
            figures.longestOwnMs =
                std::max(figures.longestOwnMs, static_cast<double>(now - lastNs - (waited - lastWaitedNs)) / 1e6);
            lastNs = now;
            lastWaitedNs = waited;
        });
    }
    void Start()
    {
        figures = {};
        clock.start();
        lastNs = 0;
        lastWaitedNs = RunQueueWaitNs();
        timer.start();
    }
    Figures Stop()
    {
        timer.stop();
        return figures;
    }

  private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastNs = 0;
    qint64 lastWaitedNs = 0;
    Figures figures;
};

// Runs the event loop as the program does (QTest's waits sleep between rounds,
// which would show up as gaps) until done() holds or the time-out; done() is
// looked at every 20 ms. False on time-out.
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
    static void Report(const char *what, const GapMeter::Figures &f)
    {
        qInfo("responsiveness: %s: longest gap between 10 ms ticks %.1f ms, %.1f ms without waits for a core",
              what, f.longestMs, f.longestOwnMs);
    }

    QTemporaryDir config;
    std::unique_ptr<cSimModule> sim;
    std::unique_ptr<frmMain> window;
    QStringList messages; // message boxes the window would have shown
    GapMeter meter;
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
    window = std::make_unique<frmMain>(library);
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
    QVERIFY(RunUntil([this] { return window->Command1->isEnabled(); }, 60000));
    const GapMeter::Figures gaps = meter.Stop();
    Report("whole detection", gaps);
    QCOMPARE(window->ComboPort->currentText(), QStringLiteral("COM1"));
    QCOMPARE(window->Combt->currentText(), QString::number(kSimRate));
    QVERIFY2(gaps.longestOwnMs < kBoundMs, qPrintable(QString::number(gaps.longestOwnMs)));
}

void tst_Responsiveness::hundredReads()
{
    QVERIFY(window);
    window->Slaveaddr->setText(QStringLiteral("1"));
    window->cmdOpenPort->click();
    QVERIFY(window->oComm->PortOpen());

    meter.Start();
    for (int i = 0; i < kReads; ++i) {
        window->Command12->click(); // both channels; blanks them until the reply
        QVERIFY2(RunUntil([this] { return window->CH2->text() != QStringLiteral(" "); }, 5000),
                 qPrintable(QString::number(i) + QLatin1Char('\n') + window->txtMonitor->toPlainText().right(600)));
    }
    const GapMeter::Figures gaps = meter.Stop();
    Report("100 reads answered", gaps);
    QCOMPARE(window->CH1->text(), QStringLiteral("21.5"));
    QCOMPARE(window->CH2->text(), QStringLiteral("23"));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('|'))));
    QVERIFY2(gaps.longestOwnMs < kBoundMs, qPrintable(QString::number(gaps.longestOwnMs)));
}

QTEST_MAIN(tst_Responsiveness)
#include "tst_responsiveness.moc"
