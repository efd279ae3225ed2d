// Clicks in quick succession against the simulated module at 19200 and 1200
// bit/s: every field shows its own register's value or stays as it was, no
// field ever shows another register's value, and every reply the module sends
// appears once in the monitor. Every row runs in stepped time; one row per
// behaviour also runs on the pseudo-terminal with real timers.

#include "Bench.h"
#include "TempConfig.h"

#include <QApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace {

// Every value distinct from the others and from what a field holds before a reply.
ModuleState Distinctive(uint16_t ratePosition)
{
    ModuleState s;
    s.stationAddress = 17;
    s.ratePosition = ratePosition;
    s.stopBitsPosition = 0;
    s.parityPosition = 1;
    s.moduleTemperature = 312;
    s.randomNumber = 0xBEEF;
    s.measured = {268, FailedMeasurement};
    s.offset = {-15, 20};
    s.sensorType = {0, 1};
    return s;
}

// Read buttons and the fields they fill.
const std::vector<std::pair<const char *, std::vector<const char *>>> kReadButtons = {
    {"Command8", {"CH1"}},
    {"Command9", {"CH2"}},
    {"Command12", {"CH1", "CH2"}},
    {"Command25", {"NtcTemp"}},
    {"Command20", {"fhGPRSaddr"}},
    {"Command7", {"bt"}},
    {"Command36", {"random_ID"}},
    {"Command27", {"Array_type_CH1"}},
    {"Command40", {"Array_type_CH2"}},
    {"Command11", {"Array_type_CH1", "Array_type_CH2"}},
    {"Command2", {"just1"}},
    {"Command14", {"just2"}},
    {"Command22", {"just1", "just2"}},
    {"Command65", {"usart_stop"}},
    {"Command55", {"usart_PS"}},
};

std::map<QString, QString> ExpectedValues(uint16_t ratePosition)
{
    return {{"CH1", "25.3"},        {"CH2", "错误"},
            {"NtcTemp", "31.2"},    {"fhGPRSaddr", "17"},
            {"bt", ratePosition == 6 ? "19200" : "1200"},
            {"random_ID", "48879"}, {"Array_type_CH1", "PT100"},
            {"Array_type_CH2", "PT1000"}, {"just1", "-1.5"},
            {"just2", "2"},         {"usart_stop", "1.0"},
            {"usart_PS", "ODD"}};
}

// What a field may show without having received a value: the blank a read
// leaves, no selection, or what the test put there before.
const QStringList kUnfilled = {QStringLiteral(" "), QString(), QStringLiteral("?"), QStringLiteral("请选择")};

struct Click {
    const char *button;
    int pauseBeforeMs = 0;        // after the previous click
    const char *slaveaddr = nullptr; // typed into Slaveaddr just before
    bool doubleClick = false;
};

struct Sequence {
    QString tag;
    std::vector<Click> clicks;
    SimFaults faults;
    QStringList leftUnfilled; // fields no reply can reach
    bool onTheWire = false;   // also run on the pseudo-terminal, at 19200 bit/s
};

std::vector<Sequence> Sequences()
{
    std::vector<Sequence> all;
    all.push_back({"double click on a read button", {{"Command8", 0, nullptr, true}}, {}, {}, true});
    for (int pause : {100, 400, 700}) {
        Sequence s{QStringLiteral("every read button, %1 ms apart").arg(pause), {}, {}, {}, pause == 100};
        for (const auto &button : kReadButtons)
            s.clicks.push_back({button.first, pause});
        all.push_back(s);
    }
    all.push_back({"Command8 then Command36 150 ms apart", {{"Command8"}, {"Command36", 150}}, {}, {}});
    all.push_back({"Command12 then Command27", {{"Command12"}, {"Command27"}}, {}, {}});
    all.push_back({"the three read-all buttons within 300 ms",
                   {{"Command12"}, {"Command22", 150}, {"Command11", 150}},
                   {},
                   {}});
    all.push_back({"a station nobody answers, then address 0",
                   {{"Command8", 0, "7"}, {"Command36", 200, "0"}},
                   {},
                   {"CH1"},
                   true});
    SimFaults otherStation;
    otherStation.replyAddress = 5;
    all.push_back({"a reply from another station",
                   {{"Command8"}, {"Command25", 100}},
                   otherStation,
                   {"CH1", "NtcTemp"},
                   true});
    SimFaults echo;
    echo.echo = true;
    all.push_back({"an echoing two-wire adapter",
                   {{"Command12"}, {"Command7", 100}, {"Command65", 100}},
                   echo,
                   {},
                   true});
    SimFaults slow;
    slow.replyDelayMs = 900;
    all.push_back({"a module answering after 0.9 s, clicks 0.7 s apart",
                   {{"Command8"}, {"Command36", 700}, {"Command2", 700}},
                   slow,
                   {},
                   true});
    return all;
}

// A double click as the window system delivers it: press, release, double-click
// press, release. A button takes it as two clicks.
void DoubleClick(QPushButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    const QPoint centre = button->rect().center();
    QMouseEvent second(QEvent::MouseButtonDblClick, centre, button->mapToGlobal(centre), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &second);
    QTest::mouseRelease(button, Qt::LeftButton);
}

// How often each received frame stands in the monitor: the line after every
// "接收..." header.
std::map<QString, int> ReceivedInMonitor(const QStringList &lines)
{
    std::map<QString, int> counts;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral("接收")))
            ++counts[lines[i + 1]];
    }
    return counts;
}

// Runs the row's clicks on a bench whose window has COM3 open to the module at
// the rate's position, and checks what the fields and the monitor show.
template <class B>
void RunSequence(B &bench, uint16_t ratePosition, const Sequence &sequence, QObject *context)
{
    const std::map<QString, QString> expected = ExpectedValues(ratePosition);
    frmMain &w = *bench.w;
    w.Slaveaddr->setText(QStringLiteral("17"));
    QVERIFY(bench.OpenPort());
    bench.SetFaults(sequence.faults);
    for (const auto &[field, value] : expected) {
        if (auto *box = qobject_cast<QLineEdit *>(Control(w, field)))
            box->setText(QStringLiteral("?"));
    }

    // Every value any field ever shows, as it shows it.
    QStringList wrong;
    for (const auto &[field, value] : expected) {
        const QString name = field;
        const QString own = value;
        const auto check = [&wrong, name, own](const QString &shown) {
            if (shown != own && !kUnfilled.contains(shown))
                wrong << name + " showed " + shown;
        };
        if (auto *box = qobject_cast<QLineEdit *>(Control(w, name)))
            QObject::connect(box, &QLineEdit::textChanged, context, check);
        else
            QObject::connect(static_cast<QComboBox *>(Control(w, name)), &QComboBox::currentTextChanged,
                             context, check);
    }
    const qsizetype requestsBefore = bench.Requests().size();
    const qsizetype repliesBefore = bench.Replies().size();
    const int logged = int(bench.MonitorLines().size());

    std::set<QString> clickedFields;
    int clicks = 0;
    for (const Click &click : sequence.clicks) {
        if (click.pauseBeforeMs > 0)
            bench.Pause(click.pauseBeforeMs);
        if (click.slaveaddr)
            w.Slaveaddr->setText(QString::fromLatin1(click.slaveaddr));
        auto *button = static_cast<QPushButton *>(Control(w, click.button));
        if (click.doubleClick) {
            DoubleClick(button);
            clicks += 2;
        } else {
            button->click();
            ++clicks;
        }
        for (const auto &[name, fields] : kReadButtons) {
            if (QString::fromLatin1(name) == QString::fromLatin1(click.button))
                for (const char *field : fields)
                    clickedFields.insert(QString::fromLatin1(field));
        }
    }
    QVERIFY(bench.Settle(1500, 90000));

    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    for (const QString &field : clickedFields) {
        const QString shown = Shown(Control(w, field));
        if (sequence.leftUnfilled.contains(field))
            QVERIFY2(kUnfilled.contains(shown), qPrintable(field + " shows " + shown));
        else
            QCOMPARE(shown, expected.at(field)); // one request at a time: no reply is lost
    }
    // Each request went out once, and each reply is in the monitor once.
    QCOMPARE(int(bench.Requests().size() - requestsBefore), clicks);
    std::map<QString, int> sent;
    for (const QByteArray &reply : bench.Replies().mid(repliesBefore))
        ++sent[Hex(reply)];
    QVERIFY(!sent.empty());
    const std::map<QString, int> shownReplies = ReceivedInMonitor(bench.MonitorLines().mid(logged));
    for (const auto &[hex, count] : sent) {
        const auto it = shownReplies.find(hex);
        QCOMPARE(it == shownReplies.end() ? 0 : it->second, count);
    }
    QVERIFY(bench.messages.empty());
}

} // namespace

class tst_E2eSequences : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    void initTestCase()
    {
        QVERIFY(config_.Activate());
        QLocale::setDefault(QLocale::c());
    }
    void init() { std::remove(WindowSettingsPath().c_str()); }

    void sequences_data();
    void sequences();
    void sequencesOnTheWire_data();
    void sequencesOnTheWire();
    void clickToValue();
};

void tst_E2eSequences::sequences_data()
{
    QTest::addColumn<int>("ratePosition");
    QTest::addColumn<int>("row");
    const std::vector<Sequence> all = Sequences();
    for (int ratePosition : {6, 2}) {
        for (int row = 0; row < int(all.size()); ++row)
            QTest::addRow("%s: %s", ratePosition == 6 ? "19200" : "1200", qPrintable(all[size_t(row)].tag))
                << ratePosition << row;
    }
}

void tst_E2eSequences::sequences()
{
    QFETCH(int, ratePosition);
    QFETCH(int, row);
    SteppedBench bench;
    QVERIFY(bench.Start(Distinctive(uint16_t(ratePosition))));
    RunSequence(bench, uint16_t(ratePosition), Sequences()[size_t(row)], this);
}

void tst_E2eSequences::sequencesOnTheWire_data()
{
    QTest::addColumn<int>("row");
    const std::vector<Sequence> all = Sequences();
    for (int row = 0; row < int(all.size()); ++row) {
        if (all[size_t(row)].onTheWire)
            QTest::addRow("19200: %s", qPrintable(all[size_t(row)].tag)) << row;
    }
}

void tst_E2eSequences::sequencesOnTheWire()
{
    QFETCH(int, row);
    Bench bench;
    QVERIFY(bench.Start(Distinctive(6)));
    RunSequence(bench, 6, Sequences()[size_t(row)], this);
}

void tst_E2eSequences::clickToValue()
{
    // One ordinary read, from the click to its value in the field: the module's
    // answer, the port object's silence (more than 100 ms, seen by a 50 ms
    // poll: 150 ms after the poll that read the last byte) and the 300 ms of
    // Timer1. Clicked at every phase of the poll, 20 times at 9600 bit/s.
    SteppedBench bench;
    QVERIFY(bench.Start(Distinctive(5)));
    frmMain &w = *bench.w;
    w.Slaveaddr->setText(QStringLiteral("17"));
    QVERIFY(bench.OpenPort());
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        bench.Pause(1000 + 7 * i);
        const auto clicked = bench.clock.now;
        w.Command8->click();
        QVERIFY(bench.clock.RunUntil([&] { return w.CH1->text() == QStringLiteral("25.3"); },
                                     std::chrono::milliseconds(kReplyWaitMs)));
        const auto shown = bench.clock.now;
        const auto replyEnd =
            std::chrono::duration_cast<std::chrono::microseconds>(bench.module->Replies().back().at);
        const auto afterReply = shown - replyEnd;
        QVERIFY2(afterReply > std::chrono::milliseconds(450) && afterReply <= std::chrono::milliseconds(500),
                 qPrintable(QString::number(afterReply.count())));
        ms.push_back(double((shown - clicked).count()));
    }
    std::sort(ms.begin(), ms.end());
    qInfo("click to value, 20 reads of CH1 at 9600 bit/s: min %.0f ms, median %.0f ms, max %.0f ms", ms.front(),
          (ms[9] + ms[10]) / 2, ms.back());
    QVERIFY2(ms.back() < 1500, qPrintable(QString::number(ms.back())));
}

QTEST_MAIN(tst_E2eSequences)
#include "tst_e2e_sequences.moc"
