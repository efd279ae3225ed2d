#pragma once
// Ends the program as a normal quit does when the session asks it to go:
// SIGTERM (a logout), SIGHUP (its terminal closed), SIGINT (Ctrl+C). Every
// window closes as if the user closed it, so the main window closes its port,
// which clears the device's exclusive flag for the next program.

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

class QuitOnSignals : public QObject {
    Q_OBJECT
  public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    // The handlers found before are back.
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals &) = delete;
    QuitOnSignals &operator=(const QuitOnSignals &) = delete;

  private:
    static void Handler(int signal);
    void Quit();

    // The handler only writes a byte here; the event loop reads it.
    int pipe_[2] = {-1, -1};
    QSocketNotifier *notifier_ = nullptr;
    std::array<struct sigaction, 3> previous_{};
};
