#pragma once
// Commissioning a line of modules, decided step by step: a scan of a range of
// stations at one rate, and the move of one module to another station address
// or rate. Pure: a driver sends each step's request at the step's rate, gives
// the station the step's allowance (AnswerWait) to begin its answer, and hands
// back every piece that came, split and judged against that request
// (SplitReply). The command line drives it over ModbusLine, the window over
// its port object and timers.

#include "exchange.h"
#include "frames.h"
#include "module.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

enum class StepKind {
    Ask,     // send the request, take what answers it
    StandIn, // not a request: the stand-in answer of a station that stayed
             // silent (StandInAnswer); written, then the line goes on, nothing taken
    Listen,  // send nothing: listen kScanLateListenMs for late answers, then take what came
};

// One step on the line.
struct LineStep {
    int32_t rate;
    uint8_t station;
    ByteArray request;
    // The scan allowance (kScanAllowanceMs or the user's); otherwise the
    // module's whole turnaround (kModuleTurnaroundMs) or reply time.
    bool quick;
    // An answer is expected: when none came in time, the driver listens for
    // it until its late window ends, before anything else goes out.
    bool awaitLate = false;
    StepKind kind = StepKind::Ask;
};

// What a step takes from its exchange: the pieces that came for it, and the
// late answers heard while the line waited to send it (each counts for its own
// station); damage from before it went out is no answer to it.
std::vector<ReceivedFrame> StepPieces(const Exchange &exchange);

// What the line hears after a request no station answered: a refusal with
// exception 0B (the target did not respond), from station 248, which no
// device has (248 to 255 are reserved). A device built on libmodbus takes the
// frame that follows a request for another station as that station's answer
// and skips it; this frame is the one it skips, so the next request reaches
// it. Every other device lets it pass: it is for no station, and a station
// that is only slow does not take it for a request of its own.
ByteArray StandInAnswer(const ByteArray &unanswered);

enum class StationState {
    Module,  // a KT52-M answered
    Clash,   // damaged answers, again and again: likely two modules on the address
    Foreign, // a clean Modbus answer, but not the one a KT52-M gives
};

// A station that answered.
struct StationReport {
    uint8_t station = 0;
    int32_t rate = 0;
    StationState state = StationState::Module;
    // Its first answer came only while a later station was asked.
    bool late = false;
    // Clash: how the answers were damaged (BadCrc or Junk).
    FrameKind damage = FrameKind::Junk;
    // Foreign: the request and the answer that gave it away.
    ByteArray oddRequest;
    ByteArray oddAnswer;
    // Module: the values read, in the order of ScanRegisters(); nothing for one
    // that could not be read.
    std::vector<std::optional<uint16_t>> values;
};

// The values a scan reads from each module it finds.
const std::vector<RegisterId> &ScanRegisters();

// What a report says beyond its values: "" for a module that answered in
// time, else e.g. "answered late", "likely two modules on one address (wrong
// CRC)", "not a KT52-M: refuses reading register 0x0001 (exception 02)"; and
// the same in the window's language.
std::string StationNote(const StationReport &report);
std::string StationNoteChinese(const StationReport &report);

// A scan of stations first to last at one rate. Each station is asked for its
// address register with the scan allowance. A clean answer is a module, whose
// values are then read with the whole turnaround; a refusal, another byte
// count or another address value is a foreign device; a damaged answer is
// asked again, and damaged every time it is a clash. A clean answer that
// carries the address of a station asked before and not yet heard is that
// station answering late: it is counted for that station, never for the one
// being asked, which is asked again. After the last station the line is
// listened to a while: a late answer then still counts.
class BusScan {
  public:
    BusScan(int32_t rate, int first, int last);

    // The next request; nothing once the scan is done.
    std::optional<LineStep> Next();
    // Every piece that came for the step Next gave, judged against its request
    // (for the last, Listen, what was heard); empty when nothing came. A
    // gateway's exception 0A or 0B (no path, no device answered) is silence.
    void Take(const std::vector<ReceivedFrame> &pieces);

    // The stations that answered, by station address.
    std::vector<StationReport> Stations() const;
    // Stations asked for the first time so far, of Total().
    int Probed() const { return nextProbe_ - first_; }
    int Total() const { return last_ - first_ + 1; }

  private:
    enum class Purpose { Probe, Values };
    struct Ask {
        Purpose purpose;
        uint8_t station;
        bool quick;
        int attempt;     // 1 for the first ask of this kind
        size_t firstRegister = 0; // Values: the run of ScanRegisters() it reads
        size_t registerCount = 0;
    };

    LineStep StepOf(const Ask &ask) const;
    void TakeProbe(const Ask &ask, const ByteArray &request, const std::vector<ReceivedFrame> &pieces);
    void TakeValues(const Ask &ask, const ByteArray &request, const std::vector<ReceivedFrame> &pieces);
    // Late answers of stations asked before; true when there was one.
    bool TakeLate(const std::vector<ReceivedFrame> &pieces);
    // A probe's answer from the station: a module, or a foreign device.
    void Judged(uint8_t station, const ByteArray &request, const ReceivedFrame &answer, bool late);
    StationReport *Report(uint8_t station);
    void QueueValues(uint8_t station);

    int32_t rate_;
    int first_;
    int last_;
    int nextProbe_;
    std::deque<Ask> queued_;
    std::optional<Ask> current_;
    // Damaged answers per station being asked again.
    int damaged_ = 0;
    std::vector<uint8_t> unheard_; // probed, no answer yet
    std::vector<StationReport> reports_;
    std::optional<LineStep> standIn_; // after a step nothing answered
    bool listening_ = false;          // the last step, Listen, is out
    bool listened_ = false;
};

// Why a move of a module was not made, or that it was.
enum class ChangeOutcome {
    Pending,
    Done,           // the module answers at its new address or rate, and alone
    SourceSilent,   // nothing answered at the station to move
    SourceUnclean,  // damaged or foreign answers there: maybe two modules
    TargetTaken,    // something answers at the new address or rate already
    Refused,        // the module refused the new value
    NotConfirmed,   // written, but the module does not answer cleanly at its new place
    Unacknowledged, // the write had no answer, and the module answers where it was
};

// Moves the module at one station to another station address, or to another
// rate: it must answer cleanly where it is, nothing may answer where it goes;
// the value is written to its own station only (never to 0), then the module
// is read where it went; a write that nothing acknowledged and that did not
// move it is told apart by reading it where it was.
class StationChange {
  public:
    static StationChange Readdress(int32_t rate, uint8_t from, uint8_t to);
    static StationChange Rebaud(uint8_t station, int32_t from, int32_t to);

    std::optional<LineStep> Next();
    // As BusScan::Take: a gateway's exception 0A or 0B is silence.
    void Take(const std::vector<ReceivedFrame> &pieces);
    ChangeOutcome Outcome() const { return outcome_; }
    // The module's refusal, for Refused.
    const ByteArray &Refusal() const { return refusal_; }

  private:
    enum class Stage { CheckSource, CheckTarget, Write, Confirm, CheckStayed, Finished };
    StationChange(RegisterId reg, uint8_t station, int32_t rate, uint8_t newStation, int32_t newRate);
    LineStep StepOf(Stage stage) const;

    RegisterId reg_;
    uint8_t station_;
    int32_t rate_;
    uint8_t newStation_;
    int32_t newRate_;
    Stage stage_ = Stage::CheckSource;
    int attempt_ = 1;
    ChangeOutcome outcome_ = ChangeOutcome::Pending;
    ByteArray refusal_;
    bool acknowledged_ = false;
    std::optional<LineStep> standIn_; // after a step nothing answered
};

// The outcome in words, English and in the window's language.
std::string ChangeOutcomeText(ChangeOutcome outcome);
std::string ChangeOutcomeTextChinese(ChangeOutcome outcome);
