// The trend window against the simulated module: a run, a pause, gaps for a
// failed sensor and a missed reply, a click answered in its turn, the chart's
// zoom and statistics, and a pulled adapter that ends the run with the
// recording intact. The trend's sampling timer and clock are stepped by hand;
// the line runs on real time, the window's 300 ms decoding wait cut short.

#include "Bench.h"
#include "TempConfig.h"
#include "frmScan.h"
#include "frmTrend.h"
#include "isotime.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

namespace {

// 2026-12-14 09:00:00 UTC.
constexpr int64_t kStartMs = 1796547600000;

enum Figure { kLatest, kLowest, kHighest, kMean, kFailed, kMissed };

struct TrendBench : Bench {
    frmTrend *trend = nullptr;
    int64_t now = kStartMs;
    QTemporaryDir dir;

    // The module with channel 2 failed; COM3 open; the trend shown, its clock
    // and sampling timer stepped by hand, its recording going to the folder.
    bool Start(ModuleState state = Failing())
    {
        if (!Bench::Start(state) || !OpenPort())
            return false;
        DecodeAtOnce();
        w->ShowTrend();
        trend = w->findChild<frmTrend *>();
        trend->Now = [this] { return now; };
        trend->Interval->setValue(60); // never by itself within a test
        trend->AskRecordFile = [this](const QString &) { return dir.filePath(QStringLiteral("trend.csv")); };
        trend->AskPictureFile = [this](const QString &) { return dir.filePath(QStringLiteral("trend.png")); };
        return trend != nullptr;
    }

    // Started, recording, its first sample taken.
    bool StartRecordedRun()
    {
        if (!Start())
            return false;
        trend->cmdRecord->click();
        trend->cmdStart->click();
        return Sampled();
    }

    static ModuleState Failing()
    {
        ModuleState s;
        s.measured = {215, FailedMeasurement};
        s.moduleTemperature = 253;
        return s;
    }

    // Waits for the sample on the line to be taken.
    bool Sampled()
    {
        QSignalSpy taken(trend, &frmTrend::SampleTaken);
        return taken.wait(kReplyWaitMs);
    }

    // The next sampling time, one second on.
    bool Tick()
    {
        now += 1000;
        QSignalSpy taken(trend, &frmTrend::SampleTaken);
        QMetaObject::invokeMethod(trend->SampleTimer, "timeout");
        return taken.wait(kReplyWaitMs);
    }

    // The next sampling time with a module that does not answer: each request
    // is given up as its reply time runs out (stepped here).
    bool TickUnanswered()
    {
        SimFaults lost;
        lost.noReply = true;
        sim->SetFaults(lost);
        QSignalSpy requests(sim.get(), &cSimModule::RequestReceived);
        QSignalSpy taken(trend, &frmTrend::SampleTaken);
        now += 1000;
        QMetaObject::invokeMethod(trend->SampleTimer, "timeout");
        for (int asked = 1; asked <= 2; ++asked) {
            if (!QTest::qWaitFor([&] { return requests.size() == asked; }, kReplyWaitMs))
                return false;
            QMetaObject::invokeMethod(w->ReplyDeadline, "timeout");
        }
        const bool sampled = QTest::qWaitFor([&] { return taken.size() == 1; }, kReplyWaitMs);
        sim->SetFaults(SimFaults());
        return sampled;
    }

    QString Figure(TrendSeries series, Figure figure) const { return trend->Figures[series][figure]->text(); }

    QStringList RecordedLines() const
    {
        QFile file(dir.filePath(QStringLiteral("trend.csv")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }

    static QString Time(int64_t ms)
    {
        return QString::fromStdString(IsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms))));
    }
};

QString Kinds(const SeriesBuffer &buffer)
{
    QString kinds;
    for (size_t i = 0; i < buffer.Size(); ++i)
        kinds += "vfmb"[static_cast<int>(buffer.At(i).kind)];
    return kinds;
}

// The monitor lines of frames: the run's are not logged one by one.
int FrameLines(const QStringList &lines)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("发送")) || line.startsWith(QStringLiteral("接收"));
    }));
}

} // namespace

class TestE2eTrend : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }
    void runPauseAndRecord();
    void missedReplyIsAGap();
    void clickTakesItsTurn();
    void zoomStatisticsAndPicture();
    void markersCursorAndOpenedRecording();
    void pulledAdapterEndsTheRun();
    void busScanEndsTheRun();
};

void TestE2eTrend::runPauseAndRecord()
{
    TrendBench b;
    QVERIFY(b.Start());
    b.trend->cmdRecord->click();
    QVERIFY(b.trend->Recording());
    const int monitorBefore = static_cast<int>(b.MonitorLines().size());

    b.trend->cmdStart->click();
    QVERIFY(b.trend->Running());
    QVERIFY(b.Sampled());
    // A sample's time is when it was read, not when it was asked for.
    {
        QSignalSpy taken(b.trend, &frmTrend::SampleTaken);
        b.now += 1000;
        QMetaObject::invokeMethod(b.trend->SampleTimer, "timeout");
        b.now += 300;
        QVERIFY(taken.wait(kReplyWaitMs));
    }
    QCOMPARE(b.trend->Samples(), int64_t(2));
    QCOMPARE(Kinds(b.trend->Series(kTrendCh1)), QStringLiteral("vv"));
    QCOMPARE(b.trend->Series(kTrendCh1).At(1).tenths, int16_t(215));
    QCOMPARE(b.trend->Series(kTrendCh1).At(1).ms, kStartMs + 1300);
    // A failed sensor is a gap, counted, never a value.
    QCOMPARE(Kinds(b.trend->Series(kTrendCh2)), QStringLiteral("ff"));
    QCOMPARE(b.trend->Series(kTrendModule).At(0).tenths, int16_t(253));
    QCOMPARE(b.Figure(kTrendCh1, kLatest), QStringLiteral("21.5"));
    QCOMPARE(b.Figure(kTrendCh1, kMean), QStringLiteral("21.50"));
    QCOMPARE(b.Figure(kTrendCh2, kLatest), QStringLiteral("错误"));
    QCOMPARE(b.Figure(kTrendCh2, kFailed), QStringLiteral("2"));
    QCOMPARE(b.Figure(kTrendCh2, kLowest), QStringLiteral("—"));
    QCOMPARE(b.Figure(kTrendModule, kHighest), QStringLiteral("25.3"));

    // Paused: the sampling times pass and nothing goes out; the file says so.
    QSignalSpy requests(b.sim.get(), &cSimModule::RequestReceived);
    const int64_t pausedAt = b.now;
    b.trend->cmdPause->click();
    QVERIFY(b.trend->Paused());
    b.now += 1000;
    QMetaObject::invokeMethod(b.trend->SampleTimer, "timeout");
    QVERIFY(!requests.wait(300));
    QCOMPARE(b.trend->Samples(), int64_t(2));
    // Resumed: a sample at once, and the line breaks over the pause.
    b.now += 5000;
    QSignalSpy taken(b.trend, &frmTrend::SampleTaken);
    b.trend->cmdPause->click();
    QVERIFY(!b.trend->Paused());
    QVERIFY(taken.wait(kReplyWaitMs));
    QCOMPARE(Kinds(b.trend->Series(kTrendCh1)), QStringLiteral("vvbv"));
    QCOMPARE(LinesBetween(b.trend->Series(kTrendCh1), kStartMs, b.now, 100).size(), size_t(2));

    // Ten minutes of run time bring a line about it into the monitor pane.
    b.now += kTrendSummaryEveryMs;
    QVERIFY(b.Tick());
    b.trend->cmdStart->click();
    QVERIFY(!b.trend->Running());
    QVERIFY(b.trend->Status->text().startsWith(QStringLiteral("已停止")));
    const QStringList monitor = b.MonitorLines().mid(monitorBefore);
    QCOMPARE(FrameLines(monitor), 0);
    QCOMPARE(monitor.size(), 3);
    QVERIFY(monitor[0].startsWith(QStringLiteral("趋势图: 开始读取, 间隔 60 秒, 通讯不逐帧显示")));
    QCOMPARE(monitor[1],
             QStringLiteral("趋势图: 4 次采样, 跳过 0 次, 错误 CH1 0 / CH2 4 / 模块温度 0, 无应答 CH1 0 / CH2 0 / 模块温度 0"));
    QVERIFY(monitor[2].startsWith(QStringLiteral("趋势图 停止: 4 次采样")));

    // Every sample is a row as it comes, the failed channel an empty cell; the pause a row of its own.
    QCOMPARE(b.trend->RecordedRows(), int64_t(5));
    const QStringList lines = b.RecordedLines();
    QCOMPARE(lines.size(), 1 + 5 + 1);
    QCOMPARE(lines[0], QStringLiteral("time,ch1,ch2,module-temp,note"));
    QCOMPARE(lines[1], TrendBench::Time(kStartMs) + QStringLiteral(",21.5,,25.3,"));
    QCOMPARE(lines[2], TrendBench::Time(kStartMs + 1300) + QStringLiteral(",21.5,,25.3,"));
    QCOMPARE(lines[3], TrendBench::Time(pausedAt) + QStringLiteral(",,,,paused"));
    QVERIFY(lines[4].endsWith(QStringLiteral(",21.5,,25.3,")));
    QCOMPARE(lines[6], QString());
    b.trend->cmdRecord->click();
    QVERIFY(!b.trend->Recording());
    QVERIFY(b.trend->Status->text().contains(QStringLiteral("记录已保存")));
}

void TestE2eTrend::missedReplyIsAGap()
{
    TrendBench b;
    QVERIFY(b.StartRecordedRun());

    // The module stops answering for a sample, then answers again.
    QVERIFY(b.TickUnanswered());
    QVERIFY(b.Tick());

    QCOMPARE(Kinds(b.trend->Series(kTrendCh1)), QStringLiteral("vmv"));
    QCOMPARE(Kinds(b.trend->Series(kTrendModule)), QStringLiteral("vmv"));
    QCOMPARE(b.Figure(kTrendCh1, kMissed), QStringLiteral("1"));
    QCOMPARE(b.Figure(kTrendCh1, kLatest), QStringLiteral("21.5"));
    // Drawn as two lines: no value is made up for the gap.
    QCOMPARE(LinesBetween(b.trend->Series(kTrendCh1), kStartMs, b.now, 100).size(), size_t(2));
    const QStringList lines = b.RecordedLines();
    QCOMPARE(lines[2], TrendBench::Time(kStartMs + 1000) + QStringLiteral(",,,,"));
    QCOMPARE(lines[3], TrendBench::Time(kStartMs + 2000) + QStringLiteral(",21.5,,25.3,"));
}

void TestE2eTrend::clickTakesItsTurn()
{
    TrendBench b;
    ModuleState s = TrendBench::Failing();
    s.randomNumber = 0xBEEF;
    QVERIFY(b.Start(s));
    b.trend->cmdStart->click();
    // The run's two requests are on the line and in the queue; the click goes after them.
    QSignalSpy requests(b.sim.get(), &cSimModule::RequestReceived);
    const int monitorBefore = static_cast<int>(b.MonitorLines().size());
    b.w->Command36->click();
    // A sampling time while the line is busy: the next sample follows the click.
    b.now += 1000;
    QMetaObject::invokeMethod(b.trend->SampleTimer, "timeout");
    QTRY_COMPARE_WITH_TIMEOUT(b.w->random_ID->text(), QStringLiteral("48879"), 3 * kReplyWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(b.trend->Samples() >= 2, 3 * kReplyWaitMs);
    QCOMPARE(b.trend->Samples(), int64_t(2));
    QTRY_VERIFY_WITH_TIMEOUT(requests.size() >= 5, kReplyWaitMs);
    QStringList frames;
    for (const QList<QVariant> &request : requests)
        frames << Hex(request.at(0).toByteArray());
    QCOMPARE(frames, (QStringList{"00 03 00 28 00 02 45 D2", "00 03 00 05 00 01 95 DA", "00 03 00 21 00 01 D5 D1",
                                  "00 03 00 28 00 02 45 D2", "00 03 00 05 00 01 95 DA"}));
    // The click logs as ever; the run's frames stay out of the pane.
    const QStringList monitor = b.MonitorLines().mid(monitorBefore);
    QCOMPARE(FrameLines(monitor), 2);
    QCOMPARE(monitor.indexOf(QStringLiteral("00 03 00 21 00 01 D5 D1")), monitor.indexOf(QStringLiteral("发送: ")) + 1);
    QCOMPARE(b.w->CH1->text(), QString());
    QCOMPARE(b.trend->Skipped(), int64_t(0));
}

void TestE2eTrend::zoomStatisticsAndPicture()
{
    TrendBench b;
    QVERIFY(b.Start());
    b.trend->cmdStart->click();
    QVERIFY(b.Sampled());
    QVERIFY(b.TickUnanswered());
    QVERIFY(b.Tick());
    QCOMPARE(b.Figure(kTrendCh1, kMissed), QStringLiteral("1"));

    // Zoomed to the last sample: the figures are of what is shown.
    b.trend->ZoomTo(kStartMs + 1500, kStartMs + 2500);
    QVERIFY(b.trend->Zoomed());
    QCOMPARE(b.Figure(kTrendCh1, kMissed), QStringLiteral("0"));
    QCOMPARE(b.Figure(kTrendCh2, kFailed), QStringLiteral("1"));
    // A new sample does not move a zoomed chart.
    QVERIFY(b.Tick());
    QCOMPARE(b.trend->ShownTo(), kStartMs + 2500);
    // The rubber band zooms the same way; back follows the run again.
    b.trend->Chart->zoomIn(QRectF(b.trend->Chart->plotArea().center(), b.trend->Chart->plotArea().bottomRight()));
    QVERIFY(b.trend->ShownFrom() > kStartMs + 1500);
    b.trend->cmdZoomBack->click();
    QVERIFY(!b.trend->Zoomed());
    QCOMPARE(b.trend->ShownFrom(), kStartMs);
    QCOMPARE(b.trend->ShownTo(), kStartMs + 3000);
    QCOMPARE(b.Figure(kTrendCh2, kFailed), QStringLiteral("3"));

    // A series switched off is not drawn, and its figures are greyed.
    b.trend->Shown[kTrendModule]->setChecked(false);
    for (QAbstractSeries *series : b.trend->Chart->series())
        QCOMPARE(series->isVisible(), series->name() != QStringLiteral("模块温度"));
    QVERIFY(!b.trend->Figures[kTrendModule][kLatest]->isEnabled());

    b.trend->cmdPicture->click();
    QImage picture(b.dir.filePath(QStringLiteral("trend.png")));
    QVERIFY(!picture.isNull());
    // The chart under a title line.
    QCOMPARE(picture.width(), b.trend->View->width());
    QVERIFY(picture.height() > b.trend->View->height());
}

void TestE2eTrend::markersCursorAndOpenedRecording()
{
    TrendBench b;
    QVERIFY(b.StartRecordedRun());
    QVERIFY(b.Tick());
    b.trend->cmdPause->click();
    b.now += 3000;
    b.trend->cmdPause->click();
    QVERIFY(b.Sampled());

    // The cursor reads the nearest samples; two markers give the differences.
    b.trend->ShowCursorAt(kStartMs + 900);
    QVERIFY2(b.trend->Readout->text().contains(QStringLiteral("CH1 21.5  CH2 错误  模块温度 25.3")),
             qPrintable(b.trend->Readout->text()));
    b.trend->SetMarker(0, kStartMs + 100);
    b.trend->SetMarker(1, kStartMs + 1100);
    const QString markers = b.trend->MarkerText->text();
    // A failed channel has no difference.
    QVERIFY2(markers.contains(QStringLiteral("Δt 1.0 秒  ΔCH1 0.0 ℃  ΔCH2 —  Δ模块温度 0.0 ℃")),
             qPrintable(markers));
    b.trend->cmdClearMarkers->click();
    QVERIFY(!b.trend->MarkerText->text().contains(QStringLiteral("Δt")));

    // Refused while running; once stopped the recording comes back as it was taken, the pause a break.
    const QString csv = b.dir.filePath(QStringLiteral("trend.csv"));
    b.trend->AskOpenFile = [&csv] { return csv; };
    b.trend->cmdOpen->click();
    QVERIFY(b.trend->Status->text().contains(QStringLiteral("请先停止")));
    b.trend->cmdStart->click();
    b.trend->cmdRecord->click();
    const QString kindsTaken = Kinds(b.trend->Series(kTrendCh1));
    b.trend->cmdOpen->click();
    QVERIFY2(b.trend->Status->text().contains(QStringLiteral("已打开记录")),
             qPrintable(b.trend->Status->text()));
    QCOMPARE(Kinds(b.trend->Series(kTrendCh1)), kindsTaken);
    QCOMPARE(b.trend->Series(kTrendModule).At(1).tenths, int16_t(253));
    QCOMPARE(b.trend->Series(kTrendCh1).At(1).ms, kStartMs + 1000);

    // Not a recording: refused, the chart kept.
    QFile other(b.dir.filePath(QStringLiteral("other.csv")));
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write("a,b\n1,2\n") > 0);
    other.close();
    QVERIFY(!b.trend->OpenRecording(other.fileName()));
    QVERIFY(b.trend->Status->text().contains(QStringLiteral("第 1 行不是趋势记录")));
    QCOMPARE(Kinds(b.trend->Series(kTrendCh1)), kindsTaken);
}

void TestE2eTrend::pulledAdapterEndsTheRun()
{
    TrendBench b;
    QVERIFY(b.StartRecordedRun());
    QVERIFY(b.Tick());

    // Pulled while the next sample is on the line: that sample is no row. The
    // module leaves it unanswered, so the sample is still on the line however
    // the polls fall.
    SimFaults silent;
    silent.noReply = true;
    b.sim->SetFaults(silent);
    QSignalSpy requests(b.sim.get(), &cSimModule::RequestReceived);
    b.now += 1000;
    QMetaObject::invokeMethod(b.trend->SampleTimer, "timeout");
    QTRY_VERIFY_WITH_TIMEOUT(!requests.isEmpty(), kReplyWaitMs);
    b.sim.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!b.trend->Running(), kReplyWaitMs);
    QVERIFY2(b.trend->Status->text().startsWith(QStringLiteral("已停止: 串口已断开: COM3")),
             qPrintable(b.trend->Status->text()));
    QCOMPARE(b.trend->Samples(), int64_t(2));

    // The file holds every sample taken, each row whole, though it is still open.
    QVERIFY(b.trend->Recording());
    const QStringList lines = b.RecordedLines();
    QCOMPARE(lines.size(), 1 + 2 + 1);
    QCOMPARE(lines[2], TrendBench::Time(kStartMs + 1000) + QStringLiteral(",21.5,,25.3,"));
    QCOMPARE(lines[3], QString());

    // Starting again without a port says why.
    b.trend->cmdStart->click();
    QVERIFY(!b.trend->Running());
    QVERIFY(b.trend->Status->text().contains(QStringLiteral("串口未打开")));
}

void TestE2eTrend::busScanEndsTheRun()
{
    TrendBench b;
    QVERIFY(b.Start());
    b.trend->cmdStart->click();
    QVERIFY(b.Sampled());
    QVERIFY(b.Tick());
    // The bus scan takes the line for itself, with a sample on it.
    b.now += 1000;
    QMetaObject::invokeMethod(b.trend->SampleTimer, "timeout");
    frmScan *scan = b.w->OpenScanDialog();
    QVERIFY(scan);
    scan->spnFrom->setValue(1);
    scan->spnTo->setValue(1);
    scan->cmdScan->click();
    QVERIFY(!b.trend->Running());
    QCOMPARE(b.trend->Status->text().section(QStringLiteral("  "), 0, 0), QStringLiteral("已停止: 总线扫描开始"));
    QCOMPARE(b.trend->Samples(), int64_t(2));
    // Once the scan has given the port back, a run starts again.
    QTRY_VERIFY_WITH_TIMEOUT(b.w->cmdClosePort->isEnabled(), 3 * kReplyWaitMs);
    b.trend->cmdStart->click();
    QVERIFY(b.Sampled());
    QVERIFY(b.trend->Running());
}

QTEST_MAIN(TestE2eTrend)
#include "tst_e2e_trend.moc"
