#pragma once
// A pseudo-terminal pair whose master plays the far end of the line (the
// module, or an adapter that gets unplugged), and the process's CPU time.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

class Pty {
  public:
    using Bytes = std::vector<uint8_t>;

    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        slave_ = ptsname(master_);
        // Settings another program might have left: 1200 bit/s, and VMIN 0, with
        // which an empty read returns 0 just as a vanished device does.
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, B1200);
        cfsetospeed(&t, B1200);
        tcsetattr(master_, TCSANOW, &t);
    }
    ~Pty() { closeFarEnd(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return !slave_.empty(); }
    const std::string &slave() const { return slave_; }
    // What unplugging the adapter looks like from our side.
    void closeFarEnd()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    bool send(const Bytes &bytes) const
    {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // What the far end receives until count bytes came or nothing came for 2 s.
    Bytes receive(size_t count) const
    {
        Bytes got;
        uint8_t chunk[4096];
        pollfd p{master_, POLLIN, 0};
        while (got.size() < count && ::poll(&p, 1, 2000) > 0) {
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }
    // The line settings as both ends share them.
    termios line() const
    {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

  private:
    int master_ = -1;
    std::string slave_;
};

// User and system CPU time of this process so far, in milliseconds.
inline long CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000L;
}
