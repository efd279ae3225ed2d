// kt52m-cli: the KT52-M from a shell, for scripts and production lines.
// kt52m-cli --help and kt52m-cli.1 describe the commands and exit statuses.

#include "Cli.h"

#include <iostream>

#ifdef _WIN32
#include "UserData.h"

#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// Wide arguments: a plain main gets them in the ANSI code page, which loses
// what it cannot hold; inside, every text is UTF-8.
int wmain(int argc, wchar_t *argv[])
{
    // Our texts are UTF-8 (the degree sign, the middle dot).
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utf8Path(argv[i]));
    return RunCli(args, std::cout, std::cerr);
}
#else
int main(int argc, char *argv[])
{
    // A closed standard stream must not be taken over by the serial port the
    // next open returns: it stays taken, unwritable, so output to it fails.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) != fd)
            return 1;
    }
    // A closed pipe is a write error to report, not a signal to die of.
    std::signal(SIGPIPE, SIG_IGN);
    return RunCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
#endif
