// The simulated module: its answers and its sensors' courses as pure functions,
// then the real thing on a pseudo-terminal, alone or several on one line, driven
// by a raw termios master in the same event loop.

#include "cSimModule.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>

#include <cmath>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

ByteArray Bytes(const QString &hex)
{
    if (hex.isEmpty())
        return {};
    const auto bytes = GetByteArrForHexString(hex.toStdString(), " ");
    if (!bytes)
        qFatal("bad hex in test data: %s", qPrintable(hex));
    return *bytes;
}

QByteArray Frame(const QString &hexWithoutCrc)
{
    const ByteArray frame = WithCrc(Bytes(hexWithoutCrc));
    return QByteArray(reinterpret_cast<const char *>(frame.data()), static_cast<qsizetype>(frame.size()));
}

ModuleState SampleState()
{
    ModuleState s;
    s.stationAddress = 1;
    s.ratePosition = 5;
    s.moduleTemperature = 253;
    s.randomNumber = 0xBEEF;
    s.measured = {215, FailedMeasurement};
    s.offset = {-15, 20};
    s.sensorType = {0, 1};
    return s;
}

// The tool's side of the line: a raw termios file on the slave device that
// timestamps every read.
class Master {
  public:
    Master(const QString &path, speed_t speed, bool twoStopBits)
    {
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            qFatal("cannot open %s", qPrintable(path));
        Configure(speed, twoStopBits);
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { Read(); });
        clock.start();
    }
    ~Master()
    {
        notifier.reset();
        ::close(fd);
    }

    void Configure(speed_t speed, bool twoStopBits)
    {
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        cfsetspeed(&tio, speed);
        tio.c_cflag = twoStopBits ? (tio.c_cflag | CSTOPB) : (tio.c_cflag & ~CSTOPB);
        QCOMPARE(tcsetattr(fd, TCSANOW, &tio), 0);
    }
    void Send(const QByteArray &frame)
    {
        sentNs = clock.nsecsElapsed();
        QCOMPARE(::write(fd, frame.constData(), frame.size()), frame.size());
    }

    qint64 sentNs = 0; // when the latest request went out
    QByteArray received;
    QList<qint64> arrivalNs; // one entry per received byte

  private:
    void Read()
    {
        char chunk[256];
        ssize_t n = 0;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
            received.append(chunk, n);
            for (ssize_t i = 0; i < n; ++i)
                arrivalNs.append(clock.nsecsElapsed());
        }
    }

    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QElapsedTimer clock;
};

constexpr int WaitMs = 5000;

ModuleState AtAddress(uint16_t address, uint16_t ratePosition, int16_t temp1)
{
    ModuleState s = SampleState();
    s.stationAddress = address;
    s.ratePosition = ratePosition;
    s.measured[0] = temp1;
    return s;
}

std::vector<SimModuleSetup> Setups(const std::vector<ModuleState> &states)
{
    std::vector<SimModuleSetup> setups(states.size());
    for (size_t i = 0; i < states.size(); ++i)
        setups[i].state = states[i];
    return setups;
}

TemperatureCourse Ramp(double perMinute)
{
    TemperatureCourse c;
    c.rampPerMinute = perMinute;
    return c;
}

TemperatureCourse Step(int16_t tenths, int64_t atMs, double rampPerMinute = 0)
{
    TemperatureCourse c = Ramp(rampPerMinute);
    c.stepTenths = tenths;
    c.stepAtMs = atMs;
    return c;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

Q_DECLARE_METATYPE(TemperatureCourse)

class tst_SimModule : public QObject {
    Q_OBJECT

  private slots:
    void answers_data();
    void answers();
    void badCrcIsSilent();
    void writesChangeStateOnlyWhenAccepted();
    void survivesArbitraryFrames();
    void courses_data();
    void courses();
    void noiseBoundedAndRepeatable();

    void silentWhenLineDiffers();
    void newRateAndAddressAfterTheReply();
    void pacedAtTheModulesRate();
    void faults();
    void echoDelayAndOtherStation();
    void answersAfterTheMasterReopens();
    void temperaturesFollowTheClock();
    void seededNoiseRepeats();
    void modulesShareTheLine();
    void sameAddressCollides_data();
    void sameAddressCollides();
    void lateAnswersInTurnWhileListening();

  private:
    struct Line {
        std::unique_ptr<cSimModule> sim;
        std::unique_ptr<Master> master;
    };
    static Line OpenLine(std::unique_ptr<cSimModule> sim, speed_t speed, bool twoStopBits = false);
    static Line OpenLine(const ModuleState &state, speed_t speed, bool twoStopBits = false)
    {
        return OpenLine(std::make_unique<cSimModule>(state), speed, twoStopBits);
    }
    // Sends a request and waits until every module has finished the frame and,
    // for an answered one, the whole reply has arrived.
    static void Exchange(Line &line, const QString &request, int expectedBytes);
};

void tst_SimModule::answers_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply"); // without CRC; empty for silence

    // clang-format off
    QTest::newRow("detection probe, broadcast") << "00 03 00 00 00 05" << "00 03 0A 00 00 00 01 00 00 00 05 00 00";
    QTest::newRow("configuration block") << "01 03 00 00 00 0A"
        << "01 03 14 00 00 00 01 00 00 00 05 00 00 00 FD 00 00 00 00 00 00 00 00";
    QTest::newRow("channels: offset added, failure kept") << "01 03 00 28 00 02" << "01 03 04 00 C8 F8 00";
    QTest::newRow("random number") << "01 03 00 21 00 01" << "01 03 02 BE EF";
    QTest::newRow("offsets") << "01 03 01 F4 00 02" << "01 03 04 FF F1 00 14";
    QTest::newRow("sensor types") << "01 03 02 58 00 02" << "01 03 04 00 00 00 01";
    QTest::newRow("another station") << "02 03 00 28 00 01" << "";
    QTest::newRow("truncated read") << "01 03 00 28 00" << "";
    QTest::newRow("unknown function") << "01 04 00 28 00 01" << "01 84 01";
    QTest::newRow("read past the map") << "01 03 00 0A 00 01" << "01 83 02";
    QTest::newRow("read across a hole") << "01 03 00 28 00 03" << "01 83 02";
    QTest::newRow("read past FFFF") << "01 03 FF FF 00 02" << "01 83 02";
    QTest::newRow("read count 0") << "01 03 00 28 00 00" << "01 83 03";
    QTest::newRow("read count 126") << "01 03 00 00 00 7E" << "01 83 03";
    QTest::newRow("write echoed") << "01 06 01 F4 FF F1" << "01 06 01 F4 FF F1";
    QTest::newRow("broadcast write echoed") << "00 06 02 59 00 00" << "00 06 02 59 00 00";
    QTest::newRow("write 115200") << "01 06 00 03 00 0B" << "01 06 00 03 00 0B";
    QTest::newRow("write read-only register") << "01 06 00 05 00 01" << "01 86 02";
    QTest::newRow("write rate 43000") << "01 06 00 03 00 08" << "01 86 03";
    QTest::newRow("write rate past the list") << "01 06 00 03 00 0C" << "01 86 03";
    QTest::newRow("write stop bits 3") << "01 06 00 08 00 03" << "01 86 03";
    QTest::newRow("write parity 3") << "01 06 00 09 00 03" << "01 86 03";
    QTest::newRow("write sensor type FF") << "01 06 02 58 00 FF" << "01 86 03";
    QTest::newRow("write station 0") << "01 06 00 01 00 00" << "01 86 03";
    QTest::newRow("write station 248") << "01 06 00 01 00 F8" << "01 86 03";
    QTest::newRow("write multiple") << "01 10 01 F4 00 02 04 00 0F FF F1" << "01 10 01 F4 00 02";
    QTest::newRow("write multiple, byte count off") << "01 10 01 F4 00 02 03 00 0F FF" << "01 90 03";
    QTest::newRow("write multiple, length off") << "01 10 01 F4 00 02 04 00 0F FF" << "";
    QTest::newRow("write multiple, refused value") << "01 10 02 58 00 02 04 00 01 00 02" << "01 90 03";
    QTest::newRow("write multiple, read-only") << "01 10 00 04 00 02 04 00 00 00 05" << "01 90 02";
    // clang-format on
}

void tst_SimModule::answers()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    const RequestOutcome outcome = HandleRequest(SampleState(), WithCrc(Bytes(request)));
    if (reply.isEmpty()) {
        QVERIFY(!outcome.reply);
        return;
    }
    QVERIFY(outcome.reply);
    QCOMPARE(GetHEXString(*outcome.reply), GetHEXString(WithCrc(Bytes(reply))));
}

void tst_SimModule::badCrcIsSilent()
{
    ByteArray probe = WithCrc(Bytes(QStringLiteral("00 03 00 00 00 05")));
    QVERIFY(HandleRequest(SampleState(), probe).reply);
    for (size_t at : {probe.size() - 1, probe.size() - 2, size_t{3}}) {
        ByteArray damaged = probe;
        damaged[at] ^= 0x01;
        QVERIFY2(!HandleRequest(SampleState(), damaged).reply, qPrintable(QString::number(at)));
    }
}

void tst_SimModule::writesChangeStateOnlyWhenAccepted()
{
    const ModuleState before = SampleState();
    const auto write = [&](const char *hex) {
        return HandleRequest(before, WithCrc(Bytes(QLatin1String(hex))));
    };

    const RequestOutcome offsets = write("01 10 01 F4 00 02 04 00 0F FF F1");
    QCOMPARE(offsets.state.offset[0], int16_t{15});
    QCOMPARE(offsets.state.offset[1], int16_t{-15});
    QCOMPARE(*ReadRegister(offsets.state, Reg::Channel1Temperature), uint16_t{230}); // 21.5 + 1.5

    const RequestOutcome types = write("01 10 02 58 00 02 04 00 01 00 00");
    QCOMPARE(types.state.sensorType[0], uint16_t{1});
    QCOMPARE(types.state.sensorType[1], uint16_t{0});

    const RequestOutcome line = write("01 06 00 08 00 02");
    QCOMPARE(line.state.stopBitsPosition, uint16_t{2});
    QCOMPARE(write("01 06 00 09 00 01").state.parityPosition, uint16_t{1});
    QCOMPARE(write("00 06 00 01 00 07").state.stationAddress, uint16_t{7});

    // A refused second value leaves the accepted first one unwritten too.
    const RequestOutcome refused = write("01 10 02 58 00 02 04 00 01 00 02");
    QCOMPARE(refused.state.sensorType, before.sensorType);
    QCOMPARE(write("01 06 00 03 00 08").state.ratePosition, before.ratePosition);
}

void tst_SimModule::survivesArbitraryFrames()
{
    // Random frames, most of them with a valid CRC so they reach the parser:
    // every answer is a well-formed reply to the request's address and function.
    std::mt19937 random(7);
    const ModuleState state = SampleState();
    int answered = 0;
    for (int i = 0; i < 20000; ++i) {
        ByteArray frame(random() % 40 + (i % 100 == 0 ? 260 : 0));
        for (auto &byte : frame)
            byte = static_cast<uint8_t>(random());
        if (frame.size() >= 2) {
            frame[0] = static_cast<uint8_t>(random() % 3);
            const uint8_t functions[] = {0x03, 0x06, 0x10, frame[1]};
            frame[1] = functions[random() % 4];
        }
        if (random() % 4 != 0 && frame.size() >= 2) {
            frame.resize(frame.size() - 2);
            frame = WithCrc(frame);
        }
        const RequestOutcome outcome = HandleRequest(state, frame);
        if (!outcome.reply)
            continue;
        ++answered;
        const ByteArray &reply = *outcome.reply;
        QVERIFY(CheckCRC(reply, static_cast<int16_t>(reply.size())));
        QCOMPARE(reply[0], frame[0]);
        QVERIFY(reply[1] == frame[1] || reply[1] == (frame[1] | 0x80));
    }
    QVERIFY(answered > 1000);
}

void tst_SimModule::courses_data()
{
    QTest::addColumn<TemperatureCourse>("course");
    QTest::addColumn<int>("start"); // tenths
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<double>("deviation");
    QTest::addColumn<int>("measured");

    const int fail = FailedMeasurement;
    QTest::newRow("still") << TemperatureCourse{} << 215 << qint64(600'000) << 0.0 << 215;
    QTest::newRow("ramp, 2 min") << Ramp(1.5) << 215 << qint64(120'000) << 0.0 << 245;
    QTest::newRow("falling ramp") << Ramp(-0.6) << 0 << qint64(90'000) << 0.0 << -9;
    QTest::newRow("ramp rounds down") << Ramp(1) << 0 << qint64(2'900) << 0.0 << 0; // 0.048 degrees
    QTest::newRow("ramp rounds up") << Ramp(1) << 0 << qint64(3'100) << 0.0 << 1;   // 0.052 degrees
    QTest::newRow("before the step") << Step(800, 10'000) << 215 << qint64(9'999) << 0.0 << 215;
    QTest::newRow("at the step") << Step(800, 10'000) << 215 << qint64(10'000) << 0.0 << 800;
    QTest::newRow("ramp on from the step") << Step(800, 10'000, 6) << 215 << qint64(40'000) << 0.0 << 830;
    QTest::newRow("ramp before the step") << Step(800, 10'000, 6) << 215 << qint64(5'000) << 0.0 << 220;
    QTest::newRow("step to a failure") << Step(fail, 1'000, 6) << 215 << qint64(60'000) << 0.0 << fail;
    QTest::newRow("failed sensor ignores ramp and noise")
        << Ramp(60) << fail << qint64(60'000) << 0.9 << fail;
    QTest::newRow("failed sensor recovers at the step")
        << Step(300, 1'000) << fail << qint64(1'000) << 0.0 << 300;
    QTest::newRow("noise added, rounded") << Ramp(0) << 215 << qint64(0) << -0.36 << 211;
    QTest::newRow("clamped high") << Ramp(100'000) << 0 << qint64(60'000) << 0.0 << 32767;
    QTest::newRow("clamped low") << Ramp(-100'000) << 0 << qint64(60'000) << 0.0 << -32768;
}

void tst_SimModule::courses()
{
    QFETCH(TemperatureCourse, course);
    QFETCH(int, start);
    QFETCH(qint64, ms);
    QFETCH(double, deviation);
    QFETCH(int, measured);
    QCOMPARE(int(MeasuredAt(course, static_cast<int16_t>(start), ms, deviation)), measured);
}

void tst_SimModule::noiseBoundedAndRepeatable()
{
    QCOMPARE(NoiseAt(TemperatureCourse{}, 1, 0, 0), 0.0);
    for (const NoiseShape shape : {NoiseShape::Uniform, NoiseShape::Gaussian}) {
        TemperatureCourse course;
        course.noise = 2;
        course.shape = shape;
        constexpr int Draws = 4000;
        double sum = 0;
        double squares = 0;
        double largest = 0;
        int sameInOtherStream = 0;
        int sameWithOtherSeed = 0;
        for (int n = 0; n < Draws; ++n) {
            const double d = NoiseAt(course, 7, 0, static_cast<uint64_t>(n));
            QCOMPARE(NoiseAt(course, 7, 0, static_cast<uint64_t>(n)), d);
            sameInOtherStream += NoiseAt(course, 7, 1, static_cast<uint64_t>(n)) == d ? 1 : 0;
            sameWithOtherSeed += NoiseAt(course, 8, 0, static_cast<uint64_t>(n)) == d ? 1 : 0;
            QVERIFY2(std::abs(d) <= course.noise, qPrintable(QString::number(d)));
            sum += d;
            squares += d * d;
            largest = std::max(largest, std::abs(d));
        }
        QCOMPARE(sameInOtherStream, 0);
        QCOMPARE(sameWithOtherSeed, 0);
        const double mean = sum / Draws;
        const double deviation = std::sqrt(squares / Draws - mean * mean);
        qInfo("%s noise of 2 degrees over %d draws: mean %.3f, standard deviation %.3f, largest %.3f",
              shape == NoiseShape::Uniform ? "uniform" : "gaussian", Draws, mean, deviation, largest);
        QVERIFY(std::abs(mean) < 0.1);
        // Uniform: 2 / sqrt(3) = 1.155. Gaussian: a third of the noise, a little
        // less for the draws cut beyond it.
        const double expected = shape == NoiseShape::Uniform ? 1.155 : 0.658;
        QVERIFY2(std::abs(deviation - expected) < 0.05, qPrintable(QString::number(deviation)));
        QVERIFY(largest > (shape == NoiseShape::Uniform ? 1.99 : 1.6));
    }
}

tst_SimModule::Line tst_SimModule::OpenLine(std::unique_ptr<cSimModule> sim, speed_t speed, bool twoStopBits)
{
    Line line;
    line.sim = std::move(sim);
    QString error;
    if (!line.sim->Open(error))
        qFatal("cannot open the simulator: %s", qPrintable(error));
    line.master = std::make_unique<Master>(line.sim->SlavePath(), speed, twoStopBits);
    return line;
}

void tst_SimModule::echoDelayAndOtherStation()
{
    Line line = OpenLine(SampleState(), B9600);
    const QString read = QStringLiteral("01 03 00 21 00 01");
    const QByteArray good = Frame(QStringLiteral("01 03 02 BE EF"));

    // The request comes back first, then the answer.
    SimFaults echo;
    echo.echo = true;
    line.sim->SetFaults(echo);
    Exchange(line, read, 8 + 7);
    QCOMPARE(line.master->received, Frame(read) + good);

    // Thinking time: the answer comes no sooner, and a request meanwhile is not heard.
    line.master->received.clear();
    line.master->arrivalNs.clear();
    SimFaults slow;
    slow.replyDelayMs = 300;
    line.sim->SetFaults(slow);
    QSignalSpy replies(line.sim.get(), &cSimModule::ReplySent);
    line.master->Send(Frame(read));
    // Measured from this request: the wait below may stretch on a busy machine.
    const qint64 firstSentNs = line.master->sentNs;
    QTest::qWait(100);
    line.master->Send(Frame(QStringLiteral("01 03 00 28 00 01")));
    QVERIFY(replies.wait(WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(line.master->received, good, WaitMs);
    QVERIFY(line.master->arrivalNs.front() - firstSentNs >= 300'000'000);
    QTest::qWait(400);
    QCOMPARE(replies.count(), 1);

    // Another station's address, with its own good CRC.
    line.master->received.clear();
    SimFaults other;
    other.replyAddress = 5;
    line.sim->SetFaults(other);
    Exchange(line, read, 7);
    QCOMPARE(line.master->received, Frame(QStringLiteral("05 03 02 BE EF")));

    // Noise and nothing else, whatever the line settings.
    line.master->received.clear();
    SimFaults noise;
    noise.noReply = true;
    noise.noiseBytes = 6;
    line.sim->SetFaults(noise);
    line.master->Configure(B1200, false);
    Exchange(line, read, 6);
    QCOMPARE(replies.count(), 2); // the noise is no reply
}

void tst_SimModule::Exchange(Line &line, const QString &request, int expectedBytes)
{
    QSignalSpy heard(line.sim.get(), &cSimModule::RequestReceived);
    const qsizetype before = line.master->received.size();
    line.master->Send(Frame(request));
    // Every module must have ended the request before the next one starts.
    QTRY_VERIFY_WITH_TIMEOUT(heard.count() >= line.sim->ModuleCount(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(line.master->received.size() - before >= expectedBytes, WaitMs);
    QCOMPARE(line.master->received.size() - before, expectedBytes);
}

void tst_SimModule::silentWhenLineDiffers()
{
    // A silence is proven by the next answered request: had the module answered
    // the earlier one, that reply would have arrived first.
    struct Case {
        speed_t speed;
        bool twoStopBits;
    };
    for (const Case mismatch : {Case{B19200, false}, Case{B4800, false}, Case{B9600, true}}) {
        Line line = OpenLine(SampleState(), mismatch.speed, mismatch.twoStopBits);
        QSignalSpy heard(line.sim.get(), &cSimModule::RequestReceived);
        line.master->Send(Frame(QStringLiteral("01 03 00 01 00 01")));
        QVERIFY(heard.wait(WaitMs));
        line.master->Configure(B9600, false);
        Exchange(line, QStringLiteral("01 03 00 21 00 01"), 7);
        QCOMPARE(line.master->received, Frame(QStringLiteral("01 03 02 BE EF")));
    }
}

void tst_SimModule::newRateAndAddressAfterTheReply()
{
    Line line = OpenLine(SampleState(), B9600);
    // The echo of the rate change still comes at 9600, whole.
    Exchange(line, QStringLiteral("01 06 00 03 00 02"), 8);
    QCOMPARE(line.master->received, Frame(QStringLiteral("01 06 00 03 00 02")));
    QCOMPARE(line.sim->State().ratePosition, uint16_t{2});
    line.master->received.clear();
    Exchange(line, QStringLiteral("01 03 00 03 00 01"), 0); // 9600 is no longer heard
    line.master->Configure(B1200, false);
    Exchange(line, QStringLiteral("01 06 00 01 00 07"), 8); // echoed from address 1
    Exchange(line, QStringLiteral("01 03 00 03 00 01"), 0); // address 1 is gone
    Exchange(line, QStringLiteral("07 03 00 01 00 01"), 7);
    QCOMPARE(line.master->received,
             Frame(QStringLiteral("01 06 00 01 00 07")) + Frame(QStringLiteral("07 03 02 00 07")));
}

void tst_SimModule::pacedAtTheModulesRate()
{
    ModuleState state = SampleState();
    state.ratePosition = 2; // 1200 bit/s: 8.33 ms a character
    Line line = OpenLine(state, B1200);
    Exchange(line, QStringLiteral("00 03 00 28 00 01"), 7);
    const QList<qint64> &at = line.master->arrivalNs;
    const double firstToLastMs = static_cast<double>(at.last() - at.first()) / 1e6;
    // The 7 bytes fill 58.3 ms of line; the first arrives once its own 8.3 ms
    // are over, so 6 characters (50 ms) lie between the first and the last.
    qInfo("7-byte reply at 1200 bit/s: %.1f ms from first to last byte", firstToLastMs);
    QVERIFY2(firstToLastMs < 150.0, qPrintable(QString::number(firstToLastMs)));
    // Bytes come one by one: a busy test machine may read two together now and
    // then, but most gaps are a whole character.
    const qint64 characterNs = 10 * 1'000'000'000LL / 1200;
    int characterGaps = 0;
    for (int k = 1; k < at.size(); ++k)
        characterGaps += at[k] - at[k - 1] >= characterNs * 3 / 4 ? 1 : 0;
    QVERIFY2(characterGaps >= 4, qPrintable(QString::number(characterGaps)));
    // Byte k cannot be there before k + 1 characters have passed since the request.
    for (int k = 0; k < at.size(); ++k)
        QVERIFY2(at[k] - line.master->sentNs >= (k + 1) * characterNs, qPrintable(QString::number(k)));
}

void tst_SimModule::faults()
{
    Line line = OpenLine(SampleState(), B9600);
    const QString read = QStringLiteral("01 03 00 21 00 01");
    const QByteArray good = Frame(QStringLiteral("01 03 02 BE EF"));

    line.sim->SetFaults({true, false, 0, 0});
    Exchange(line, read, 7);
    QCOMPARE(line.master->received.left(5), good.left(5));
    QVERIFY(line.master->received != good);

    line.master->received.clear();
    line.master->arrivalNs.clear();
    line.sim->SetFaults({false, false, 80, 0});
    Exchange(line, read, 7);
    QCOMPARE(line.master->received, good);
    const QList<qint64> &at = line.master->arrivalNs;
    // The second half cannot come before the pause plus its first character has
    // passed; a late read of the first half can only shorten the visible gap.
    const qint64 characterNs = 10 * 1'000'000'000LL / 9600;
    QVERIFY(at[3] - line.master->sentNs >= 80'000'000 + 4 * characterNs);
    QVERIFY2(at[3] - at[2] >= 40'000'000, qPrintable(QString::number(at[3] - at[2])));

    line.master->received.clear();
    line.sim->SetFaults({false, false, 0, 5});
    Exchange(line, read, 12);
    QCOMPARE(line.master->received.right(7), good);

    line.master->received.clear();
    line.sim->SetFaults({false, true, 0, 0});
    Exchange(line, QStringLiteral("01 06 00 01 00 09"), 0);
    line.sim->SetFaults({});
    Exchange(line, read, 7);
    QCOMPARE(line.master->received, good); // the lost write had no effect either
    QCOMPARE(line.sim->State().stationAddress, uint16_t{1});
}

void tst_SimModule::answersAfterTheMasterReopens()
{
    Line line = OpenLine(SampleState(), B9600);
    const QString path = line.sim->SlavePath();
    for (int round = 0; round < 3; ++round) {
        line.master.reset(); // the tool closes the port
        // While no one holds the slave the master hangs up at every poll: the
        // module must wait for the next opener without spinning.
        const double cpuBefore = CpuSeconds();
        QTest::qWait(200);
        const double cpuMs = (CpuSeconds() - cpuBefore) * 1000;
        QVERIFY2(cpuMs < 60, qPrintable(QString::number(cpuMs)));
        line.master = std::make_unique<Master>(path, B9600, false);
        Exchange(line, QStringLiteral("01 03 00 21 00 01"), 7);
    }
}

void tst_SimModule::temperaturesFollowTheClock()
{
    SimModuleSetup setup;
    setup.state = SampleState();             // channel 1 21.5 with -1.5 offset, channel 2 failed with +2.0
    setup.courses[Channel1Sensor] = Ramp(6); // 0.1 degrees a second
    setup.courses[Channel2Sensor] = Step(300, 60'000); // recovers at 30 degrees
    setup.courses[ModuleSensor] = Step(FailedMeasurement, 10'000);
    int64_t ms = 0;
    auto sim = std::make_unique<cSimModule>(std::vector<SimModuleSetup>{setup});
    sim->SetClock([&ms] { return ms; });
    Line line = OpenLine(std::move(sim), B9600);

    struct Moment {
        int64_t ms;
        const char *channels; // both channel registers, offsets added
        const char *module;
    };
    for (const Moment &m : {Moment{0, "00 C8 F8 00", "00 FD"}, Moment{30'000, "00 E6 F8 00", "F8 00"},
                            Moment{90'000, "01 22 01 40", "F8 00"}}) {
        ms = m.ms;
        line.master->received.clear();
        Exchange(line, QStringLiteral("01 03 00 28 00 02"), 9);
        Exchange(line, QStringLiteral("01 03 00 05 00 01"), 7);
        QCOMPARE(line.master->received, Frame(QStringLiteral("01 03 04 ") + QLatin1String(m.channels)) +
                                            Frame(QStringLiteral("01 03 02 ") + QLatin1String(m.module)));
    }
    // The offset still acts on the moving reading: 21.5 + 9.0 + 0.5.
    Exchange(line, QStringLiteral("01 06 01 F4 00 05"), 8);
    line.master->received.clear();
    Exchange(line, QStringLiteral("01 03 00 28 00 01"), 7);
    QCOMPARE(line.master->received, Frame(QStringLiteral("01 03 02 01 36")));
}

void tst_SimModule::seededNoiseRepeats()
{
    // Three answered reads at one moment: the noise differs from read to read,
    // and another line with the same seed reads the same values.
    TemperatureCourse noise;
    noise.noise = 20;
    const auto readings = [&noise](uint32_t seed) {
        SimModuleSetup setup;
        setup.state = SampleState();
        setup.courses[Channel1Sensor] = noise;
        setup.noiseSeed = seed;
        auto sim = std::make_unique<cSimModule>(std::vector<SimModuleSetup>{setup});
        sim->SetClock([] { return int64_t{0}; });
        Line line = OpenLine(std::move(sim), B9600);
        QList<int> values;
        for (int i = 0; i < 3; ++i) {
            Exchange(line, QStringLiteral("02 03 00 28 00 01"), 0); // another station's: no reading
            line.master->received.clear();
            Exchange(line, QStringLiteral("01 03 00 28 00 01"), 7);
            values << static_cast<int16_t>(static_cast<uint8_t>(line.master->received[3]) << 8 |
                                           static_cast<uint8_t>(line.master->received[4]));
        }
        return values;
    };
    const QList<int> first = readings(11);
    qInfo() << "channel 1 at 20.0 with 20 degrees of noise, seed 11:" << first;
    QCOMPARE(readings(11), first);
    QVERIFY(readings(12) != first);
    // Answered reads 0, 1 and 2 of the first module's channel 1; the other
    // station's requests drew nothing.
    QList<int> expected;
    for (uint64_t n = 0; n < 3; ++n)
        expected << MeasuredAt(noise, 215, 0, NoiseAt(noise, 11, Channel1Sensor, n)) - 15;
    QCOMPARE(first, expected);
}

void tst_SimModule::modulesShareTheLine()
{
    // Station 3 at 9600 bit/s, station 4 at 19200 bit/s.
    auto sim = std::make_unique<cSimModule>(Setups({AtAddress(3, 5, 205), AtAddress(4, 6, -30)}));
    QCOMPARE(sim->ModuleCount(), 2);
    Line line = OpenLine(std::move(sim), B9600);
    QSignalSpy heard(line.sim.get(), &cSimModule::RequestReceived);
    Exchange(line, QStringLiteral("04 03 00 28 00 01"), 0); // station 4 is at another rate
    Exchange(line, QStringLiteral("00 03 00 01 00 01"), 7); // broadcast: only station 3 hears it
    Exchange(line, QStringLiteral("03 03 00 28 00 01"), 7);
    QCOMPARE(line.master->received,
             Frame(QStringLiteral("00 03 02 00 03")) + Frame(QStringLiteral("03 03 02 00 BE")));
    QCOMPARE(heard.count(), 6); // each module hears each request
    QCOMPARE(heard.at(0).at(1).toInt() + heard.at(1).at(1).toInt(), 1);

    line.master->received.clear();
    line.master->Configure(B19200, false);
    Exchange(line, QStringLiteral("03 03 00 28 00 01"), 0);
    Exchange(line, QStringLiteral("04 06 01 F4 00 0A"), 8); // a write to station 4 only
    Exchange(line, QStringLiteral("04 03 00 28 00 01"), 7); // -3.0 + 1.0
    Exchange(line, QStringLiteral("04 06 00 03 00 05"), 8); // to 9600, answered at 19200
    QCOMPARE(line.master->received, Frame(QStringLiteral("04 06 01 F4 00 0A")) +
                                        Frame(QStringLiteral("04 03 02 FF EC")) +
                                        Frame(QStringLiteral("04 06 00 03 00 05")));
    QCOMPARE(line.sim->State(1).offset[0], int16_t{10});
    QCOMPARE(line.sim->State(1).ratePosition, uint16_t{5});
    QCOMPARE(line.sim->State(0).offset[0], int16_t{-15});

    // Both at 9600 now, each at its own address.
    line.master->received.clear();
    line.master->Configure(B9600, false);
    Exchange(line, QStringLiteral("04 03 01 F4 00 01"), 7);
    Exchange(line, QStringLiteral("03 03 01 F4 00 01"), 7);
    QCOMPARE(line.master->received,
             Frame(QStringLiteral("04 03 02 00 0A")) + Frame(QStringLiteral("03 03 02 FF F1")));
}

void tst_SimModule::sameAddressCollides_data()
{
    QTest::addColumn<int>("secondTemp1"); // tenths; the first module measures 21.5
    QTest::newRow("equal replies") << 215;
    QTest::newRow("different replies") << -30;
}

void tst_SimModule::sameAddressCollides()
{
    QFETCH(int, secondTemp1);
    auto sim = std::make_unique<cSimModule>(
        Setups({AtAddress(5, 5, 215), AtAddress(5, 5, static_cast<int16_t>(secondTemp1))}));
    Line line = OpenLine(std::move(sim), B9600);
    QSignalSpy replies(line.sim.get(), &cSimModule::ReplySent);
    // On the line both replies at once: a driven 0 wins, and the second driver
    // counts one bit behind the first.
    const auto collided = [](const QByteArray &a, const QByteArray &b) {
        QByteArray line(a.size(), '\0');
        for (qsizetype i = 0; i < a.size(); ++i)
            line[i] = static_cast<char>(static_cast<uint8_t>(a[i]) & static_cast<uint8_t>(b[i]) << 1);
        return line;
    };
    const QByteArray first = Frame(QStringLiteral("05 03 02 00 C8"));
    const auto second = static_cast<uint16_t>(secondTemp1 - 15);
    const QByteArray secondReply = Frame(QStringLiteral("05 03 02 %1 %2")
                                             .arg(second >> 8, 2, 16, QLatin1Char('0'))
                                             .arg(second & 0xFF, 2, 16, QLatin1Char('0'))
                                             .toUpper());
    const QByteArray expected = collided(first, secondReply);
    for (int round = 0; round < 3; ++round) {
        line.master->received.clear();
        Exchange(line, QStringLiteral("05 03 00 28 00 01"), 7);
        QCOMPARE(line.master->received.toHex(' '), expected.toHex(' '));
    }
    const ByteArray bytes(expected.begin(), expected.end());
    QVERIFY(!CheckCRC(bytes, static_cast<int16_t>(bytes.size())));
    // Each module believes it answered.
    QTRY_VERIFY_WITH_TIMEOUT(replies.count() >= 6, WaitMs);
    QCOMPARE(replies.count(), 6);
    QCOMPARE(replies.at(0).at(0).toByteArray(), first);
    QCOMPARE(replies.at(1).at(0).toByteArray(), secondReply);
}

void tst_SimModule::lateAnswersInTurnWhileListening()
{
    // 1200 bit/s: a character takes 8.3 ms, the silence after a request 29 ms,
    // an 8-byte reply 67 ms.
    ModuleState state = SampleState();
    state.ratePosition = 2;
    Line line = OpenLine(state, B1200);
    SimFaults late;
    late.lateMs = 150;
    line.sim->SetFaults(late);
    QSignalSpy heard(line.sim.get(), &cSimModule::RequestReceived);
    QSignalSpy replies(line.sim.get(), &cSimModule::ReplySent);
    line.master->Send(Frame(QStringLiteral("01 06 01 F4 00 05")));
    const qint64 firstSentNs = line.master->sentNs;
    QVERIFY(heard.wait(WaitMs));
    // Heard while the first answer waits; its own answer would be due before
    // the first has ended, so it follows it, and sees the written offset.
    line.master->Send(Frame(QStringLiteral("01 03 00 28 00 01")));
    const qint64 secondSentNs = line.master->sentNs;
    QTRY_VERIFY_WITH_TIMEOUT(replies.count() >= 2, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(line.master->received.size() >= 15, WaitMs);
    QCOMPARE(line.master->received,
             Frame(QStringLiteral("01 06 01 F4 00 05")) + Frame(QStringLiteral("01 03 02 00 DC")));
    const QList<qint64> &at = line.master->arrivalNs;
    const qint64 characterNs = 10 * 1'000'000'000LL / 1200;
    qInfo("late by 150 ms at 1200 bit/s: first reply %.1f ms after its request, second %.1f ms after its own",
          static_cast<double>(at[0] - firstSentNs) / 1e6, static_cast<double>(at[8] - secondSentNs) / 1e6);
    QVERIFY(at[0] - firstSentNs >= 150'000'000 + characterNs);
    QVERIFY(at[8] - secondSentNs >= 150'000'000 + characterNs);
    // The second reply follows the first at the pace of the line: byte k is not
    // there before the first request's silence, the delay and k + 1 characters.
    for (int k = 0; k < at.size(); ++k)
        QVERIFY2(at[k] - firstSentNs >= 150'000'000 + (k + 1) * characterNs + 7 * characterNs / 2,
                 qPrintable(QString::number(k)));
}

QTEST_GUILESS_MAIN(tst_SimModule)
#include "tst_sim_module.moc"
