#pragma once
// kt52m-cli detect: the port and rate of the one module on the line.

#include "Options.h"
#include "Ports.h"
#include "SerialLibrary.h"

#include <ostream>
#include <vector>

class LineClock;

// Probes each port at each rate (the given one, or CliScanRates()), one
// broadcast read at a time, and prints the first module that answers:
// port=, device=, baud= and address= lines. At each rate the module has the
// probe's line time, a frame silence and a character, then an allowance to
// begin its answer: half the probe's line time (at least
// kDetectQuickFloorMs) in a first pass, kModuleTurnaroundMs in a second;
// with --timeout, that in one pass.
int DetectCommand(SerialLibrary &library, LineClock &clock, const std::vector<PortEntry> &ports,
                  const Invocation &invocation, std::ostream &out, std::ostream &err);
constexpr int kDetectQuickFloorMs = 2;
