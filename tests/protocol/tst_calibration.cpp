// The offset calibration's rule: statistics of the samples, the new offset and
// its refusals, the verdict after writing, and the log line.
#include "calibration.h"

#include <QtTest>

namespace {

// Samples of a channel: a value in tenths, "F" a failed measurement, "M" no answer.
SampleStats Samples(const QStringList &readings)
{
    // Tokens other than F and M go through toInt, which yields 0 for text that is no number, so a
    // mistyped token counts as a reading of 0 instead of stopping the test.
    SampleStats stats;
    for (const QString &r : readings) {
        if (r == "F")
            stats.Add(ReadingKind::Failed, 0);
        else if (r == "M")
            stats.Add(ReadingKind::Missed, 0);
        else
            stats.Add(ReadingKind::Value, r.toInt());
    }
    return stats;
}

// A count of zero gives an empty list, which Samples turns into statistics without a single
// reading.
QStringList Repeated(const QString &reading, int times)
{
    QStringList list;
    for (int i = 0; i < times; ++i)
        list << reading;
    return list;
}

} // namespace

// Lets the enum travel through a test table, which addColumn and QFETCH in the plan test need. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(CalibrationRefusal)

class TestCalibration : public QObject {
    Q_OBJECT

  private slots:
    void statistics();
    // Qt Test pairs slots by name: the one ending in _data fills the table first, then its partner
    // runs once per row. Renaming one without the other breaks the pair.
    void roundedQuotientHalvesToEven_data();
    void roundedQuotientHalvesToEven();
    void plan_data();
    void plan();
    void verdict_data();
    void verdict();
    void reference_data();
    void reference();
    void logLine();
    void resultWordsReadBack();
};

void TestCalibration::statistics()
{
    SampleStats stats = Samples({"215", "F", "217", "M", "-3", "M"});
    // A Break leaves the statistics alone: the counts below stay at 3, 1 and 2, and 999 does not
    // become the highest value.
    stats.Add(ReadingKind::Break, 999);
    QCOMPARE(stats.Values(), 3);
    QCOMPARE(stats.Failed(), 1);
    QCOMPARE(stats.Missed(), 2);
    QCOMPARE(stats.Lowest(), -3);
    QCOMPARE(stats.Highest(), 217);
    // 217 - (-3) = 220, so a lowest value below zero widens the spread.
    QCOMPARE(stats.Spread(), 220);
    QCOMPARE(stats.Sum(), int64_t(429));
    // The sum 429 over 3 values is 143 tenths. Failed and missed samples do not enter the divisor.
    QCOMPARE(stats.MeanHundredths(), int64_t(1430)); // 14.3
    // Without values the mean is defined as 0, so there is no division by zero.
    QCOMPARE(SampleStats().MeanHundredths(), int64_t(0));
    // 647 / 3 is 215.67 tenths, or 2156.67 hundredths, which rounds to 2157. The separator is the
    // caller's choice.
    QCOMPARE(HundredthsText(Samples({"215", "216", "216"}).MeanHundredths(), ","), std::string("21,57"));
    // The whole part of -0.05 is 0 and has no sign of its own, so the minus must be written
    // separately.
    QCOMPARE(HundredthsText(-5, "."), std::string("-0.05"));
    QCOMPARE(HundredthsText(2300, "."), std::string("23.00"));
    // The raw register value 0xF800 means a failed measurement, while its neighbour 0xF801 is an
    // ordinary value, so the limit must not drift by one.
    QCOMPARE(KindOfTemperature(0xF800), ReadingKind::Failed);
    QCOMPARE(KindOfTemperature(0xF801), ReadingKind::Value);
}

void TestCalibration::roundedQuotientHalvesToEven_data()
{
    QTest::addColumn<qint64>("numerator");
    QTest::addColumn<qint64>("denominator");
    QTest::addColumn<qint64>("rounded");
    // 14.5 and 15.5 are ties and go to the even neighbours 14 and 16. Rounding halves up would
    // give 15 for the first.
    QTest::newRow("145/10") << qint64(145) << qint64(10) << qint64(14);
    QTest::newRow("155/10") << qint64(155) << qint64(10) << qint64(16);
    QTest::newRow("151/10") << qint64(151) << qint64(10) << qint64(15);
    // Negative ties mirror the positive ones: -14.5 goes to -14 and -15.5 to -16.
    QTest::newRow("-145/10") << qint64(-145) << qint64(10) << qint64(-14);
    QTest::newRow("-155/10") << qint64(-155) << qint64(10) << qint64(-16);
    QTest::newRow("-151/10") << qint64(-151) << qint64(10) << qint64(-15);
    // -14.9 must reach -15, whereas plain C++ integer division truncates towards zero and would
    // give -14.
    QTest::newRow("-149/10") << qint64(-149) << qint64(10) << qint64(-15);
    // An odd denominator has no exact tie: 0.67 is simply nearer to 1.
    QTest::newRow("2/3") << qint64(2) << qint64(3) << qint64(1);
}

void TestCalibration::roundedQuotientHalvesToEven()
{
    QFETCH(qint64, numerator);
    QFETCH(qint64, denominator);
    QFETCH(qint64, rounded);
    QCOMPARE(RoundedQuotient(numerator, denominator), rounded);
}

void TestCalibration::plan_data()
{
    QTest::addColumn<QStringList>("samples");
    QTest::addColumn<int>("reference"); // hundredths
    QTest::addColumn<int>("oldOffset");
    QTest::addColumn<CalibrationRefusal>("refusal");
    QTest::addColumn<int>("newOffset");

    const auto ok = CalibrationRefusal::None;
    // The correction is reference minus mean, rounded to tenths: 23.00 - 21.50 = 1.50, so 15.
    QTest::newRow("reads 1.5 low") << Repeated("215", 10) << 2300 << 0 << ok << 15;
    // The samples were taken with the old offset in effect, so the correction is added to it: -7 +
    // 15 = 8.
    QTest::newRow("on top of an offset") << Repeated("215", 10) << 2300 << -7 << ok << 8;
    // 23.00 - 25.00 is -20 tenths, and 5 - 20 = -15.
    QTest::newRow("reads high") << Repeated("250", 4) << 2300 << 5 << ok << -15;
    // With a correction of zero the plan is still accepted and simply repeats the old offset.
    QTest::newRow("already right") << Repeated("230", 3) << 2300 << 4 << ok << 4;
    // Mean 21.55: the correction 1.45 goes to 1.4, 1.55 (reference 23.10) to 1.6.
    QTest::newRow("half step to even, down") << (Repeated("215", 5) + Repeated("216", 5)) << 2300 << 0 << ok << 14;
    QTest::newRow("half step to even, up") << (Repeated("215", 5) + Repeated("216", 5)) << 2310 << 0 << ok << 16;
    // 23.04 - 21.50 = 1.54 goes to 1.5. The reference keeps its hundredths until the final
    // rounding.
    QTest::newRow("reference in hundredths") << Repeated("215", 2) << 2304 << 0 << ok << 15;
    // -11.75 - (-10.00) = -1.75, a tie between -17 and -18 tenths that goes to the even -18.
    QTest::newRow("below zero") << Repeated("-100", 5) << -1175 << 0 << ok << -18;
    QTest::newRow("spread of two steps") << QStringList{"214", "215", "216", "215"} << 2300 << 0 << ok << 15;
    // 217 - 214 = 3 exceeds the allowed spread of 2. The offset is worked out all the same: the
    // mean 21.525 asks for about 1.48, so 15.
    QTest::newRow("spread of three steps")
        << QStringList{"214", "215", "217", "215"} << 2300 << 0 << CalibrationRefusal::Unsteady << 15;
    // 32.70 - 20.00 gives 127, the top of a signed byte, which is still accepted. One tenth more
    // in the next row is refused.
    QTest::newRow("highest offset") << Repeated("200", 3) << 3270 << 0 << ok << 127;
    QTest::newRow("beyond the highest")
        << Repeated("200", 3) << 3280 << 0 << CalibrationRefusal::OutOfRange << 128;
    // The limit applies to the sum and not to the correction: -120 on top of -8 gives exactly
    // -128.
    QTest::newRow("lowest offset") << Repeated("200", 3) << 800 << -8 << ok << -128;
    // The refused plan holds the true sum -129, neither clamped to -128 nor wrapped round.
    QTest::newRow("beyond the lowest") << Repeated("200", 3) << 790 << -8 << CalibrationRefusal::OutOfRange << -129;
    // One failed sample spoils the series even though the other two agree. Nothing is computed
    // then, so the new offset stays equal to the old 3.
    QTest::newRow("failed sensor")
        << QStringList{"215", "F", "215"} << 2300 << 3 << CalibrationRefusal::FailedSensor << 3;
    QTest::newRow("only failed") << QStringList{"F", "F"} << 2300 << 3 << CalibrationRefusal::FailedSensor << 3;
    QTest::newRow("no answer") << QStringList{"215", "M"} << 2300 << 3 << CalibrationRefusal::NoAnswer << 3;
    // When both faults occur, the missing answer takes precedence over the failed sensor.
    QTest::newRow("no answer and failed")
        << QStringList{"F", "M"} << 2300 << 3 << CalibrationRefusal::NoAnswer << 3;
    // An empty series counts as no answer, so its mean of 0 is never taken for a temperature.
    QTest::newRow("no samples") << QStringList{} << 2300 << 3 << CalibrationRefusal::NoAnswer << 3;
}

void TestCalibration::plan()
{
    QFETCH(QStringList, samples);
    QFETCH(int, reference);
    QFETCH(int, oldOffset);
    QFETCH(CalibrationRefusal, refusal);
    QFETCH(int, newOffset);
    const CalibrationPlan plan = PlanCalibration(Samples(samples), reference, oldOffset);
    QCOMPARE(plan.refusal, refusal);
    QCOMPARE(plan.oldOffset, oldOffset);
    // Compared for refusals too: an unsteady or out-of-range plan carries the computed offset, the
    // other refusals carry the old one.
    QCOMPARE(plan.newOffset, newOffset);
}

void TestCalibration::verdict_data()
{
    QTest::addColumn<QStringList>("samples");
    QTest::addColumn<int>("reference");
    // Stored as an int, so this enum needs no metatype declaration of its own.
    QTest::addColumn<int>("verdict"); // a CalibrationVerdict
    const int pass = static_cast<int>(CalibrationVerdict::Pass);
    const int off = static_cast<int>(CalibrationVerdict::Off);
    const int unsteady = static_cast<int>(CalibrationVerdict::Unsteady);
    QTest::newRow("exact") << Repeated("230", 10) << 2300 << pass;
    // 23.10 against 23.00 is exactly one step of 0.1, and the limit is inclusive on both sides.
    QTest::newRow("one step above") << Repeated("231", 10) << 2300 << pass;
    QTest::newRow("one step below") << Repeated("229", 10) << 2300 << pass;
    // 23.10 - 22.99 = 0.11, one hundredth too much. Comparing in whole tenths would miss it.
    QTest::newRow("just beyond a step") << Repeated("231", 10) << 2299 << off;
    QTest::newRow("mean within, hundredths") << QStringList{"229", "231"} << 2300 << pass;
    // The spread allowed before writing, and no more: a noisy mean that lands
    // on the reference by chance is no pass.
    QTest::newRow("spread at the limit") << QStringList{"229", "231", "230"} << 2300 << pass;
    QTest::newRow("spread past it, mean exact") << QStringList{"228", "232"} << 2300 << unsteady;
    // Spread 10 and mean 24.50 break both rules, and unsteadiness is reported first.
    QTest::newRow("unsteady and off") << QStringList{"240", "250"} << 2300 << unsteady;
    // The remaining value matches the reference exactly, yet an incomplete series cannot pass.
    QTest::newRow("a failed sample") << QStringList{"230", "F"} << 2300 << off;
    QTest::newRow("a missed sample") << QStringList{"230", "M"} << 2300 << off;
    QTest::newRow("nothing") << QStringList{} << 2300 << off;
}

void TestCalibration::verdict()
{
    QFETCH(QStringList, samples);
    QFETCH(int, reference);
    QFETCH(int, verdict);
    QCOMPARE(static_cast<int>(JudgeCalibration(Samples(samples), reference)), verdict);
}

void TestCalibration::reference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    // -1 would also be the reading of -0.01, so that reference cannot have a row here.
    QTest::addColumn<int>("hundredths"); // -1: refused
    QTest::newRow("hundredths") << "23.05" << "." << 2305;
    // Surrounding spaces are dropped, and the decimal separator is the one passed in.
    QTest::newRow("comma") << " 23,5 " << "," << 2350;
    // 2312.5 hundredths is a tie and goes to the even 2312.
    QTest::newRow("rounded to hundredths") << "23.125" << "." << 2312;
    QTest::newRow("negative") << "-0.5" << "." << -50;
    // -32768 tenths, the lowest value of a signed 16-bit register, is accepted.
    QTest::newRow("lowest") << "-3276.8" << "." << -327680;
    // The highest register value is 32767 tenths, or 3276.70, so one hundredth more is refused.
    QTest::newRow("beyond the register") << "3276.71" << "." << -1;
    QTest::newRow("text") << "warm" << "." << -1;
    QTest::newRow("empty") << "" << "." << -1;
}

void TestCalibration::reference()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(int, hundredths);
    const std::optional<int32_t> read = ReferenceFromText(text.toStdString(), separator.toStdString());
    QCOMPARE(read.value_or(-1), hundredths);
}

void TestCalibration::logLine()
{
    CalibrationRecord record;
    record.time = "2026-12-14T09:30:00.000+01:00";
    record.moduleId = 48879;
    record.channel = RegisterId::Ch2;
    record.referenceHundredths = 2305;
    record.before = Samples({"215", "216"});
    // The mean 21.55 is 1.50 below 23.05, and -3 + 15 gives the 1.2 expected in the line.
    record.plan = PlanCalibration(record.before, record.referenceHundredths, -3);
    record.after = Samples({"230", "231"});
    record.result = CalibrationResult::Pass;
    const std::string line = CalibrationLogLine(record);
    QCOMPARE(QString::fromStdString(line),
             "2026-12-14T09:30:00.000+01:00,48879,ch2,23.05,21.55,-0.3,1.2,23.05,pass,1.2");
    // The header and the line are built by separate functions, so a column added to one must be
    // added to the other.
    QCOMPARE(CalibrationLogCells(line).size(), CalibrationLogCells(CalibrationLogHeader()).size());
    // A line still carrying its line break splits correctly, with the result word in the same
    // column.
    QCOMPARE(CalibrationLogCells(line + "\n")[kCalibrationLogResultColumn], std::string("pass"));

    // Refused before a mean: nothing planned, nothing after.
    record.before = Samples({"215", "M"});
    // The one value received still gives the mean 21.50 in the line, but the plan has no proposal,
    // so the last cell stays empty.
    record.plan = PlanCalibration(record.before, record.referenceHundredths, -3);
    // The record is reused, so the samples of the first case must be cleared or their mean would
    // show up here.
    record.after.reset();
    record.result = CalibrationResult::Refused;
    QCOMPARE(QString::fromStdString(CalibrationLogLine(record)),
             "2026-12-14T09:30:00.000+01:00,48879,ch2,23.05,21.50,-0.3,,,refused-no-answer,");
    // Refused as unsteady, or nothing to change, or the write not confirmed:
    // the offset the samples asked for is the proposal, and none was written.
    record.before = Samples({"210", "215"});
    // Spread 5 is too much. The mean 21.25 asks for 1.80, which the last cell shows as 1.8.
    record.plan = PlanCalibration(record.before, record.referenceHundredths, 0);
    QVERIFY(QString::fromStdString(CalibrationLogLine(record)).endsWith(",0,,,refused-unsteady,1.8"));
    record.before = Samples({"230", "231"});
    // The mean equals the reference, so the proposal is the old offset. It is written as 0, unlike
    // the empty cell of a refusal without an answer.
    record.plan = PlanCalibration(record.before, record.referenceHundredths, 0);
    record.result = CalibrationResult::Unchanged;
    QVERIFY(QString::fromStdString(CalibrationLogLine(record)).endsWith(",0,,,unchanged,0"));
    record.before = Samples({"215", "216"});
    record.plan = PlanCalibration(record.before, record.referenceHundredths, -3);
    record.result = CalibrationResult::WriteFailed;
    QVERIFY(QString::fromStdString(CalibrationLogLine(record)).endsWith(",-0.3,,,write-failed,1.2"));
}

// Every word a log line can hold reads back as the result that wrote it.
void TestCalibration::resultWordsReadBack()
{
    CalibrationRecord record;
    // Refused is left to the second loop because its word also names the reason, as in
    // refused-no-answer.
    for (const CalibrationResult result : {CalibrationResult::Pass, CalibrationResult::Fail,
                                           CalibrationResult::Unchanged, CalibrationResult::WriteFailed}) {
        record.result = result;
        const std::optional<LoggedResult> back =
            LoggedResultOf(CalibrationLogCells(CalibrationLogLine(record))[kCalibrationLogResultColumn]);
        // The check for a value comes first, so an unknown word fails the test before anything is
        // dereferenced.
        QVERIFY(back && back->result == result && back->refusal == CalibrationRefusal::None);
    }
    record.result = CalibrationResult::Refused;
    for (const CalibrationRefusal refusal : {CalibrationRefusal::NoAnswer, CalibrationRefusal::FailedSensor,
                                             CalibrationRefusal::Unsteady, CalibrationRefusal::OutOfRange}) {
        // The result stays Refused through this loop, and only the plan's refusal changes the
        // word.
        record.plan.refusal = refusal;
        const std::optional<LoggedResult> back =
            LoggedResultOf(CalibrationLogCells(CalibrationLogLine(record))[kCalibrationLogResultColumn]);
        QVERIFY(back && back->result == CalibrationResult::Refused && back->refusal == refusal);
    }
    // Words must match in full: passed begins with pass but is no result.
    QVERIFY(!LoggedResultOf("passed"));
}

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCalibration)
#include "tst_calibration.moc"
