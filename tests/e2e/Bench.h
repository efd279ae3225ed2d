#pragma once
// The real window and termios serial layer against the simulated module on a
// pseudo-terminal, listed as COM3 and nothing else, all in this thread's event loop.

#include "Module1.h"
#include "TermiosSerialLibrary.h"
#include "cSimModule.h"
#include "frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>
#include <vector>

constexpr int kModulePort = 3;
// Generous: the machine is shared with other builds.
constexpr int kReplyWaitMs = 5000;

struct Message {
    QString text;
    QMessageBox::Icon icon;
};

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
        QString error;
        if (!sim->Open(error)) {
            qWarning("simulated module: %s", qPrintable(error));
            return false;
        }
        auto library =
            std::make_shared<TermiosSerialLibrary>(PortMap{{kModulePort, sim->SlavePath().toStdString()}});
        w = std::make_unique<frmMain>(library, ReadSettingsFile(WindowSettingsPath()));
        w->ShowMessage = [this](const QString &, const QString &text, QMessageBox::Icon icon) {
            messages.push_back({text, icon});
        };
        w->show();
        return w->ComboPort->count() == 1 && w->ComboPort->currentText() == QStringLiteral("COM3");
    }

    // Opens COM3 with the module's present rate and stop bits (list positions match the registers).
    bool OpenPort()
    {
        const ModuleState &state = sim->State();
        w->Combt->setCurrentIndex(state.ratePosition);
        w->StopBit->setCurrentIndex(state.stopBitsPosition == 0 ? 0 : 1);
        w->Parity->setCurrentIndex(state.parityPosition);
        w->cmdOpenPort->click();
        return w->oComm->PortOpen();
    }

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

    QStringList MonitorLines() const
    {
        QStringList lines = w->txtMonitor->toPlainText().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }
};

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
