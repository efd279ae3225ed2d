#pragma once
// kt52m-cli detect: the port and rate of the one module on the line.

#include "Options.h"
#include "Ports.h"
#include "SerialLibrary.h"

#include <ostream>
#include <vector>

class LineClock;

// Probes each port at each rate (the given one, or CliScanRates()), one
// broadcast read at a time, and prints the first module that answers (any
// frame of function 03 or 83 with a good CRC): port=, device=, baud= and
// address= lines. At each rate the module has the probe's line time, a frame
// silence and a character, then its turnaround allowance to begin its answer
// (kModuleTurnaroundMs, or --timeout); the next probe waits until an answer
// begun within it would be over.
int DetectCommand(SerialLibrary &library, LineClock &clock, const std::vector<PortEntry> &ports,
                  const Invocation &invocation, std::ostream &out, std::ostream &err);
