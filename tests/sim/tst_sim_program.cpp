// The kt52m-sim program, checked by libmodbus as an independent master. The
// simulator runs as its own process, so libmodbus may block while it answers.

#include "ModbusMaster.h"
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <random>

namespace {

// Drives the simulator from both ends: command-line options set its registers, then Modbus reads
// and writes through the printed device path show what took effect. Tests that talk to it follow
// one order: build a SimProcess, connect to its path at the expected rate and station, then
// exchange registers. No simulator is shared between tests, so a write in one cannot reach
// another. Refused options and the version are checked on a bare QProcess instead, by exit code
// and output. Values are compared as raw 16-bit registers, with temperatures and offsets in tenths
// of a degree.
constexpr int WaitMs = SimProcess::kWaitMs;

using Values = std::vector<uint16_t>;

// Turns signed tenths into the two's complement register value: -50 becomes 65486, which stands
// for -5.0 degrees.
uint16_t Tenths(int tenths)
{
    return static_cast<uint16_t>(tenths);
}

enum class Request { ReadInput, ReadPastMap, WriteReadOnly, WriteRate43000, WriteTypes, ReadRandom };

// Sends one request from a data row and hands back libmodbus's own result, so a refusal shows as
// -1 with the reason in errno.
int Perform(modbus_t *ctx, Request request)
{
    // The second value matters to WriteTypes: 1 is a valid sensor type and 2 is not, so the pair
    // must be refused because of its second register. The reads use the same array as their
    // destination.
    uint16_t values[2] = {1, 2};
    switch (request) {
    case Request::ReadInput:
        return modbus_read_input_registers(ctx, 0x28, 1, values);
    case Request::ReadPastMap:
        return modbus_read_registers(ctx, 0x0A, 1, values);
    case Request::WriteReadOnly:
        return modbus_write_register(ctx, 0x05, 1);
    case Request::WriteRate43000:
        return modbus_write_register(ctx, 0x03, 8);
    case Request::WriteTypes:
        return modbus_write_registers(ctx, 0x258, 2, values);
    case Request::ReadRandom:
        return modbus_read_registers(ctx, 0x21, 1, values);
    }
    // Reached only by a value outside the enum; 0 differs from the -1 the caller expects, so such
    // a row fails.
    return 0;
}

} // namespace

// Lets QTest carry a Request through its data table, which stores cells as QVariant.
Q_DECLARE_METATYPE(Request)

class tst_SimProgram : public QObject {
    Q_OBJECT

  private slots:
    void registersReadAndWritten();
    void refusalsAreModbusExceptions_data();
    void refusalsAreModbusExceptions();
    void seedFixesTheRandomNumber();
    void stopsCleanlyAndRemovesItsLink_data();
    void stopsCleanlyAndRemovesItsLink();
    void badOptionsRefused_data();
    void badOptionsRefused();
    void versionPrinted();
    void modulesShareTheLine();
    void sameAddressCollides();
    void temperaturesMove();
    void seededNoiseRepeats();
    void lateModule();
};

void tst_SimProgram::registersReadAndWritten()
{
    SimProcess sim({"--address", "7", "--baud", "19200", "--stop-bits", "1", "--temp1", "-5.5", "--offset1",
                    "0.5", "--temp2", "fail", "--offset2", "-1.2", "--module-temp", "30.1", "--type2",
                    "pt1000"});
    QVERIFY(!sim.path.isEmpty());
    Modbus ctx = ConnectModbus(sim.path, 19200, 7);
    QVERIFY(ctx);

    // -5.5 with an offset of 0.5 gives -50. A failed sensor reads -2048 whatever its offset: the
    // -1.2 on channel 2 does not shift it.
    QCOMPARE(ReadModbus(ctx.get(), 0x28, 2), (Values{Tenths(-50), Tenths(-2048)}));
    QCOMPARE(ReadModbus(ctx.get(), 0x1F4, 2), (Values{5, Tenths(-12)}));
    QCOMPARE(ReadModbus(ctx.get(), 0x258, 2), (Values{0, 1}));
    // Station 7, 19200 bit/s (position 6), module at 30.1, one stop bit, no parity.
    QCOMPARE(ReadModbus(ctx.get(), 0, 10), (Values{0, 7, 0, 6, 0, 301, 0, 0, 0, 0}));

    QCOMPARE(modbus_write_register(ctx.get(), 0x1F4, Tenths(-15)), 1);
    // The reverse of the starting types 0 and 1, so both registers have to change for the later
    // read to match.
    const uint16_t types[2] = {1, 0};
    QCOMPARE(modbus_write_registers(ctx.get(), 0x258, 2, types), 2);
    QCOMPARE(ReadModbus(ctx.get(), 0x28, 1), (Values{Tenths(-70)})); // -5.5 with an offset of -1.5
    QCOMPARE(ReadModbus(ctx.get(), 0x258, 2), (Values{1, 0}));

    // The broadcast address is answered too.
    QCOMPARE(modbus_set_slave(ctx.get(), 0), 0);
    QCOMPARE(ReadModbus(ctx.get(), 0x01, 1), (Values{7}));
}

void tst_SimProgram::refusalsAreModbusExceptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Request>("request");
    QTest::addColumn<int>("error");

    // QTest requires a cell to have exactly its column's type, hence the casts of the error codes
    // to int.
    QTest::newRow("function 04") << QStringList() << Request::ReadInput << int(EMBXILFUN);
    QTest::newRow("register past the map") << QStringList() << Request::ReadPastMap << int(EMBXILADD);
    QTest::newRow("read-only register") << QStringList() << Request::WriteReadOnly << int(EMBXILADD);
    QTest::newRow("rate 43000") << QStringList() << Request::WriteRate43000 << int(EMBXILVAL);
    QTest::newRow("sensor type 2") << QStringList() << Request::WriteTypes << int(EMBXILVAL);
    // The only row where the request itself is valid; the failure comes from libmodbus checking
    // the damaged reply.
    QTest::newRow("wrong CRC on the reply")
        << QStringList{"--bad-crc"} << Request::ReadRandom << int(EMBBADCRC);
}

void tst_SimProgram::refusalsAreModbusExceptions()
{
    QFETCH(QStringList, options);
    QFETCH(Request, request);
    QFETCH(int, error);
    SimProcess sim(options);
    Modbus ctx = ConnectModbus(sim.path, 9600, 1);
    QVERIFY(ctx);
    // Cleared after connecting, so that the code compared below cannot be left over from the
    // setup.
    errno = 0;
    QCOMPARE(Perform(ctx.get(), request), -1);
    QCOMPARE(errno, error);
}

void tst_SimProgram::seedFixesTheRandomNumber()
{
    // Starts a new simulator per call and returns its random register, or -1 on failure, a value
    // no 16-bit register can give.
    const auto randomOf = [](const QStringList &options) {
        SimProcess sim(options);
        Modbus ctx = ConnectModbus(sim.path, 9600, 1);
        const std::vector<uint16_t> values = ctx ? ReadModbus(ctx.get(), 0x21, 1) : std::vector<uint16_t>{};
        return values.empty() ? -1 : int(values[0]);
    };
    const int first = randomOf({"--seed", "42"});
    // Without this, two failed runs would both give -1 and pass as equal below.
    QVERIFY(first >= 0);
    QCOMPARE(randomOf({"--seed", "42"}), first);
    QVERIFY(randomOf({"--seed", "43"}) != first);
}

void tst_SimProgram::stopsCleanlyAndRemovesItsLink_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_SimProgram::stopsCleanlyAndRemovesItsLink()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("kt52m"));
    SimProcess sim({"--link", link});
    QVERIFY(sim.path.startsWith(QLatin1String("/dev/")));
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.path);

    {
        // The inner scope ends this connection, made through the link, before the signal is sent.
        Modbus ctx = ConnectModbus(link, 9600, 1);
        QVERIFY(ctx);
        QCOMPARE(ReadModbus(ctx.get(), 0x01, 1), std::vector<uint16_t>{1});
    }

    // Sent directly because QProcess has no call for SIGINT; its terminate() sends SIGTERM.
    QCOMPARE(::kill(static_cast<pid_t>(sim.process.processId()), signal), 0);
    QVERIFY(sim.process.waitForFinished(WaitMs));
    // A process killed by the signal's default action would be reported as CrashExit, so this
    // shows that the simulator handled it and returned.
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    // Both checks are needed: exists() follows links, so a link left dangling after the device is
    // gone would also count as missing.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(link));
}

void tst_SimProgram::badOptionsRefused_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("rate 43000") << QStringList{"--baud", "43000"};
    QTest::newRow("station 0") << QStringList{"--address", "0"};
    QTest::newRow("stop bits 3") << QStringList{"--stop-bits", "3"};
    QTest::newRow("temperature not a number") << QStringList{"--temp1", "hot"};
    QTest::newRow("offset fail") << QStringList{"--offset1", "fail"};
    QTest::newRow("stray argument") << QStringList{"extra"};
    // The address part is valid, so the refusal has to come from the unknown key after the comma.
    QTest::newRow("module: unknown key") << QStringList{"--module", "address=3,colour=red"};
    // A seed is accepted as a plain option in other tests, but not inside one module's list.
    QTest::newRow("module: line option as key") << QStringList{"--module", "seed=3"};
    QTest::newRow("module: refused value") << QStringList{"--module", "address=3,baud=43000"};
    QTest::newRow("module: flag with a value") << QStringList{"--module", "bad-crc=1"};
    QTest::newRow("module: value missing") << QStringList{"--module", "temp1"};
    QTest::newRow("ramp not a number") << QStringList{"--ramp1", "fast"};
    QTest::newRow("step without its time") << QStringList{"--step2", "80"};
    QTest::newRow("step at a negative time") << QStringList{"--module-step", "80@-1"};
    QTest::newRow("negative noise") << QStringList{"--noise1", "-1"};
    QTest::newRow("noise shape") << QStringList{"--noise-shape", "square"};
    // A late module is accepted in lateModule; here it is the combination with a reply delay that
    // is refused.
    QTest::newRow("late with reply delay") << QStringList{"--module", "late=100,reply-delay=100"};
}

void tst_SimProgram::badOptionsRefused()
{
    QFETCH(QStringList, options);
    QProcess process;
    process.start(QStringLiteral(KT52M_SIM_PATH), options);
    // Also fails if the simulator keeps running, as it would had it accepted the options.
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no device path for a refused start
    QVERIFY(process.readAllStandardError().startsWith("kt52m-sim: "));
}

void tst_SimProgram::versionPrinted()
{
    QProcess process;
    process.start(QStringLiteral(KT52M_SIM_PATH), {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("kt52m-sim " KT52_VERSION "\n"));
}

void tst_SimProgram::modulesShareTheLine()
{
    // The plain options are what every module starts with; each --module its own.
    SimProcess sim({"--temp2", "fail", "--seed", "1", "--module", "address=3,baud=19200,temp1=20.5",
                    "--module", "address=4,temp1=-3,offset1=0.5"});
    QVERIFY(!sim.path.isEmpty());
    // The standard fixes the output of mt19937 for a given seed, so the test can predict the
    // registers: the low 16 bits of successive draws, taken in the order of the --module options.
    // Swapping the two draws below would swap the stations.
    std::mt19937 draws(1);
    const auto firstRandom = static_cast<uint16_t>(draws() & 0xFFFF);
    const auto secondRandom = static_cast<uint16_t>(draws() & 0xFFFF);
    {
        Modbus fast = ConnectModbus(sim.path, 19200, 3);
        QVERIFY(fast);
        QCOMPARE(ReadModbus(fast.get(), 0x28, 2), (Values{205, Tenths(-2048)}));
        QCOMPARE(ReadModbus(fast.get(), 0x21, 1), Values{firstRandom});
        QCOMPARE(modbus_write_register(fast.get(), 0x1F4, Tenths(-10)), 1);
        QCOMPARE(ReadModbus(fast.get(), 0x28, 1), Values{195});
        // Station 4 listens at 9600 bit/s.
        QCOMPARE(modbus_set_slave(fast.get(), 4), 0);
        // 300 ms, given in microseconds, bounds the wait for an answer that must not come.
        QCOMPARE(modbus_set_response_timeout(fast.get(), 0, 300'000), 0);
        errno = 0;
        // An empty result means the read failed; errno then tells silence from a damaged answer.
        QCOMPARE(ReadModbus(fast.get(), 0x28, 1), Values{});
        QCOMPARE(errno, ETIMEDOUT);
    }
    // Opened only after the 19200 connection has gone out of scope, since both use the same device
    // at different rates.
    Modbus slow = ConnectModbus(sim.path, 9600, 4);
    QVERIFY(slow);
    // -3 with an offset of 0.5 gives -25; channel 2 shows the failure inherited from the plain
    // --temp2.
    QCOMPARE(ReadModbus(slow.get(), 0x28, 2), (Values{Tenths(-25), Tenths(-2048)}));
    QCOMPARE(ReadModbus(slow.get(), 0x1F4, 1), Values{5}); // station 3's write stayed there
    QCOMPARE(ReadModbus(slow.get(), 0x21, 1), Values{secondRandom});
}

void tst_SimProgram::sameAddressCollides()
{
    // The two modules hold different temperatures but the same address, so both answer the same
    // request.
    SimProcess sim({"--module", "address=5", "--module", "address=5,temp1=30"});
    Modbus ctx = ConnectModbus(sim.path, 9600, 5);
    QVERIFY(ctx);
    errno = 0;
    QCOMPARE(ReadModbus(ctx.get(), 0x28, 1), Values{});
    // The byte count is damaged too (02 and 02 a bit late, 04, leave 00):
    // libmodbus takes five bytes and finds their CRC wrong.
    QCOMPARE(errno, EMBBADCRC);
}

void tst_SimProgram::temperaturesMove()
{
    // Channel 1 climbs 10 degrees a second; channel 2 jumps to 80 after 1 s.
    SimProcess sim({"--ramp1", "600", "--step2", "80@1", "--offset2", "1"});
    Modbus ctx = ConnectModbus(sim.path, 9600, 1);
    QVERIFY(ctx);
    QElapsedTimer clock;
    // Started before the first reading and read after the second, so the elapsed time is never
    // shorter than the gap between the samples and can serve as an upper limit.
    clock.start();
    const Values before = ReadModbus(ctx.get(), 0x28, 2);
    // A failed comparison leaves the test here, before the indexing below could run past a short
    // result.
    QCOMPARE(before.size(), size_t{2});
    QCOMPARE(before[1], uint16_t{240});
    // Only a lower limit, because the ramp may already have moved channel 1 before this reading.
    QVERIFY(before[0] >= 215);
    // Long enough to pass the step at 1 s, and it sets the least climb: 1.2 s at 10 degrees a
    // second is 12.0, less 0.1 for rounding, which gives 11.9.
    QTest::qWait(1200);
    const Values after = ReadModbus(ctx.get(), 0x28, 2);
    QCOMPARE(after.size(), size_t{2});
    // The offset applies to the step's target too: 80 plus 1 gives 810.
    QCOMPARE(after[1], uint16_t{810});
    const double climbed = (after[0] - before[0]) / 10.0;
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    qInfo("channel 1 climbed %.1f degrees in at most %.2f s", climbed, seconds);
    // Each reading is rounded to a tenth.
    QVERIFY2(climbed >= 11.9 && climbed <= 10 * seconds + 0.1, qPrintable(QString::number(climbed)));
}

void tst_SimProgram::seededNoiseRepeats()
{
    // Collects five readings of the module temperature from a new simulator. A failed read adds
    // nothing, so the size check on the result catches it.
    const auto readings = [](const QStringList &options) {
        SimProcess sim(options);
        Modbus ctx = ConnectModbus(sim.path, 9600, 1);
        Values values;
        for (int i = 0; ctx && i < 5; ++i) {
            const Values one = ReadModbus(ctx.get(), 0x05, 1);
            values.insert(values.end(), one.begin(), one.end());
        }
        return values;
    };
    const QStringList options = {"--seed", "5", "--module-noise", "1.5", "--noise-shape", "gaussian"};
    const Values first = readings(options);
    QCOMPARE(first.size(), size_t{5});
    // The two runs read at different moments, so equality requires noise that follows the seed and
    // not the time of the request.
    QCOMPARE(readings(options), first);
    // A noise of 1.5 degrees is 15 tenths around 253, so readings from 238 to 268 are accepted,
    // even with the gaussian shape.
    for (uint16_t value : first)
        QVERIFY2(value >= 253 - 15 && value <= 253 + 15, qPrintable(QString::number(value)));
    // Looks for two neighbouring readings that differ; without it, a constant 253 would pass every
    // check above.
    QVERIFY(std::adjacent_find(first.begin(), first.end(), std::not_equal_to<>()) != first.end());
}

void tst_SimProgram::lateModule()
{
    SimProcess sim({"--module", "address=1", "--module", "address=2,late=300"});
    Modbus ctx = ConnectModbus(sim.path, 9600, 1);
    QVERIFY(ctx);
    // Two seconds, well above the 300 ms of lateness, so the slow answer is not taken for a
    // timeout.
    QCOMPARE(modbus_set_response_timeout(ctx.get(), 2, 0), 0);
    QElapsedTimer clock;
    for (int station : {1, 2}) {
        QCOMPARE(modbus_set_slave(ctx.get(), station), 0);
        // Restarts the clock for each station, so the second time does not include the first
        // exchange.
        clock.start();
        QCOMPARE(ReadModbus(ctx.get(), 0x01, 1), Values{uint16_t(station)});
        const qint64 ms = clock.elapsed();
        qInfo("station %d answered after %lld ms", station, ms);
        // Station 1 must stay under 300 ms, which shows that the lateness belongs to its own
        // module and does not hold up the line.
        QVERIFY2(station == 1 ? ms < 300 : ms >= 300, qPrintable(QString::number(ms)));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_SimProgram)
#include "tst_sim_program.moc"
