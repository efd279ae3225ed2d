#pragma once
// kt52m-cli's commissioning commands: scan a line for every module, and move
// one module to another station address (readdress) or rate (rebaud). The
// decisions are BusScan's and StationChange's; here they are driven over the
// line, one exchange at a time.

#include "ModbusLine.h"
#include "Options.h"

#include <ostream>

// Scans --from to --to at --baud, or at every rate (CliScanRates()), and
// prints a table of the stations that answered, or JSON (--json) or CSV
// (--csv). progress: where "station n of m" is kept up to date, or nullptr.
int ScanCommand(ModbusLine &line, const Invocation &invocation, std::ostream &out, std::ostream &err,
                std::ostream *progress);

// readdress FROM TO, rebaud STATION RATE: prints address=TO or baud=RATE once
// the module answers there.
int ChangeCommand(ModbusLine &line, const Invocation &invocation, std::ostream &out, std::ostream &err);
