#pragma once
// The main window over a recording serial library, its message boxes recorded
// instead of shown.

#include "FakeSerialLibrary.h"
#include "Module1.h"
#include "SteppedTimers.h"
#include "frmMain.h"

#include <QTimer>

#include <memory>
#include <set>
#include <string>
#include <vector>

struct Message {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// A window over a fake library whose message boxes are recorded, not shown;
// it reads the settings file as the program does at its start. Stepped, its
// four timers and the port object's tick run on `clock`, which the test steps.
struct Harness {
    // Declared first: it outlives the window's timers.
    SteppedTimers clock;
    std::shared_ptr<FakeSerialLibrary> fake = std::make_shared<FakeSerialLibrary>();
    std::vector<Message> messages;
    std::unique_ptr<frmMain> w;

    // library: a fake of the test's own kind instead of the plain one.
    explicit Harness(std::set<int32_t> ports, bool stepped = false,
                     std::shared_ptr<FakeSerialLibrary> library = nullptr)
    {
        if (library)
            fake = std::move(library);
        fake->openablePorts = std::move(ports);
        SettingsFile settings = ReadSettingsFile(WindowSettingsPath());
        w = stepped ? std::make_unique<frmMain>(fake, std::move(settings), nullptr,
                                                [this] { return clock.Tick(); })
                    : std::make_unique<frmMain>(fake, std::move(settings));
        if (stepped) {
            for (QTimer *timer : {w->Timer1, w->timerPCComm, w->ReplyDeadline, w->LateWindow})
                clock.Watch(timer);
        }
        w->ShowMessage = [this](const QString &title, const QString &text, QMessageBox::Icon icon) {
            messages.push_back({title, text, icon});
        };
    }
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    // Showing the window loads it.
    void Show() { w->show(); }
    // The library calls made from now on.
    size_t Mark() const { return fake->calls.size(); }
    std::vector<std::string> CallsSince(size_t mark) const
    {
        return {fake->calls.begin() + static_cast<std::ptrdiff_t>(mark), fake->calls.end()};
    }
    // Stepped: runs the timer's handlers now, as its tick would.
    void Fire(QTimer *timer) { clock.Fire(timer); }
    // Stepped: runs until `done` holds, at most `limitMs` on the clock.
    bool RunUntil(const std::function<bool()> &done, int limitMs)
    {
        return clock.RunUntil(done, std::chrono::milliseconds(limitMs));
    }
    // Stepped: bytes arrive, the port object polls them and reports the frame
    // after its silence, and Timer1's tick hands them to the window.
    void Deliver(const std::vector<uint8_t> &bytes)
    {
        fake->incoming.push_back(bytes);
        Fire(w->timerPCComm);
        clock.now += std::chrono::milliseconds(150);
        Fire(w->timerPCComm);
        Fire(w->Timer1);
    }
};
