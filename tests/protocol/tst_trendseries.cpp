// The trend's series: the bounded buffer, statistics over a time range, the
// lines drawn at the chart's width, and the recording's rows.
#include "isotime.h"
#include "trendcsv.h"
#include "trendseries.h"

#include <QtTest>

namespace {

// "v" a value, "f" failed, "m" missed, "b" a break; one point per second from 0 ms.
SeriesBuffer Buffer(const QString &kinds, const std::vector<int16_t> &tenths, size_t capacity = 100)
{
    // tenths needs at least as many entries as kinds has letters, since it is indexed without a
    // check. Points that are not values need a placeholder there too.
    SeriesBuffer buffer(capacity);
    for (int i = 0; i < kinds.size(); ++i) {
        const char k = kinds[i].toLatin1();
        // A letter other than v, f or m becomes a Break, so a typing slip in a table does not show
        // up as an error.
        const ReadingKind kind = k == 'v'   ? ReadingKind::Value
                                 : k == 'f' ? ReadingKind::Failed
                                 : k == 'm' ? ReadingKind::Missed
                                            : ReadingKind::Break;
        // Point i lies at i * 1000 ms, so positions in the kinds text can be read as seconds in
        // the tests.
        buffer.Append({i * 1000LL, tenths[static_cast<size_t>(i)], kind});
    }
    return buffer;
}

// "0:215 1:216 | 3:214": each line's points as seconds:tenths, lines apart.
QString Drawn(const std::vector<PlotLine> &lines)
{
    // No lines give an empty text, and a line of one point shows as a single pair without a bar.
    QStringList parts;
    for (const PlotLine &line : lines) {
        QStringList points;
        for (const PlotPoint &p : line)
            points << QString("%1:%2").arg(p.ms / 1000).arg(p.tenths);
        parts << points.join(' ');
    }
    return parts.join(" | ");
}

} // namespace

// Follows readings from the buffer to their uses. SeriesBuffer holds them in time order;
// StatsBetween, LinesBetween, LatestBetween and NearestTo look them up by milliseconds, and
// temperatures are whole tenths of a degree. The recording functions are tested apart from the
// buffer, first writing rows and then reading them back. RedrawPace takes the current time as an
// argument, so its test needs no waiting.
class TestTrendSeries : public QObject {
    Q_OBJECT

  private slots:
    void bufferKeepsTheLatest();
    void statsOverARange();
    void lines_data();
    void lines();
    void thinnedLinesKeepEveryExtreme();
    void csvRows();
    void latestOfARange();
    void nearestAndDifference();
    void csvReadBack();
    void csvRefused_data();
    void csvRefused();
    void redrawPace();
};

void TestTrendSeries::bufferKeepsTheLatest()
{
    // Five points go into three places: those at 0 and 10 ms drop out, leaving 20, 30 and 40 ms
    // with tenths 2, 3 and 4.
    SeriesBuffer buffer(3);
    for (int i = 0; i < 5; ++i)
        buffer.Append({i * 10LL, static_cast<int16_t>(i), ReadingKind::Value});
    QCOMPARE(buffer.Size(), size_t(3));
    QCOMPARE(buffer.Capacity(), size_t(3));
    // Index 0 is the oldest point still held, not the first ever appended.
    QCOMPARE(buffer.At(0).tenths, int16_t(2));
    QCOMPARE(buffer.At(2).tenths, int16_t(4));
    // The result is an index, not a time. 21 falls between 20 and 30 ms and gives index 1, as does
    // 30 itself; past the last point it equals Size(), which must not be passed to At.
    QCOMPARE(buffer.FirstAtOrAfter(0), size_t(0));
    QCOMPARE(buffer.FirstAtOrAfter(21), size_t(1));
    QCOMPARE(buffer.FirstAtOrAfter(30), size_t(1));
    QCOMPARE(buffer.FirstAtOrAfter(41), size_t(3));
    buffer.Clear();
    QCOMPARE(buffer.Size(), size_t(0));
    // After Clear the buffer starts afresh: the new point gets index 0, although its time is
    // earlier than those held before.
    buffer.Append({7, 1, ReadingKind::Value});
    QCOMPARE(buffer.At(0).ms, int64_t(7));
}

void TestTrendSeries::statsOverARange()
{
    // The zeros belong to points that are not values. If they were counted, the lowest would be 0
    // instead of 190.
    const SeriesBuffer buffer = Buffer("vvfvmbv", {210, 250, 0, 190, 0, 0, 300});
    const SampleStats all = StatsBetween(buffer, 0, 6000);
    // Four values, one failed and one missed make six of the seven points; the break is counted
    // nowhere.
    QCOMPARE(all.Values(), 4);
    QCOMPARE(all.Failed(), 1);
    QCOMPARE(all.Missed(), 1);
    QCOMPARE(all.Lowest(), 190);
    QCOMPARE(all.Highest(), 300);
    // Both ends included; the rest of the buffer left out.
    const SampleStats middle = StatsBetween(buffer, 1000, 3000);
    QCOMPARE(middle.Values(), 2);
    QCOMPARE(middle.Failed(), 1);
    QCOMPARE(middle.Missed(), 0);
    // The values from 1 to 3 s are 250 and 190. Their mean is 220 tenths, which is 2200 hundredths
    // of a degree.
    QCOMPARE(middle.MeanHundredths(), int64_t(2200));
    QCOMPARE(StatsBetween(buffer, 7000, 9000).Values(), 0);
}

void TestTrendSeries::lines_data()
{
    // The readings are 10 to 15 tenths at seconds 0 to 5, so a drawn pair such as 2:12 shows which
    // point it came from.
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<int>("from"); // seconds
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("drawn");
    // Few points: every one is drawn; what is not a value ends a line.
    QTest::newRow("whole") << "vvvvvv" << 0 << 5 << "0:10 1:11 2:12 3:13 4:14 5:15";
    QTest::newRow("failed") << "vvfvvv" << 0 << 5 << "0:10 1:11 | 3:13 4:14 5:15";
    // A value with gaps on both sides, or with one beside the end of the data, still forms a line
    // of one point.
    QTest::newRow("missed and break") << "vmvvbv" << 0 << 5 << "0:10 | 2:12 3:13 | 5:15";
    // A gap at the very start must not leave an empty line in front.
    QTest::newRow("gap first") << "fvvvvv" << 0 << 5 << "1:11 2:12 3:13 4:14 5:15";
    // A range takes the neighbour beyond each edge, so the line reaches the edges.
    QTest::newRow("range") << "vvvvvv" << 2 << 3 << "1:11 2:12 3:13 4:14";
    // A range of zero length still gives a line: the point at 2 s and its neighbours on both
    // sides.
    QTest::newRow("range between points") << "vvvvvv" << 2 << 2 << "1:11 2:12 3:13";
    // Only the direct neighbour is considered. Seconds 1 and 4 failed, so the line stops at the
    // range and does not reach on to the values at 0 and 5.
    QTest::newRow("gap beyond the edge") << "vfvvfv" << 2 << 3 << "2:12 3:13";
    // The range starts after the last point, so just the neighbour before its left edge remains.
    QTest::newRow("empty range") << "vvvvvv" << 9 << 12 << "5:15";
}

void TestTrendSeries::lines()
{
    QFETCH(QString, kinds);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, drawn);
    // Six readings are given, so a kinds text in the table may have at most six letters.
    const SeriesBuffer buffer = Buffer(kinds, {10, 11, 12, 13, 14, 15});
    // 100 columns are far more than six points need, so thinning plays no part here.
    QCOMPARE(Drawn(LinesBetween(buffer, from * 1000, to * 1000, 100)), drawn);
}

void TestTrendSeries::thinnedLinesKeepEveryExtreme()
{
    // 1000 seconds of a saw tooth with one spike and one failed reading, on 10 columns.
    SeriesBuffer buffer(2000);
    for (int i = 0; i < 1000; ++i) {
        // The failed reading lies far from the spike at 321, so the two effects fall into
        // different columns.
        const bool failed = i == 555;
        const int16_t tenths = i == 321 ? 900 : static_cast<int16_t>(200 + i % 7);
        buffer.Append({i * 1000LL, tenths, failed ? ReadingKind::Failed : ReadingKind::Value});
    }
    // 1000 readings on 10 columns make about 100 per column, so most of them must go.
    const std::vector<PlotLine> lines = LinesBetween(buffer, 0, 999000, 10);
    QCOMPARE(lines.size(), size_t(2)); // the failed reading breaks the line
    size_t points = 0;
    int16_t highest = 0;
    // Both start values lie outside the data, which runs from 200 to 900, so the first point
    // replaces them.
    int16_t lowest = 1000;
    for (const PlotLine &line : lines) {
        points += line.size();
        for (size_t i = 0; i < line.size(); ++i) {
            highest = std::max(highest, line[i].tenths);
            lowest = std::min(lowest, line[i].tenths);
            // The lowest and the highest reading of a column must be put out in the order they
            // occurred, or the line would run backwards. Equal times are allowed.
            if (i > 0)
                QVERIFY(line[i - 1].ms <= line[i].ms);
        }
    }
    // Two points a column, one more column where the line breaks.
    QVERIFY2(points <= 2 * 11, qPrintable(QString::number(points)));
    QCOMPARE(highest, int16_t(900));
    QCOMPARE(lowest, int16_t(200));
    // The spike keeps its time.
    bool spike = false;
    // Height and time are checked in the same point: the maximum above would also pass if the
    // spike were drawn at the wrong moment.
    for (const PlotLine &line : lines)
        for (const PlotPoint &p : line)
            spike = spike || (p.tenths == 900 && p.ms == 321000);
    QVERIFY(spike);
}

void TestTrendSeries::csvRows()
{
    // The columns follow the order of the registers passed in, between a leading time and a
    // closing note.
    QCOMPARE(TrendCsvHeader({RegisterId::Ch1, RegisterId::Ch2, RegisterId::ModuleTemp}),
             std::string("time,ch1,ch2,module-temp,note\n"));
    const std::string time = "2026-12-14T09:30:00.200+01:00";
    // Always one decimal, whole degrees too.
    QCOMPARE(TrendCsvRow(time, {{0, 215, ReadingKind::Value},
                                {0, -2048, ReadingKind::Failed},
                                {0, -5, ReadingKind::Value}}),
             time + ",21.5,,-0.5,\n");
    // A missed reading leaves its cell empty, as a failed one does above; the stored number is not
    // written. The closing comma belongs to the empty note.
    QCOMPARE(
        TrendCsvRow(
            time, {{0, 0, ReadingKind::Missed}, {0, 520, ReadingKind::Value}, {0, -100, ReadingKind::Value}}),
        time + ",,52.0,-10.0,\n");
    // The second argument is the number of value columns: three empty cells keep the note in the
    // same column as in the other rows.
    QCOMPARE(TrendCsvPauseRow(time, 3), time + ",,,,paused\n");
}

void TestTrendSeries::latestOfARange()
{
    const SeriesBuffer buffer = Buffer("vvfvbm", {210, 250, 0, 190, 0, 0});
    QCOMPARE(LatestBetween(buffer, 0, 1000)->tenths, int16_t(250));
    // A failed reading counts as the latest although it has no value, so callers must look at kind
    // before using tenths.
    QCOMPARE(LatestBetween(buffer, 0, 2500)->kind, ReadingKind::Failed);
    // A break is no reading: the one before it is the latest.
    QCOMPARE(LatestBetween(buffer, 3000, 4000)->tenths, int16_t(190));
    QCOMPARE(LatestBetween(buffer, 0, 9000)->kind, ReadingKind::Missed);
    // The break at 4000 ms is the only point in this range, and the next range lies past the data;
    // both give nothing.
    QVERIFY(!LatestBetween(buffer, 4000, 4500));
    QVERIFY(!LatestBetween(buffer, 7000, 9000));
}

void TestTrendSeries::nearestAndDifference()
{
    // Times before the first or after the last point give that end point. 3100 ms lies nearest to
    // the break at 3000, which is skipped; the value at 4000 is 900 ms away, the failed reading at
    // 2000 is 1100.
    const SeriesBuffer buffer = Buffer("vvfbvv", {210, 250, 0, 0, 190, 300});
    QCOMPARE(NearestTo(buffer, -500)->tenths, int16_t(210));
    QCOMPARE(NearestTo(buffer, 1400)->tenths, int16_t(250));
    QCOMPARE(NearestTo(buffer, 1600)->kind, ReadingKind::Failed);
    // Past a break to the reading beyond it.
    QCOMPARE(NearestTo(buffer, 3100)->tenths, int16_t(190));
    QCOMPARE(NearestTo(buffer, 99000)->tenths, int16_t(300));
    // An empty buffer has no nearest point, so the result must be tested before it is
    // dereferenced.
    QVERIFY(!NearestTo(SeriesBuffer(4), 0));
    // The difference is the second reading minus the first: 300 - 210 = 90. The next line goes
    // back in time and comes out negative, 190 - 300 = -110.
    QCOMPARE(ValueDifference(NearestTo(buffer, 0), NearestTo(buffer, 5000)), std::optional<int32_t>(90));
    QCOMPARE(ValueDifference(NearestTo(buffer, 5000), NearestTo(buffer, 4000)), std::optional<int32_t>(-110));
    // A failed reading or a null pointer gives no difference, so the results of NearestTo can be
    // passed on unchecked.
    QCOMPARE(ValueDifference(NearestTo(buffer, 0), NearestTo(buffer, 2000)), std::optional<int32_t>());
    QCOMPARE(ValueDifference(nullptr, NearestTo(buffer, 0)), std::optional<int32_t>());
}

void TestTrendSeries::csvReadBack()
{
    // What the recording writes reads back: values, gaps, a pause, any offset.
    const std::string text = TrendCsvHeader({RegisterId::Ch1, RegisterId::Ch2, RegisterId::ModuleTemp}) +
                             TrendCsvRow("2026-12-14T09:30:00.200+01:00", {{0, 215, ReadingKind::Value},
                                                                           {0, 0, ReadingKind::Failed},
                                                                           {0, -5, ReadingKind::Value}}) +
                             TrendCsvPauseRow("2026-12-14T09:30:01.000+01:00", 3) +
                             "2026-12-14T08:30:09.000Z,52.0,-10.0,25.3,\r\n\n";
    const TrendCsvRecording read = ReadTrendCsv(text, 3);
    // Lines are counted from 1, so 0 is free to mean that no line was bad.
    QCOMPARE(read.badLine, size_t(0));
    // Neither the header nor the blank line at the end becomes a row, and the CR before a line
    // feed is accepted.
    QCOMPARE(read.rows.size(), size_t(3));
    // 2026-12-14T08:30:00.200Z.
    QCOMPARE(read.rows[0][0].ms, int64_t(1797237000200));
    QCOMPARE(read.rows[0][0].tenths, int16_t(215));
    // Written as Failed but read back as Missed: both are an empty cell in the recording, so the
    // distinction is lost there.
    QCOMPARE(read.rows[0][1].kind, ReadingKind::Missed);
    QCOMPARE(read.rows[0][2].tenths, int16_t(-5));
    // The note of the pause row turns its empty cells into breaks instead of missed readings.
    QCOMPARE(read.rows[1][1].kind, ReadingKind::Break);
    // Rows with different offsets share one time scale: 08:30:09 UTC is 8800 ms after the first
    // row, written as 09:30:00.200 at +01:00.
    QCOMPARE(read.rows[2][0].ms, int64_t(1797237009000));
    QCOMPARE(read.rows[2][1].tenths, int16_t(-100));
    QCOMPARE(ReadIsoTime("2026-12-14T03:30:00.000-05:00"), std::optional<int64_t>(1797237000000));
}

void TestTrendSeries::csvRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("badLine");
    const QString header = "time,ch1,ch2,module-temp,note\n";
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("other header") << "time,ch1\n" << 1;
    // Three commas make four cells where the header has five. The other bad rows have the full
    // five, so their fault lies in the content.
    QTest::newRow("cells short") << header + "2026-12-14T09:30:00.000+01:00,21.5,,\n" << 2;
    QTest::newRow("bad time") << header + "2026-12-14 09:30:00,21.5,,,\n" << 2;
    QTest::newRow("bad value") << header + "2026-12-14T09:30:00.000+01:00,21.5,,x,\n" << 2;
    QTest::newRow("second row")
        << header + "2026-12-14T09:30:00.000+01:00,,,,\n2026-13-14T09:30:00.000+01:00,,,,\n"
        << 3;
}

void TestTrendSeries::csvRefused()
{
    QFETCH(QString, text);
    QFETCH(int, badLine);
    QCOMPARE(ReadTrendCsv(text.toStdString(), 3).badLine, size_t(badLine));
}

void TestTrendSeries::redrawPace()
{
    RedrawPace pace(1000);
    // Nothing has been drawn yet, so the first drawing need not wait.
    QCOMPARE(pace.WaitMs(5000), int64_t(0));
    pace.Drawn(5000);
    // The next drawing is due at 5000 + 1000 = 6000, which leaves 800 ms at 5200. Asking does not
    // change the state; only Drawn moves the start.
    QCOMPARE(pace.WaitMs(5200), int64_t(800));
    QCOMPARE(pace.WaitMs(5999), int64_t(1));
    QCOMPARE(pace.WaitMs(6000), int64_t(0));
    // A clock set back does not hold the chart for long.
    QCOMPARE(pace.WaitMs(1000), int64_t(0));
    // A long range spaces the drawings by a column's time, never below the least.
    pace.SpaceBy(24000);
    // The new spacing counts from the last drawing at once: 5000 + 24000 - 6000 = 23000.
    QCOMPARE(pace.WaitMs(6000), int64_t(23000));
    pace.SpaceBy(10);
    // 10 ms is below the least spacing given to the constructor, so 1000 applies again: 6000 -
    // 5500 = 500.
    QCOMPARE(pace.WaitMs(5500), int64_t(500));
}

QTEST_GUILESS_MAIN(TestTrendSeries)
#include "tst_trendseries.moc"
