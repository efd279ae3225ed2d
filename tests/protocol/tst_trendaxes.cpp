// The trend chart's axes: round time ticks with the date where it changes, and
// the temperature range on round steps.
#include "trendaxes.h"

#include <QtTest>

namespace {

// 2026-12-06 08:00:00 UTC.
constexpr int64_t kMorning = 1796544000000;

QString Ticks(const std::vector<TimeTick> &ticks)
{
    QStringList parts;
    for (const TimeTick &tick : ticks)
        parts << QString::fromStdString(tick.text);
    return parts.join(QStringLiteral(" | "));
}

} // namespace

class TestTrendAxes : public QObject {
    Q_OBJECT

  private slots:
    void timeTicks_data();
    void timeTicks();
    void ticksLieOnTheirStep();
    void temperatureRange_data();
    void temperatureRange();
};

void TestTrendAxes::timeTicks_data()
{
    QTest::addColumn<qint64>("from"); // ms after kMorning
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("offset"); // seconds east of UTC
    QTest::addColumn<QString>("ticks");
    // The step grows with the span: seconds, then minutes, then hours.
    QTest::newRow("30 s") << qint64(3200) << qint64(33200) << 0
                          << "12-06 08:00:05 | 08:00:10 | 08:00:15 | 08:00:20 | 08:00:25 | 08:00:30";
    QTest::newRow("10 min") << qint64(-1) << qint64(600000) << 0
                            << "12-06 08:00 | 08:02 | 08:04 | 08:06 | 08:08 | 08:10";
    QTest::newRow("3 h, local time") << qint64(0) << qint64(3 * 3600000) << 3600
                                     << "12-06 09:00 | 09:30 | 10:00 | 10:30 | 11:00 | 11:30 | 12:00";
    // Over midnight the date comes again on the first tick of the new day.
    QTest::newRow("midnight") << qint64(14 * 3600000) << qint64(17 * 3600000) << 3600
                              << "12-06 23:00 | 23:30 | 12-07 00:00 | 00:30 | 01:00 | 01:30 | 02:00";
    QTest::newRow("a day, west of UTC")
        << qint64(0) << qint64(24 * 3600000) << -5 * 3600 << "12-06 06:00 | 12:00 | 18:00 | 12-07 00:00";
    QTest::newRow("nothing round inside") << qint64(100) << qint64(900) << 0 << "";
}

void TestTrendAxes::timeTicks()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, offset);
    QFETCH(QString, ticks);
    QCOMPARE(Ticks(TimeTicks(kMorning + from, kMorning + to, 7, offset)), ticks);
}

void TestTrendAxes::ticksLieOnTheirStep()
{
    // Any span: at most the ticks asked for, inside the range, evenly spaced on whole seconds.
    for (const int64_t span : {1500LL, 61000LL, 999999LL, 7200000LL, 86400000LL * 3}) {
        const std::vector<TimeTick> ticks = TimeTicks(kMorning + 123, kMorning + 123 + span, 7, 0);
        QVERIFY(!ticks.empty() && ticks.size() <= 7);
        for (size_t i = 0; i < ticks.size(); ++i) {
            QVERIFY(ticks[i].ms >= kMorning + 123 && ticks[i].ms <= kMorning + 123 + span);
            QCOMPARE(ticks[i].ms % 1000, int64_t(0));
            if (i > 1)
                QCOMPARE(ticks[i].ms - ticks[i - 1].ms, ticks[1].ms - ticks[0].ms);
        }
    }
}

void TestTrendAxes::temperatureRange_data()
{
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("highest");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("step");
    // Tenths throughout. 0 to 82 degrees: 0 to 90 on tens, not -50 to 100.
    QTest::newRow("0..82") << 0 << 820 << 0 << 900 << 100;
    QTest::newRow("room") << 214 << 236 << 210 << 240 << 5;
    QTest::newRow("scatter") << 215 << 218 << 215 << 218 << 1;
    QTest::newRow("flat") << 215 << 215 << 214 << 216 << 1;
    QTest::newRow("below zero") << -127 << -31 << -130 << -30 << 10;
    QTest::newRow("wide") << -20 << 1500 << -200 << 1600 << 200;
    QTest::newRow("swapped") << 236 << 214 << 210 << 240 << 5;
}

void TestTrendAxes::temperatureRange()
{
    QFETCH(int, lowest);
    QFETCH(int, highest);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(int, step);
    const TemperatureRange range = TemperatureRangeFor(lowest, highest, 10);
    QCOMPARE(range.lowTenths, low);
    QCOMPARE(range.highTenths, high);
    QCOMPARE(range.stepTenths, step);
}

QTEST_GUILESS_MAIN(TestTrendAxes)
#include "tst_trendaxes.moc"
