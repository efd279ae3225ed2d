#pragma once
// Drives a bus scan or the move of one module (protocol/busscan) over the
// window's port object: one request at a time, event-driven on the port
// object's borrowed poll timer, never waiting. While it works the poll timer
// runs every millisecond, and the driver takes the received bytes as they come
// and judges them against the request (frames.h), instead of waiting for the
// port object's frame report after 100 ms of silence. After the port opens (at
// the start, and at each new rate) the line settles for kPortSettleMs first.

#include "busscan.h"
#include "cComm.h"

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
    void Tick();
    // The next step's request, once the port has settled.
    void SendNext();
    void Send();
    void Finish(bool completed, const QString &failure);
    void Release();
    uint32_t Since(uint32_t tick) const { return tick_() - tick; } // modulo 2^32

    QPointer<cComm> comm_;
    QPointer<QTimer> pollTimer_;
    TickSource tick_;
    WorkPort port_;
    NextStep next_;
    TakeStep take_;
    std::chrono::milliseconds quick_{0};
    std::chrono::milliseconds full_{0};
    bool running_ = false;
    int savedInterval_ = 0;
    Qt::TimerType savedType_ = Qt::CoarseTimer;
    int32_t openRate_ = 0;

    // The request on the line.
    ByteArray request_;
    ByteArray received_;
    bool sent_ = false;
    uint32_t openedTick_ = 0;
    uint32_t sentTick_ = 0;
    uint32_t lastByteTick_ = 0;
    uint32_t deadlineMs_ = 0; // after sentTick_: the answer would be over
    uint32_t silenceMs_ = 0;  // after the last byte: the frame is over
};
