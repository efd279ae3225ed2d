#pragma once
// The port object: opens one numbered port through the serial library, writes
// frames, polls every 50 ms on a borrowed timer and raises OnComm once more than
// FrameGapMs of silence has followed received bytes. When the device of the open
// port goes away (the library's read fails), it raises OnDisconnect once; the
// port stays open for it until the owner closes it.

#include "SerialLibrary.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Millisecond tick counter, 32 bits, wrapping.
using TickSource = std::function<uint32_t()>;
uint32_t GetTickCount();

// A tick counter's time without its wrap: milliseconds since the first reading.
class TickClock {
  public:
    explicit TickClock(TickSource tick) : tick_(std::move(tick)), last_(tick_()) {}
    std::chrono::milliseconds Now()
    {
        const uint32_t tick = tick_();
        elapsedMs_ += static_cast<uint32_t>(tick - last_); // modulo 2^32
        last_ = tick;
        return std::chrono::milliseconds(elapsedMs_);
    }

  private:
    TickSource tick_;
    uint32_t last_;
    int64_t elapsedMs_ = 0;
};

class cComm : public QObject {
    Q_OBJECT
public:

    struct Settings {
        bool PortOpen = false;
        int32_t PortNo = 1;
        int16_t BaudCode = 12;
        int16_t ParityCode = 0;
        int16_t DataBitsCode = line_control::kDataBits8;
        int16_t StopBitsCode = 0;
        int16_t HwFlow = 0;
        int16_t SwFlow = 0;
        int16_t DtrOn = 1;
        int16_t RtsOn = 1;
        // What carries the open port: a device, or a network link.
        LinkKind Link = LinkKind::Device;
    };

    explicit cComm(std::shared_ptr<SerialLibrary> library, TickSource tick = GetTickCount,
                   QObject *parent = nullptr);
    // Release: disables the poll timer and closes the port once more.
    ~cComm() override;

    void InitObject(QTimer *oFrmTimer);
    // The port list covers ports 1 to this.
    static constexpr int32_t kLastListedPort = 100;
    // Probes ports 1 to 100; fills outComPortList (100 entries) and returns the
    // count: the ports that open, those another program holds, and the network
    // ports, which are listed without opening them.
    int32_t GetComPortList(std::vector<int32_t> &outComPortList);
    // OpenComm's results: opened, open or configuration failed, a port is
    // already open, rate not in the table.
    static constexpr int32_t kOpened = 0;
    static constexpr int32_t kOpenFailed = 1;
    static constexpr int32_t kAlreadyOpen = 2;
    static constexpr int32_t kRateNotInTable = 3;
    int32_t OpenComm(int32_t ComPort, int32_t Baudrate, int32_t StopBit, int32_t Parity);
    // Why the last OpenComm that reached the library failed (the open, or the
    // line a network server would not take); None after one that opened.
    OpenFailure LastOpenFailure() const;
    // What carries a port's bytes, known without opening it.
    LinkKind KindOf(int32_t port) const;
    // The open port's MBAP header of the last request sent or answer taken
    // (SerialLibrary::LastMbapHeader); empty unless it is a Modbus TCP port.
    std::vector<uint8_t> LastMbapHeader(bool answer) const;
    void CloseComm();
    // Callers test PortOpen first.
    void SendData(const std::vector<uint8_t> &arrData);
    // Every byte gathered since the last call (at least one byte); empties the store.
    std::vector<uint8_t> GetData();
    // The bytes gathered so far, left in the store.
    std::vector<uint8_t> PeekData() const;
    // Runs one poll now, as a tick of the poll timer would: for a caller that
    // must know what has arrived without waiting up to a poll interval.
    void PollNow();

    int32_t DataLen() const;
    bool PortOpen() const;
    const Settings &PortSettings() const;

signals:
    void OnComm();
    void OnSend(const std::vector<uint8_t> &SendBytes);
    // The open port's device is gone (unplugged); once per open.
    void OnDisconnect();

  private:
    bool ConfigurePort();
    void Poll();

    std::shared_ptr<SerialLibrary> library_;
    TickSource tick_;
    std::vector<uint8_t> RxChunk;
    uint32_t LastRxTick = 0;
    bool FrameDone = true;
    int32_t FrameGapMs = 100;
    std::vector<uint8_t> RxBuffer;
    int32_t DataLen_ = 0;
    Settings settings_;
    bool goneReported_ = false;
    OpenFailure openFailure_ = OpenFailure::None;
    // Borrowed from the window; may be destroyed before us.
    QPointer<QTimer> oTimer;
};
