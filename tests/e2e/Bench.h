#pragma once
// The window with a simulated module on COM3, its only port, in two benches
// with the same calls, so that one test body runs on either:
// - Bench: the real window and termios serial layer against the simulator on a
//   pseudo-terminal, all in this thread's event loop, on real timers;
// - SteppedBench: the window over a fake serial library whose far end answers
//   from the simulator's register logic (SteppedModule), its timers and the
//   port object's tick on a stepped clock.

#include "Module1.h"
#include "SteppedModule.h"
#include "SteppedTimers.h"
#include "TermiosSerialLibrary.h"
#include "cSimModule.h"
#include "frmMain.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

constexpr int kModulePort = 3;
// Generous: the machine is shared with other builds.
constexpr int kReplyWaitMs = 5000;

struct Message {
    QString text;
    QMessageBox::Icon icon;
};

// Nothing awaited, nothing waiting, nothing received and not yet taken.
inline bool WindowIdle(const frmMain &w)
{
    return !w.ReplyDeadline->isActive() && !w.LateWindow->isActive() && !w.Timer1->isActive() &&
           w.oComm->DataLen() == 0;
}

// Opens COM3 with the module's rate and stop bits (list positions match the registers).
inline bool OpenPortAt(frmMain &w, const ModuleState &state)
{
    w.Combt->setCurrentIndex(state.ratePosition);
    w.StopBit->setCurrentIndex(state.stopBitsPosition == 0 ? 0 : 1);
    w.Parity->setCurrentIndex(state.parityPosition);
    w.cmdOpenPort->click();
    return w.oComm->PortOpen();
}

// Records the window's message boxes instead of showing them, then shows (and
// so loads) it; true when COM3 is its only port.
inline bool ShowOnlyCom3(frmMain &w, std::vector<Message> &messages)
{
    w.ShowMessage = [&messages](const QString &, const QString &text, QMessageBox::Icon icon) {
        messages.push_back({text, icon});
    };
    w.show();
    return w.ComboPort->count() == 1 && w.ComboPort->currentText() == QStringLiteral("COM3");
}

inline QStringList MonitorLinesOf(const frmMain &w)
{
    QStringList lines = w.txtMonitor->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

struct Bench {
    // Declared first, destroyed last: the window closes its port before the line goes.
    std::unique_ptr<cSimModule> sim;
    std::vector<Message> messages;
    std::unique_ptr<frmMain> w;

    // Opens the module's line, then shows (and so loads) the window.
    bool Start(const ModuleState &state)
    {
        sim = std::make_unique<cSimModule>(state);
        return Attach();
    }
    // Several modules on the line.
    bool Start(const std::vector<SimModuleSetup> &modules)
    {
        sim = std::make_unique<cSimModule>(modules);
        return Attach();
    }

    // Opens the module's line, then shows (and so loads) the window.
    bool Attach()
    {
        QObject::connect(sim.get(), &cSimModule::RequestReceived,
                         [this](const QByteArray &frame) { requests_ << frame; });
        QObject::connect(sim.get(), &cSimModule::ReplySent,
                         [this](const QByteArray &reply) { replies_ << reply; });
        QString error;
        if (!sim->Open(error)) {
            qWarning("simulated module: %s", qPrintable(error));
            return false;
        }
        auto library =
            std::make_shared<TermiosSerialLibrary>(PortMap{{kModulePort, sim->SlavePath().toStdString()}});
        w = std::make_unique<frmMain>(library, ReadSettingsFile(WindowSettingsPath()));
        return ShowOnlyCom3(*w, messages);
    }

    const ModuleState &State() const { return sim->State(); }
    void SetFaults(const SimFaults &faults) { sim->SetFaults(faults); }
    // Opens COM3 as the module talks now.
    bool OpenPort() { return OpenPortAt(*w, State()); }

    // From now on a reply is decoded as soon as the port object reports it,
    // not one Timer1 interval later.
    void DecodeAtOnce()
    {
        QObject::connect(w->oComm.get(), &cComm::OnComm, w.get(), [this] {
            QTimer::singleShot(0, w.get(), [this] { QMetaObject::invokeMethod(w->Timer1, "timeout"); });
        });
    }

    // Clicks and waits until the module's reply has gone through the window's reply timer.
    bool Exchange(QPushButton *button)
    {
        QSignalSpy replies(sim.get(), &cSimModule::ReplySent);
        button->click();
        if (!replies.wait(kReplyWaitMs))
            return false;
        QSignalSpy ticks(w->Timer1, &QTimer::timeout);
        return ticks.wait(kReplyWaitMs);
    }

    // Runs the event loop for that long.
    void Pause(int ms) { QTest::qWait(ms); }
    // Where a click falls among the port object's polls: as it falls here.
    std::vector<int> PollPhases() const { return {0}; }
    void PauseToPollPhase(int) {}

    // Runs the event loop until the window is idle and the line has been quiet
    // for quietMs.
    bool Settle(int quietMs, int timeoutMs)
    {
        QElapsedTimer total;
        total.start();
        QElapsedTimer quiet;
        quiet.start();
        qsizetype seen = replies_.size();
        while (total.elapsed() < timeoutMs) {
            QTest::qWait(20);
            if (!WindowIdle(*w) || replies_.size() != seen)
                quiet.restart();
            else if (quiet.elapsed() >= quietMs)
                return true;
            seen = replies_.size();
        }
        return false;
    }

    // What the module heard and answered since the start.
    QList<QByteArray> Requests() const { return requests_; }
    QList<QByteArray> Replies() const { return replies_; }

    QStringList MonitorLines() const { return MonitorLinesOf(*w); }

  private:
    QList<QByteArray> requests_;
    QList<QByteArray> replies_;
};

struct SteppedBench {
    // Declared first, destroyed last: it outlives the window's timers.
    SteppedTimers clock;
    std::shared_ptr<SteppedModule> module;
    std::vector<Message> messages;
    std::unique_ptr<frmMain> w;

    bool Start(const ModuleState &state)
    {
        module = std::make_shared<SteppedModule>(clock.now, state, kModulePort);
        w = std::make_unique<frmMain>(module, ReadSettingsFile(WindowSettingsPath()), nullptr,
                                      [this] { return clock.Tick(); });
        for (QTimer *timer : {w->Timer1, w->timerPCComm, w->ReplyDeadline, w->LateWindow})
            clock.Watch(timer);
        return ShowOnlyCom3(*w, messages);
    }

    const ModuleState &State() const { return module->State(); }
    void SetFaults(const SimFaults &faults) { module->SetFaults(faults); }
    bool OpenPort() { return OpenPortAt(*w, State()); }

    // Clicks and runs until the module's answer has gone through the window's
    // reply timer and the window is idle; false when no answer came.
    bool Exchange(QPushButton *button)
    {
        const size_t before = module->Replies().size();
        button->click();
        return Settle(0, kReplyWaitMs) && module->Replies().size() > before;
    }

    void Pause(int ms) { clock.RunFor(std::chrono::milliseconds(ms)); }
    // Every 5 ms between two polls of the port object; runs until that long
    // after the next poll.
    std::vector<int> PollPhases() const { return {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}; }
    void PauseToPollPhase(int ms)
    {
        if (const auto poll = clock.Due(w->timerPCComm))
            clock.RunFor(*poll - clock.now + std::chrono::milliseconds(ms));
    }

    // Runs until the window is idle and nothing is on its way to it, then
    // quietMs more; true when it is still idle then.
    bool Settle(int quietMs, int timeoutMs)
    {
        const auto idle = [this] { return WindowIdle(*w) && module->Quiet(); };
        if (!clock.RunUntil(idle, std::chrono::milliseconds(timeoutMs)))
            return false;
        Pause(quietMs);
        return idle();
    }

    QList<QByteArray> Requests() const
    {
        QList<QByteArray> frames;
        for (const SteppedModule::Frame &f : module->requests)
            frames << f.bytes;
        return frames;
    }
    QList<QByteArray> Replies() const
    {
        QList<QByteArray> frames;
        for (const SteppedModule::Frame &f : module->Replies())
            frames << f.bytes;
        return frames;
    }

    QStringList MonitorLines() const { return MonitorLinesOf(*w); }
};

// A data row "row" for each case of a table, named by the case's `name`; only
// the cases that also run on the pseudo-terminal (onTheWire) when asked.
template <class Case, size_t N> void CaseRows(const Case (&cases)[N], const char *Case::*name, bool wireOnly)
{
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < N; ++i)
        if (cases[i].onTheWire || !wireOnly)
            QTest::newRow(cases[i].*name) << int(i);
}

// The window's control of that name; the test stops when there is none.
inline QWidget *Control(const frmMain &w, const QString &name)
{
    auto *control = w.findChild<QWidget *>(name);
    if (!control)
        qFatal("no control %s", qPrintable(name));
    return control;
}

inline QPushButton *ButtonNamed(const frmMain &w, const QString &name)
{
    return static_cast<QPushButton *>(Control(w, name));
}

// What a text box or list shows.
inline QString Shown(const QWidget *control)
{
    if (auto *box = qobject_cast<const QLineEdit *>(control))
        return box->text();
    return static_cast<const QComboBox *>(control)->currentText();
}

inline QString Hex(const QByteArray &bytes)
{
    return QString::fromStdString(GetHEXString(ByteArray(bytes.begin(), bytes.end())));
}
