// Read and set buttons against the simulated module: every case in stepped
// time, and one or two of each kind also end to end, through the termios
// serial layer and a pseudo-terminal with real timers.

#include "Bench.h"
#include "TempConfig.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A field and a value: text for a box; for a list, a position to put and the entry's text to show.
struct Setting {
    const char *field;
    const char *value;
};

struct RegisterValue {
    uint16_t reg;
    uint16_t value;
};

// Values no default shows; channel 2 has failed, channel 1 reads 26.8 - 1.5.
ModuleState Distinctive()
{
    ModuleState s;
    s.stationAddress = 17;
    s.ratePosition = 6; // 19200
    s.stopBitsPosition = 2;
    s.parityPosition = 2;
    s.moduleTemperature = 312;
    s.randomNumber = 0xBEEF;
    s.measured = {268, FailedMeasurement};
    s.offset = {-15, 20};
    s.sensorType = {1, 0};
    return s;
}

constexpr uint16_t kRate1200 = 2;

void Put(QWidget *control, const QString &value)
{
    if (auto *box = qobject_cast<QLineEdit *>(control))
        box->setText(value);
    else
        static_cast<QComboBox *>(control)->setCurrentIndex(value.toInt());
}

void Clear(QWidget *control)
{
    Put(control, qobject_cast<QLineEdit *>(control) ? QString() : QStringLiteral("-1"));
}

struct ReadCase {
    const char *tag;
    uint16_t ratePosition;
    const char *button;
    std::vector<Setting> shown;
    bool onTheWire = false; // also run on the pseudo-terminal
};

// clang-format off
const ReadCase kReads[] = {
    {"Command8 channel 1", 6, "Command8", {{"CH1", "25.3"}}},
    {"Command9 failed channel", 6, "Command9", {{"CH2", "错误"}}},
    {"Command12 both channels", 6, "Command12", {{"CH1", "25.3"}, {"CH2", "错误"}}, true},
    {"Command12 at 1200 bit/s", kRate1200, "Command12", {{"CH1", "25.3"}, {"CH2", "错误"}}, true},
    {"Command25 module", 6, "Command25", {{"NtcTemp", "31.2"}}},
    {"Command20 station", 6, "Command20", {{"fhGPRSaddr", "17"}}},
    {"Command7 rate", 6, "Command7", {{"bt", "19200"}}},
    {"Command36 random number", 6, "Command36", {{"random_ID", "48879"}}},
    {"Command27 type 1", 6, "Command27", {{"Array_type_CH1", "PT1000"}}},
    {"Command40 type 2", 6, "Command40", {{"Array_type_CH2", "PT100"}}},
    {"Command11 both types", 6, "Command11", {{"Array_type_CH1", "PT1000"}, {"Array_type_CH2", "PT100"}}},
    {"Command2 negative offset", 6, "Command2", {{"just1", "-1.5"}}},
    {"Command14 offset 2", 6, "Command14", {{"just2", "2"}}},
    {"Command22 both offsets", 6, "Command22", {{"just1", "-1.5"}, {"just2", "2"}}},
    {"Command65 stop bits", 6, "Command65", {{"usart_stop", "2.0"}}},
    {"Command55 parity", 6, "Command55", {{"usart_PS", "EVEN"}}},
};

struct SetCase {
    const char *button;
    std::vector<Setting> inputs; // list values are positions
    std::vector<RegisterValue> registers;
    const char *readButton;
    std::vector<Setting> shown;
    bool onTheWire = false;
};

const SetCase kSets[] = {
    {"Command21", {{"fhGPRSaddr", "42"}}, {{Reg::StationAddress, 42}}, "Command20", {{"fhGPRSaddr", "42"}}},
    {"Command6", {{"bt", "7"}}, {{Reg::RatePosition, 7}}, "Command7", {{"bt", "38400"}}, true},
    {"Command64", {{"usart_stop", "0"}}, {{Reg::StopBitsPosition, 0}}, "Command65", {{"usart_stop", "1.0"}}},
    {"Command60", {{"usart_PS", "1"}}, {{Reg::ParityPosition, 1}}, "Command55", {{"usart_PS", "ODD"}}},
    {"Command26", {{"Array_type_CH1", "0"}}, {{Reg::Channel1SensorType, 0}}, "Command27",
     {{"Array_type_CH1", "PT100"}}},
    {"Command41", {{"Array_type_CH2", "1"}}, {{Reg::Channel1SensorType + 1, 1}}, "Command40",
     {{"Array_type_CH2", "PT1000"}}},
    {"Command15", {{"Array_type_CH1", "0"}, {"Array_type_CH2", "1"}},
     {{Reg::Channel1SensorType, 0}, {Reg::Channel1SensorType + 1, 1}}, "Command11",
     {{"Array_type_CH1", "PT100"}, {"Array_type_CH2", "PT1000"}}},
    {"Command3", {{"just1", "-3.5"}}, {{Reg::Channel1Offset, 0xFFDD}}, "Command2", {{"just1", "-3.5"}}},
    // 2.5 tenths go to 2 on the wire.
    {"Command13", {{"just2", "0.25"}}, {{Reg::Channel1Offset + 1, 2}}, "Command14", {{"just2", "0.2"}}},
    {"Command19", {{"just1", "1.5"}, {"just2", "-12.8"}},
     {{Reg::Channel1Offset, 15}, {Reg::Channel1Offset + 1, 0xFF80}}, "Command22",
     {{"just1", "1.5"}, {"just2", "-12.8"}}, true},
};
// clang-format on

// A module with distinctive values, the window loaded, Slaveaddr its address, COM3 open.
template <class B> bool StartOpen(B &bench, ModuleState state = Distinctive())
{
    if (!bench.Start(state))
        return false;
    bench.w->Slaveaddr->setText(QString::number(state.stationAddress));
    return bench.OpenPort();
}

// The row's case on a bench of type B.
template <class B> void Read()
{
    QFETCH(int, row);
    const ReadCase &c = kReads[row];
    B bench;
    ModuleState state = Distinctive();
    state.ratePosition = c.ratePosition;
    QVERIFY(StartOpen(bench, state));
    const qsizetype heard = bench.Requests().size();
    const qsizetype answered = bench.Replies().size();

    QVERIFY(bench.Exchange(ButtonNamed(*bench.w, c.button)));
    for (const Setting &s : c.shown)
        QCOMPARE(Shown(Control(*bench.w, s.field)), QString::fromUtf8(s.value));
    // The monitor shows what went on the line, both ways.
    const QList<QByteArray> requests = bench.Requests().mid(heard);
    QCOMPARE(requests.size(), 1);
    const QStringList tail = bench.MonitorLines().mid(bench.MonitorLines().size() - 4);
    QCOMPARE(tail, (QStringList{QStringLiteral("发送: "), Hex(requests[0]), QStringLiteral("接收: "),
                                Hex(bench.Replies().at(answered))}));
    QVERIFY(bench.messages.empty());
}

template <class B> void Set()
{
    QFETCH(int, row);
    const SetCase &c = kSets[row];
    B bench;
    QVERIFY(StartOpen(bench));
    frmMain &w = *bench.w;
    const qsizetype answered = bench.Replies().size();

    for (const Setting &s : c.inputs)
        Put(Control(w, s.field), QString::fromUtf8(s.value));
    QVERIFY(bench.Exchange(ButtonNamed(w, c.button)));
    QCOMPARE(w.PendingCmd, 0);
    for (const RegisterValue &r : c.registers)
        QCOMPARE(ReadRegister(bench.State(), r.reg), std::optional<uint16_t>(r.value));
    QCOMPARE(bench.MonitorLines().back(), Hex(bench.Replies().at(answered)));

    // The read must bring the value back: nothing of the set is left in the fields, and
    // the port follows the module to its new address and line settings.
    for (const Setting &s : c.inputs)
        Clear(Control(w, s.field));
    w.cmdClosePort->click();
    QVERIFY(bench.OpenPort());
    w.Slaveaddr->setText(QString::number(bench.State().stationAddress));
    QVERIFY(bench.Exchange(ButtonNamed(w, c.readButton)));
    for (const Setting &s : c.shown)
        QCOMPARE(Shown(Control(w, s.field)), QString::fromUtf8(s.value));
    QVERIFY(bench.messages.empty());
}

// The rows of the refused cases; only those for the wire when asked.
void RefusedRows(bool wireOnly)
{
    QTest::addColumn<bool>("portClosed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("pendingAfter");

    // A read of the random number leaves 11 pending before each click.
    const int info = QMessageBox::Information;
    const int warning = QMessageBox::Warning;
    const int none = QMessageBox::NoIcon;
    // clang-format off
    QTest::newRow("port closed")
        << true << "CH1" << "7" << "Command8" << "串口未打开!" << info << 2;
    if (wireOnly)
        return;
    QTest::newRow("Slaveaddr not a number")
        << false << "Slaveaddr" << "abc" << "Command8" << "地址必须是0到255之间的整数" << warning << 11;
    QTest::newRow("Slaveaddr 256, not the broadcast")
        << false << "Slaveaddr" << "256" << "Command8" << "地址必须是0到255之间的整数" << warning << 11;
    QTest::newRow("fhGPRSaddr beyond 16 bits")
        << false << "fhGPRSaddr" << "70000" << "Command21" << "站地址必须是0到65535之间的整数" << warning << 11;
    QTest::newRow("just1 as a read left it")
        << false << "just1" << " " << "Command3" << "CH1偏移值必须是-3276.8到3276.7之间的数" << warning << 11;
    QTest::newRow("stop bits not chosen")
        << false << "usart_stop" << "-1" << "Command64" << "请先选择\r\n" << none << 11;
    // clang-format on
}

template <class B> void Refused()
{
    QFETCH(bool, portClosed);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, button);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(int, pendingAfter);
    B bench;

    QVERIFY(StartOpen(bench));
    frmMain &w = *bench.w;
    QVERIFY(bench.Exchange(w.Command36));
    QCOMPARE(w.PendingCmd, 11);
    if (portClosed)
        w.cmdClosePort->click();
    const QString slaveaddr = w.Slaveaddr->text();
    QWidget *control = Control(w, field.toLatin1().constData());
    Put(control, value);
    const QStringList monitor = bench.MonitorLines();
    const qsizetype heard = bench.Requests().size();

    ButtonNamed(w, button.toLatin1().constData())->click();
    QCOMPARE(bench.messages.size(), size_t(1));
    QCOMPARE(bench.messages[0].text, message);
    QCOMPARE(int(bench.messages[0].icon), icon);
    QCOMPARE(w.PendingCmd, pendingAfter);
    QCOMPARE(bench.MonitorLines(), monitor);
    if (portClosed)
        QCOMPARE(Shown(control), QStringLiteral(" ")); // blanked all the same

    // The next good request is the first the module hears.
    w.Slaveaddr->setText(slaveaddr);
    if (portClosed)
        QVERIFY(bench.OpenPort());
    QVERIFY(bench.Exchange(w.Command25));
    const QList<QByteArray> requests = bench.Requests().mid(heard);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(Hex(requests[0]), bench.MonitorLines().at(bench.MonitorLines().size() - 3));
    QCOMPARE(w.NtcTemp->text(), QStringLiteral("31.2"));
}

void DroppedRows(bool wireOnly)
{
    QTest::addColumn<bool>("badCrc");
    QTest::addColumn<int>("noiseBytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("dropReason");

    // The reply after the noise is still a reply.
    QTest::newRow("noise before the reply") << false << 3 << "31.2" << "无效数据";
    if (!wireOnly)
        QTest::newRow("wrong CRC") << true << 0 << ""
                                   << "CRC错误";
}

template <class B> void Dropped()
{
    QFETCH(bool, badCrc);
    QFETCH(int, noiseBytes);
    QFETCH(QString, shown);
    QFETCH(QString, dropReason);
    B bench;

    QVERIFY(StartOpen(bench));
    frmMain &w = *bench.w;
    SimFaults faults;
    faults.badCrc = badCrc;
    faults.noiseBytes = noiseBytes;
    bench.SetFaults(faults);
    const qsizetype answered = bench.Replies().size();
    // Command25 blanks nothing, so any change of its field would come from the reply.
    const QString before = w.NtcTemp->text();
    const int logged = bench.MonitorLines().size();
    QVERIFY(bench.Exchange(w.Command25));
    QCOMPARE(w.NtcTemp->text(), shown.isEmpty() ? before : shown);
    // What came is shown with why it was dropped; a reply among it as ever.
    const QStringList lines = bench.MonitorLines().mid(logged);
    QCOMPARE(lines.at(2), "接收(丢弃: " + dropReason + "): ");
    if (!shown.isEmpty())
        QCOMPARE(lines.mid(4), (QStringList{QStringLiteral("接收: "), Hex(bench.Replies().at(answered))}));
    QCOMPARE(w.oComm->DataLen(), 0); // taken, not left for the next reply
    QVERIFY(bench.messages.empty());

    bench.SetFaults({});
    w.NtcTemp->setText(before);
    QVERIFY(bench.Exchange(w.Command25));
    QCOMPARE(w.NtcTemp->text(), QStringLiteral("31.2"));
    QCOMPARE(bench.MonitorLines().at(bench.MonitorLines().size() - 2), QStringLiteral("接收: "));
}

// A reply in two halves with a pause between them well under the 100 ms of
// silence that ends a frame: one frame, decoded whole, wherever the pause
// falls among the polls of the port object.
template <class B> void SplitReply()
{
    B bench;
    QVERIFY(StartOpen(bench));
    frmMain &w = *bench.w;
    SimFaults faults;
    faults.splitPauseMs = 30;
    bench.SetFaults(faults);
    for (int phase : bench.PollPhases()) {
        w.CH1->setText(QString());
        bench.PauseToPollPhase(phase);
        QSignalSpy frames(w.oComm.get(), &cComm::OnComm);
        QVERIFY(bench.Exchange(w.Command12));
        QVERIFY2(frames.count() == 1,
                 qPrintable(QStringLiteral("%1 frames at phase %2").arg(frames.count()).arg(phase)));
        QCOMPARE(w.CH1->text(), QStringLiteral("25.3"));
        QCOMPARE(w.CH2->text(), QStringLiteral("错误"));
        QCOMPARE(bench.MonitorLines().back(), Hex(bench.Replies().back()));
    }
}

} // namespace

class tst_E2eRequests : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    void initTestCase()
    {
        QVERIFY(config_.Activate());
        QLocale::setDefault(QLocale::c());
    }
    void init() { std::remove(WindowSettingsPath().c_str()); }

    void reads_data() { CaseRows(kReads, &ReadCase::tag, false); }
    void reads() { Read<SteppedBench>(); }
    void readsOnTheWire_data() { CaseRows(kReads, &ReadCase::tag, true); }
    void readsOnTheWire() { Read<Bench>(); }
    void sets_data() { CaseRows(kSets, &SetCase::button, false); }
    void sets() { Set<SteppedBench>(); }
    void setsOnTheWire_data() { CaseRows(kSets, &SetCase::button, true); }
    void setsOnTheWire() { Set<Bench>(); }
    void refused_data() { RefusedRows(false); }
    void refused() { Refused<SteppedBench>(); }
    void refusedOnTheWire_data() { RefusedRows(true); }
    void refusedOnTheWire() { Refused<Bench>(); }
    void dropped_data() { DroppedRows(false); }
    void dropped() { Dropped<SteppedBench>(); }
    void droppedOnTheWire_data() { DroppedRows(true); }
    void droppedOnTheWire() { Dropped<Bench>(); }
    void splitReply() { SplitReply<SteppedBench>(); }
    void splitReplyOnTheWire() { SplitReply<Bench>(); }
    void refusedSetExplained();
    void replyLatency();
};

void tst_E2eRequests::refusedSetExplained()
{
    // The module takes station addresses 1 to 247 only: address 0 comes back as a
    // refusal, logged as it came and explained, and the module keeps its address.
    Bench bench;
    QVERIFY(StartOpen(bench));
    frmMain &w = *bench.w;
    w.fhGPRSaddr->setText(QStringLiteral("0"));
    QVERIFY(bench.Exchange(w.Command21));
    const QStringList tail = bench.MonitorLines().mid(bench.MonitorLines().size() - 3);
    QCOMPARE(
        tail,
        (QStringList{
            QStringLiteral("接收: "), Hex(bench.Replies().back()),
            QStringLiteral("异常应答: 功能码 06 (写单个寄存器), 异常码 03 (非法数据值: 模块拒绝了该值)")}));
    QCOMPARE(bench.State().stationAddress, uint16_t(17));
    QCOMPARE(w.fhGPRSaddr->text(), QStringLiteral("0"));
}

void tst_E2eRequests::replyLatency()
{
    // From the last byte of a reply on the line to its field: the port object's
    // silence (100 ms, seen by a 50 ms poll) plus the 300 ms of Timer1.
    QElapsedTimer clock;
    clock.start();
    qint64 replyNs = -1;
    std::vector<double> latenciesMs;
    // Declared after what its signals write to, so it goes first.
    Bench bench;
    QVERIFY(StartOpen(bench));
    frmMain &w = *bench.w;
    connect(bench.sim.get(), &cSimModule::ReplySent, this, [&] { replyNs = clock.nsecsElapsed(); });
    connect(w.CH1, &QLineEdit::textChanged, this, [&](const QString &text) {
        if (text != QStringLiteral(" ") && replyNs >= 0)
            latenciesMs.push_back(static_cast<double>(clock.nsecsElapsed() - replyNs) / 1e6);
    });

    constexpr size_t kReads = 20;
    for (size_t i = 0; i < kReads; ++i) {
        replyNs = -1;
        w.Command8->click();
        QTRY_VERIFY_WITH_TIMEOUT(latenciesMs.size() > i, kReplyWaitMs);
        QCOMPARE(latenciesMs.size(), i + 1);
        QCOMPARE(w.CH1->text(), QStringLiteral("25.3"));
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const double median = (latenciesMs[kReads / 2 - 1] + latenciesMs[kReads / 2]) / 2;
    qInfo("reply on the line to field, %zu reads at 19200 bit/s: min %.1f ms, median %.1f ms, max %.1f ms",
          kReads, latenciesMs.front(), median, latenciesMs.back());
    // 400 to 450 ms by design; a doubled timer or poll would pass 1000.
    QVERIFY2(latenciesMs.back() < 1000, qPrintable(QString::number(latenciesMs.back())));
}

QTEST_MAIN(tst_E2eRequests)
#include "tst_e2e_requests.moc"
