#include "Scan.h"

#include "ExitStatus.h"
#include "ModuleClient.h"
#include "Output.h"
#include "busscan.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// How long to wait for an answer: quick for the steps marked so, full for the others.
struct Allowances {
    milliseconds quick;
    milliseconds full;
};

// Takes one step at its rate and gives back what came for it; false when the
// port went away or would not take the rate.
bool Ask(ModbusLine &line, const LineStep &step, const Allowances &allowances, std::ostream *trace,
         std::vector<ReceivedFrame> &pieces, Outcome &failure)
{
    LineSettings settings = line.Settings();
    // Configures the port just when the rate differs from the one in use; the other line settings
    // are carried over.
    if (settings.rate != step.rate) {
        settings.rate = step.rate;
        if (!line.Configure(settings)) {
            failure = {exit_status::kPortMissing,
                       "the port does not take " + std::to_string(step.rate) + " bit/s"};
            return false;
        }
    }
    pieces.clear();
    // Set in advance, so the returns of false below need no message of their own. It means nothing
    // when Ask returns true.
    failure = PortGone(line.Kind());
    // A listening step sends nothing and succeeds even when nothing came; the caller then takes an
    // empty list.
    if (step.kind == StepKind::Listen) {
        pieces = line.Listen(std::chrono::milliseconds(kScanLateListenMs));
        if (trace)
            TracePieces(*trace, pieces);
        return true;
    }
    // Sends the frame without waiting for an answer. pieces stays empty, and the callers skip Take
    // for this kind.
    if (step.kind == StepKind::StandIn) {
        if (trace)
            *trace << "tx: " << GetHEXString(step.request) << " (stand-in answer)\n";
        return line.Send(step.request);
    }
    Exchange exchange = line.Transact(
        step.request, AnswerWait(settings, step.quick ? allowances.quick : allowances.full), step.quick);
    if (trace)
        TraceExchange(*trace, step.request, exchange);
    // The late wait replaces the silent exchange, but its before part is moved across first, so
    // StepPieces still sees what the first exchange held there.
    if (exchange.status == ExchangeStatus::NoReply && step.awaitLate) {
        Exchange late = line.AwaitLateAnswer();
        if (trace)
            TracePieces(*trace, late.pieces);
        late.before = std::move(exchange.before);
        exchange = std::move(late);
    }
    // Tested after the late wait, so a port lost during either wait ends the run.
    if (exchange.status == ExchangeStatus::PortGone)
        return false;
    pieces = StepPieces(exchange);
    return true;
}

// full: the default for --timeout.
Allowances AllowancesOf(const Invocation &inv, int fullMs, LinkKind kind)
{
    // A Modbus TCP gateway has its own default for quick steps. A value given in inv replaces the
    // default of either kind.
    const int quickMs = kind == LinkKind::ModbusTcp ? kGatewayScanAllowanceMs : kScanAllowanceMs;
    return {milliseconds(inv.allowanceMs.value_or(quickMs)), milliseconds(inv.timeoutMs.value_or(fullMs))};
}

const char *StateWord(StationState state)
{
    // There is no default label, so a compiler can warn when a new state is not handled here.
    switch (state) {
    case StationState::Module:
        return "module";
    case StationState::Clash:
        return "clash";
    case StationState::Foreign:
        break;
    }
    return "foreign";
}

// Row() must build its cells in this same order, since the table and CSV match them by position
// alone.
std::vector<std::string> Header(bool portColumn)
{
    std::vector<std::string> header = {"station", "baud", "state"};
    if (portColumn)
        header.insert(header.begin(), "port");
    for (RegisterId id : ScanRegisters())
        header.push_back(RegisterOf(id).name);
    header.push_back("note");
    return header;
}

// Columns as Header() names them; a value not read is empty.
std::vector<std::string> Row(const StationReport &report, const std::string *port)
{
    std::vector<std::string> row = {std::to_string(report.station), std::to_string(report.rate),
                                    StateWord(report.state)};
    if (port)
        row.insert(row.begin(), *port);
    // values may be shorter than the register list or hold empty entries; both give an empty cell,
    // so the later columns do not shift.
    for (size_t i = 0; i < ScanRegisters().size(); ++i) {
        const bool read = i < report.values.size() && report.values[i];
        row.push_back(read ? Text(RegisterOf(ScanRegisters()[i]), *report.values[i]) : "");
    }
    row.push_back(StationNote(report));
    return row;
}

// Columns a text takes in a terminal: Chinese characters take two.
size_t Columns(const std::string &text)
{
    size_t columns = 0;
    // Works on UTF-8 bytes: each byte that starts a character adds one, and a start byte from 0xE0
    // up adds another. The bytes E4 B8 AD thus count as 1 + 1 + 0 + 0 = 2, and C3 A9 as 1.
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++columns;
        if (c >= 0xE0)
            ++columns;
    }
    return columns;
}

void PrintTable(const std::vector<PortScan> &scans, bool portColumn, std::ostream &out)
{
    std::vector<std::vector<std::string>> rows = {Header(portColumn)};
    for (const PortScan &scan : scans)
        for (const StationReport &report : scan.stations)
            rows.push_back(Row(report, portColumn ? &scan.port : nullptr));
    // Measured over the header and all rows before anything is printed, so every port's stations
    // share the same columns.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Columns(row[i]));
    for (const auto &row : rows) {
        std::string line;
        // Pads to the column width plus a gap of two: in a column 7 wide, a text of 1 column gets
        // 8 spaces. The last cell is not padded.
        for (size_t i = 0; i < row.size(); ++i)
            line += row[i] + (i + 1 < row.size() ? std::string(widths[i] - Columns(row[i]) + 2, ' ') : "");
        // An empty note would otherwise leave the padding of the cell before it at the end of the
        // line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
}

// Quotes a field just when it holds a comma, a quote or a line feed, and doubles the quotes
// inside: a"b becomes "a""b".
std::string CsvField(const std::string &text)
{
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void PrintCsv(const std::vector<PortScan> &scans, bool portColumn, std::ostream &out)
{
    // The header is a row of its own, so a scan that found nothing still gives a CSV with column
    // names.
    std::vector<std::vector<std::string>> rows = {Header(portColumn)};
    for (const PortScan &scan : scans)
        for (const StationReport &report : scan.stations)
            rows.push_back(Row(report, portColumn ? &scan.port : nullptr));
    for (const auto &row : rows) {
        for (size_t i = 0; i < row.size(); ++i)
            out << (i ? "," : "") << CsvField(row[i]);
        out << '\n';
    }
}

// A text as a JSON string.
std::string JsonString(const std::string &text)
{
    std::string quoted = "\"";
    // The bytes must be unsigned: as negative chars, UTF-8 text would fall into the control
    // character branch. Bytes from 0x80 up pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

void PrintJson(const std::vector<PortScan> &scans, bool portColumn, std::ostream &out)
{
    out << '[';
    // Kept across ports, because the stations of all ports form one flat array and need commas
    // between them.
    bool first = true;
    for (const PortScan &scan : scans)
        for (const StationReport &report : scan.stations) {
            out << (first ? "" : ",") << '{';
            first = false;
            if (portColumn)
                out << "\"port\":" << JsonString(scan.port) << ',';
            out << "\"station\":" << int(report.station) << ",\"baud\":" << report.rate << ",\"state\":\""
                << StateWord(report.state) << '"';
            for (size_t i = 0; i < ScanRegisters().size(); ++i) {
                const ModuleRegister &reg = RegisterOf(ScanRegisters()[i]);
                // An unread register is written as null, so each object has the same keys.
                const bool read = i < report.values.size() && report.values[i];
                out << ','
                    << (read ? JsonMember(reg, *report.values[i]) : "\"" + std::string(reg.name) + "\":null");
            }
            // Notes hold no quote or backslash.
            out << ",\"late\":" << (report.late ? "true" : "false") << ",\"note\":\"" << StationNote(report)
                << "\"}";
        }
    out << "]\n";
}

void ShowProgress(std::ostream &progress, int32_t rate, const BusScan &scan)
{
    // The carriage return overwrites the previous count in place; without a line feed, the text
    // needs the flush to show.
    progress << "\rscan at " << rate << " bit/s: station " << scan.Probed() << " of " << scan.Total() << ' ';
    progress.flush();
}

} // namespace

int ScanStations(ModbusLine &line, const Invocation &inv, std::vector<StationReport> &found,
                 std::ostream &err, std::ostream *progress)
{
    // A rate given in inv is the only one scanned; otherwise the list is worked through in order.
    const std::vector<int32_t> rates = inv.rate ? std::vector<int32_t>{*inv.rate} : CliScanRates();
    const Allowances allowances = AllowancesOf(inv, kModuleTurnaroundMs, line.Kind());
    std::ostream *trace = inv.trace ? &err : nullptr;
    for (int32_t rate : rates) {
        // Each rate gets a fresh scan, so what answered at one rate has no effect on the steps at
        // the next.
        BusScan scan(rate, inv.scanFirst, inv.scanLast);
        std::vector<ReceivedFrame> pieces;
        Outcome failure;
        while (const std::optional<LineStep> step = scan.Next()) {
            if (progress)
                ShowProgress(*progress, rate, scan);
            if (!Ask(line, *step, allowances, trace, pieces, failure)) {
                // Moves off the progress line so that the message does not run into it. Stations
                // from rates already finished stay in found.
                if (progress)
                    *progress << '\n';
                Report(err, failure.message);
                return failure.status;
            }
            if (step->kind != StepKind::StandIn)
                scan.Take(pieces);
        }
        const std::vector<StationReport> stations = scan.Stations();
        found.insert(found.end(), stations.begin(), stations.end());
    }
    // Returns to the line start and erases to its end, so the results do not print over leftover
    // progress text.
    if (progress)
        *progress << "\r\033[K" << std::flush;
    return exit_status::kOk;
}

void PrintScans(const std::vector<PortScan> &scans, const Invocation &inv, bool portColumn, std::ostream &out)
{
    // JSON and CSV are printed even for an empty result, as [] or the header alone, so a reading
    // program still gets a valid document. An empty table is left out, and JSON wins if both
    // formats are set.
    const bool any =
        std::any_of(scans.begin(), scans.end(), [](const PortScan &s) { return !s.stations.empty(); });
    if (inv.json)
        PrintJson(scans, portColumn, out);
    else if (inv.csv)
        PrintCsv(scans, portColumn, out);
    else if (any)
        PrintTable(scans, portColumn, out);
}

int ScanCommand(ModbusLine &line, const Invocation &inv, std::ostream &out, std::ostream &err,
                std::ostream *progress)
{
    std::vector<StationReport> found;
    if (const int status = ScanStations(line, inv, found, err, progress); status != exit_status::kOk)
        return status;
    // With one line there is no port column, so the port name can stay empty.
    PrintScans({PortScan{std::string(), found}}, inv, false, out);
    if (found.empty()) {
        Report(err, "no station answered");
        return exit_status::kNoAnswer;
    }
    return exit_status::kOk;
}

int ChangeCommand(ModbusLine &line, const Invocation &inv, std::ostream &out, std::ostream &err)
{
    // Read before the first step, because Ask() may change the line's rate; the closing message
    // needs the starting one.
    const int32_t rate = line.Settings().rate;
    // Any command other than Readdress is treated as a rebaud.
    const bool readdress = inv.command == Command::Readdress;
    StationChange change = readdress ? StationChange::Readdress(rate, inv.changeStation, inv.newStation)
                                     : StationChange::Rebaud(inv.changeStation, rate, inv.newRate);
    // Whatever answers at the new place within the whole reply time counts.
    const Allowances allowances = AllowancesOf(inv, kDefaultReplyTimeMs, line.Kind());
    std::ostream *trace = inv.trace ? &err : nullptr;
    std::vector<ReceivedFrame> pieces;
    Outcome failure;
    // A port failure ends the change midway, and no further step is sent.
    while (const std::optional<LineStep> step = change.Next()) {
        if (!Ask(line, *step, allowances, trace, pieces, failure)) {
            Report(err, failure.message);
            return failure.status;
        }
        if (step->kind != StepKind::StandIn)
            change.Take(pieces);
    }
    const std::string what = readdress ? "readdress " + std::to_string(inv.changeStation) + " to " +
                                             std::to_string(inv.newStation)
                                       : "rebaud station " + std::to_string(inv.changeStation) + " from " +
                                             std::to_string(rate) + " to " + std::to_string(inv.newRate);
    std::string message = what + ": " + ChangeOutcomeText(change.Outcome());
    // Only a completed change prints to out, as a name=value line; the other outcomes go to err,
    // each with a status a script can tell apart by group.
    switch (change.Outcome()) {
    case ChangeOutcome::Done:
        if (readdress)
            out << "address=" << int(inv.newStation) << '\n';
        else
            out << "baud=" << inv.newRate << '\n';
        return exit_status::kOk;
    case ChangeOutcome::SourceSilent:
    case ChangeOutcome::Unacknowledged:
        Report(err, message);
        return exit_status::kNoAnswer;
    case ChangeOutcome::SourceUnclean:
        Report(err, message);
        return exit_status::kBadReply;
    case ChangeOutcome::TargetTaken:
        Report(err, message);
        return exit_status::kTaken;
    case ChangeOutcome::Refused:
        // The refusal reason is added here alone, as this is the outcome in which the change was
        // refused.
        Report(err, message + ": " + RefusalText(change.Refusal()));
        return exit_status::kRefused;
    // Outcomes not listed above end here, a newly added one included, and count as a failed
    // verification.
    default:
        Report(err, message);
        return exit_status::kVerifyFailed;
    }
}
