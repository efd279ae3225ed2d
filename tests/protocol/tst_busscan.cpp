// The decisions of a bus scan and of a module's move, step by step, from
// what a station sends back: answers, refusals, damage, late answers.
#include "busscan.h"
#include "modbusrtu.h"
#include "registerframes.h"

#include <QtTest>

namespace {

// What one station sends back to a request, as bytes on the line.
using Responder = std::function<ByteArray(const LineStep &step)>;

// Builds the reply to a register read: station, function code, a count of data bytes (two per
// register), the values high byte first, then the CRC. Answer(6, {6, 0}) gives 06 03 04 00 06 00
// 00 and its CRC.
ByteArray Answer(uint8_t station, std::vector<uint16_t> values)
{
    ByteArray frame = {station, modbus::kReadHolding, static_cast<uint8_t>(2 * values.size())};
    for (uint16_t v : values) {
        frame.push_back(static_cast<uint8_t>(v >> 8));
        frame.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return WithCrc(frame);
}

// The frame with a wrong CRC; nothing stays nothing.
ByteArray Damaged(ByteArray frame)
{
    // Responders pass their silence through here too, and back() on an empty array is undefined.
    // The XOR with a non-zero constant is certain to change the last CRC byte.
    if (!frame.empty())
        frame.back() ^= 0x5A;
    return frame;
}

// A KT52-M at `station`: the address register holds `addressValue`, every other
// register 7.
ByteArray Module(const LineStep &step, uint8_t station, uint16_t addressValue)
{
    // A request for another station gets an empty array, which the callers treat as silence.
    if (step.request[0] != station)
        return {};
    // Start register and count are sent high byte first, so 00 28 00 02 means two registers from
    // 40. In a single write bytes 4 and 5 hold the value instead, so count has no meaning until
    // the write has been dealt with below.
    const uint16_t first = static_cast<uint16_t>(step.request[2] << 8 | step.request[3]);
    const uint16_t count = static_cast<uint16_t>(step.request[4] << 8 | step.request[5]);
    // A single write is acknowledged by echoing the request unchanged. Nothing is stored: a
    // responder whose module really moves has to keep the new address itself.
    if (step.request[1] == modbus::kWriteSingle)
        return step.request;
    std::vector<uint16_t> values(count, 7);
    // The address is put in place only when the read starts at its register; a longer read that
    // merely passes over it would get 7 there.
    if (first == RegisterOf(RegisterId::Address).address)
        values[0] = addressValue;
    return Answer(station, values);
}

// Runs a scan to its end, each step answered at once by `respond`.
std::vector<StationReport> Scan(int first, int last, const Responder &respond, int *steps = nullptr)
{
    BusScan scan(9600, first, last);
    int taken = 0;
    while (const std::optional<LineStep> step = scan.Next()) {
        if (step->kind == StepKind::StandIn)
            continue; // written, nothing taken
        if (step->kind == StepKind::Listen) {
            scan.Take({}); // the line stays quiet
            continue;
        }
        scan.Take(SplitReply(respond(*step), step->request));
        ++taken;
    }
    if (steps)
        *steps = taken;
    return scan.Stations();
}

// A station whose note is empty leaves a trailing space, which is why the table expects "6 " for a
// plain module. No stations at all give an empty string.
QString Describe(const std::vector<StationReport> &reports)
{
    QStringList parts;
    for (const StationReport &r : reports)
        parts << QString("%1 %2").arg(r.station).arg(QString::fromStdString(StationNote(r)));
    return parts.join(" | ");
}

} // namespace

// Lets the std::function type be a column of the data tables. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Responder)

class TestBusScan : public QObject {
    Q_OBJECT

  private slots:
    void decisions_data();
    void decisions();
    void lateAnswerCountsForItsStation();
    void gatewaySilenceGetsAStandIn();
    void moveOutcomes_data();
    void moveOutcomes();
};

// In the steps column the leading 3 is one probe for each of stations 5, 6 and 7; what is added to
// it are repeats and value reads of station 6.
void TestBusScan::decisions_data()
{
    QTest::addColumn<Responder>("respond");
    QTest::addColumn<QString>("found");
    QTest::addColumn<int>("steps"); // requests sent for stations 5 to 7

    QTest::newRow("silent line") << Responder([](const LineStep &) { return ByteArray(); }) << "" << 3;
    QTest::newRow("a module: probe and three value reads")
        << Responder([](const LineStep &s) { return Module(s, 6, 6); }) << "6 " << 3 + 3;
    QTest::newRow("damaged three times: a clash")
        << Responder([](const LineStep &s) { return Damaged(Module(s, 6, 6)); })
        << "6 likely two modules on one address (wrong CRC)" << 3 + 2;
    // Noise once, then a clean answer: a module, not a clash.
    QTest::newRow("damaged once, then clean")
        << Responder([n = std::make_shared<int>(0)](const LineStep &s) {
               const ByteArray answer = Module(s, 6, 6);
               // The counter rises only on a real answer, since && stops at station 5's silence.
               // It sits behind a shared_ptr because the lambda's call operator is const and
               // copies of the responder must share one count. Traced: 6 is damaged, asked again
               // and clean, then read three times, 3 + 1 + 3 = 7.
               return !answer.empty() && (*n)++ == 0 ? Damaged(answer) : answer;
           })
        << "6 " << 3 + 1 + 3;
    QTest::newRow("damaged once, then silent: nothing")
        << Responder([n = std::make_shared<int>(0)](const LineStep &s) {
               const ByteArray answer = Module(s, 6, 6);
               return !answer.empty() && (*n)++ == 0 ? Damaged(answer) : ByteArray();
           })
        << "" << 3 + 1;
    QTest::newRow("refuses reading the address register")
        << Responder([](const LineStep &s) {
               // 0x83 is the read function 0x03 with its high bit set, the Modbus mark of an
               // exception; the next byte is the code quoted in the note. A refusal is a clean
               // answer, so 6 is not asked again.
               return s.request[0] == 6 ? WithCrc({6, 0x83, 0x02}) : ByteArray();
           })
        << "6 not a KT52-M: refuses reading register 0x0001 (exception 02)" << 3;
    QTest::newRow("another byte count")
        << Responder([](const LineStep &s) { return s.request[0] == 6 ? Answer(6, {6, 0}) : ByteArray(); })
        << "6 not a KT52-M: answers 4 data bytes for 1 registers" << 3;
    QTest::newRow("its address register holds another address")
        << Responder([](const LineStep &s) { return Module(s, 6, 99); })
        << "6 not a KT52-M: register 0x0001 reads 99" << 3;
    QTest::newRow("knows its address, refuses the rest")
        << Responder([](const LineStep &s) {
               if (s.request[0] != 6)
                   return ByteArray();
               // Byte 3 is the low byte of the start register. The probe passes, the first value
               // read is refused, and the remaining two are not sent, hence 3 + 1.
               return s.request[3] == RegisterOf(RegisterId::Address).address ? Module(s, 6, 6)
                                                                             : WithCrc({6, 0x83, 0x02});
           })
        << "6 not a KT52-M: refuses reading register 0x0021 (exception 02)" << 3 + 1;
    // A Modbus TCP gateway answers for the stations with no device: 0B (no
    // device responded) or 0A (no path). Silence, not foreign devices.
    QTest::newRow("gateway: 0B for empty stations, a module at 6") << Responder([](const LineStep &s) {
        return s.request[0] == 6 ? Module(s, 6, 6) : WithCrc({s.request[0], 0x83, 0x0B});
    }) << "6 " << 3 + 3;
    QTest::newRow("gateway: 0A everywhere") << Responder([](const LineStep &s) {
        return WithCrc({s.request[0], 0x83, 0x0A});
    }) << "" << 3;
}

// After a gateway's 0B the scan writes its stand-in answer, as after silence.
void TestBusScan::gatewaySilenceGetsAStandIn()
{
    BusScan scan(9600, 5, 7);
    int standIns = 0;
    while (const std::optional<LineStep> step = scan.Next()) {
        if (step->kind == StepKind::StandIn) {
            QCOMPARE(step->request.size(), modbus::kExceptionLength);
            QCOMPARE(step->request[0], modbus::kNoStation);
            ++standIns;
            continue;
        }
        if (step->kind == StepKind::Listen) {
            scan.Take({});
            continue;
        }
        scan.Take(SplitReply(WithCrc({step->request[0], 0x83, 0x0B}), step->request));
    }
    QCOMPARE(standIns, 3);
    QVERIFY(scan.Stations().empty());
}

void TestBusScan::decisions()
{
    QFETCH(Responder, respond);
    QFETCH(QString, found);
    QFETCH(int, steps);
    int taken = 0;
    QCOMPARE(Describe(Scan(5, 7, respond, &taken)), found);
    QCOMPARE(taken, steps);
}

void TestBusScan::lateAnswerCountsForItsStation()
{
    // Station 5 answers only while 6 is asked; 6 itself is silent, and asked once more.
    BusScan scan(9600, 5, 7);
    ByteArray late;
    std::vector<uint8_t> asked;
    while (const std::optional<LineStep> step = scan.Next()) {
        if (step->kind == StepKind::StandIn)
            continue;
        if (step->kind == StepKind::Listen) {
            scan.Take(SplitReply(late, {}));
            late.clear();
            continue;
        }
        asked.push_back(step->station);
        ByteArray received = late;
        // Cleared before own is looked at, so the held answer is delivered once and a new one
        // stored below is not lost.
        late.clear();
        const ByteArray own = Module(*step, 5, 5);
        // A quick step ends before the station's answer arrives, so the answer is held for the
        // next Take. On other steps it follows whatever was still waiting, in the same bytes.
        if (step->quick)
            late = own;
        else
            received.insert(received.end(), own.begin(), own.end());
        scan.Take(SplitReply(received, step->request));
    }
    const std::vector<StationReport> reports = scan.Stations();
    QCOMPARE(reports.size(), size_t(1));
    QCOMPARE(reports[0].station, uint8_t(5));
    QVERIFY(reports[0].late);
    QCOMPARE(reports[0].values, std::vector<std::optional<uint16_t>>(ScanRegisters().size(), uint16_t(7)));
    // Station 5's answer turns up during the first request to 6, so 6 is asked again for itself.
    // The three value reads of 5 come next, and 7 last.
    QCOMPARE(asked, std::vector<uint8_t>({5, 6, 6, 5, 5, 5, 7}));
}

void TestBusScan::moveOutcomes_data()
{
    QTest::addColumn<Responder>("respond");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("writes");
    // The module at 3 moves to 9.
    const auto moving = [](const LineStep &s, uint16_t station) { return Module(s, static_cast<uint8_t>(station), station); };
    QTest::newRow("done") << Responder([moving, at = std::make_shared<uint16_t>(3)](const LineStep &s) {
        // The answer is made before the address changes, so the write is acknowledged from 3.
        // After it, byte 5, the low byte of the written value, makes the module answer at 9 and
        // fall silent at 3.
        const ByteArray answer = moving(s, *at);
        if (s.request[1] == modbus::kWriteSingle && !answer.empty())
            *at = s.request[5];
        return answer;
    }) << int(ChangeOutcome::Done) << 1;
    QTest::newRow("taken") << Responder([moving](const LineStep &s) {
        // Both addresses answer, so the move must stop before it writes anything.
        return s.request[0] == 9 ? moving(s, 9) : moving(s, 3);
    }) << int(ChangeOutcome::TargetTaken) << 0;
    QTest::newRow("nothing there") << Responder([](const LineStep &) { return ByteArray(); })
                                   << int(ChangeOutcome::SourceSilent) << 0;
    QTest::newRow("damaged there") << Responder([moving](const LineStep &s) { return Damaged(moving(s, 3)); })
                                   << int(ChangeOutcome::SourceUnclean) << 0;
    QTest::newRow("refused") << Responder([moving](const LineStep &s) {
        // 0x86 is the single write function 0x06 with the exception bit set. After a refusal the
        // write is not repeated, unlike after silence, where two are expected.
        return s.request[1] == modbus::kWriteSingle ? WithCrc({3, 0x86, 0x03}) : moving(s, 3);
    }) << int(ChangeOutcome::Refused) << 1;
    // The write is echoed, but the module goes on answering at 3 and 9 stays silent, so an
    // acknowledgement alone does not count as done.
    QTest::newRow("written, not there") << Responder([moving](const LineStep &s) { return moving(s, 3); })
                                        << int(ChangeOutcome::NotConfirmed) << 1;
    // No acknowledgement to either write, and the module still where it was.
    QTest::newRow("not acknowledged, stayed") << Responder([moving](const LineStep &s) {
        return s.request[1] == modbus::kWriteSingle ? ByteArray() : moving(s, 3);
    }) << int(ChangeOutcome::Unacknowledged) << 2;
}

void TestBusScan::moveOutcomes()
{
    QFETCH(Responder, respond);
    QFETCH(int, outcome);
    QFETCH(int, writes);
    StationChange change = StationChange::Readdress(9600, 3, 9);
    int written = 0;
    while (const std::optional<LineStep> step = change.Next()) {
        QVERIFY(step->request[0] != modbus::kBroadcastStation);
        if (step->kind == StepKind::StandIn) {
            // After a silence, for no station: nothing takes it for a request.
            QCOMPARE(step->request[0], modbus::kNoStation);
            continue;
        }
        if (step->request[1] == modbus::kWriteSingle) {
            ++written;
            // Writes have to go to the old address, where the module still listens.
            QCOMPARE(step->request[0], uint8_t(3));
        }
        change.Take(SplitReply(respond(*step), step->request));
    }
    QCOMPARE(int(change.Outcome()), outcome);
    QCOMPARE(written, writes);
}

QTEST_GUILESS_MAIN(TestBusScan)
#include "tst_busscan.moc"
