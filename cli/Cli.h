#pragma once
// kt52m-cli as a function, so tests run it in-process: the arguments after the
// program name in, the exit status out.

#include <ostream>
#include <string>
#include <vector>

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
