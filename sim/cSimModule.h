#pragma once
// A simulated KT52-M on a pseudo-terminal. Event-driven (socket notifier and
// timers on the caller's thread, never blocking), so tests can run it in the
// same event loop as the tool.

#include "ModbusSlave.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <random>

class QSocketNotifier;

// Line faults the module shows on request.
struct SimFaults {
    bool badCrc = false;  // every reply carries a wrong CRC
    bool noReply = false; // requests get lost: no reply and no effect (noise still comes)
    int splitPauseMs = 0; // above 0: replies go out in two halves with this pause
    int noiseBytes = 0;   // random bytes sent just before each reply, or alone without one
    bool echo = false;    // every byte the master sends comes back at once, as on a two-wire adapter
    int replyDelayMs = 0; // the module thinks this long before it answers, deaf meanwhile
    int replyAddress = 0; // above 0: replies carry this station address instead of the module's
};

class cSimModule : public QObject {
    Q_OBJECT
  public:
    explicit cSimModule(const ModuleState &initial, QObject *parent = nullptr);
    ~cSimModule() override;

    // Opens the pseudo-terminal; on failure returns false and says why.
    bool Open(QString &error);
    // The device the master opens, e.g. /dev/pts/3; empty before Open.
    QString SlavePath() const { return slavePath; }
    const ModuleState &State() const { return state; }
    void SetFaults(const SimFaults &newFaults) { faults = newFaults; }

  signals:
    // A frame ended by silence on the line, whether answered or not.
    void RequestReceived(const QByteArray &frame);
    // The last byte of a reply has been handed to the line.
    void ReplySent(const QByteArray &reply);

  private:
    void ReadLine();
    void EndOfFrame();
    void StartReply(const ByteArray &reply);
    // Hands bytes to the line at once; returns how many went (all when the line
    // is gone, fewer when the master's input queue is full).
    qsizetype WriteNow(const char *bytes, qsizetype count);
    void SendDueBytes();
    void FinishReply();
    void WaitForMaster();
    bool LineMatches() const;
    int64_t CharacterNs() const;
    int64_t DueNs(int index) const;

    ModuleState state;
    SimFaults faults;
    int masterFd = -1;
    QString slavePath;
    QSocketNotifier *readNotifier = nullptr;

    QByteArray rxFrame;
    QTimer frameGapTimer; // 3.5 character times of silence end a request
    QTimer hangupTimer;   // polls for the master to open the slave again
    QTimer delayTimer;    // the module's thinking time before a reply
    ByteArray delayedReply;

    // The reply being sent: noise, then the frame; paced by txClock.
    QByteArray txBytes;
    QByteArray txReply;
    int txSent = 0;
    int txSplitAt = -1; // first byte after the pause, -1 for none
    int64_t txPauseNs = 0;
    ModuleState txNextState;
    QElapsedTimer txClock;
    QTimer txTimer;
    std::mt19937 noise;
};
