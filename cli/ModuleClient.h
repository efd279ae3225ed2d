#pragma once
// The module's registers over a Modbus line: reads and writes with retries,
// failures turned into exit statuses and messages, and the frame trace.

#include "ModbusLine.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct Outcome {
    int status = 0;      // an exit status (ExitStatus.h)
    std::string message; // why, for standard error; empty when done
    bool ok() const { return status == 0; }
};

struct ReadResult {
    Outcome outcome;
    std::vector<uint16_t> values; // count values when the outcome is ok
};

class ModuleClient {
  public:
    // trace: where every frame is printed, or nullptr for none.
    ModuleClient(ModbusLine &line, uint8_t station, std::chrono::milliseconds timeout, int retries,
                 std::ostream *trace);

    ReadResult Read(uint16_t first, uint16_t count);
    // Write single register. The module's copy of the request confirms it.
    Outcome Write(uint16_t reg, uint16_t value);

    // Asks station 0 for the one module's station address and talks to that
    // station from then on; refuses when the answer is not one clean frame
    // (two modules on the line answer together).
    Outcome LearnStation();

    // The module now answers at another station address or line setting.
    void SetStation(uint8_t station) { station_ = station; }
    uint8_t Station() const { return station_; }
    ModbusLine &Line() { return line_; }

  private:
    Exchange Transact(const ByteArray &request, int &tries);
    Outcome Failure(const Exchange &exchange, int tries) const;

    ModbusLine &line_;
    uint8_t station_;
    std::chrono::milliseconds timeout_;
    int retries_;
    std::ostream *trace_;
};

// A line lost in the middle of a command: "the port went away" for a device;
// for a network port, the server closed the connection or stopped answering.
Outcome PortGone(LinkKind kind);

// "rx: ..." for each piece, with the reason when it is not the answer.
void TracePieces(std::ostream &trace, const std::vector<ReceivedFrame> &pieces);
// The trace lines of one exchange: "tx: 01 03 ...", then "rx: ..." for each
// piece received, with the reason when it is not the answer.
void TraceExchange(std::ostream &trace, const ByteArray &request, const Exchange &exchange);
