#pragma once
// The detector: tries ports 1 to 16, each at the rates of BaudList from the
// slowest up, with a broadcast probe, and reports every attempt. It borrows the
// window's port object and reply timer; both keep serving the window meanwhile.
//
// Connect to its signals with direct connections (the default on one thread):
// RecvData answers through isContinue, which is read as soon as the signal
// returns. A listener of AllOK may delete the detector, even directly: the tick
// touches nothing of it after raising AllOK.

#include "cComm.h"
#include "codec.h"
#include "linetiming.h"
#include "requests.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a module's answer to the detection probe says of it.
struct ProbeFindings {
    uint16_t station = 0;
    // The rate its rate register names; 0 for a position the module does not list.
    int32_t rate = 0;
};
// Reads the station and rate registers out of the answer among `received`;
// nothing when no piece is a read answer holding both.
std::optional<ProbeFindings> ReadProbeAnswer(const std::vector<uint8_t> &received,
                                             const std::vector<uint8_t> &probe);

// A raw TCP device server and a Modbus TCP gateway run their serial line at a
// rate of their own: the module answers at the first rate tried, or not at all.
constexpr bool FixedRateLink(LinkKind kind)
{
    return kind == LinkKind::RawTcp || kind == LinkKind::ModbusTcp;
}

class cAutoComm : public QObject {
    Q_OBJECT
public:
    explicit cAutoComm(QObject *parent = nullptr);
    // Stops listening to the borrowed port object and timer; deletes neither.
    ~cAutoComm() override;

    // Closes the port, disables the timer at 300 ms, listens to both and keeps a copy
    // of the probe. The timer's other listeners must be connected before this call.
    void InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const std::vector<uint8_t> &arrSendBuff);
    // The first attempt follows one timer interval later.
    void StartAutoDetect();

    bool CheckCRC(const ByteArray &Data, int16_t Nums) const;
    void GetCRC(const ByteArray &Data, int16_t Nums, uint8_t &crcL, uint8_t &crcH) const;
    std::string GetHEXString(const ByteArray &bData) const;
    std::optional<ByteArray> GetByteArrForHexString(const std::string &inHexString,
                                                    const std::string &Delimiter) const;

    // Port of the current attempt; 0 before the first, 17 after the last.
    int32_t ComPort() const;
    // Rate of the current attempt; 0 when there is none.
    int32_t Baudrate() const;
    // The current port's line rate is its server's (FixedRateLink): it is
    // probed once, at the first rate, without a sweep.
    bool FixedRate() const;

  signals:
    // outData: every byte taken from the port object; isContinue is false on entry,
    // true asks for the next rate of the same port.
    void RecvData(std::vector<uint8_t> &outData, bool &isContinue);
    // Bytes that came at an attempt but hold no answer to the probe (its echo,
    // noise, another frame); the attempt ends as one without an answer.
    void RecvIgnored(const std::vector<uint8_t> &outData);
    void StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
    void EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
    void AllOK();
    // The port of the current attempt went away (its adapter was pulled).
    void PortGone(int32_t CurCommPort);

private:
    void oTimer_Timer();
    void oComm_OnComm();
    void oComm_OnDisconnect();

    void NextAttempt();
    void NoAnswer();
    void AnswerSeen();
    // Processes pending events; false when this detector was deleted meanwhile.
    bool Yield();
    void Rearm(int32_t intervalMs);
    // The line an attempt talks on.
    LineSettings ProbeLine() const;
    // How long an attempt waits for an answer: 4.5 times the probe's line time
    // (rounded half to even, at least 100 ms), or the probe's and the longest
    // answer's line times and the module's turnaround, whichever is longer.
    int32_t AnswerWaitMs() const;
    void StopListening();

    int32_t DetectMode = 0;
    std::vector<int32_t> BaudList;
    int32_t BaudIndex = -1;
    int32_t ComPort_ = 0;
    std::vector<uint8_t> SendBuff;
    std::vector<uint8_t> RecvBuff;
    bool isContinue = false;
    // The wait is over but bytes came: their frame report is awaited once.
    bool reportAwaited_ = false;
    // An answer came at this attempt and the probe went out again: the rate
    // counts only if the module answers again at it.
    bool confirming_ = false;
    bool fixedRate_ = false;
    // Borrowed from the window, which may destroy them first.
    QPointer<cComm> oComm;
    QPointer<QTimer> oTimer;
};
