#include "cSimModule.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr double NsPerSecond = 1e9;
constexpr double NsPerMs = 1e6;
// Above 19200 bit/s Modbus fixes the silence that ends a frame at 1750 us.
constexpr int32_t FastLineRate = 19200;
constexpr double FastGapNs = 1'750'000;
constexpr double GapCharacters = 3.5;
// While no one holds the slave open the master reports a hang-up at every poll,
// so the notifier is paused and this interval looks for a new opener instead.
constexpr int HangupPollMs = 10;
// Longer frames are dropped anyway; keeping one more byte marks them as too long.
constexpr int MaxRequestKept = 257;

speed_t SpeedOfRate(int32_t rate)
{
    switch (rate) {
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0; // 43000 and 56000 have no termios speed: no master can match them
    }
}

QString SystemError(const char *call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

cSimModule::cSimModule(const ModuleState &initial, QObject *parent)
    : QObject(parent), state(initial), txNextState(initial), noise(1)
{
    frameGapTimer.setSingleShot(true);
    frameGapTimer.setTimerType(Qt::PreciseTimer);
    connect(&frameGapTimer, &QTimer::timeout, this, &cSimModule::EndOfFrame);
    txTimer.setSingleShot(true);
    txTimer.setTimerType(Qt::PreciseTimer);
    connect(&txTimer, &QTimer::timeout, this, &cSimModule::SendDueBytes);
    delayTimer.setSingleShot(true);
    delayTimer.setTimerType(Qt::PreciseTimer);
    connect(&delayTimer, &QTimer::timeout, this, [this] { StartReply(std::exchange(delayedReply, {})); });
    hangupTimer.setInterval(HangupPollMs);
    connect(&hangupTimer, &QTimer::timeout, this, &cSimModule::WaitForMaster);
}

cSimModule::~cSimModule()
{
    delete readNotifier;
    if (masterFd >= 0)
        ::close(masterFd);
}

bool cSimModule::Open(QString &error)
{
    if (masterFd >= 0) {
        error = QStringLiteral("the pseudo-terminal is open already");
        return false;
    }
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = SystemError("posix_openpt");
        return false;
    }
    char name[128] = {};
    termios tio{};
    const char *failed = grantpt(fd) != 0                        ? "grantpt"
                         : unlockpt(fd) != 0                     ? "unlockpt"
                         : ptsname_r(fd, name, sizeof name) != 0 ? "ptsname_r"
                         : fcntl(fd, F_SETFD, FD_CLOEXEC) != 0   ? "fcntl"
                         : tcgetattr(fd, &tio) != 0              ? "tcgetattr"
                                                                 : nullptr;
    if (!failed) {
        // Raw until the master configures the line: an echoing slave would hand
        // our own replies back to us as requests.
        cfmakeraw(&tio);
        if (tcsetattr(fd, TCSANOW, &tio) != 0)
            failed = "tcsetattr";
    }
    if (failed) {
        error = SystemError(failed);
        ::close(fd);
        return false;
    }
    masterFd = fd;
    slavePath = QString::fromLocal8Bit(name);
    readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &cSimModule::ReadLine);
    return true;
}

void cSimModule::ReadLine()
{
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(masterFd, chunk, sizeof chunk);
        if (n > 0) {
            if (faults.echo)
                WriteNow(chunk, n);
            const qsizetype room = MaxRequestKept - rxFrame.size();
            rxFrame.append(chunk, std::min<qsizetype>(n, std::max<qsizetype>(room, 0)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // 0 or EIO: the master closed the slave. A partial request dies with it.
        rxFrame.clear();
        frameGapTimer.stop();
        readNotifier->setEnabled(false);
        hangupTimer.start();
        return;
    }
    if (rxFrame.isEmpty())
        return;
    const int32_t rate = RateOfPosition(state.ratePosition);
    const double gapNs = rate > FastLineRate ? FastGapNs : GapCharacters * CharacterNs();
    frameGapTimer.start(static_cast<int>(std::ceil(gapNs / NsPerMs)));
}

void cSimModule::WaitForMaster()
{
    pollfd p{masterFd, POLLIN, 0};
    if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP))
        return;
    hangupTimer.stop();
    readNotifier->setEnabled(true);
}

bool cSimModule::LineMatches() const
{
    termios tio{};
    if (tcgetattr(masterFd, &tio) != 0)
        return false;
    const speed_t wanted = SpeedOfRate(RateOfPosition(state.ratePosition));
    // Parity cannot be checked: Linux clears PARENB on a pseudo-terminal. The
    // module's 1.5 stop bits are heard by a master that sends two.
    const bool twoStopBits = state.stopBitsPosition != 0;
    return wanted != B0 && cfgetospeed(&tio) == wanted && ((tio.c_cflag & CSTOPB) != 0) == twoStopBits;
}

void cSimModule::EndOfFrame()
{
    const QByteArray frame = std::exchange(rxFrame, {});
    emit RequestReceived(frame);
    // Half duplex: a request that ends while the module thinks or talks is not heard.
    if (!txBytes.isEmpty() || delayTimer.isActive())
        return;
    if (faults.noReply) {
        if (faults.noiseBytes > 0)
            StartReply({});
        return;
    }
    if (!LineMatches())
        return;
    const RequestOutcome outcome = HandleRequest(state, ByteArray(frame.begin(), frame.end()));
    if (!outcome.reply)
        return;
    txNextState = outcome.state;
    ByteArray reply = *outcome.reply;
    if (faults.replyAddress > 0) {
        reply.resize(reply.size() - 2);
        reply[0] = static_cast<uint8_t>(faults.replyAddress);
        reply = WithCrc(reply);
    }
    if (faults.replyDelayMs > 0) {
        delayedReply = reply;
        delayTimer.start(faults.replyDelayMs);
        return;
    }
    StartReply(reply);
}

int64_t cSimModule::CharacterNs() const
{
    const int32_t rate = std::max(RateOfPosition(state.ratePosition), 1);
    return static_cast<int64_t>(BitsPerCharacter(state.stopBitsPosition, state.parityPosition) * NsPerSecond /
                                rate);
}

int64_t cSimModule::DueNs(int index) const
{
    // A byte reaches the far end once its last stop bit is on the line.
    const int64_t pause = txSplitAt >= 0 && index >= txSplitAt ? txPauseNs : 0;
    return (index + 1) * CharacterNs() + pause;
}

void cSimModule::StartReply(const ByteArray &reply)
{
    txReply = QByteArray(reinterpret_cast<const char *>(reply.data()), static_cast<qsizetype>(reply.size()));
    if (faults.badCrc && !txReply.isEmpty())
        txReply[txReply.size() - 1] = static_cast<char>(txReply.back() ^ 0x5A);
    txBytes.clear();
    for (int i = 0; i < faults.noiseBytes; ++i)
        txBytes.append(static_cast<char>(noise() & 0xFF));
    txSplitAt = faults.splitPauseMs > 0 ? static_cast<int>(txBytes.size() + txReply.size() / 2) : -1;
    txPauseNs = static_cast<int64_t>(faults.splitPauseMs * NsPerMs);
    txBytes += txReply;
    txSent = 0;
    txClock.start();
    SendDueBytes();
}

void cSimModule::SendDueBytes()
{
    const int64_t now = txClock.nsecsElapsed();
    int due = txSent;
    while (due < txBytes.size() && DueNs(due) <= now)
        ++due;
    txSent += static_cast<int>(WriteNow(txBytes.constData() + txSent, due - txSent));
    if (txSent >= txBytes.size()) {
        FinishReply();
        return;
    }
    const double waitNs = static_cast<double>(DueNs(txSent) - txClock.nsecsElapsed());
    txTimer.start(std::max(1, static_cast<int>(std::ceil(waitNs / NsPerMs))));
}

qsizetype cSimModule::WriteNow(const char *bytes, qsizetype count)
{
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::write(masterFd, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break; // the master's input queue is full: the caller tries again later
        // The line is gone: the rest goes nowhere, as on a real wire.
        return count;
    }
    return done;
}

void cSimModule::FinishReply()
{
    // New address and line settings hold from the end of the reply that confirmed them.
    state = txNextState;
    txBytes.clear();
    const QByteArray reply = std::exchange(txReply, {});
    if (!reply.isEmpty())
        emit ReplySent(reply);
}
