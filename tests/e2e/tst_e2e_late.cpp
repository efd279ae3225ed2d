// A module on a slow link that keeps listening: it answers every request, in
// order, long after the window's reply time. Four reads clicked in a row each
// fill their own field or none, never another's. Every lateness in stepped
// time, one also on the pseudo-terminal with real timers. KT52_LATE_ROUNDS
// (default 1) repeats the clicks there and prints the counts.
#include "Bench.h"
#include "TempConfig.h"

#include <QtTest>

namespace {

struct Read {
    const char *button;
    const char *field;
    QString value; // what the module reports
};

// Clicks the four reads `rounds` times on a bench whose module answers lateMs
// late, waiting each time until every answer has come; the counts of fields
// that show their own value, none, or another.
struct Counts {
    int right = 0;
    int lost = 0;
    int wrong = 0;
};

template <class B> Counts ClickReads(B &bench, int lateMs, int rounds)
{
    frmMain &w = *bench.w;
    const std::vector<Read> reads = {{"Command8", "CH1", "21.5"},
                                     {"Command25", "NtcTemp", "25.3"},
                                     {"Command36", "random_ID", "4660"},
                                     {"Command9", "CH2", "23"}};
    Counts counts;
    for (int round = 0; round < rounds; ++round) {
        for (const Read &read : reads)
            static_cast<QLineEdit *>(Control(w, read.field))->setText(" ");
        for (const Read &read : reads)
            ButtonNamed(w, read.button)->click();
        // Every answer comes in turn, each after its own delay; then the line is quiet.
        bench.Settle(500, int(reads.size()) * (lateMs + 1500));
        for (const Read &read : reads) {
            const QString shown = Shown(Control(w, read.field)).trimmed();
            if (shown == read.value)
                ++counts.right;
            else if (shown.isEmpty())
                ++counts.lost;
            else
                ++counts.wrong;
        }
    }
    if (counts.wrong || counts.lost)
        qInfo("%s", qPrintable(w.txtMonitor->toPlainText()));
    qInfo("%d ms late, %d rounds of 4 reads: right %d, lost %d, wrong %d", lateMs, rounds, counts.right,
          counts.lost, counts.wrong);
    return counts;
}

template <class B> void Start(B &bench, int lateMs)
{
    ModuleState state;
    state.randomNumber = 4660;
    QVERIFY(bench.Start(state));
    SimFaults faults;
    faults.lateMs = lateMs;
    bench.SetFaults(faults);
    QVERIFY(bench.OpenPort());
    bench.w->Slaveaddr->setText("1");
}

} // namespace

class tst_E2eLate : public QObject {
    Q_OBJECT

  private:
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }
    void valuesLandInTheirFields_data();
    void valuesLandInTheirFields();
    void valuesLandInTheirFieldsOnTheWire();
    void pairsOfReadsAtAnyReplyTime_data();
    void pairsOfReadsAtAnyReplyTime();
};

void tst_E2eLate::valuesLandInTheirFields_data()
{
    QTest::addColumn<int>("lateMs");
    for (int late : {1100, 1500, 2500, 3500})
        QTest::addRow("%d ms late", late) << late;
}

void tst_E2eLate::valuesLandInTheirFields()
{
    QFETCH(int, lateMs);
    SteppedBench bench;
    Start(bench, lateMs);
    const Counts counts = ClickReads(bench, lateMs, 1);
    QCOMPARE(counts.wrong, 0);
    // Later than the late window, the first answer cannot be told from
    // another request's: it is dropped, and the line is known slow from then.
    QVERIFY(counts.lost <= (lateMs > kLateAnswerReplyTimes * kDefaultReplyTimeMs ? 1 : 0));
    QCOMPARE(bench.module->Replies().size(), size_t(4));
}

void tst_E2eLate::valuesLandInTheirFieldsOnTheWire()
{
    const int lateMs = 1500;
    Bench bench;
    Start(bench, lateMs);
    const int rounds = qEnvironmentVariableIntValue("KT52_LATE_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("KT52_LATE_ROUNDS")
                           : 1;
    const Counts counts = ClickReads(bench, lateMs, rounds);
    QCOMPARE(counts.wrong, 0);
    QCOMPARE(counts.lost, 0);
}

void tst_E2eLate::pairsOfReadsAtAnyReplyTime_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("replyTimeMs");
    for (int replyTime : {1000, 300}) {
        for (int late : {500, 1100, 1500, 2500, 3500})
            QTest::addRow("%d ms late, reply time %d ms", late, replyTime) << late << replyTime;
    }
}

// CH1, then the module temperature 0.7 s later, again and again: each field
// shows its own value or stays blank, never the other's, whatever the reply
// time; once the line has answered late, the values come.
void tst_E2eLate::pairsOfReadsAtAnyReplyTime()
{
    QFETCH(int, lateMs);
    QFETCH(int, replyTimeMs);
    SteppedBench bench;
    Start(bench, lateMs);
    bench.w->ReplyTimeMs = replyTimeMs;
    QLineEdit *ch1 = bench.w->CH1;
    QLineEdit *temp = bench.w->NtcTemp;
    int right = 0;
    for (int pair = 0; pair < 5; ++pair) {
        ch1->setText(" ");
        temp->setText(" ");
        ButtonNamed(*bench.w, "Command8")->click();
        bench.Pause(700);
        ButtonNamed(*bench.w, "Command25")->click();
        QVERIFY(bench.Settle(500, 4 * (lateMs + 1500) + 30 * replyTimeMs));
        for (const auto &[box, value] : {std::pair{ch1, QString("21.5")}, std::pair{temp, QString("25.3")}}) {
            const QString shown = box->text().trimmed();
            QVERIFY2(shown.isEmpty() || shown == value,
                     qPrintable(QString("pair %1: %2 shows %3\n%4")
                                    .arg(pair)
                                    .arg(box->objectName(), shown, bench.w->txtMonitor->toPlainText())));
            right += shown == value;
        }
    }
    // The first pair may be lost while the window learns how late the line is.
    QVERIFY2(right >= 8, qPrintable(QString::number(right)));
}

QTEST_MAIN(tst_E2eLate)
#include "tst_e2e_late.moc"
