// A module on a slow link that keeps listening: it answers every request, in
// order, long after the window's reply time. Four reads clicked in a row each
// fill their own field or none, never another's. KT52_LATE_ROUNDS (default 1)
// repeats the clicks and prints the counts.
#include "Bench.h"
#include "TempConfig.h"

#include <QtTest>

namespace {

struct Read {
    const char *button;
    const char *field;
    QString value; // what the module reports
};

} // namespace

class tst_E2eLate : public QObject {
    Q_OBJECT

  private:
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }
    void valuesLandInTheirFields_data();
    void valuesLandInTheirFields();
};

void tst_E2eLate::valuesLandInTheirFields_data()
{
    QTest::addColumn<int>("lateMs");
    for (int late : {1100, 1500, 2500})
        QTest::addRow("%d ms late", late) << late;
}

void tst_E2eLate::valuesLandInTheirFields()
{
    QFETCH(int, lateMs);
    ModuleState state;
    state.randomNumber = 4660;
    Bench bench;
    QVERIFY(bench.Start(state));
    SimFaults faults;
    faults.lateMs = lateMs;
    bench.sim->SetFaults(faults);
    QVERIFY(bench.OpenPort());
    frmMain &w = *bench.w;
    w.Slaveaddr->setText("1");
    const std::vector<Read> reads = {{"Command8", "CH1", "21.5"},
                                     {"Command25", "NtcTemp", "25.3"},
                                     {"Command36", "random_ID", "4660"},
                                     {"Command9", "CH2", "23"}};
    const int rounds = qEnvironmentVariableIntValue("KT52_LATE_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("KT52_LATE_ROUNDS")
                           : 1;
    int right = 0;
    int lost = 0;
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Read &read : reads)
            static_cast<QLineEdit *>(Control(w, read.field))->setText(" ");
        for (const Read &read : reads)
            ButtonNamed(w, read.button)->click();
        // Every answer comes in turn, each after its own delay; then the line is quiet.
        QSignalSpy replies(bench.sim.get(), &cSimModule::ReplySent);
        const int allowMs = int(reads.size()) * (lateMs + 1500);
        QElapsedTimer clock;
        clock.start();
        while (replies.size() < int(reads.size()) && clock.elapsed() < allowMs)
            replies.wait(allowMs);
        QTest::qWait(500);
        for (const Read &read : reads) {
            const QString shown = Shown(Control(w, read.field)).trimmed();
            if (shown == read.value)
                ++right;
            else if (shown.isEmpty())
                ++lost;
            else
                ++wrong;
        }
    }
    if (wrong || lost)
        qInfo("%s", qPrintable(w.txtMonitor->toPlainText()));
    qInfo("%d ms late, %d rounds of 4 reads: right %d, lost %d, wrong %d", lateMs, rounds, right, lost, wrong);
    QCOMPARE(wrong, 0);
    QCOMPARE(lost, 0);
}

QTEST_MAIN(tst_E2eLate)
#include "tst_e2e_late.moc"
