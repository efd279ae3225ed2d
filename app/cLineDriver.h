#pragma once
// Drives a bus scan or the move of one module (protocol/busscan) over the
// window's port object: one step at a time, event-driven on the port object's
// borrowed poll timer, never waiting. What the line waits for, and what the
// bytes that come answer, is the one exchange's (protocol/exchange.h), fed
// with the bytes at each poll; while the driver works the poll timer runs
// every millisecond. After the port opens (at the start, and at each new rate)
// the line settles for kPortSettleMs first.

#include "busscan.h"
#include "cComm.h"
#include "exchange.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The port the work opens at each step's rate, and its stop bits and parity
// as OpenComm takes them (list positions).
struct WorkPort {
    int32_t port = 1;
    int32_t stopBit = 0;
    int32_t parity = 0;
};

class cLineDriver : public QObject {
    Q_OBJECT
  public:
    using NextStep = std::function<std::optional<LineStep>()>;
    using TakeStep = std::function<void(const std::vector<ReceivedFrame> &pieces)>;

    cLineDriver(cComm *comm, QTimer *pollTimer, TickSource tick = GetTickCount, QObject *parent = nullptr);
    ~cLineDriver() override;

    // Closes the port if it is open and works through the steps: quick and
    // full are a station's allowances (LineStep::quick). Finished comes when
    // next has no more, or the port fails; the port is left closed.
    void Start(const WorkPort &port, NextStep next, TakeStep take, std::chrono::milliseconds quick,
               std::chrono::milliseconds full);
    // Ends the work at once: the answer to the request on the line is not taken.
    void Cancel();
    bool Running() const { return running_; }

  signals:
    void StepTaken();
    // completed: every step was taken; otherwise failure says why, empty when cancelled.
    void Finished(bool completed, const QString &failure);

  private:
    using Instant = ModbusExchange::Instant;

    void Tick();
    // The open port is a network link.
    bool OverNetwork() const;
    // The next step, once the port is open at its rate.
    void SendNext();
    // Puts the step on the line once the line lets it go.
    void TrySend();
    void Take(const std::vector<ReceivedFrame> &pieces);
    void Finish(bool completed, const QString &failure);
    void Release();

    QPointer<cComm> comm_;
    QPointer<QTimer> pollTimer_;
    TickClock clock_;
    WorkPort port_;
    NextStep next_;
    TakeStep take_;
    std::chrono::milliseconds quick_{0};
    std::chrono::milliseconds full_{0};
    bool running_ = false;
    int savedInterval_ = 0;
    Qt::TimerType savedType_ = Qt::CoarseTimer;
    int32_t openRate_ = 0;

    ModbusExchange exchange_;
    std::optional<LineStep> step_; // the step under way
    bool sent_ = false;
    bool lateAwaited_ = false;
    std::vector<ReceivedFrame> before_; // heard before the step's request went out
    Instant openedAt_{};
    Instant listenUntil_{};
};
