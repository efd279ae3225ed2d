#pragma once
// The main window over a recording serial library, its message boxes recorded
// instead of shown.

#include "FakeSerialLibrary.h"
#include "Module1.h"
#include "frmMain.h"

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
// it reads the settings file as the program does at its start.
struct Harness {
    std::shared_ptr<FakeSerialLibrary> fake = std::make_shared<FakeSerialLibrary>();
    std::vector<Message> messages;
    std::unique_ptr<frmMain> w;

    explicit Harness(std::set<int32_t> ports)
    {
        fake->openablePorts = std::move(ports);
        w = std::make_unique<frmMain>(fake, ReadSettingsFile(WindowSettingsPath()));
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
};
