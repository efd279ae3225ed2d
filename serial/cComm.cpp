#include "cComm.h"

#include "Global.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int kPollIntervalMs = 50;
constexpr int32_t kChunkSize = 1024;
constexpr int32_t kRxBufferSize = 20480;

// Halves to even, as the library's time-out arithmetic expects; saturates
// instead of overflowing for absurd inputs.
int32_t ToInt32HalfEven(double value)
{
    const double r = std::nearbyint(value);
    if (!(r > -2147483648.0))
        return INT32_MIN;
    if (!(r < 2147483647.0))
        return INT32_MAX;
    return static_cast<int32_t>(r);
}

} // namespace

uint32_t GetTickCount()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

cComm::cComm(std::shared_ptr<SerialLibrary> library, TickSource tick, QObject *parent)
    : QObject(parent), library_(std::move(library)), tick_(std::move(tick)), RxChunk(kChunkSize, 0),
      RxBuffer(kRxBufferSize, 0)
{
}

cComm::~cComm()
{
    if (oTimer)
        oTimer->stop();
    CloseComm();
}

void cComm::InitObject(QTimer *oFrmTimer)
{
    // A second call must not leave a timer polling twice, or an old one polling.
    if (oTimer)
        disconnect(oTimer, &QTimer::timeout, this, &cComm::Poll);
    oFrmTimer->stop();
    oFrmTimer->setInterval(kPollIntervalMs);
    oTimer = oFrmTimer;
    connect(oTimer, &QTimer::timeout, this, &cComm::Poll);
}

int32_t cComm::GetComPortList(std::vector<int32_t> &outComPortList)
{
    outComPortList.assign(kLastListedPort, 0);
    int32_t count = 0;
    for (int32_t port = 1; port <= kLastListedPort; ++port) {
        // A network port is listed unopened: a connect may take seconds, and a
        // device server may drop its present user for it.
        if (library_->KindOf(port) != LinkKind::Device) {
            outComPortList[static_cast<size_t>(count++)] = port;
            continue;
        }
        // A device another program holds is there all the same: opening it names the holder.
        if (library_->sio_open(port) == 0 || library_->LastOpenFailure() == OpenFailure::Busy)
            outComPortList[static_cast<size_t>(count++)] = port;
        library_->sio_close(port);
    }
    return count;
}

int32_t cComm::OpenComm(int32_t ComPort, int32_t Baudrate, int32_t StopBit, int32_t Parity)
{
    if (settings_.PortOpen)
        return kAlreadyOpen;
    settings_.PortNo = ComPort;
    settings_.BaudCode = static_cast<int16_t>(BaudToCode(Baudrate));
    if (StopBit == 0)
        settings_.StopBitsCode = 0;
    else if (StopBit == 1)
        settings_.StopBitsCode = line_control::kTwoStopBits;
    if (Parity == 0)
        settings_.ParityCode = 0;
    else if (Parity == 1)
        settings_.ParityCode = line_control::kParityOdd;
    else if (Parity == 2)
        settings_.ParityCode = line_control::kParityEven;
    if (settings_.BaudCode == -1)
        return kRateNotInTable;

    if (oTimer)
        oTimer->stop();
    settings_.Link = library_->KindOf(settings_.PortNo);
    if (library_->sio_open(settings_.PortNo) != 0) {
        openFailure_ = library_->LastOpenFailure();
        library_->sio_close(settings_.PortNo);
        return kOpenFailed;
    }
    if (!ConfigurePort()) {
        openFailure_ = LineSetFailure(*library_, settings_.PortNo);
        library_->sio_close(settings_.PortNo);
        return kOpenFailed;
    }
    openFailure_ = OpenFailure::None;
    settings_.PortOpen = true;
    goneReported_ = false;
    if (oTimer && !oTimer->isActive())
        oTimer->start();
    return kOpened;
}

OpenFailure cComm::LastOpenFailure() const
{
    return openFailure_;
}

LinkKind cComm::KindOf(int32_t port) const
{
    return library_->KindOf(port);
}

std::vector<uint8_t> cComm::LastMbapHeader(bool answer) const
{
    return settings_.PortOpen ? library_->LastMbapHeader(settings_.PortNo, answer) : std::vector<uint8_t>{};
}

bool cComm::ConfigurePort()
{
    const int32_t port = settings_.PortNo;
    const int32_t lineControl = settings_.ParityCode | settings_.DataBitsCode | settings_.StopBitsCode;
    if (library_->sio_ioctl(port, settings_.BaudCode, lineControl) != 0)
        return false;
    const int32_t flowMode =
        (settings_.HwFlow == 1 ? flow_control::kHardware : 0) | (settings_.SwFlow == 1 ? flow_control::kSoftware : 0);
    if (library_->sio_flowctrl(port, flowMode) != 0)
        return false;
    if (library_->sio_DTR(port, settings_.DtrOn) != 0)
        return false;
    if (settings_.HwFlow == 0 && library_->sio_RTS(port, settings_.RtsOn) != 0)
        return false;

    // A rate of 0 or less gives the floor, like any slow rate would.
    const int32_t baud = library_->sio_getbaud(port);
    int32_t t = baud > 0 ? ToInt32HalfEven(1000.0 / baud) : 1;
    if (t < 1)
        t = 1;
    t *= 3;
    if (t < 100)
        t = 100;
    library_->sio_SetWriteTimeouts(port, t);
    return true;
}

void cComm::CloseComm()
{
    library_->sio_close(settings_.PortNo);
    settings_.PortOpen = false;
}

void cComm::SendData(const std::vector<uint8_t> &arrData)
{
    const int32_t port = settings_.PortNo;
    int32_t saved = 0;
    library_->sio_GetWriteTimeouts(port, &saved);

    const int32_t baud = library_->sio_getbaud(port);
    double t = baud > 0 ? 1000.0 / baud : 1.0;
    if (t < 1)
        t = 1;
    library_->sio_SetWriteTimeouts(port, ToInt32HalfEven(t * 256 * 2));
    library_->sio_write(port, arrData.data(), static_cast<int32_t>(arrData.size()));
    library_->sio_SetWriteTimeouts(port, saved);
    emit OnSend(arrData);
}

void cComm::Poll()
{
    const int32_t n = library_->sio_read(settings_.PortNo, RxChunk.data(), kChunkSize);
    if (n > 0) {
        // Bytes past the end of the accumulation buffer are dropped.
        const int32_t room = kRxBufferSize - DataLen_;
        const int32_t kept = std::min(std::min(n, kChunkSize), room);
        std::copy(RxChunk.begin(), RxChunk.begin() + kept, RxBuffer.begin() + DataLen_);
        DataLen_ += kept;
        FrameDone = false;
        LastRxTick = tick_();
    }
    if (!FrameDone) {
        const uint32_t elapsed = tick_() - LastRxTick; // modulo 2^32
        if (elapsed > static_cast<uint32_t>(FrameGapMs)) {
            FrameDone = true;
            emit OnComm();
        }
    }
    // A read fails for a port that is closed (the poll goes on after a close)
    // and for an open one only when its device is gone. Raised last: the
    // handler may close the port and wait in a message box.
    if (n < 0 && settings_.PortOpen && !goneReported_) {
        goneReported_ = true;
        emit OnDisconnect();
    }
}

std::vector<uint8_t> cComm::PeekData() const
{
    return std::vector<uint8_t>(RxBuffer.begin(), RxBuffer.begin() + DataLen_);
}

void cComm::PollNow()
{
    Poll();
}

std::vector<uint8_t> cComm::GetData()
{
    std::vector<uint8_t> data;
    if (DataLen_ == 0)
        data.assign(1, RxBuffer[0]);
    else
        data.assign(RxBuffer.begin(), RxBuffer.begin() + DataLen_);
    DataLen_ = 0;
    return data;
}

int32_t cComm::DataLen() const
{
    return DataLen_;
}

bool cComm::PortOpen() const
{
    return settings_.PortOpen;
}

const cComm::Settings &cComm::PortSettings() const
{
    return settings_;
}
