#pragma once
// kt52m-cli as a function, so tests run it in-process: the arguments after the
// program name in, the exit status out.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

class ModbusLine;
// A command that talks to a module (read, set, watch, profile, calibrate,
// scan, readdress, rebaud) on a line the caller opened, as RunCli would run it
// once the port is open: for tests on a far end in stepped time. Standard
// input is no terminal: nothing is asked, no progress is shown.
int RunCliOnLine(const std::vector<std::string> &args, ModbusLine &line, std::istream &in, std::ostream &out,
                 std::ostream &err);
