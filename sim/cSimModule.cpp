#include "cSimModule.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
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
// A master whose input queue is full is offered the byte again this much later.
constexpr int64_t LineFullRetryNs = 1'000'000;

// The silence that ends a request.
int64_t GapNs(const ModuleState &state)
{
    const double gapNs = RateOfPosition(state.ratePosition) > FastLineRate
                             ? FastGapNs
                             : GapCharacters * static_cast<double>(CharacterNs(state));
    return static_cast<int64_t>(gapNs);
}

SimModuleSetup Alone(const ModuleState &state)
{
    SimModuleSetup setup;
    setup.state = state;
    return setup;
}

QString SystemError(const char *call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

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

int64_t CharacterNs(const ModuleState &state)
{
    const int32_t rate = std::max(RateOfPosition(state.ratePosition), 1);
    return static_cast<int64_t>(BitsPerCharacter(state.stopBitsPosition, state.parityPosition) * NsPerSecond /
                                rate);
}

cSimModule::cSimModule(const ModuleState &initial, QObject *parent)
    : cSimModule(std::vector<SimModuleSetup>{Alone(initial)}, parent)
{
}

cSimModule::cSimModule(const std::vector<SimModuleSetup> &setups, QObject *parent) : QObject(parent)
{
    for (const SimModuleSetup &setup : setups) {
        Module m;
        m.state = setup.state;
        m.faults = setup.faults;
        m.courses = setup.courses;
        m.startTenths = {setup.state.measured[0], setup.state.measured[1], setup.state.moduleTemperature};
        m.noiseSeed = setup.noiseSeed;
        // The first module sends the noise bytes that a module alone always sent.
        m.noise.seed(static_cast<uint32_t>(1 + modules.size()));
        m.nextState = setup.state;
        modules.push_back(std::move(m));
    }
    runTimer.setSingleShot(true);
    runTimer.setTimerType(Qt::PreciseTimer);
    connect(&runTimer, &QTimer::timeout, this, &cSimModule::Run);
    hangupTimer.setInterval(HangupPollMs);
    connect(&hangupTimer, &QTimer::timeout, this, &cSimModule::WaitForMaster);
    lineClock.start();
    sensorStart.start();
    sensorClock = [this] { return sensorStart.elapsed(); };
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
    const bool echo =
        std::any_of(modules.begin(), modules.end(), [](const Module &m) { return m.faults.echo; });
    char chunk[512];
    bool heard = false;
    for (;;) {
        const ssize_t n = ::read(masterFd, chunk, sizeof chunk);
        if (n > 0) {
            if (echo)
                WriteNow(chunk, n);
            // Every module hears every byte; each ends the request by its own rate.
            for (Module &m : modules) {
                const qsizetype room = MaxRequestKept - m.rx.size();
                m.rx.append(chunk, std::min<qsizetype>(n, std::max<qsizetype>(room, 0)));
            }
            heard = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // 0 or EIO: the master closed the slave. A partial request dies with it.
        for (Module &m : modules)
            m.rx.clear();
        readNotifier->setEnabled(false);
        hangupTimer.start();
        return;
    }
    if (!heard)
        return;
    const int64_t now = lineClock.nsecsElapsed();
    for (Module &m : modules)
        m.frameEndNs = now + GapNs(m.state);
    Run();
}

void cSimModule::WaitForMaster()
{
    pollfd p{masterFd, POLLIN, 0};
    if (::poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP))
        return;
    hangupTimer.stop();
    readNotifier->setEnabled(true);
}

void cSimModule::Run()
{
    // A slot of one of our signals ran the event loop: the outer Run goes on.
    if (running)
        return;
    running = true;
    for (;;) {
        // Times are those the line computes, not when a timer happened to fire,
        // so modules answering together always meet on the line the same way.
        // At the same time bytes go out first, then requests end, then answers start.
        enum class What { Nothing, Byte, FrameEnd, Job } what = What::Nothing;
        int64_t at = std::numeric_limits<int64_t>::max();
        int who = -1;
        if (!out.empty()) {
            at = std::max(out.front().dueNs, lineFullUntilNs);
            what = What::Byte;
        }
        for (int i = 0; i < ModuleCount(); ++i) {
            const Module &m = modules[static_cast<size_t>(i)];
            if (!m.rx.isEmpty() && m.frameEndNs < at) {
                at = m.frameEndNs;
                what = What::FrameEnd;
                who = i;
            }
        }
        for (int i = 0; i < ModuleCount(); ++i) {
            const Module &m = modules[static_cast<size_t>(i)];
            if (m.sending || m.jobs.empty())
                continue;
            const int64_t startNs = std::max(m.jobs.front().startNs, m.lastDueNs);
            if (startNs < at) {
                at = startNs;
                what = What::Job;
                who = i;
            }
        }
        if (what == What::Nothing) {
            runTimer.stop();
            break;
        }
        const int64_t now = lineClock.nsecsElapsed();
        if (at > now) {
            runTimer.start(static_cast<int>(std::ceil(static_cast<double>(at - now) / NsPerMs)));
            break;
        }
        if (what == What::Byte)
            SendByte();
        else if (what == What::FrameEnd)
            EndOfFrame(who);
        else
            StartJob(who);
    }
    running = false;
}

bool cSimModule::LineMatches(const ModuleState &state) const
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

void cSimModule::EndOfFrame(int index)
{
    Module &m = modules[static_cast<size_t>(index)];
    const QByteArray frame = std::exchange(m.rx, {});
    const int64_t endNs = m.frameEndNs;
    emit RequestReceived(frame, index);
    // Half duplex: a request that ends while the module thinks or talks is not
    // heard, unless it is late and listening.
    if (m.faults.lateMs <= 0 && (m.sending || !m.jobs.empty()))
        return;
    if (m.faults.noReply) {
        if (m.faults.noiseBytes > 0)
            m.jobs.push_back({endNs, {}});
        return;
    }
    if (!LineMatches(m.state))
        return;
    const int waitMs = m.faults.lateMs > 0 ? m.faults.lateMs : m.faults.replyDelayMs;
    m.jobs.push_back({endNs + static_cast<int64_t>(waitMs * NsPerMs), frame});
}

ModuleState cSimModule::Sensed(int index) const
{
    const Module &m = modules[static_cast<size_t>(index)];
    ModuleState sensed = m.state;
    if (std::none_of(m.courses.begin(), m.courses.end(),
                     [](const TemperatureCourse &c) { return c.Moves(); }))
        return sensed;
    const int64_t ms = sensorClock();
    const std::array<int16_t *, SensorCount> readings = {&sensed.measured[0], &sensed.measured[1],
                                                         &sensed.moduleTemperature};
    for (int s = 0; s < SensorCount; ++s) {
        const TemperatureCourse &course = m.courses[static_cast<size_t>(s)];
        if (!course.Moves())
            continue;
        const auto stream = static_cast<uint32_t>(index * SensorCount + s);
        *readings[static_cast<size_t>(s)] = MeasuredAt(course, m.startTenths[static_cast<size_t>(s)], ms,
                                                       NoiseAt(course, m.noiseSeed, stream, m.readings));
    }
    return sensed;
}

void cSimModule::StartJob(int index)
{
    Module &m = modules[static_cast<size_t>(index)];
    const Job job = m.jobs.front();
    m.jobs.pop_front();
    // In turn: an answer waits for the end of the one before it.
    const int64_t startNs = std::max(job.startNs, m.lastDueNs);
    if (job.request.isEmpty()) {
        m.nextState = m.state;
        StartReply(index, {}, startNs);
        return;
    }
    // Handled now, on the registers as the answers before it left them.
    const RequestOutcome outcome =
        HandleRequest(Sensed(index), ByteArray(job.request.begin(), job.request.end()));
    if (!outcome.reply)
        return;
    // The sensors are read anew for the next answer.
    ++m.readings;
    ByteArray reply = *outcome.reply;
    if (m.faults.replyAddress > 0) {
        reply.resize(reply.size() - 2);
        reply[0] = static_cast<uint8_t>(m.faults.replyAddress);
        reply = WithCrc(reply);
    }
    m.nextState = outcome.state;
    StartReply(index, reply, startNs);
}

void cSimModule::StartReply(int index, const ByteArray &reply, int64_t startNs)
{
    Module &m = modules[static_cast<size_t>(index)];
    m.reply = QByteArray(reinterpret_cast<const char *>(reply.data()), static_cast<qsizetype>(reply.size()));
    if (m.faults.badCrc && !m.reply.isEmpty())
        m.reply[m.reply.size() - 1] = static_cast<char>(m.reply.back() ^ 0x5A);
    QByteArray bytes;
    for (int i = 0; i < m.faults.noiseBytes; ++i)
        bytes.append(static_cast<char>(m.noise() & 0xFF));
    const qsizetype splitAt = m.faults.splitPauseMs > 0 ? bytes.size() + m.reply.size() / 2 : -1;
    const auto pauseNs = static_cast<int64_t>(m.faults.splitPauseMs * NsPerMs);
    bytes += m.reply;
    const int64_t characterNs = CharacterNs(m.state);
    m.sending = true;
    m.unsent = static_cast<int>(bytes.size());
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        // A byte reaches the far end once its last stop bit is on the line.
        const int64_t dueNs = startNs + (k + 1) * characterNs + (splitAt >= 0 && k >= splitAt ? pauseNs : 0);
        Drive(index, dueNs - characterNs, dueNs, static_cast<uint8_t>(bytes[k]));
        m.lastDueNs = dueNs;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const LineByte &a, const LineByte &b) { return a.dueNs < b.dueNs; });
    if (bytes.isEmpty())
        FinishReply(index);
}

void cSimModule::Drive(int index, int64_t startNs, int64_t dueNs, uint8_t value)
{
    for (LineByte &b : out) {
        if (b.startNs < dueNs && startNs < b.dueNs) {
            // Modules driving the line at once: a driven 0 wins, and a receiver
            // timed on the first driver's start bit sees each further driver one
            // bit later (its start bit in bit 0), so even equal replies collide.
            const size_t lag = b.drivers.size();
            b.value &= lag < 8 ? static_cast<uint8_t>(value << lag) : uint8_t{0};
            b.startNs = std::min(b.startNs, startNs);
            b.dueNs = std::max(b.dueNs, dueNs);
            b.drivers.push_back(index);
            return;
        }
    }
    out.push_back({startNs, dueNs, value, {index}});
}

void cSimModule::SendByte()
{
    const char value = static_cast<char>(out.front().value);
    if (WriteNow(&value, 1) == 0) {
        lineFullUntilNs = lineClock.nsecsElapsed() + LineFullRetryNs;
        return;
    }
    const std::vector<int> drivers = std::move(out.front().drivers);
    out.erase(out.begin());
    for (int index : drivers) {
        if (--modules[static_cast<size_t>(index)].unsent == 0)
            FinishReply(index);
    }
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

void cSimModule::FinishReply(int index)
{
    Module &m = modules[static_cast<size_t>(index)];
    // New address and line settings hold from the end of the reply that confirmed them.
    m.state = m.nextState;
    m.sending = false;
    const QByteArray reply = std::exchange(m.reply, {});
    if (!reply.isEmpty())
        emit ReplySent(reply, index);
}
