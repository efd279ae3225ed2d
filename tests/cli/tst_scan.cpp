// kt52m-cli scan, readdress and rebaud over the blocking line, on a line of
// modules in stepped time: what is found, what is flagged, what is written
// where, and how long the line is busy.
#include "FakeBus.h"
#include "ModbusLine.h"
#include "Scan.h"
#include "modbusrtu.h"

#include <QRegularExpression>
#include <QtTest>

#include <set>
#include <sstream>

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

constexpr int32_t kPort = 1;

struct Run {
    int status = -1;
    QString out;
    QString err;
    double seconds = 0; // line time the command took, in the bus's stepped time
    QString progress;   // what a terminal on standard error would show
};

QString Diagnose(const Run &run)
{
    return QString("status %1\nout: %2\nerr: %3").arg(run.status).arg(run.out, run.err);
}

// Runs a command of the line as kt52m-cli would, its options set by `adjust`.
template <class Adjust> Run RunLine(FakeBus &bus, Command command, Adjust adjust)
{
    Invocation inv;
    inv.command = command;
    adjust(inv);
    ModbusLine line(bus, kPort, bus);
    Run run;
    if (line.Open({inv.rate.value_or(9600)}) != OpenFailure::None)
        return run;
    std::ostringstream out;
    std::ostringstream err;
    const FakeBus::TimePoint start = bus.Now();
    std::ostringstream progress;
    run.status = command == Command::Scan ? ScanCommand(line, inv, out, err, &progress)
                                          : ChangeCommand(line, inv, out, err);
    run.progress = QString::fromStdString(progress.str());
    run.seconds = duration<double>(bus.Now() - start).count();
    run.out = QString::fromStdString(out.str());
    run.err = QString::fromStdString(err.str());
    return run;
}

// Requests written with this function code.
std::vector<ByteArray> WrittenWith(const FakeBus &bus, uint8_t function)
{
    std::vector<ByteArray> frames;
    for (const FakeBus::Sent &sent : bus.written) {
        if (sent.frame.size() > 1 && sent.frame[1] == function)
            frames.push_back(sent.frame);
    }
    return frames;
}

} // namespace

class TestScan : public QObject {
    Q_OBJECT

  private slots:
    void scansALineAtEveryRate();
    void lateAnswerCountsForItsOwnStation_data();
    void lateAnswerCountsForItsOwnStation();
    void foreignDeviceFlagged();
    void scanTimesAgainstTheFloor_data();
    void scanTimesAgainstTheFloor();
    void readdressIntoAFreeAddress();
    void readdressRefused_data();
    void readdressRefused();
    void rebaudMovesOneModule();
};

void TestScan::scansALineAtEveryRate()
{
    // Five modules at two rates: 1, 2 and two on 4 at 9600 bit/s (3 is a
    // silent gap), 3 at 19200 bit/s.
    FakeBus bus({FakeBus::At(1, 9600, 111), FakeBus::At(2, 9600, 222), FakeBus::At(4, 9600, 444),
                 FakeBus::Twin(4, 9600), FakeBus::At(3, 19200, 333)});
    bus.modules[1].state.measured = {-2048, 300};
    const Run run = RunLine(bus, Command::Scan, [](Invocation &inv) {
        inv.scanLast = 6;
        inv.csv = true;
    });
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    // How the two answers break (wrong CRC, no frame) depends on how they overlap.
    QString out = run.out;
    out.replace(QRegularExpression("address \\((wrong CRC|no frame)\\)"), "address (damaged)");
    QCOMPARE(out, QString("station,baud,state,id,ch1,ch2,module-temp,note\n"
                          "1,9600,module,111,21.5,23,25.3,\n"
                          "2,9600,module,222,错误,30,25.3,\n"
                          "4,9600,clash,,,,,likely two modules on one address (damaged)\n"
                          "3,19200,module,333,21.5,23,25.3,\n"));
    // Every rate a PC can run was asked, and nothing ever went to station 0.
    std::set<int32_t> rates;
    for (const FakeBus::Sent &sent : bus.written) {
        rates.insert(sent.rate);
        QVERIFY(sent.frame[0] != modbus::kBroadcastStation);
    }
    QCOMPARE(rates, std::set<int32_t>(PcRates().begin(), PcRates().end()));
}

void TestScan::lateAnswerCountsForItsOwnStation_data()
{
    QTest::addColumn<int>("lateMs");
    // While 6 and 7 are asked; after station 8 has answered and been read.
    QTest::newRow("40 ms") << 40;
    QTest::newRow("500 ms") << 500;
}

void TestScan::lateAnswerCountsForItsOwnStation()
{
    // Station 5 answers late. Its answer carries its own address and must
    // never make 6 or 7 appear, nor end as a foreign device: its values are
    // read with the reply time its lateness showed.
    QFETCH(int, lateMs);
    FakeBus bus({FakeBus::At(5, 9600, 555), FakeBus::At(8, 9600, 888)});
    bus.modules[0].delay = milliseconds(lateMs);
    const Run run = RunLine(bus, Command::Scan, [](Invocation &inv) {
        inv.rate = 9600;
        inv.scanFirst = 4;
        inv.scanLast = 9;
        inv.csv = true;
    });
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    QCOMPARE(run.out, QString("station,baud,state,id,ch1,ch2,module-temp,note\n"
                              "5,9600,module,555,21.5,23,25.3,answered late\n"
                              "8,9600,module,888,21.5,23,25.3,\n"));
}

void TestScan::foreignDeviceFlagged()
{
    FakeBus::Module other = FakeBus::At(7, 9600);
    other.foreign = true;
    FakeBus bus({other});
    const Run run = RunLine(bus, Command::Scan, [](Invocation &inv) {
        inv.rate = 9600;
        inv.scanFirst = 6;
        inv.scanLast = 8;
        inv.json = true;
    });
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    // Progress counts the stations, and clears its line at the end.
    QVERIFY(run.progress.startsWith("\rscan at 9600 bit/s: station 1 of 3 "));
    QVERIFY(run.progress.endsWith("\rscan at 9600 bit/s: station 3 of 3 \r\033[K"));
    QCOMPARE(run.out, QString("[{\"station\":7,\"baud\":9600,\"state\":\"foreign\",\"id\":null,\"ch1\":null,"
                              "\"ch2\":null,\"module-temp\":null,\"late\":false,\"note\":\"not a KT52-M: refuses "
                              "reading register 0x0001 (exception 02)\"}]\n"));
}

void TestScan::scanTimesAgainstTheFloor_data()
{
    QTest::addColumn<int32_t>("rate");
    QTest::addColumn<double>("goal"); // seconds for all 247 stations
    QTest::newRow("9600") << 9600 << 15.0;
    QTest::newRow("115200") << 115200 << 5.0;
}

void TestScan::scanTimesAgainstTheFloor()
{
    QFETCH(int32_t, rate);
    QFETCH(double, goal);
    // One module near the end, the rest silent.
    FakeBus bus({FakeBus::At(200, rate, 1)});
    const Run run = RunLine(bus, Command::Scan, [rate](Invocation &inv) { inv.rate = rate; });
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    QVERIFY(run.out.contains("\n200 "));
    const LineSettings line{rate};
    const size_t request = bus.written.front().frame.size();
    const double floor = modbus::kLastStation * duration<double>(LineTime(request, line) + FrameSilence(line)).count();
    qInfo("%d bit/s: 247 stations in %.2f s of line time, floor %.2f s", rate, run.seconds, floor);
    QVERIFY(run.seconds < goal);
    QVERIFY(run.seconds > floor);
}

void TestScan::readdressIntoAFreeAddress()
{
    FakeBus bus({FakeBus::At(1, 9600, 11), FakeBus::At(2, 9600, 22)});
    const Run run = RunLine(bus, Command::Readdress, [](Invocation &inv) {
        inv.changeStation = 1;
        inv.newStation = 9;
    });
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    QCOMPARE(run.out, QString("address=9\n"));
    QCOMPARE(bus.modules[0].state.stationAddress, uint16_t(9));
    QCOMPARE(bus.modules[1].state.stationAddress, uint16_t(2));
    // One write, to the module's own station.
    const std::vector<ByteArray> writes = WrittenWith(bus, modbus::kWriteSingle);
    QCOMPARE(writes.size(), size_t(1));
    QCOMPARE(writes[0][0], uint8_t(1));
}

void TestScan::readdressRefused_data()
{
    QTest::addColumn<uint8_t>("from");
    QTest::addColumn<uint8_t>("to");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("into a taken address") << uint8_t(1) << uint8_t(2) << 11
                                          << "kt52m-cli: readdress 1 to 2: something answers at the new place already\n";
    QTest::newRow("from a clash") << uint8_t(4) << uint8_t(9) << 7
                                  << "kt52m-cli: readdress 4 to 9: the answer there is damaged or not a KT52-M's "
                                     "(two modules on one address?)\n";
    QTest::newRow("from nothing") << uint8_t(3) << uint8_t(9) << 6
                                  << "kt52m-cli: readdress 3 to 9: no module answers there\n";
}

void TestScan::readdressRefused()
{
    QFETCH(uint8_t, from);
    QFETCH(uint8_t, to);
    QFETCH(int, status);
    QFETCH(QString, message);
    FakeBus bus({FakeBus::At(1, 9600), FakeBus::At(2, 9600), FakeBus::At(4, 9600, 1), FakeBus::Twin(4, 9600)});
    const auto addresses = [&bus] {
        std::vector<uint16_t> stations;
        for (const FakeBus::Module &module : bus.modules)
            stations.push_back(module.state.stationAddress);
        return stations;
    };
    const std::vector<uint16_t> before = addresses();
    const Run run = RunLine(bus, Command::Readdress, [&](Invocation &inv) {
        inv.changeStation = from;
        inv.newStation = to;
    });
    QCOMPARE(run.status, status);
    QCOMPARE(run.err, message);
    QVERIFY(run.out.isEmpty());
    QVERIFY(WrittenWith(bus, modbus::kWriteSingle).empty());
    QCOMPARE(addresses(), before);
}

void TestScan::rebaudMovesOneModule()
{
    // Station 5 at 9600 moves to 19200; station 5 at 38400 is another module
    // and stays where it is.
    FakeBus bus({FakeBus::At(5, 9600, 1), FakeBus::At(6, 9600, 2), FakeBus::At(5, 38400, 3)});
    const Run run = RunLine(bus, Command::Rebaud, [](Invocation &inv) {
        inv.changeStation = 5;
        inv.newRate = 19200;
    });
    QVERIFY2(run.status == 0, qPrintable(Diagnose(run)));
    QCOMPARE(run.out, QString("baud=19200\n"));
    QCOMPARE(RateOfPosition(bus.modules[0].state.ratePosition), 19200);
    QCOMPARE(RateOfPosition(bus.modules[1].state.ratePosition), 9600);
    QCOMPARE(RateOfPosition(bus.modules[2].state.ratePosition), 38400);

    // Into a rate where its address is taken: refused, nothing written.
    bus.written.clear();
    const Run taken = RunLine(bus, Command::Rebaud, [](Invocation &inv) {
        inv.rate = 19200;
        inv.changeStation = 5;
        inv.newRate = 38400;
    });
    QCOMPARE(taken.status, 11);
    QVERIFY(WrittenWith(bus, modbus::kWriteSingle).empty());
}

QTEST_GUILESS_MAIN(TestScan)
#include "tst_scan.moc"
