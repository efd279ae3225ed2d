// kt52m-cli: the KT52-M from a shell, for scripts and production lines.
// kt52m-cli --help and kt52m-cli.1 describe the commands and exit statuses.

#include "Cli.h"

#include <iostream>

int main(int argc, char *argv[])
{
    return RunCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
