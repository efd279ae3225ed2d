// kt52m-cli: the KT52-M from a shell, for scripts and production lines.
// kt52m-cli --help and kt52m-cli.1 describe the commands and exit statuses.

#include "Cli.h"

#include <iostream>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

int main(int argc, char *argv[])
{
#ifdef _WIN32
    // Our texts are UTF-8 (the degree sign, the middle dot).
    SetConsoleOutputCP(CP_UTF8);
#else
    // A closed standard stream must not be taken over by the serial port the
    // next open returns: it stays taken, unwritable, so output to it fails.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) != fd)
            return 1;
    }
    // A closed pipe is a write error to report, not a signal to die of.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return RunCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
