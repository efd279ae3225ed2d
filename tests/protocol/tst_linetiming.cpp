// Time on the line, and the module description's rates and scan orders.
#include "linetiming.h"
#include "module.h"

#include <QtTest>

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Each row of timing_data() holds one line setting with the times expected for it, and timing()
// passes that setting to every timing function and compares the results. rates() needs no rows: it
// fixes the content and order of the rate lists, since a rate's place in the module's list is also
// its register value.
class TestLineTiming : public QObject {
    Q_OBJECT

  private slots:
    void timing_data();
    void timing();
    void rates();
};

void TestLineTiming::timing_data()
{
    // For 9600 8N1, 10 bits take 1041666.7 ns, rounded up to 1041667. 3.5 characters make 3645.8
    // us, rounded up to 3646. The answer wait is 3646 + 1041 + 10000 = 14687 us, with the
    // character's fraction of a microsecond dropped.
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("bits");
    QTest::addColumn<qint64>("characterNs");
    QTest::addColumn<qint64>("silenceUs");
    QTest::addColumn<qint64>("eightBytesUs"); // a read request
    QTest::addColumn<int>("fifteenBytesMs");  // the probe's answer, rounded up
    QTest::addColumn<qint64>("answerWaitUs"); // for a 10 ms allowance: silence, a character, the allowance

    // Start, eight data, parity, stop bits: 10 for 8N1, 11 for 8E1 or 8N2, 12 for 8E2.
    QTest::newRow("9600 8N1") << 9600 << false << 0 << 10 << qint64(1041667) << qint64(3646) << qint64(8334)
                              << 16 << qint64(14687);
    QTest::newRow("9600 8E1") << 9600 << false << 2 << 11 << qint64(1145834) << qint64(4011) << qint64(9167)
                              << 18 << qint64(15156);
    QTest::newRow("9600 8N2") << 9600 << true << 0 << 11 << qint64(1145834) << qint64(4011) << qint64(9167)
                              << 18 << qint64(15156);
    QTest::newRow("9600 8O2") << 9600 << true << 1 << 12 << qint64(1250000) << qint64(4375) << qint64(10000)
                              << 19 << qint64(15625);
    // 15 characters are 150 bits, exactly 500 ms. Multiplying the rounded-up 33333334 ns by 15
    // would go just past that and round up to 501, so a frame's time has to be rounded once, from
    // its total bits.
    QTest::newRow("300 8N1") << 300 << false << 0 << 10 << qint64(33333334) << qint64(116667)
                             << qint64(266667) << 500 << qint64(160000);
    // 3.5 characters still at 19200; the fixed 1750 us only above it.
    QTest::newRow("19200 8N1") << 19200 << false << 0 << 10 << qint64(520834) << qint64(1823) << qint64(4167)
                               << 8 << qint64(12343);
    QTest::newRow("19200 8E1") << 19200 << false << 2 << 11 << qint64(572917) << qint64(2006) << qint64(4584)
                               << 9 << qint64(12578);
    // 3.5 characters would be only about 911 us here, so the fixed silence takes over.
    QTest::newRow("38400 8N1") << 38400 << false << 0 << 10 << qint64(260417) << qint64(1750) << qint64(2084)
                               << 4 << qint64(12010);
    QTest::newRow("115200 8E2") << 115200 << true << 2 << 12 << qint64(104167) << qint64(1750) << qint64(834)
                                << 2 << qint64(11854);
    // A rate of 0 counts as 1 bit/s: no division by zero.
    QTest::newRow("rate 0") << 0 << false << 0 << 10 << qint64(10000000000) << qint64(35000000)
                            << qint64(80000000) << 150000 << qint64(45010000);
}

void TestLineTiming::timing()
{
    QFETCH(int, rate);
    QFETCH(bool, twoStopBits);
    QFETCH(int, parity);
    const LineSettings line{rate, twoStopBits, parity};
    QTEST(BitsPerCharacter(line), "bits");
    // QTEST needs the same type as the column, and the count type of a chrono duration need not be
    // qint64, hence the casts.
    QTEST(static_cast<qint64>(CharacterTime(line).count()), "characterNs");
    QTEST(static_cast<qint64>(FrameSilence(line).count()), "silenceUs");
    QTEST(static_cast<qint64>(LineTime(8, line).count()), "eightBytesUs");
    QTEST(LineTimeMs(15, line), "fifteenBytesMs");
    QTEST(static_cast<qint64>(AnswerWait(line, std::chrono::milliseconds(10)).count()), "answerWaitUs");
    QCOMPARE(LineTime(0, line), microseconds(0));
}

void TestLineTiming::rates()
{
    using Rates = std::vector<int32_t>;
    // Positions count from 0: 9600 is at 5, 43000 at 8, 56000 at 9 and 115200 at 11, so 12 is the
    // first position without a rate.
    QCOMPARE(ModuleRates(), (Rates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200}));
    QCOMPARE(PcRates(), (Rates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
    QCOMPARE(WindowScanRates(), (Rates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200}));
    // The order matters here: from 9600 upwards first, then from 4800 downwards.
    QCOMPARE(CliScanRates(), (Rates{9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200, 600, 300}));
    QCOMPARE(RateAtPosition(kFactoryRatePosition), 9600);
    QCOMPARE(RateAtPosition(kUnusableRatePosition), 43000);
    QCOMPARE(RateAtPosition(12), 0);
    QCOMPARE(PositionOfRate(56000), std::optional<uint16_t>(9));
    QCOMPARE(PositionOfRate(7200), std::nullopt);
    QVERIFY(!PcCanRun(7200));
    QVERIFY(TwoStopBitsFor(1) && TwoStopBitsFor(2) && !TwoStopBitsFor(0));
}

QTEST_GUILESS_MAIN(TestLineTiming)
#include "tst_linetiming.moc"
