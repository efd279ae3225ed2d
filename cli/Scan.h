#pragma once
// kt52m-cli's commissioning commands: scan a line for every module, and move
// one module to another station address (readdress) or rate (rebaud). The
// decisions are BusScan's and StationChange's; here they are driven over the
// line, one exchange at a time.

#include "ModbusLine.h"
#include "Options.h"
#include "busscan.h"

#include <ostream>
#include <string>
#include <vector>

// A Modbus TCP gateway answers each request in turn, an empty station with
// exception 0B once its own time-out (often a second) is over: the scan's
// short allowance would leave every answer late. The default allowance there.
constexpr int kGatewayScanAllowanceMs = 1500;

// Scans --from to --to at --baud, or at every rate (CliScanRates()), and
// prints a table of the stations that answered, or JSON (--json) or CSV
// (--csv). progress: where "station n of m" is kept up to date, or nullptr.
int ScanCommand(ModbusLine &line, const Invocation &invocation, std::ostream &out, std::ostream &err,
                std::ostream *progress);

// ScanCommand's scan alone: the stations that answered, added to found; an
// exit status other than kOk when the line failed (reported on err).
int ScanStations(ModbusLine &line, const Invocation &invocation, std::vector<StationReport> &found,
                 std::ostream &err, std::ostream *progress);

// The stations one port's scan found.
struct PortScan {
    std::string port; // as the port column names it
    std::vector<StationReport> stations;
};
// The table, CSV or JSON of ScanCommand; portColumn: a first column (a
// "port" member) naming each station's port.
void PrintScans(const std::vector<PortScan> &scans, const Invocation &invocation, bool portColumn,
                std::ostream &out);

// readdress FROM TO, rebaud STATION RATE: prints address=TO or baud=RATE once
// the module answers there.
int ChangeCommand(ModbusLine &line, const Invocation &invocation, std::ostream &out, std::ostream &err);
