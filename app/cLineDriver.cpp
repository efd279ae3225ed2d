/*
 * Works through line steps as a state machine driven by the poll timer. SendNext fetches a step
 * and reopens the port when the rate changes, TrySend holds it back until the port has settled and
 * exchange_ lets the request go, Tick gathers the answer, and Take hands it over and returns to
 * SendNext. Finish ends the work: Release restores the timer and closes the port, then Finished is
 * emitted. The destructor calls Release alone, so it emits nothing. The port and timer are
 * borrowed and may go first, hence the null checks.
 */
#include "cLineDriver.h"

#include "NetworkPorts.h"
#include "linetiming.h"

namespace {

// The poll timer's interval while the driver works: a silent station then
// costs its allowance rounded up to the next millisecond, not to the next 50.
constexpr int kWorkPollMs = 1;

} // namespace

cLineDriver::cLineDriver(cComm *comm, QTimer *pollTimer, TickSource tick, QObject *parent)
    : QObject(parent), comm_(comm), pollTimer_(pollTimer), clock_(std::move(tick))
{
}

cLineDriver::~cLineDriver()
{
    Release();
}

void cLineDriver::Start(const WorkPort &port, NextStep next, TakeStep take, std::chrono::milliseconds quick,
                        std::chrono::milliseconds full)
{
    // A Start while work is running, or without a port or timer, is ignored and brings no Finished
    // signal.
    if (running_ || !comm_ || !pollTimer_)
        return;
    port_ = port;
    next_ = std::move(next);
    take_ = std::move(take);
    quick_ = quick;
    full_ = full;
    running_ = true;
    openRate_ = 0;
    exchange_ = ModbusExchange();
    if (comm_->PortOpen())
        comm_->CloseComm();
    savedInterval_ = pollTimer_->interval();
    savedType_ = pollTimer_->timerType();
    pollTimer_->setTimerType(Qt::PreciseTimer);
    pollTimer_->setInterval(kWorkPollMs);
    // After the port object's own poll, so the bytes it read are there.
    connect(pollTimer_, &QTimer::timeout, this, &cLineDriver::Tick);
    SendNext();
}

void cLineDriver::Cancel()
{
    if (running_)
        Finish(false, QString());
}

void cLineDriver::Release()
{
    if (!running_)
        return;
    // Cleared first, so that a Tick or Release set off by the calls below returns at once.
    running_ = false;
    step_.reset();
    if (pollTimer_) {
        disconnect(pollTimer_, &QTimer::timeout, this, &cLineDriver::Tick);
        pollTimer_->setTimerType(savedType_);
        pollTimer_->setInterval(savedInterval_);
    }
    if (comm_ && comm_->PortOpen())
        comm_->CloseComm();
}

void cLineDriver::Finish(bool completed, const QString &failure)
{
    // Released before the signal, so a handler of Finished finds the port closed and can call
    // Start again.
    Release();
    emit Finished(completed, failure);
}

void cLineDriver::SendNext()
{
    step_ = next_();
    if (!step_) {
        Finish(true, QString());
        return;
    }
    if (!comm_) {
        Finish(false, QStringLiteral("串口已释放"));
        return;
    }
    const LineSettings line{step_->rate, port_.stopBit == 1, port_.parity, OverNetwork()};
    // The port stays open between steps of the same rate, which spares the settling time; each
    // reopening starts that time anew through openedAt_.
    if (!comm_->PortOpen() || openRate_ != step_->rate) {
        if (comm_->PortOpen())
            comm_->CloseComm();
        if (comm_->OpenComm(port_.port, step_->rate, port_.stopBit, port_.parity) != 0 ||
            !comm_->PortOpen()) {
            QString failure = QStringLiteral("串口无法以 %1 波特率打开").arg(step_->rate);
            if (comm_->KindOf(port_.port) != LinkKind::Device)
                failure += QStringLiteral(": ") + PortOpenFailureText(comm_->LastOpenFailure());
            Finish(false, failure);
            return;
        }
        openRate_ = step_->rate;
        openedAt_ = clock_.Now();
        // Answers owed from the last rate still count as late where they come whole.
        exchange_.SetLine(line);
    }
    sent_ = false;
    lateAwaited_ = false;
    before_.clear();
    TrySend();
}

void cLineDriver::TrySend()
{
    const Instant now = clock_.Now();
    if (now < openedAt_ + std::chrono::milliseconds(kPortSettleMs))
        return;
    // A copy, because SendNext below replaces step_.
    const LineStep step = *step_;
    if (step.kind == StepKind::Listen) {
        listenUntil_ = now + std::chrono::milliseconds(kScanLateListenMs);
        sent_ = true;
        return;
    }
    // sent_ stays false, so the next Tick tries again.
    if (now < exchange_.SendableAt(step.request))
        return;
    comm_->SendData(step.request);
    // No answer is awaited for this kind: the request is noted with exchange_, take_ is not
    // called, and the next step is fetched at once.
    if (step.kind == StepKind::StandIn) {
        exchange_.Written(step.request, now);
        SendNext();
        return;
    }
    const LineSettings line{step.rate, port_.stopBit == 1, port_.parity, OverNetwork()};
    exchange_.Sent(step.request, now, AnswerWait(line, step.quick ? quick_ : full_), step.quick);
    sent_ = true;
}

void cLineDriver::Tick()
{
    if (!running_ || !comm_ || !step_)
        return;
    // Read even while a step still waits to be sent, so exchange_ also learns of bytes that come
    // before the request.
    if (comm_->DataLen() > 0)
        exchange_.Heard(comm_->GetData(), clock_.Now());
    if (!sent_) {
        TrySend();
        return;
    }
    if (step_->kind == StepKind::Listen) {
        if (clock_.Now() >= listenUntil_)
            Take(exchange_.TakeHeard());
        return;
    }
    if (!exchange_.Next(clock_.Now()).done)
        return;
    Exchange exchange = exchange_.Finish(false);
    // On the second pass for a step, the pieces set aside at the first Finish go back in and no
    // further wait is granted, so a step waits for a late answer at most once.
    if (lateAwaited_) {
        exchange.before = std::move(before_);
    } else if (exchange.status == ExchangeStatus::NoReply && step_->awaitLate && exchange_.AwaitLate()) {
        // Its answer may still come; nothing else goes out meanwhile.
        lateAwaited_ = true;
        before_ = std::move(exchange.before);
        return;
    }
    Take(StepPieces(exchange));
}

void cLineDriver::Take(const std::vector<ReceivedFrame> &pieces)
{
    take_(pieces);
    emit StepTaken();
    // A handler may have cancelled.
    if (running_)
        SendNext();
}

bool cLineDriver::OverNetwork() const
{
    return comm_ && comm_->PortSettings().Link != LinkKind::Device;
}
