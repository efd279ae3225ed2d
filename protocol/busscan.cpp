#include "busscan.h"

#include "modbusrtu.h"
#include "registerframes.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// A damaged answer is asked again until this many asks were damaged: then it
// is a clash. A clean answer in between is a module.
constexpr int kDamagedAsks = 3;
// A station asked while another's late answer came is asked once more.
constexpr int kCrossedAsks = 2;
// Asks for a module's values, and for each step of a move.
constexpr int kValueAsks = 2;
// Two silent asks at the source end the change; two at the target let the write go ahead.
constexpr int kChangeAsks = 2;
// A module that takes a new rate may need a moment before it answers at it.
constexpr int kConfirmAsks = 3;
// Writes of the new value: a device that skipped the first (StandInAnswer) hears the second.
constexpr int kWriteAsks = 2;

// High byte first, as Modbus sends registers: 01 F4 gives 500. The caller makes sure that at + 1
// is inside bytes.
uint16_t Word(const ByteArray &bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The address register should hold the very station number that was asked, so the answer can be
// checked against the question (see Judged).
ByteArray AddressProbe(uint8_t station)
{
    return ReadRequest(station, RegisterOf(RegisterId::Address).address, 1);
}

// Tells whether the bytes form an intact frame, not whom they answer: late frames and those of a
// wrong length or function pass too.
bool Clean(FrameKind kind)
{
    return kind != FrameKind::Echo && kind != FrameKind::BadCrc && kind != FrameKind::Junk;
}

bool Damaged(const std::vector<ReceivedFrame> &pieces)
{
    // Noise beside a clean answer is noise; two answers meeting damage each other.
    const bool clean = std::any_of(pieces.begin(), pieces.end(), [](const ReceivedFrame &p) {
        // A late frame belongs to an earlier ask, so it cannot excuse the junk beside it.
        return Clean(p.kind) && p.kind != FrameKind::Late;
    });
    return std::any_of(pieces.begin(), pieces.end(), [clean](const ReceivedFrame &p) {
        // An answer with junk is undamaged, a late frame with junk is damaged, and a bad CRC is
        // damage whatever came with it.
        return p.kind == FrameKind::BadCrc || (p.kind == FrameKind::Junk && !clean);
    });
}

// A gateway's exception 0A or 0B: it has no path to the station, or no device
// answered it there. Silence, as the line behind the gateway heard it.
bool GatewaySilence(const ReceivedFrame &piece)
{
    // The length is tested before bytes 1 and 2 are read; the order of the conditions matters.
    return Clean(piece.kind) && piece.bytes.size() == modbus::kExceptionLength &&
           (piece.bytes[1] & modbus::kExceptionBit) != 0 && modbus::IsGatewayException(piece.bytes[2]);
}

// Taken out before anything is judged, such an exception leaves the list as if nothing had come,
// so it leads to the same retries and outcomes as plain silence.
std::vector<ReceivedFrame> WithoutGatewaySilence(const std::vector<ReceivedFrame> &pieces)
{
    std::vector<ReceivedFrame> kept;
    std::copy_if(pieces.begin(), pieces.end(), std::back_inserter(kept),
                 [](const ReceivedFrame &p) { return !GatewaySilence(p); });
    return kept;
}

// Nothing but echoes came: the station stayed silent.
bool Silent(const std::vector<ReceivedFrame> &pieces)
{
    // True for an empty list as well.
    return std::all_of(pieces.begin(), pieces.end(),
                       [](const ReceivedFrame &p) { return p.kind == FrameKind::Echo; });
}

LineStep StandInStep(const LineStep &silent)
{
    return {silent.rate,  silent.station, StandInAnswer(silent.request),
            silent.quick, false,          StepKind::StandIn};
}

// Junk is also the result when the list holds no damage at all, as when a clash is reported after
// a last ask that stayed silent.
FrameKind DamageOf(const std::vector<ReceivedFrame> &pieces)
{
    const bool badCrc = std::any_of(pieces.begin(), pieces.end(),
                                    [](const ReceivedFrame &p) { return p.kind == FrameKind::BadCrc; });
    return badCrc ? FrameKind::BadCrc : FrameKind::Junk;
}

// The asked station's own clean answer: the answer or refusal, or a frame of
// its address that no KT52-M would send (another byte count or function).
std::optional<ReceivedFrame> OwnAnswer(const std::vector<ReceivedFrame> &pieces, const ByteArray &request)
{
    // A real answer or refusal wins over an odd frame, wherever it stands in the list.
    if (const std::optional<ReceivedFrame> answer = FindAnswer(pieces))
        return answer;
    for (const ReceivedFrame &piece : pieces) {
        const bool odd = piece.kind == FrameKind::WrongLength || piece.kind == FrameKind::WrongFunction;
        if (odd && piece.bytes[0] == request[0])
            return piece;
    }
    return std::nullopt;
}

// The one value of a one-register read answer, if it is one.
std::optional<uint16_t> SingleValue(const ReceivedFrame &answer)
{
    // A refusal or a frame of the wrong length gives no value, so comparing the result with an
    // expected number is then false.
    const std::vector<uint16_t> values = ReadValues(answer.bytes);
    if (answer.kind != FrameKind::Answer || values.size() != 1)
        return std::nullopt;
    return values[0];
}

// Runs of ScanRegisters() at consecutive addresses: one read each.
std::vector<std::pair<size_t, size_t>> ValueRuns()
{
    // Pairs of first index and count, both into ScanRegisters() and not register addresses.
    // Registers at addresses 10, 11 and 20 would give {0, 2} and {2, 1}. Only neighbours in the
    // list are joined, so its order decides how many reads a module costs.
    std::vector<std::pair<size_t, size_t>> runs;
    const std::vector<RegisterId> &regs = ScanRegisters();
    for (size_t i = 0; i < regs.size(); ++i) {
        if (!runs.empty()) {
            auto &[first, count] = runs.back();
            if (RegisterOf(regs[first + count - 1]).address + 1 == RegisterOf(regs[i]).address) {
                ++count;
                continue;
            }
        }
        runs.emplace_back(i, 1);
    }
    return runs;
}

std::string Format(const char *format, unsigned a, unsigned b = 0)
{
    // Longer text is cut to 127 bytes. A format that uses only the first number leaves the second
    // unread, which printf allows.
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Formats for OddText, one set per language. The numbers are passed in the order noted beside each
// field, so a translation has to use them in that same order.
struct OddTexts {
    const char *refuses;  // register, exception code
    const char *function; // function
    const char *count;    // data bytes, registers
    const char *value;    // register, value
};

// What gave a foreign device away.
std::string OddText(const StationReport &report, const OddTexts &texts)
{
    // The tests go from the coarsest difference to the finest, and each relies on those before it.
    // For the request 01 03 00 28 00 01, an answer 01 83 02 refuses register 0x0028 with exception
    // 02; 01 03 04 brings 4 data bytes where 2 were due; 01 03 02 00 05 has the right form, so its
    // value 5 is what gave the device away.
    const ByteArray &request = report.oddRequest;
    const ByteArray &answer = report.oddAnswer;
    if (request.size() < modbus::kFixedRequestLength || answer.size() < 3)
        return std::string();
    if (answer[1] & modbus::kExceptionBit)
        return Format(texts.refuses, Word(request, 2), answer[2]);
    if (answer[1] != request[1])
        return Format(texts.function, answer[1]);
    if (answer[2] != 2 * Word(request, 4))
        return Format(texts.count, answer[2], Word(request, 4));
    const std::vector<uint16_t> values = ReadValues(answer);
    return Format(texts.value, Word(request, 2), values.empty() ? 0u : values[0]);
}

} // namespace

// The order matters: a report's values stand at the same indexes, and ValueRuns joins neighbours
// of this list into one read.
const std::vector<RegisterId> &ScanRegisters()
{
    static const std::vector<RegisterId> kRegisters = {RegisterId::RandomId, RegisterId::Ch1, RegisterId::Ch2,
                                                       RegisterId::ModuleTemp};
    return kRegisters;
}

// Empty for a module that answered in time. The foreign case leaves the switch, so its text is
// built after it.
std::string StationNote(const StationReport &report)
{
    static const OddTexts kTexts = {"refuses reading register 0x%04X (exception %02X)", "answers with function %02X",
                                    "answers %u data bytes for %u registers", "register 0x%04X reads %u"};
    switch (report.state) {
    case StationState::Module:
        return report.late ? "answered late" : "";
    case StationState::Clash:
        return std::string("likely two modules on one address (") + PieceName(report.damage) + ")";
    case StationState::Foreign:
        break;
    }
    return "not a KT52-M: " + OddText(report, kTexts);
}

// Follows StationNote case by case, with the damage named by RejectReason.
std::string StationNoteChinese(const StationReport &report)
{
    static const OddTexts kTexts = {"拒绝读寄存器 0x%04X (异常码 %02X)", "应答功能码 %02X", "应答 %u 字节数据, 读 %u 个寄存器",
                                    "寄存器 0x%04X 的值为 %u"};
    switch (report.state) {
    case StationState::Module:
        return report.late ? "应答迟到" : "";
    case StationState::Clash:
        return std::string("疑似地址冲突 (") + RejectReason(report.damage) + ")";
    case StationState::Foreign:
        break;
    }
    return "不是KT52-M: " + OddText(report, kTexts);
}

// Bounds outside the valid stations are pulled in. A last below first becomes first - 1, an empty
// range: 10 to 5 gives last_ 9 with nextProbe_ 10, so no station is probed and Next begins with
// the listening step. first_ has to be set before last_ and nextProbe_, which read it.
BusScan::BusScan(int32_t rate, int first, int last)
    : rate_(rate), first_(std::clamp(first, modbus::kFirstStation, modbus::kLastStation)),
      last_(std::clamp(last, first_ - 1, modbus::kLastStation)), nextProbe_(first_)
{
}

// Depends on nothing but the ask and the scan's rate, so Take can rebuild the exact request that
// Next gave out instead of storing it.
LineStep BusScan::StepOf(const Ask &ask) const
{
    if (ask.purpose == Purpose::Probe)
        return {rate_, ask.station, AddressProbe(ask.station), ask.quick};
    const ModuleRegister &first = RegisterOf(ScanRegisters()[ask.firstRegister]);
    return {rate_, ask.station, ReadRequest(ask.station, first.address, static_cast<uint16_t>(ask.registerCount)),
            ask.quick};
}

// Bad bytes from before the request say nothing about the asked station, so they must not count as
// damage to its answer. Whole frames from that time are kept, since they may be late answers, and
// they come first.
std::vector<ReceivedFrame> StepPieces(const Exchange &exchange)
{
    std::vector<ReceivedFrame> pieces;
    std::copy_if(
        exchange.before.begin(), exchange.before.end(), std::back_inserter(pieces),
        [](const ReceivedFrame &p) { return p.kind != FrameKind::BadCrc && p.kind != FrameKind::Junk; });
    pieces.insert(pieces.end(), exchange.pieces.begin(), exchange.pieces.end());
    return pieces;
}

// An exception frame built from the silent request's function: 03 becomes 83. A request too short
// to hold a function is treated as a register read.
ByteArray StandInAnswer(const ByteArray &unanswered)
{
    const uint8_t function = unanswered.size() > 1 ? unanswered[1] : modbus::kReadHolding;
    return WithCrc(
        {modbus::kNoStation, static_cast<uint8_t>(function | modbus::kExceptionBit), modbus::kTargetSilent});
}

std::optional<LineStep> BusScan::Next()
{
    if (standIn_) {
        const LineStep step = *standIn_;
        standIn_.reset();
        return step;
    }
    if (!queued_.empty()) {
        current_ = queued_.front();
        queued_.pop_front();
    } else if (nextProbe_ <= last_) {
        current_ = Ask{Purpose::Probe, static_cast<uint8_t>(nextProbe_++), true, 1};
        // Counts the damaged asks of one station, so it starts again with each new one; repeats
        // come through the queue and leave it alone.
        damaged_ = 0;
        // The station stays listed until it is judged, so that an answer coming during a later
        // station's ask can still be credited to it.
        unheard_.push_back(current_->station);
    } else if (!listened_) {
        current_.reset();
        // Happens once, but need not be the end: a late answer heard here can queue value reads,
        // which the next calls give out first.
        listened_ = listening_ = true;
        return LineStep{rate_, 0, {}, false, false, StepKind::Listen};
    } else {
        current_.reset();
        return std::nullopt;
    }
    return StepOf(*current_);
}

void BusScan::Take(const std::vector<ReceivedFrame> &taken)
{
    const std::vector<ReceivedFrame> pieces = WithoutGatewaySilence(taken);
    if (listening_) {
        // Nothing was asked in this step, so whatever was heard can only be a late answer to an
        // earlier probe.
        listening_ = false;
        TakeLate(pieces);
        return;
    }
    if (!current_)
        return;
    const Ask ask = *current_;
    current_.reset();
    const LineStep step = StepOf(ask);
    if (Silent(pieces))
        standIn_ = StandInStep(step);
    if (ask.purpose == Purpose::Probe)
        TakeProbe(ask, step.request, pieces);
    else
        TakeValues(ask, step.request, pieces);
}

// Credits frames to probed stations that have not been judged yet, and returns whether there was
// one. If station 5 stayed silent and 05 03 02 00 05 with its CRC comes while 6 is asked, station
// 5 is reported as a late module.
bool BusScan::TakeLate(const std::vector<ReceivedFrame> &pieces)
{
    bool late = false;
    for (const ReceivedFrame &piece : pieces) {
        if (!Clean(piece.kind) || piece.bytes.empty())
            continue;
        const uint8_t station = piece.bytes[0];
        if (std::find(unheard_.begin(), unheard_.end(), station) == unheard_.end())
            continue;
        // Judged as the answer to that station's own ask.
        const ByteArray request = AddressProbe(station);
        // The kind was set against another station's request, so the bytes are split again against
        // this station's own probe; a late frame can then count as an answer.
        if (const std::optional<ReceivedFrame> answer = OwnAnswer(SplitReply(piece.bytes, request), request)) {
            Judged(station, request, *answer, true);
            late = true;
        }
    }
    return late;
}

void BusScan::TakeProbe(const Ask &ask, const ByteArray &request, const std::vector<ReceivedFrame> &pieces)
{
    // The asked station is itself still in unheard_, so without this filter its own prompt answer
    // would be judged as a late one.
    std::vector<ReceivedFrame> others;
    std::copy_if(pieces.begin(), pieces.end(), std::back_inserter(others),
                 [&](const ReceivedFrame &p) { return p.bytes.empty() || p.bytes[0] != ask.station; });
    const bool crossed = TakeLate(others);
    // Comes before the damage test: one clean answer settles the station, even if noise or damage
    // came with it or with earlier asks.
    if (const std::optional<ReceivedFrame> answer = OwnAnswer(pieces, request)) {
        Judged(ask.station, request, *answer, false);
        return;
    }
    const auto askAgain = [&] {
        // Goes to the front, ahead of value reads that a late answer may just have queued, so a
        // station's probes stay together. After damage the repeat is not quick; after a crossed
        // ask it still is.
        queued_.push_front(Ask{Purpose::Probe, ask.station, !Damaged(pieces), ask.attempt + 1});
    };
    if (Damaged(pieces)) {
        ++damaged_;
        if (ask.attempt < kDamagedAsks) {
            askAgain();
            return;
        }
    } else if (crossed && ask.attempt < kCrossedAsks) {
        askAgain();
        return;
    }
    // Damaged again and again, and never clean: two modules answering at once.
    if (damaged_ >= 2) {
        // Taken off the list so that a late frame cannot add a second report for the station.
        // Damaged, damaged, silent reaches this point with damaged_ at 2 and is a clash; damaged,
        // then silent ends with 1 and reports nothing.
        unheard_.erase(std::remove(unheard_.begin(), unheard_.end(), ask.station), unheard_.end());
        StationReport report;
        report.station = ask.station;
        report.rate = rate_;
        report.state = StationState::Clash;
        report.damage = DamageOf(pieces);
        reports_.push_back(report);
    }
}

// The one place where a station's first answer becomes a report, prompt or late. Station 5 reading
// 5 is a module and gets its value reads queued; station 5 reading 7, refusing or sending an odd
// frame is foreign, and the request and answer are kept for the note.
void BusScan::Judged(uint8_t station, const ByteArray &request, const ReceivedFrame &answer, bool late)
{
    unheard_.erase(std::remove(unheard_.begin(), unheard_.end(), station), unheard_.end());
    StationReport report;
    report.station = station;
    report.rate = rate_;
    report.late = late;
    if (SingleValue(answer) == station) {
        // One empty slot per scan register, made before the reads are queued because TakeValues
        // copies into them by index.
        report.values.assign(ScanRegisters().size(), std::nullopt);
        reports_.push_back(report);
        QueueValues(station);
        return;
    }
    report.state = StationState::Foreign;
    report.oddRequest = request;
    report.oddAnswer = answer.bytes;
    reports_.push_back(report);
}

void BusScan::QueueValues(uint8_t station)
{
    // Goes to the back, so runs are read in order and after whatever already waits.
    for (const auto &[first, count] : ValueRuns())
        queued_.push_back(Ask{Purpose::Values, station, false, 1, first, count});
}

// Points into reports_, so the pointer is good only until the next report is added. Null when the
// station has none.
StationReport *BusScan::Report(uint8_t station)
{
    const auto found = std::find_if(reports_.begin(), reports_.end(),
                                    [station](const StationReport &r) { return r.station == station; });
    return found == reports_.end() ? nullptr : &*found;
}

void BusScan::TakeValues(const Ask &ask, const ByteArray &request, const std::vector<ReceivedFrame> &pieces)
{
    // Has to come before Report: a late answer can add to reports_, which may move its elements
    // and leave an earlier pointer dangling.
    TakeLate(pieces);
    StationReport *report = Report(ask.station);
    if (!report || report->state != StationState::Module)
        return;
    const std::optional<ReceivedFrame> answer = OwnAnswer(pieces, request);
    const std::vector<uint16_t> values = answer ? ReadValues(answer->bytes) : std::vector<uint16_t>();
    // The count has to match exactly, which also keeps the copy inside the slots reserved for this
    // run.
    if (answer && answer->kind == FrameKind::Answer && values.size() == ask.registerCount) {
        std::copy(values.begin(), values.end(), report->values.begin() + static_cast<std::ptrdiff_t>(ask.firstRegister));
        return;
    }
    if (answer) {
        // It knows its address register but not the rest of a KT52-M's.
        report->state = StationState::Foreign;
        report->oddRequest = request;
        report->oddAnswer = answer->bytes;
        report->values.clear();
        // The station's remaining reads are pointless now, and their results would have no slots
        // to go to.
        queued_.erase(std::remove_if(queued_.begin(), queued_.end(),
                                     [&](const Ask &a) { return a.station == ask.station; }),
                      queued_.end());
        return;
    }
    // Asked once more. If that fails too, the station remains a module and these values stay
    // empty.
    if (ask.attempt < kValueAsks) {
        Ask again = ask;
        ++again.attempt;
        queued_.push_front(again);
    }
}

// Reports are stored in the order they were judged, so a late station can stand behind higher
// ones. The sorted copy leaves the scan itself as it was.
std::vector<StationReport> BusScan::Stations() const
{
    std::vector<StationReport> sorted = reports_;
    std::sort(sorted.begin(), sorted.end(),
              [](const StationReport &a, const StationReport &b) { return a.station < b.station; });
    return sorted;
}

StationChange::StationChange(RegisterId reg, uint8_t station, int32_t rate, uint8_t newStation, int32_t newRate)
    : reg_(reg), station_(station), rate_(rate), newStation_(newStation), newRate_(newRate)
{
}

// Only the station differs between the old and the new place; Rebaud is the reverse, with only the
// rate differing.
StationChange StationChange::Readdress(int32_t rate, uint8_t from, uint8_t to)
{
    return StationChange(RegisterId::Address, from, rate, to, rate);
}

StationChange StationChange::Rebaud(uint8_t station, int32_t from, int32_t to)
{
    return StationChange(RegisterId::Rate, station, from, station, to);
}

LineStep StationChange::StepOf(Stage stage) const
{
    const uint16_t reg = RegisterOf(reg_).address;
    switch (stage) {
    // Both stages read the register at the old place; only the verdict in Take differs.
    case Stage::CheckSource:
    case Stage::CheckStayed:
        return {rate_, station_, ReadRequest(station_, reg, 1), false, true};
    // Asks for the address register whichever register is changing, since the question is just
    // whether anything answers there.
    case Stage::CheckTarget:
        return {newRate_, newStation_, AddressProbe(newStation_), false};
    case Stage::Write: {
        const uint16_t value = reg_ == RegisterId::Address ? newStation_ : PositionOfRate(newRate_).value_or(0);
        return {rate_, station_, WriteRequest(station_, reg, value), false, true};
    }
    default:
        return {newRate_, newStation_, ReadRequest(newStation_, reg, 1), false, true};
    }
}

std::optional<LineStep> StationChange::Next()
{
    if (standIn_) {
        const LineStep step = *standIn_;
        standIn_.reset();
        return step;
    }
    if (outcome_ != ChangeOutcome::Pending)
        return std::nullopt;
    return StepOf(stage_);
}

void StationChange::Take(const std::vector<ReceivedFrame> &taken)
{
    const std::vector<ReceivedFrame> pieces = WithoutGatewaySilence(taken);
    if (outcome_ != ChangeOutcome::Pending)
        return;
    const LineStep step = StepOf(stage_);
    const ByteArray &request = step.request;
    const std::optional<ReceivedFrame> answer = OwnAnswer(pieces, request);
    if (Silent(pieces))
        standIn_ = StandInStep(step);
    // Stricter than the scan: damage beside a good answer spoils it here. For a move from 5 to 9,
    // the source check expects 5 from station 5 and the confirmation expects 9 from station 9.
    const auto valueFits = [&](uint8_t station, int32_t rate) {
        const uint16_t expected = reg_ == RegisterId::Address ? station : PositionOfRate(rate).value_or(0);
        return answer && !Damaged(pieces) && SingleValue(*answer) == expected;
    };
    const auto advance = [&](Stage next) {
        stage_ = next;
        attempt_ = 1;
    };
    const auto retryOr = [&](int asks, ChangeOutcome outcome) {
        if (attempt_ < asks)
            ++attempt_;
        else
            outcome_ = outcome;
    };
    switch (stage_) {
    // For a rate change it is enough that some value came, even 0. Silence is asked again, but a
    // damaged or unfitting answer ends the change at once, before anything is written.
    case Stage::CheckSource:
        // A rate register may name a rate not yet in effect: the module answers here.
        if (reg_ == RegisterId::Rate ? answer && !Damaged(pieces) && SingleValue(*answer)
                                     : valueFits(station_, rate_))
            advance(Stage::CheckTarget);
        else if (answer || Damaged(pieces))
            outcome_ = ChangeOutcome::SourceUnclean;
        else
            retryOr(kChangeAsks, ChangeOutcome::SourceSilent);
        break;
    // Here silence is the good result, and it has to hold for two asks. Even junk or a bad CRC
    // counts as somebody being there, because writing then could put two modules on one place.
    case Stage::CheckTarget:
        // Answers owed to earlier requests are theirs.
        if (std::any_of(pieces.begin(), pieces.end(), [](const ReceivedFrame &p) {
                return p.kind != FrameKind::Echo && p.kind != FrameKind::Late;
            }))
            outcome_ = ChangeOutcome::TargetTaken;
        else if (attempt_ < kChangeAsks)
            ++attempt_;
        else
            advance(Stage::Write);
        break;
    case Stage::Write:
        // Only a refusal stops here. Any other answer leads to Confirm, where reading the register
        // back decides.
        if (answer && answer->kind == FrameKind::Exception) {
            refusal_ = answer->bytes;
            outcome_ = ChangeOutcome::Refused;
        } else if (answer || attempt_ >= kWriteAsks) {
            // Unanswered, it may still have been taken: the confirmation tells.
            acknowledged_ = answer.has_value();
            advance(Stage::Confirm);
        } else {
            // Writing the same value again does no harm.
            ++attempt_;
        }
        break;
    // Three failed asks end the change if the write was acknowledged. If it was not, the module
    // may never have moved, so the old place is asked as well.
    case Stage::Confirm:
        if (valueFits(newStation_, newRate_))
            outcome_ = ChangeOutcome::Done;
        else if (attempt_ < kConfirmAsks)
            ++attempt_;
        else if (acknowledged_)
            outcome_ = ChangeOutcome::NotConfirmed;
        else
            advance(Stage::CheckStayed);
        break;
    default:
        // A single ask decides: the old value, read cleanly at the old place, shows that the write
        // had no effect.
        outcome_ = valueFits(station_, rate_) ? ChangeOutcome::Unacknowledged : ChangeOutcome::NotConfirmed;
        break;
    }
    if (outcome_ != ChangeOutcome::Pending)
        stage_ = Stage::Finished;
}

namespace {

struct OutcomeTexts {
    ChangeOutcome outcome;
    const char *english;
    const char *chinese;
};

// Pending stands first because TextsOf falls back to the first entry for an outcome that has no
// row.
const OutcomeTexts kOutcomeTexts[] = {
    {ChangeOutcome::Pending, "not finished", "未完成"},
    {ChangeOutcome::Done, "done", "完成"},
    {ChangeOutcome::SourceSilent, "no module answers there", "该站地址无应答"},
    {ChangeOutcome::SourceUnclean,
     "the answer there is damaged or not a KT52-M's (two modules on one address?)",
     "该站地址的应答损坏或不是KT52-M的 (可能有两个模块)"},
    {ChangeOutcome::TargetTaken, "something answers at the new place already",
     "新地址或波特率上已有设备应答"},
    {ChangeOutcome::Refused, "the module refused the new value", "模块拒绝了新值"},
    {ChangeOutcome::NotConfirmed, "written, but the module does not answer cleanly at its new place",
     "已写入, 但模块在新地址或波特率上没有正确应答"},
    {ChangeOutcome::Unacknowledged, "the module did not acknowledge the write and stays where it was",
     "模块没有确认写入, 仍在原地址和波特率上"},
};

const OutcomeTexts &TextsOf(ChangeOutcome outcome)
{
    for (const OutcomeTexts &texts : kOutcomeTexts) {
        if (texts.outcome == outcome)
            return texts;
    }
    return kOutcomeTexts[0];
}

} // namespace

std::string ChangeOutcomeText(ChangeOutcome outcome)
{
    return TextsOf(outcome).english;
}

std::string ChangeOutcomeTextChinese(ChangeOutcome outcome)
{
    return TextsOf(outcome).chinese;
}
