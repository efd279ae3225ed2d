#include "cLineDriver.h"

#include "linetiming.h"

namespace {

// The poll timer's interval while the driver works: a silent station then
// costs its allowance rounded up to the next millisecond, not to the next 50.
constexpr int kWorkPollMs = 1;

uint32_t WholeMs(std::chrono::microseconds time)
{
    return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(time).count());
}

} // namespace

cLineDriver::cLineDriver(cComm *comm, QTimer *pollTimer, TickSource tick, QObject *parent)
    : QObject(parent), comm_(comm), pollTimer_(pollTimer), tick_(std::move(tick))
{
}

cLineDriver::~cLineDriver()
{
    Release();
}

void cLineDriver::Start(const WorkPort &port, NextStep next, TakeStep take, std::chrono::milliseconds quick,
                        std::chrono::milliseconds full)
{
    if (running_ || !comm_ || !pollTimer_)
        return;
    port_ = port;
    next_ = std::move(next);
    take_ = std::move(take);
    quick_ = quick;
    full_ = full;
    running_ = true;
    openRate_ = 0;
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
    running_ = false;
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
    Release();
    emit Finished(completed, failure);
}

void cLineDriver::SendNext()
{
    const std::optional<LineStep> step = next_();
    if (!step) {
        Finish(true, QString());
        return;
    }
    if (!comm_) {
        Finish(false, QStringLiteral("串口已释放"));
        return;
    }
    if (!comm_->PortOpen() || openRate_ != step->rate) {
        if (comm_->PortOpen())
            comm_->CloseComm();
        if (comm_->OpenComm(port_.port, step->rate, port_.stopBit, port_.parity) != 0 || !comm_->PortOpen()) {
            Finish(false, QStringLiteral("串口无法以 %1 波特率打开").arg(step->rate));
            return;
        }
        openRate_ = step->rate;
        openedTick_ = tick_();
    }
    const LineSettings line{step->rate, port_.stopBit == 1, port_.parity};
    request_ = step->request;
    const std::chrono::milliseconds allowance = step->quick ? quick_ : full_;
    deadlineMs_ = WholeMs(LineTime(request_.size(), line) + AnswerWait(line, allowance) +
                          LineTime(LongestReplyLength(request_), line));
    silenceMs_ = WholeMs(FrameSilence(line));
    sent_ = false;
    if (Since(openedTick_) >= static_cast<uint32_t>(kPortSettleMs))
        Send();
}

void cLineDriver::Send()
{
    // Bytes from before this request answer nothing of it.
    if (comm_->DataLen() > 0)
        comm_->GetData();
    received_.clear();
    comm_->SendData(request_);
    sentTick_ = tick_();
    sent_ = true;
}

void cLineDriver::Tick()
{
    if (!running_ || !comm_)
        return;
    if (!sent_) {
        if (Since(openedTick_) >= static_cast<uint32_t>(kPortSettleMs))
            Send();
        return;
    }
    if (comm_->DataLen() > 0) {
        const std::vector<uint8_t> bytes = comm_->GetData();
        received_.insert(received_.end(), bytes.begin(), bytes.end());
        lastByteTick_ = tick_();
    }
    const std::vector<ReceivedFrame> pieces = SplitReply(received_, request_);
    const bool quiet = received_.empty() || Since(lastByteTick_) > silenceMs_;
    if (!FindAnswer(pieces) && !(Since(sentTick_) >= deadlineMs_ && quiet))
        return;
    take_(pieces);
    emit StepTaken();
    // A handler may have cancelled.
    if (running_)
        SendNext();
}
