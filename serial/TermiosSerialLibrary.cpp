/*
 * Drives local serial devices through termios on non-blocking descriptors. sio_open turns the port
 * number into a path, locks the device and keeps its settings in an OpenPort; sio_close puts them
 * back. sio_open does not set the line, so sio_ioctl has to follow it. Reads return at once, while
 * sio_write and WaitReadable may wait in poll. A call that finds the device vanished marks the
 * port gone, and Live then refuses it until it is closed and opened again.
 */
#include "TermiosSerialLibrary.h"

#include "DeviceInfo.h"
#include "Global.h"
#include "LineSpeed.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int32_t kFailed = -1;

// The termios constant of each rate code (LibraryRateOfCode gives the rate),
// B0 for a rate that needs a custom speed.
const speed_t kSpeeds[] = {
    B50,   B75,   B110,  B134,  B150,   B300,   B600,    B1200,   B1800,   B2400,
    B4800, B0,    B9600, B19200, B38400, B57600, B115200, B230400, B460800, B921600,
};
// sio_ioctl checks the code against kRateTableRows alone before it indexes the table.
static_assert(std::size(kSpeeds) == kRateTableRows, "one speed per rate code");

// A non-blocking read of 0 on a tty set to VMIN 1 means hang-up; poll makes sure
// even when another program left VMIN at 0.
bool HungUp(int fd)
{
    // poll reports the three error events without being asked, so POLLIN is enough here; the
    // time-out of 0 keeps it from waiting.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A pseudo-terminal carries no parity: Linux clears PARENB (and forces CS8),
// and the C library then reports the whole change as failed although the rest
// took effect. True when that is all that went wrong.
bool OnlyParityRefused(int fd, const termios &wanted)
{
    termios now{};
    // errno must still be that of the failed tcsetattr, so call this directly after it; it is
    // tested first because tcgetattr may overwrite it.
    if (errno != EINVAL || tcgetattr(fd, &now) != 0)
        return false;
    // These bits may differ; the other control flags and both speeds must match, so a refused rate
    // still counts as a failure.
    const tcflag_t pseudoTerminalBits = PARENB | PARODD | CSIZE | CREAD;
    return (now.c_cflag & ~pseudoTerminalBits) == (wanted.c_cflag & ~pseudoTerminalBits) &&
           cfgetospeed(&now) == cfgetospeed(&wanted) && cfgetispeed(&now) == cfgetispeed(&wanted);
}

} // namespace

struct TermiosSerialLibrary::OpenPort {
    int fd = -1;
    // The device's settings as found at open, for sio_close to restore.
    termios saved{};
    int32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    // Once true it stays so for this entry; only a new sio_open gives a fresh one.
    bool gone = false;
};

TermiosSerialLibrary::TermiosSerialLibrary(std::shared_ptr<PortNumbering> numbering,
                                           std::ostream &diagnostics)
    : numbering_(std::move(numbering)), diagnostics_(diagnostics)
{
}

TermiosSerialLibrary::TermiosSerialLibrary(PortMap ports, std::ostream &diagnostics)
    : TermiosSerialLibrary(std::make_shared<PortNumbering>(PortsSection{std::move(ports), false}),
                           diagnostics)
{
}

TermiosSerialLibrary::~TermiosSerialLibrary()
{
    // sio_close erases the entry, so begin() is taken anew each time and the loop ends.
    while (!open_.empty())
        sio_close(open_.begin()->first);
}

// Null for a port that is not open and for one whose device is gone. sio_close and the time-out
// calls search open_ themselves, so they still work on a gone port.
TermiosSerialLibrary::OpenPort *TermiosSerialLibrary::Live(int32_t port)
{
    const auto it = open_.find(port);
    return it == open_.end() || it->second->gone ? nullptr : it->second.get();
}

// sio_open takes the path out of denied_ when a later try succeeds or fails for another reason, so
// a fresh refusal is reported again.
void TermiosSerialLibrary::ReportNoPermission(const std::string &path)
{
    // Each device once, however often it is tried.
    if (!denied_.insert(path).second)
        return;
    diagnostics_ << "No permission to open the serial port " << path << ": " << PermissionHint(path) << "."
                 << std::endl;
}

int32_t TermiosSerialLibrary::OpenFailed(OpenFailure why)
{
    lastOpenFailure_ = why;
    return kFailed;
}

int32_t TermiosSerialLibrary::sio_open(int32_t port)
{
    // Looked up at each open; a port already open keeps its descriptor if the numbering changes.
    const std::string path = numbering_->PathOf(port);
    if (path.empty())
        return OpenFailed(OpenFailure::Unmapped);
    if (open_.count(port))
        return OpenFailed(OpenFailure::AlreadyOpen);
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier. O_CLOEXEC matters for the lock too: a started program that
    // inherited the descriptor would hold it on after the close.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) {
            ReportNoPermission(path);
            return OpenFailed(OpenFailure::NoPermission);
        }
        // Saved because the erase may change errno.
        const int error = errno;
        denied_.erase(path);
        switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return OpenFailed(OpenFailure::Missing);
        case EBUSY: // TIOCEXCL set by another program
            return OpenFailed(OpenFailure::Busy);
        default:
            return OpenFailed(OpenFailure::Other);
        }
    }
    denied_.erase(path);
    auto p = std::make_unique<OpenPort>();
    p->fd = fd;
    if (tcgetattr(fd, &p->saved) != 0) {
        ::close(fd);
        return OpenFailed(OpenFailure::NotATerminal);
    }
    // Root ignores TIOCEXCL; the lock keeps out every other open, root's too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return OpenFailed(OpenFailure::Busy);
    }
    // Makes the kernel answer ordinary later opens with EBUSY, also from programs that take no
    // flock. It follows the lock, so a failed attempt leaves the tty's mode alone.
    ioctl(fd, TIOCEXCL);
    // Drops bytes that arrived before the open, so the first sio_read does not return old data.
    tcflush(fd, TCIFLUSH);
    open_[port] = std::move(p);
    lastOpenFailure_ = OpenFailure::None;
    return 0;
}

int32_t TermiosSerialLibrary::sio_close(int32_t port)
{
    const auto it = open_.find(port);
    if (it == open_.end())
        return 0;
    const int fd = it->second->fd;
    // On a vanished device these fail; the close still releases it.
    tcsetattr(fd, TCSANOW, &it->second->saved);
    // The exclusive mode belongs to the tty, not to this descriptor, so it is cleared while the
    // descriptor is still open.
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    open_.erase(it);
    return 0;
}

int32_t TermiosSerialLibrary::sio_ioctl(int32_t port, int32_t baudCode, int32_t lineControl)
{
    using namespace line_control;
    OpenPort *p = Live(port);
    const int32_t parity = lineControl & kParityMask;
    termios t{};
    if (!p || baudCode < 0 || baudCode >= kRateTableRows || !IsLineControl(lineControl) ||
        tcgetattr(p->fd, &t) != 0)
        return kFailed;
    const speed_t speed = kSpeeds[baudCode];

    // Indexed by the two data-bits bits. A lineControl of 31 is 3 + 4 + 24: CS8, two stop bits,
    // even parity.
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // The flow control in force is carried over, since the steps below clear it; sio_flowctrl may
    // therefore come before or after this call.
    const tcflag_t cflow = t.c_cflag & CRTSCTS;
    const tcflag_t iflow = t.c_iflag & (IXON | IXOFF);
    cfmakeraw(&t);
    // No input parity check: a byte with a parity error is passed on like any other.
    t.c_iflag &= ~INPCK;
    t.c_iflag |= iflow;
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | cflow | sizes[lineControl & kDataBitsMask];
    if (lineControl & kTwoStopBits)
        t.c_cflag |= CSTOPB;
    if (parity != 0)
        t.c_cflag |= PARENB | (parity == kParityOdd ? PARODD : 0);
    // With O_NONBLOCK, VMIN 1 makes an empty read fail with EAGAIN, so a read of
    // 0 can only mean the device is gone.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // B0 as an output speed would mean hang-up, so a rate without a constant gets B38400 for the
    // moment.
    cfsetispeed(&t, speed == B0 ? B38400 : speed);
    cfsetospeed(&t, speed == B0 ? B38400 : speed);
    if (tcsetattr(p->fd, TCSANOW, &t) != 0 && !OnlyParityRefused(p->fd, t))
        return kFailed;
    // Has to come after tcsetattr, which would otherwise put the placeholder speed back over the
    // custom one.
    if (speed == B0 && !SetCustomLineSpeed(p->fd, LibraryRateOfCode(baudCode)))
        return kFailed;
    return 0;
}

int32_t TermiosSerialLibrary::sio_flowctrl(int32_t port, int32_t mode)
{
    OpenPort *p = Live(port);
    termios t{};
    using namespace flow_control;
    if (!p || (mode & ~(kHardware | kSoftware)) != 0 || tcgetattr(p->fd, &t) != 0)
        return kFailed;
    // Both kinds are cleared first, so the mode replaces the old one and 0 turns flow control off.
    // Mode 11 (3 + 8) sets CRTSCTS and IXOFF.
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF);
    if (mode & kHardware)
        t.c_cflag |= CRTSCTS;
    if (mode & kXonXoffOutput)
        t.c_iflag |= IXON;
    if (mode & kXonXoffInput)
        t.c_iflag |= IXOFF;
    return tcsetattr(p->fd, TCSANOW, &t) == 0 ? 0 : kFailed;
}

int32_t TermiosSerialLibrary::SetModemLine(int32_t port, int line, int32_t state)
{
    OpenPort *p = Live(port);
    if (!p)
        return kFailed;
    int bits = line;
    // The two requests change only the given bit, so DTR and RTS do not disturb each other. ENOTTY
    // and EINVAL count as success: a device without modem lines, such as a pseudo-terminal, stays
    // usable.
    if (ioctl(p->fd, state ? TIOCMBIS : TIOCMBIC, &bits) == 0 || errno == ENOTTY || errno == EINVAL)
        return 0;
    return kFailed;
}

int32_t TermiosSerialLibrary::sio_DTR(int32_t port, int32_t state)
{
    return SetModemLine(port, TIOCM_DTR, state);
}

int32_t TermiosSerialLibrary::sio_RTS(int32_t port, int32_t state)
{
    return SetModemLine(port, TIOCM_RTS, state);
}

int32_t TermiosSerialLibrary::sio_read(int32_t port, uint8_t *buffer, int32_t capacity)
{
    OpenPort *p = Live(port);
    if (!p || !buffer || capacity < 0)
        return kFailed;
    // After the checks above, so a call with capacity 0 tells whether the port is open and not
    // marked gone, without reading.
    if (capacity == 0)
        return 0;
    const ssize_t n = ::read(p->fd, buffer, static_cast<size_t>(capacity));
    if (n > 0)
        return static_cast<int32_t>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (n == 0 && !HungUp(p->fd))
        return 0;
    p->gone = true;
    return kFailed;
}

int32_t TermiosSerialLibrary::WaitReadable(int32_t port, std::chrono::nanoseconds timeout)
{
    OpenPort *p = Live(port);
    if (!p)
        return kFailed;
    // ppoll rejects a negative time, so one already past becomes a plain look without waiting.
    const std::chrono::nanoseconds wait = std::max(timeout, std::chrono::nanoseconds(0));
    // 1.5 s is 1500000000 ns, split into 1 s and 500000000 ns.
    const timespec limit{static_cast<time_t>(wait.count() / 1000000000),
                         static_cast<long>(wait.count() % 1000000000)};
    pollfd r{p->fd, POLLIN, 0};
    const int ready = ::ppoll(&r, 1, &limit, nullptr);
    if (ready <= 0)
        return 0; // time-out, or a signal: the caller looks at its clock again
    // Tested before the hang-up, so bytes still waiting can be read before the port is given up.
    if (r.revents & POLLIN)
        return 1;
    p->gone = true; // hang-up or error without data
    return kFailed;
}

int32_t TermiosSerialLibrary::sio_write(int32_t port, const uint8_t *buffer, int32_t count)
{
    using Clock = std::chrono::steady_clock;
    OpenPort *p = Live(port);
    if (!p || count < 0 || (!buffer && count > 0))
        return kFailed;
    // One deadline for the whole buffer, however many partial writes it takes.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p->writeTimeoutMs);
    int32_t done = 0;
    while (done < count) {
        // Tried before the clock is looked at, so a time-out of 0 still writes what fits at once.
        const ssize_t n = ::write(p->fd, buffer + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // Only these errors mean the device has gone; after another one the port can still be
            // used.
            p->gone = errno == EIO || errno == ENXIO || errno == EBADF || errno == ENODEV;
            return kFailed;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Time is up, so the caller gets the count so far, which may be less than asked or 0.
        if (left <= 0)
            break;
        pollfd w{p->fd, POLLOUT, 0};
        if (::poll(&w, 1, static_cast<int>(left)) > 0 && (w.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            p->gone = true;
            return kFailed;
        }
    }
    return done;
}

int32_t TermiosSerialLibrary::sio_getbaud(int32_t port)
{
    OpenPort *p = Live(port);
    return p ? GetLineSpeed(p->fd) : kFailed;
}

int32_t TermiosSerialLibrary::sio_GetWriteTimeouts(int32_t port, int32_t *totalTimeoutMs)
{
    const auto it = open_.find(port);
    if (it == open_.end() || !totalTimeoutMs)
        return kFailed;
    *totalTimeoutMs = it->second->writeTimeoutMs;
    return 0;
}

int32_t TermiosSerialLibrary::sio_SetWriteTimeouts(int32_t port, int32_t totalTimeoutMs)
{
    const auto it = open_.find(port);
    if (it == open_.end() || totalTimeoutMs < 0)
        return kFailed;
    it->second->writeTimeoutMs = totalTimeoutMs;
    return 0;
}

PortNumbering &TermiosSerialLibrary::Numbering()
{
    return *numbering_;
}

// The paths whose latest open attempt was refused for lack of permission, as a copy.
std::vector<std::string> TermiosSerialLibrary::DeniedDevices() const
{
    return {denied_.begin(), denied_.end()};
}
