#include "cAutoComm.h"

#include "frames.h"
#include "linetiming.h"
#include "modbusrtu.h"
#include "module.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int32_t kLastPort = 16;
constexpr int32_t kStartIntervalMs = 300;
constexpr int32_t kAnswerSettleMs = 300;
constexpr int32_t kPauseMs = 10;
constexpr int32_t kMinAnswerWaitMs = 100;
// The probe's time on the line times this covers probe, reply and turnaround.
constexpr double kAnswerWaitFactor = 4.5;
// The port object reports a frame only after more than 100 ms of silence, seen by
// its 50 ms polls: up to 200 ms after the last byte. An attempt whose wait ends
// with bytes received but not yet reported waits this much longer; without it
// the report of an answer came during the next attempt, with that attempt's rate.
constexpr int32_t kFrameReportDelayMs = 200;
// OpenComm's code for a rate the serial layer has no code for.
constexpr int32_t kRateRefused = 3;

} // namespace

std::optional<ProbeFindings> ReadProbeAnswer(const std::vector<uint8_t> &received,
                                             const std::vector<uint8_t> &probe)
{
    constexpr size_t kHead = 3; // station, function, byte count
    if (probe.size() < 4)
        return std::nullopt;
    const uint16_t first = static_cast<uint16_t>(probe[2] << 8 | probe[3]);
    for (const ReceivedFrame &piece : SplitReply(received, probe)) {
        const ByteArray &frame = piece.bytes;
        if (!AnswersProbe(piece) || frame.size() < kHead || frame[1] != modbus::kReadHolding)
            continue;
        const auto value = [&](RegisterId id) -> std::optional<uint16_t> {
            const uint16_t address = RegisterOf(id).address;
            const size_t at = kHead + 2 * static_cast<size_t>(address - first);
            if (address < first || at + 2 > kHead + frame[2] || at + 2 > frame.size())
                return std::nullopt;
            return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
        };
        const auto station = value(RegisterId::Address);
        const auto rate = value(RegisterId::Rate);
        if (station && rate)
            return ProbeFindings{*station, RateAtPosition(*rate)};
    }
    return std::nullopt;
}

cAutoComm::cAutoComm(QObject *parent)
    : QObject(parent), BaudList(WindowScanRates())
{
}

cAutoComm::~cAutoComm()
{
    StopListening();
}

void cAutoComm::StopListening()
{
    if (oComm)
        disconnect(oComm, nullptr, this, nullptr);
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
}

void cAutoComm::InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const std::vector<uint8_t> &arrSendBuff)
{
    if (oFrmComm)
        oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(kStartIntervalMs);
    }
    // A second InitComm must not leave a second connection behind.
    StopListening();
    oComm = oFrmComm;
    oTimer = oFrmTimer;
    if (oComm) {
        connect(oComm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm, Qt::DirectConnection);
        connect(oComm, &cComm::OnDisconnect, this, &cAutoComm::oComm_OnDisconnect, Qt::DirectConnection);
    }
    if (oTimer)
        connect(oTimer, &QTimer::timeout, this, &cAutoComm::oTimer_Timer, Qt::DirectConnection);
    SendBuff = arrSendBuff;
    DetectMode = 0;
    ComPort_ = 0;
    BaudIndex = -1;
    fixedRate_ = false;
}

void cAutoComm::StartAutoDetect()
{
    DetectMode = 1;
    ComPort_ = 0;
    BaudIndex = -1;
    fixedRate_ = false;
    if (oTimer && !oTimer->isActive())
        oTimer->start();
}

bool cAutoComm::CheckCRC(const ByteArray &Data, int16_t Nums) const
{
    return ::CheckCRC(Data, Nums);
}

void cAutoComm::GetCRC(const ByteArray &Data, int16_t Nums, uint8_t &crcL, uint8_t &crcH) const
{
    ::GetCRC(Data, Nums, crcL, crcH);
}

std::string cAutoComm::GetHEXString(const ByteArray &bData) const
{
    return ::GetHEXString(bData);
}

std::optional<ByteArray> cAutoComm::GetByteArrForHexString(const std::string &inHexString,
                                                           const std::string &Delimiter) const
{
    return ::GetByteArrForHexString(inHexString, Delimiter);
}

int32_t cAutoComm::ComPort() const
{
    return ComPort_;
}

int32_t cAutoComm::Baudrate() const
{
    // A frame report can come before the first attempt or after the last.
    if (BaudIndex < 0 || static_cast<size_t>(BaudIndex) >= BaudList.size())
        return 0;
    return BaudList[static_cast<size_t>(BaudIndex)];
}

bool cAutoComm::FixedRate() const
{
    return fixedRate_;
}

void cAutoComm::oTimer_Timer()
{
    oTimer->stop();
    if (!oComm)
        return;
    switch (DetectMode) {
    case 1:
        NextAttempt();
        break;
    case 2:
        NoAnswer();
        break;
    case 3:
        AnswerSeen();
        break;
    default:
        break;
    }
}

void cAutoComm::NextAttempt()
{
    const int32_t lastIndex = static_cast<int32_t>(BaudList.size()) - 1;
    if (BaudIndex >= lastIndex || ComPort_ == 0 || fixedRate_) {
        BaudIndex = -1;
        ++ComPort_;
        if (ComPort_ > kLastPort) {
            emit AllOK(); // may delete this detector
            return;
        }
        fixedRate_ = FixedRateLink(oComm->KindOf(ComPort_));
    }
    ++BaudIndex;
    confirming_ = false;
    emit StartDetect(ComPort_, Baudrate());
    oComm->CloseComm();
    if (!Yield())
        return;
    const int32_t opened = oComm->OpenComm(ComPort_, Baudrate(), 0, 0);
    if (oComm->PortOpen()) {
        oComm->SendData(SendBuff);
        if (!Yield())
            return;
        DetectMode = 2;
        reportAwaited_ = false;
        Rearm(AnswerWaitMs());
        return;
    }
    emit EndDetect(ComPort_, Baudrate(), false);
    // Only a port that does not open at all loses its other rates; a refused rate
    // is just skipped, or the faster rates after it would never be tried.
    if (opened != kRateRefused)
        BaudIndex = lastIndex;
    Rearm(kPauseMs);
    DetectMode = 1;
}

void cAutoComm::NoAnswer()
{
    if (!reportAwaited_) {
        // An answer that came in the last moments may not be taken yet.
        oComm->PollNow();
        // The poll may have reported its frame, or a device that went away.
        if (DetectMode != 2 || !oComm || !oTimer)
            return;
        if (oComm->DataLen() > 0) {
            // Bytes came: their frame report is still on its way.
            reportAwaited_ = true;
            Rearm(kFrameReportDelayMs);
            return;
        }
    }
    // Unconfirmed, the first answer was a late one to an earlier attempt.
    confirming_ = false;
    oComm->CloseComm();
    Rearm(kPauseMs);
    DetectMode = 1;
    emit EndDetect(ComPort_, Baudrate(), false);
}

void cAutoComm::AnswerSeen()
{
    RecvBuff = oComm->GetData();
    isContinue = false;
    // Only a frame that answers the probe counts: not its echo, not noise.
    const std::vector<ReceivedFrame> pieces = SplitReply(RecvBuff, SendBuff);
    const bool answered = std::any_of(pieces.begin(), pieces.end(), AnswersProbe);
    if (answered && !confirming_) {
        // It may be a module's late answer to the probe at an earlier rate,
        // which comes whole over a pseudo-terminal or a network server: the
        // rate is the module's only if it answers the probe again at it.
        confirming_ = true;
        oComm->SendData(SendBuff);
        DetectMode = 2;
        reportAwaited_ = false;
        Rearm(AnswerWaitMs());
        return;
    }
    confirming_ = false;
    oComm->CloseComm();
    if (!answered) {
        emit RecvIgnored(RecvBuff);
        Rearm(kPauseMs);
        DetectMode = 1;
        emit EndDetect(ComPort_, Baudrate(), false);
        return;
    }
    emit RecvData(RecvBuff, isContinue);
    emit EndDetect(ComPort_, Baudrate(), true);
    if (isContinue) {
        Rearm(kPauseMs);
        DetectMode = 1;
        return;
    }
    emit AllOK(); // may delete this detector
}

void cAutoComm::oComm_OnComm()
{
    if (oTimer)
        Rearm(kAnswerSettleMs);
    DetectMode = 3;
}

void cAutoComm::oComm_OnDisconnect()
{
    // The device went away while its answer was awaited: the attempt ends as
    // for a port that does not open, and the scan moves on to the next port.
    if (DetectMode != 2 || !oComm || !oTimer)
        return;
    emit PortGone(ComPort_);
    oComm->CloseComm();
    emit EndDetect(ComPort_, Baudrate(), false);
    BaudIndex = static_cast<int32_t>(BaudList.size()) - 1;
    Rearm(kPauseMs);
    DetectMode = 1;
}

bool cAutoComm::Yield()
{
    // A handler run here may close the window and with it this detector, or the
    // port object and the timer it lends.
    const QPointer<cAutoComm> alive(this);
    QCoreApplication::processEvents();
    return alive && oComm && oTimer;
}

void cAutoComm::Rearm(int32_t intervalMs)
{
    oTimer->stop();
    oTimer->setInterval(intervalMs);
    oTimer->start();
}

LineSettings cAutoComm::ProbeLine() const
{
    // Every attempt opens with one stop bit and no parity.
    return LineSettings{Baudrate(), false, 0, oComm && oComm->PortSettings().Link != LinkKind::Device};
}

int32_t cAutoComm::AnswerWaitMs() const
{
    const LineSettings line = ProbeLine();
    // 4.5 probe times, at least 100 ms: covers probe, answer and a quick turnaround.
    const auto probeUs = static_cast<double>(LineTime(SendBuff.size(), line).count());
    const double waited = std::max(RoundHalfEven(probeUs * kAnswerWaitFactor / 1000), double(kMinAnswerWaitMs));
    // Or, if longer, the probe, the module's turnaround and the longest answer.
    const double answered = LineTimeMs(SendBuff.size(), line) + kModuleTurnaroundMs +
                            LineTimeMs(LongestReplyLength(SendBuff), line) +
                            std::chrono::duration<double, std::milli>(NetworkAllowance(line)).count();
    // Only an absurd probe could leave the 32-bit range.
    return static_cast<int32_t>(std::min(std::max(waited, answered), double(std::numeric_limits<int32_t>::max())));
}
