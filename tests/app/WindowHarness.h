#pragma once
// The main window over a recording serial library, its message boxes recorded
// instead of shown.

#include "FakeSerialLibrary.h"
#include "Module1.h"
#include "frmMain.h"

#include <QMetaObject>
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

// Runs a timer's handlers now, as its tick would: tests step time by hand.
inline void Fire(QTimer *timer)
{
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

// A window over a fake library whose message boxes are recorded, not shown;
// it reads the settings file as the program does at its start. The port
// object counts milliseconds on `tick`, which a test may step.
struct Harness {
    std::shared_ptr<FakeSerialLibrary> fake = std::make_shared<FakeSerialLibrary>();
    std::vector<Message> messages;
    std::unique_ptr<frmMain> w;
    uint32_t tick = 0;

    explicit Harness(std::set<int32_t> ports, bool steppedTicks = false)
    {
        fake->openablePorts = std::move(ports);
        SettingsFile settings = ReadSettingsFile(WindowSettingsPath());
        w = steppedTicks
                ? std::make_unique<frmMain>(fake, std::move(settings), nullptr, [this] { return tick; })
                : std::make_unique<frmMain>(fake, std::move(settings));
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
    // With stepped ticks: bytes arrive, the port object polls them and reports
    // the frame after its silence, and Timer1's tick hands them to the window.
    void Deliver(const std::vector<uint8_t> &bytes)
    {
        fake->incoming.push_back(bytes);
        Fire(w->timerPCComm);
        tick += 150;
        Fire(w->timerPCComm);
        Fire(w->Timer1);
    }
};
