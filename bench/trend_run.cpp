// The trend window over long runs, at full speed: the main window, its port
// object, the trend window and the simulated module (on a pseudo-terminal,
// temperatures that ramp and scatter) run on one stepped clock. Every 50 ms of
// that clock the port object polls, Timer1 and the sampling timer fire when
// their time has come, and the far end's answer is on the line before the
// poll that reads it; nothing waits for the wall clock. Prints, per run: the
// sampling times and the samples taken, the recording's rows, the resident
// memory at the start, every hour and at the end, the CPU time per hour of
// run, and the time to redraw the chart with its buffer full.
//
//   kt52_trend_bench [--shots DIR]      both runs; DIR gets pictures of the windows
//   kt52_trend_bench --profile [EVERY_MIN [TOTAL_MIN [SECONDS]]]
//                                       the CPU share at 0.2 s on the wall clock by run length

#include "Layout.h"
#include "Module1.h"
#include "TermiosSerialLibrary.h"
#include "cSimModule.h"
#include "frmCalibrate.h"
#include "frmMain.h"
#include "frmTrend.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtCharts/QChartView>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kModulePort = 3;
constexpr int64_t kStepMs = 50;
// 2026-12-06 08:00:00 UTC, the run's first sample.
constexpr int64_t kStartWallMs = 1796544000000;
constexpr int kRedraws = 50;

struct RunPlan {
    const char *name;
    int64_t durationMs;
    double intervalS;
    int64_t ch2FailsAtMs; // channel 2's sensor fails then; 0 for never
};

long ResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The module: channel 1 warms slowly and scatters by up to 0.1 degrees,
// channel 2 scatters by up to 0.3 (and fails, when asked), the module's own
// temperature drifts up.
SimModuleSetup MovingModule(int64_t ch2FailsAtMs = 0)
{
    SimModuleSetup setup;
    setup.state.ratePosition = 11; // 115200 bit/s: the wall-clock part of each exchange stays short
    setup.state.measured = {215, 230};
    setup.state.moduleTemperature = 253;
    setup.state.randomNumber = 0xBEEF;
    setup.courses[Channel1Sensor].rampPerMinute = 0.01;
    setup.courses[Channel1Sensor].noise = 0.1;
    setup.courses[Channel2Sensor].noise = 0.3;
    setup.courses[ModuleSensor].rampPerMinute = 0.005;
    if (ch2FailsAtMs > 0) {
        setup.courses[Channel2Sensor].stepAtMs = ch2FailsAtMs;
        setup.courses[Channel2Sensor].stepTenths = FailedMeasurement;
    }
    setup.noiseSeed = 19;
    return setup;
}

// The window, its line and the module, on the stepped clock.
class Stepped {
  public:
    bool Start(const std::vector<SimModuleSetup> &setups)
    {
        sim = std::make_unique<cSimModule>(setups);
        sim->SetClock([this] { return now; });
        QString error;
        if (!sim->Open(error)) {
            std::fprintf(stderr, "simulated module: %s\n", qPrintable(error));
            return false;
        }
        library = std::make_shared<TermiosSerialLibrary>(PortMap{{kModulePort, sim->SlavePath().toStdString()}});
        w = std::make_unique<frmMain>(library, ReadSettingsFile(WindowSettingsPath()), nullptr,
                                      [this] { return static_cast<uint32_t>(now); });
        w->ShowMessage = [](const QString &, const QString &text, QMessageBox::Icon) {
            std::fprintf(stderr, "message: %s\n", qPrintable(text));
        };
        w->show();
        QObject::connect(sim.get(), &cSimModule::RequestReceived, [this] { ++heard; });
        QObject::connect(sim.get(), &cSimModule::ReplySent, [this](const QByteArray &reply) {
            ++answered;
            bytesAnswered += reply.size();
        });
        QObject::connect(w->oComm.get(), &cComm::OnSend, [this] { ++sent; });
        // After the window's own handler, which (re)starts Timer1.
        QObject::connect(w->oComm.get(), &cComm::OnComm, [this] { timer1Due = now + w->Timer1->interval(); });
        w->Combt->setCurrentIndex(setups.front().state.ratePosition);
        w->Slaveaddr->setText(QStringLiteral("1"));
        w->cmdOpenPort->click();
        // Only the stepped clock polls: every byte read is one the step counts.
        w->timerPCComm->stop();
        return w->oComm->PortOpen();
    }

    // 50 ms on: the far end answers what it was sent, the port object polls,
    // and Timer1 fires when due. False when the module's answer is not on our
    // side within 2 s of wall-clock time.
    bool Step()
    {
        now += kStepMs;
        QElapsedTimer wait;
        wait.start();
        while (heard < sent || answered < heard) {
            if (wait.elapsed() > 2000)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        // The pseudo-terminal hands the far end's bytes over in pieces, a
        // moment after they were written: the poll takes them all at this time.
        while (true) {
            const int32_t before = w->oComm->DataLen();
            w->oComm->PollNow();
            bytesRead += w->oComm->DataLen() - before;
            if (bytesRead >= bytesAnswered)
                break;
            if (wait.elapsed() > 2000)
                return false;
            library->WaitReadable(kModulePort, std::chrono::milliseconds(10));
        }
        // The window's own part of the poll: a live run's whole answer is taken now.
        QMetaObject::invokeMethod(w->timerPCComm, "timeout");
        if (timer1Due >= 0 && now >= timer1Due && w->Timer1->isActive()) {
            timer1Due = -1;
            QMetaObject::invokeMethod(w->Timer1, "timeout");
        }
        return true;
    }

    // No request on the line, none of its bytes unread, no reply awaited.
    bool Idle() const
    {
        return heard == sent && answered == heard && bytesRead >= bytesAnswered && !w->Timer1->isActive() &&
               !w->ReplyDeadline->isActive() && !w->LateWindow->isActive() && w->oComm->DataLen() == 0;
    }

    // Declared first, gone last: the window closes its port before the line goes.
    std::unique_ptr<cSimModule> sim;
    std::unique_ptr<frmMain> w;
    std::shared_ptr<TermiosSerialLibrary> library;
    int64_t now = 0;
    int64_t timer1Due = -1;
    long sent = 0;
    long heard = 0;
    long answered = 0;
    int64_t bytesAnswered = 0;
    int64_t bytesRead = 0;
};

QStringList ReadLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The median CPU time of this thread for a redraw and repaint of the chart, in ms.
double RedrawMedianMs(frmTrend &trend, int redraws = 9)
{
    std::vector<double> ms;
    for (int i = 0; i < redraws; ++i) {
        const double before = ThreadCpuMs();
        trend.Redraw();
        trend.View->repaint();
        ms.push_back(ThreadCpuMs() - before);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

bool Run(const RunPlan &plan, const QString &shots)
{
    QTemporaryDir files;
    Stepped s;
    if (!files.isValid() || !s.Start({MovingModule(plan.ch2FailsAtMs)}))
        return false;
    s.w->ShowTrend();
    frmTrend *trend = s.w->findChild<frmTrend *>();
    trend->Now = [&s] { return kStartWallMs + s.now; };
    trend->Interval->setValue(plan.intervalS);
    const QString csv = files.filePath(QStringLiteral("trend.csv"));
    trend->AskRecordFile = [&csv](const QString &) { return csv; };
    trend->cmdRecord->click();

    const double cpuAtStart = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    trend->cmdStart->click();
    // The stepped clock takes the wall clock's place.
    trend->SampleTimer->stop();
    const auto interval = static_cast<int64_t>(plan.intervalS * 1000 + 0.5);
    int64_t nextTick = interval;
    long ticks = 1; // the run's start takes the first sample
    long kbStart = -1;
    std::vector<long> kbHourly;
    double cpuAtHour = cpuAtStart;
    int64_t samplesAtHour = 0;
    for (int64_t hour = 3600 * 1000; s.now < plan.durationMs;) {
        // Nothing on the line and no reply awaited: on to the next sampling time.
        if (s.Idle()) {
            const int64_t until = std::min(nextTick, plan.durationMs);
            s.now = std::max(s.now, until - kStepMs);
        }
        if (!s.Step()) {
            std::fprintf(stderr, "%s: the module did not answer at %lld ms\n", plan.name,
                         static_cast<long long>(s.now));
            return false;
        }
        if (s.now >= nextTick && s.now < plan.durationMs) {
            nextTick += interval;
            ++ticks;
            QMetaObject::invokeMethod(trend->SampleTimer, "timeout");
        }
        // Paint what a sample changed, as the event loop would.
        QCoreApplication::processEvents();
        if (kbStart < 0 && trend->Samples() >= 1)
            kbStart = ResidentKb();
        if (s.now >= hour) {
            kbHourly.push_back(ResidentKb());
            const double cpuNow = CpuSeconds();
            std::printf("  %s: hour %lld: %lld samples, CPU %.1f s, redraw median %.2f ms, resident %ld kB, "
                        "wall clock %.0f s\n",
                        plan.name, static_cast<long long>(hour / (3600 * 1000)),
                        static_cast<long long>(trend->Samples() - samplesAtHour), cpuNow - cpuAtHour,
                        RedrawMedianMs(*trend), kbHourly.back(), static_cast<double>(wall.elapsed()) / 1000);
            std::fflush(stdout);
            cpuAtHour = cpuNow;
            samplesAtHour = trend->Samples();
            hour += 3600 * 1000;
        }
    }
    // The sample on the line at the end is finished, as a stop would let it.
    trend->cmdStart->click();
    for (int i = 0; i < 40; ++i)
        s.Step();
    const double cpu = CpuSeconds() - cpuAtStart;
    const qint64 wallMs = wall.elapsed();
    const long kbEnd = ResidentKb();

    // Wall-clock time, and this thread's CPU time, which other work on the machine does not stretch.
    std::vector<double> redrawMs;
    std::vector<double> redrawCpuMs;
    for (int i = 0; i < kRedraws; ++i) {
        QElapsedTimer clock;
        const double cpuBefore = ThreadCpuMs();
        clock.start();
        trend->Redraw();
        trend->View->repaint();
        redrawMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        redrawCpuMs.push_back(ThreadCpuMs() - cpuBefore);
    }
    std::sort(redrawMs.begin(), redrawMs.end());
    std::sort(redrawCpuMs.begin(), redrawCpuMs.end());
    trend->cmdRecord->click();
    const QStringList rows = ReadLines(csv);

    const double hours = static_cast<double>(plan.durationMs) / 3.6e6;
    std::printf("%s\n", plan.name);
    std::printf("  sampling times %ld, samples taken %lld, skipped %lld (the line busy with the one before)\n",
                ticks, static_cast<long long>(trend->Samples()), static_cast<long long>(trend->Skipped()));
    std::printf("  CSV rows written %lld, rows in the file %lld (header apart), expected (samples taken) %lld\n",
                static_cast<long long>(trend->RecordedRows()), static_cast<long long>(rows.size()) - 1,
                static_cast<long long>(trend->Samples()));
    std::printf("  points kept per series %zu of %zu\n", trend->Series(kTrendCh1).Size(), kTrendBufferPoints);
    // How far apart the samples kept came: the line's pace against the interval.
    const SeriesBuffer &kept = trend->Series(kTrendCh1);
    std::vector<int64_t> spacing;
    for (size_t i = 1; i < kept.Size(); ++i)
        spacing.push_back(kept.At(i).ms - kept.At(i - 1).ms);
    std::sort(spacing.begin(), spacing.end());
    if (!spacing.empty())
        std::printf("  time from one sample to the next: shortest %lld ms, median %lld ms, longest %lld ms\n",
                    static_cast<long long>(spacing.front()), static_cast<long long>(spacing[spacing.size() / 2]),
                    static_cast<long long>(spacing.back()));
    std::printf("  resident memory: after the first sample %ld kB, at the end %ld kB", kbStart, kbEnd);
    if (!kbHourly.empty()) {
        std::printf("; each hour:");
        for (long kb : kbHourly)
            std::printf(" %ld", kb);
    }
    std::printf("\n  CPU %.1f s for %.2f h of run: %.1f s per hour (the simulated module's share included)\n", cpu,
                hours, cpu / hours);
    std::printf("  wall clock %.1f s\n", static_cast<double>(wallMs) / 1000);
    std::printf("  redraw with %zu points per series (%d redraws): wall clock median %.1f ms, max %.1f ms; "
                "CPU median %.1f ms, max %.1f ms\n",
                trend->Series(kTrendCh1).Size(), kRedraws, redrawMs[redrawMs.size() / 2], redrawMs.back(),
                redrawCpuMs[redrawCpuMs.size() / 2], redrawCpuMs.back());
    std::fflush(stdout);

    if (!shots.isEmpty()) {
        trend->ZoomBack();
        trend->View->repaint();
        trend->grab().save(QDir(shots).filePath(QStringLiteral("trend-%1.png").arg(interval)));
    }
    return true;
}

// Lets the window's own timers run on the wall clock for `seconds`, the
// stepped clock following it, and prints the process's CPU share and memory
// then; afterwards the sample on the line is finished and stepping goes on.
bool MeasureRealTime(Stepped &s, frmTrend &trend, int seconds)
{
    const double cpuBefore = CpuSeconds();
    const int64_t samplesBefore = trend.Samples();
    const int64_t base = s.now;
    QElapsedTimer wall;
    wall.start();
    s.w->timerPCComm->start();
    trend.SampleTimer->start();
    // A blocking loop: processEvents with a time limit would spin and be counted.
    QEventLoop loop;
    QTimer follow;
    QObject::connect(&follow, &QTimer::timeout, [&] {
        s.now = base + wall.elapsed();
        if (wall.elapsed() >= seconds * 1000LL)
            loop.quit();
    });
    follow.start(20);
    loop.exec();
    const double cpu = CpuSeconds() - cpuBefore;
    const double elapsedS = static_cast<double>(wall.elapsed()) / 1000;
    trend.SampleTimer->stop();
    while (!s.Idle() && wall.elapsed() < (seconds + 3) * 1000LL) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        s.now = base + wall.elapsed();
    }
    s.w->timerPCComm->stop();
    s.timer1Due = -1;
    s.bytesRead = s.bytesAnswered;
    std::printf("  at %3lld min of run: %lld samples in %.0f s of wall clock, CPU %.2f %% of a core, "
                "resident %ld kB\n",
                static_cast<long long>(base / 60000), static_cast<long long>(trend.Samples() - samplesBefore),
                elapsedS, 100 * cpu / elapsedS, ResidentKb());
    std::fflush(stdout);
    return s.Idle();
}

// The window at 0.2 s over `totalMin` minutes of run on the stepped clock,
// stopping every `everyMin` minutes of run (and at the start) for `seconds` on
// the wall clock to measure its CPU share at that run length.
bool Profile(int everyMin, int totalMin, int seconds)
{
    Stepped s;
    if (!s.Start({MovingModule()}))
        return false;
    s.w->ShowTrend();
    frmTrend *trend = s.w->findChild<frmTrend *>();
    trend->Now = [&s] { return kStartWallMs + s.now; };
    trend->Interval->setValue(0.2);
    std::printf(
        "CPU at 0.2 s by run length (the process: window, line and simulated module; %d s on the wall "
        "clock at each step)\n",
        seconds);
    trend->cmdStart->click();
    trend->SampleTimer->stop();
    int64_t nextTick = 200;
    for (int64_t mark = 0; mark <= totalMin * 60000LL; mark += everyMin * 60000LL) {
        while (s.now < mark) {
            if (s.Idle())
                s.now = std::max(s.now, std::min(nextTick, mark) - kStepMs);
            if (!s.Step())
                return false;
            if (s.now >= nextTick) {
                nextTick = s.now + 200;
                QMetaObject::invokeMethod(trend->SampleTimer, "timeout");
            }
            QCoreApplication::processEvents();
        }
        if (!MeasureRealTime(s, *trend, seconds))
            return false;
        nextTick = s.now + 200;
    }
    return true;
}

// The assistant on a channel 1.5 degrees low, caught waiting for the
// confirmation and after the check, and the main window with its new buttons.
bool CalibrationShots(const QString &shots)
{
    SimModuleSetup setup = MovingModule();
    setup.courses = {};
    setup.state.measured = {215, 230};
    Stepped s;
    if (!s.Start({setup}))
        return false;
    s.w->grab().save(QDir(shots).filePath(QStringLiteral("main.png")));
    s.w->ShowCalibration();
    frmCalibrate *assistant = s.w->findChild<frmCalibrate *>();
    assistant->SpacingTimer->setInterval(0);
    assistant->Reference->setText(QStringLiteral("23"));
    assistant->cmdStart->click();
    const auto stepUntil = [&](const std::function<bool()> &done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            s.Step();
            QCoreApplication::processEvents();
        }
        return done();
    };
    if (!stepUntil([&] { return assistant->AwaitsConfirmation(); }))
        return false;
    assistant->grab().save(QDir(shots).filePath(QStringLiteral("calibrate-confirm.png")));
    assistant->cmdWrite->click();
    if (!stepUntil([&] { return !assistant->Busy(); }))
        return false;
    assistant->grab().save(QDir(shots).filePath(QStringLiteral("calibrate-pass.png")));
    assistant->ShowLog()->window()->grab().save(QDir(shots).filePath(QStringLiteral("calibrate-log.png")));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid() || !qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit()) ||
        !qputenv("XDG_DATA_HOME", home.path().toLocal8Bit()))
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RegisterFontSubstitutes();
    const QStringList args = app.arguments();
    const qsizetype shotsAt = args.indexOf(QStringLiteral("--shots"));
    const QString shots = shotsAt > 0 && shotsAt + 1 < args.size() ? args[shotsAt + 1] : QString();

    const qsizetype profileAt = args.indexOf(QStringLiteral("--profile"));
    if (profileAt > 0)
        return Profile(profileAt + 1 < args.size() ? args[profileAt + 1].toInt() : 10,
                       profileAt + 2 < args.size() ? args[profileAt + 2].toInt() : 60,
                       profileAt + 3 < args.size() ? args[profileAt + 3].toInt() : 60)
                   ? 0
                   : 1;
    const RunPlan runs[] = {
        {"8 h at 1 s", 8LL * 3600 * 1000, 1.0, 0},
        {"30 min at 0.2 s, channel 2's sensor failing after 20 min", 30LL * 60 * 1000, 0.2, 20LL * 60 * 1000},
    };
    for (const RunPlan &plan : runs)
        if (!Run(plan, shots))
            return 1;
    return shots.isEmpty() || CalibrationShots(shots) ? 0 : 1;
}
