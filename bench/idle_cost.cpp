// CPU time that an open port costs while nothing happens: the port object polls
// a pseudo-terminal for SECONDS (default 10) with nothing arriving, then again
// after the far end has been closed, as an unplugged adapter looks.
#include "TermiosSerialLibrary.h"
#include "cComm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

constexpr int32_t kPort = 1;

double CpuSeconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Opens the port on the pty's near end, runs afterOpen, polls for the given
// time and prints the cost.
bool Measure(const char *label, const std::string &device, int seconds, const std::function<void()> &afterOpen)
{
    cComm comm(std::make_shared<TermiosSerialLibrary>(PortMap{{kPort, device}}));
    QTimer pollTimer;
    comm.InitObject(&pollTimer);
    if (comm.OpenComm(kPort, 9600, 0, 0) != 0) {
        std::fprintf(stderr, "%s: %s did not open\n", label, device.c_str());
        return false;
    }
    afterOpen();
    int polls = 0;
    QObject::connect(&pollTimer, &QTimer::timeout, [&polls] { ++polls; });

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);

    const double user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
    const double sys = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
    std::printf("%-28s %7.2f s wall %6d polls  CPU %7.2f ms (user %6.2f, sys %6.2f)  %6.3f %%  %5.1f us/poll\n",
                label, elapsed, polls, (user + sys) * 1e3, user * 1e3, sys * 1e3,
                100.0 * (user + sys) / elapsed, polls ? (user + sys) * 1e6 / polls : 0.0);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    const std::string device = ptsname(master);

    std::printf("Idle cost of an open port's poll (50 ms timer)\n");
    const bool ok = Measure("nothing arriving", device, seconds, [] {}) &&
                    Measure("far end closed (unplugged)", device, seconds, [master] { close(master); });
    return ok ? 0 : 1;
}
