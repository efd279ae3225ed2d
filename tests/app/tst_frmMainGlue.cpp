// The window's read and set buttons, its reply path and its detection glue,
// over the recording serial library, with the window's timers on a stepped clock.

#include "TempConfig.h"
#include "WindowHarness.h"
#include "codec.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <map>

namespace {

constexpr int kReplyWaitMs = 3000;
// A whole detection of 16 ports, with room.
constexpr int kScanWaitMs = 10000;

ByteArray Hex(const char *text)
{
    return GetByteArrForHexString(text, " ").value();
}

QString MonitorTail(const frmMain &w, int lines)
{
    const QStringList all = w.txtMonitor->toPlainText().split('\n');
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join('\n');
}

// A loaded window with COM1 open at 9600, its time stepped.
struct OpenWindow : Harness {
    OpenWindow() : Harness({1}, true)
    {
        Show();
        w->cmdOpenPort->click();
    }
};

} // namespace

class TestFrmMainGlue : public QObject {
    Q_OBJECT

  private:
    TempConfig config_;

  private slots:
    void initTestCase() { QVERIFY(config_.Activate()); }
    void init()
    {
        std::remove(WindowSettingsPath().c_str());
        QLocale::setDefault(QLocale::c());
    }

    void requestsOnTheWire_data();
    void requestsOnTheWire();
    void portClosed();
    void refusals_data();
    void refusals();
    void replies_data();
    void replies();
    void secondClickWaitsItsTurn();
    void unansweredRequestIsGivenUp();
    void lateAnswerFillsItsOwnField_data();
    void lateAnswerFillsItsOwnField();
    void bytesOnTheirWayDecodedFirst_data();
    void bytesOnTheirWayDecodedFirst();
    void lateAnswerAfterAnotherRequestIsDropped();
    void closingForgetsWaitingRequests();
    void burstsMergedByTimer1();
    void anotherWindowsReadTakenWhenWhole();
    void detectionFindsUnlistedPort();
    void adapterPulledDuringDetection();
    void replyAfterAFruitlessDetection();
};

void TestFrmMainGlue::requestsOnTheWire_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("pendingCmd");

    // Fields are set in the test: Slaveaddr 1, just1 "-1.5" (in the row's locale), just2 "1.5",
    // usart_stop "2.0", sensor types PT100 / PT1000 except for Command26's row.
    QTest::newRow("Command8") << "Command8" << "C" << "01 03 00 28 00 01 04 02" << 2;
    QTest::newRow("Command12") << "Command12" << "C" << "01 03 00 28 00 02 44 03" << 6;
    QTest::newRow("Command3 comma") << "Command3" << "de_DE" << "01 06 01 F4 FF F1 49 B0" << 0;
    QTest::newRow("Command19") << "Command19" << "C" << "01 10 01 F4 00 02 04 FF F1 00 0F D1 6B" << 0;
    QTest::newRow("Command15") << "Command15" << "C" << "01 10 02 58 00 02 04 00 00 00 01 2F 95" << 0;
    QTest::newRow("Command26 none") << "Command26" << "C" << "01 06 02 58 00 FF 49 E1" << 0;
    QTest::newRow("Command64") << "Command64" << "C" << "01 06 00 08 00 02 89 C9" << 0;
}

void TestFrmMainGlue::requestsOnTheWire()
{
    QFETCH(QString, button);
    QFETCH(QString, locale);
    QFETCH(QString, frame);
    QFETCH(int, pendingCmd);

    QLocale::setDefault(QLocale(locale));
    OpenWindow h;
    frmMain &w = *h.w;
    const QString sep = QLocale().decimalPoint();
    w.Slaveaddr->setText("1");
    w.just1->setText("-1" + sep + "5");
    w.just2->setText("1" + sep + "5");
    w.usart_stop->setCurrentIndex(2);
    if (button != "Command26") {
        w.Array_type_CH1->setCurrentIndex(0);
        w.Array_type_CH2->setCurrentIndex(1);
    }
    w.PendingCmd = 77;

    w.findChild<QPushButton *>(button)->click();

    QCOMPARE(h.fake->written.size(), size_t(1));
    QCOMPARE(QString::fromStdString(GetHEXString(h.fake->written.front())), frame);
    QCOMPARE(w.PendingCmd, pendingCmd);
    QCOMPARE(MonitorTail(w, 3), "发送: \n" + frame + "\n");
    QVERIFY(h.messages.empty());
}

void TestFrmMainGlue::portClosed()
{
    Harness h({1});
    h.Show();
    frmMain &w = *h.w;
    w.CH1->setText("25.3");
    const QString before = w.txtMonitor->toPlainText();

    w.Command8->click();

    QCOMPARE(w.CH1->text(), " ");
    QCOMPARE(w.PendingCmd, 2);
    QCOMPARE(h.messages.size(), size_t(1));
    QCOMPARE(h.messages[0].text, "串口未打开!");
    QCOMPARE(h.messages[0].icon, QMessageBox::Information);
    QVERIFY(h.fake->written.empty());
    QCOMPARE(w.txtMonitor->toPlainText(), before);

    // A read blanks a fixed list by removing its selection, whatever happens next.
    w.usart_stop->setCurrentIndex(1);
    w.Command65->click();
    QCOMPARE(w.usart_stop->currentIndex(), -1);
}

void TestFrmMainGlue::refusals_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");

    const int none = QMessageBox::NoIcon;
    const int warning = QMessageBox::Warning;
    QTest::newRow("rate not chosen") << "Command6" << "" << "" << "请先选择\r\n" << none;
    QTest::newRow("address letters") << "Command8" << "Slaveaddr" << "abc" << "地址必须是0到255之间的整数"
                                     << warning;
    QTest::newRow("address 256 would be the broadcast") << "Command8" << "Slaveaddr" << "256"
                                                        << "地址必须是0到255之间的整数" << warning;
    QTest::newRow("station too big") << "Command21" << "fhGPRSaddr" << "70000" << "站地址必须是0到65535之间的整数"
                                     << warning;
    QTest::newRow("offset blank") << "Command3" << "just1" << " " << "CH1偏移值必须是-3276.8到3276.7之间的数"
                                  << warning;
}

void TestFrmMainGlue::refusals()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(int, icon);

    OpenWindow h;
    frmMain &w = *h.w;
    if (!field.isEmpty())
        w.findChild<QLineEdit *>(field)->setText(text);
    w.CH1->setText("25.3");
    w.PendingCmd = 9;
    const QString before = w.txtMonitor->toPlainText();

    w.findChild<QPushButton *>(button)->click();

    QCOMPARE(h.messages.size(), size_t(1));
    QCOMPARE(h.messages[0].text, message);
    QCOMPARE(int(h.messages[0].icon), icon);
    QVERIFY(h.fake->written.empty());
    QCOMPARE(w.PendingCmd, 9);
    QCOMPARE(w.CH1->text(), "25.3");
    QCOMPARE(w.txtMonitor->toPlainText(), before);
}

void TestFrmMainGlue::replies_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("logged"); // the monitor's last lines

    QTest::newRow("CH1 25.3") << "Command8" << "01 03 02 00 FD 79 C5" << "CH1" << "25.3"
                              << QStringList{"接收: ", "01 03 02 00 FD 79 C5"};
    QTest::newRow("both channels") << "Command12" << "01 03 04 00 FD FF 9C 2A 5A" << "CH2" << "-10"
                                   << QStringList{"接收: ", "01 03 04 00 FD FF 9C 2A 5A"};
    QTest::newRow("rate 43000 shows 9600") << "Command7" << "01 03 02 00 08 B9 82" << "bt" << "9600"
                                           << QStringList{"接收: ", "01 03 02 00 08 B9 82"};
    QTest::newRow("type 256 keeps blank") << "Command27" << "01 03 02 01 00 B9 D4" << "Array_type_CH1" << " "
                                          << QStringList{"接收: ", "01 03 02 01 00 B9 D4"};
    QTest::newRow("bad CRC dropped and shown") << "Command8" << "01 03 02 00 FD 79 C6" << "CH1" << " "
                                               << QStringList{"接收(丢弃: CRC错误): ", "01 03 02 00 FD 79 C6"};
    QTest::newRow("refused read explained") << "Command8" << "01 83 02 C0 F1" << "CH1" << " "
                                            << QStringList{"接收: ", "01 83 02 C0 F1",
                                                           "异常应答: 功能码 03 (读保持寄存器), 异常码 02 (非法数据地址)"};
    // Exception bit set, long enough for CH1's bytes: no frame of any layout, no value.
    QTest::newRow("long refusal fills nothing") << "Command8" << "01 83 02 00 FD 50 05" << "CH1" << " "
                                                << QStringList{"接收(丢弃: 无效数据): ", "01 83 02 00 FD 50 05"};
    QTest::newRow("another station") << "Command8" << "05 03 02 00 FD 88 05" << "CH1" << " "
                                     << QStringList{"接收(丢弃: 站地址不符): ", "05 03 02 00 FD 88 05"};
    QTest::newRow("echoing adapter") << "Command8" << "01 03 00 28 00 01 04 02 01 03 02 00 FD 79 C5" << "CH1"
                                     << "25.3"
                                     << QStringList{"接收(丢弃: 回显): ", "01 03 00 28 00 01 04 02", "接收: ",
                                                    "01 03 02 00 FD 79 C5"};
}

void TestFrmMainGlue::replies()
{
    QFETCH(QString, button);
    QFETCH(QString, reply);
    QFETCH(QString, field);
    QFETCH(QString, shown);
    QFETCH(QStringList, logged);

    OpenWindow h;
    frmMain &w = *h.w;
    w.Slaveaddr->setText("1");
    w.bt->setCurrentIndex(3);
    const ByteArray bytes = Hex(reply.toLatin1().constData());
    h.fake->onWrite = [&](int32_t, const std::vector<uint8_t> &) { h.fake->incoming.push_back(bytes); };

    w.findChild<QPushButton *>(button)->click();

    // The reply is taken from the port object when Timer1 runs out.
    QVERIFY(h.RunUntil([&] { return h.fake->incoming.empty() && w.oComm->DataLen() == 0; }, kReplyWaitMs));
    QVERIFY(!w.Timer1->isActive());
    QWidget *target = w.findChild<QWidget *>(field);
    if (auto *box = qobject_cast<QLineEdit *>(target))
        QCOMPARE(box->text(), shown);
    else
        QCOMPARE(qobject_cast<QComboBox *>(target)->currentText(), shown);
    QCOMPARE(MonitorTail(w, int(logged.size()) + 1), (logged + QStringList{""}).join('\n'));
}

void TestFrmMainGlue::secondClickWaitsItsTurn()
{
    // CH1 then ID at once: the ID's request goes out only once CH1's reply is in,
    // and each value lands in its own field.
    OpenWindow h;
    frmMain &w = *h.w;
    w.Slaveaddr->setText("1");
    const std::map<std::string, ByteArray> replies = {
        {GetHEXString(Hex("01 03 00 28 00 01 04 02")), WithCrc(Hex("01 03 02 00 FD"))},
        {GetHEXString(Hex("01 03 00 21 00 01 D4 00")), WithCrc(Hex("01 03 02 BE EF"))}};
    h.fake->onWrite = [&](int32_t, const std::vector<uint8_t> &request) {
        h.fake->incoming.push_back(replies.at(GetHEXString(request)));
    };

    w.Command8->click();
    w.Command36->click();
    QCOMPARE(h.fake->written.size(), size_t(1));
    QCOMPARE(w.PendingCmd, 11);
    QCOMPARE(w.random_ID->text(), " ");

    QVERIFY(h.RunUntil([&] { return w.random_ID->text() == "48879"; }, kReplyWaitMs));
    QCOMPARE(w.CH1->text(), "25.3");
    QCOMPARE(h.fake->written.size(), size_t(2));
    QCOMPARE(MonitorTail(w, 9), QStringList({"发送: ", "01 03 00 28 00 01 04 02", "接收: ", "01 03 02 00 FD 79 C5",
                                             "发送: ", "01 03 00 21 00 01 D4 00", "接收: ",
                                             QString::fromStdString(GetHEXString(WithCrc(Hex("01 03 02 BE EF")))),
                                             ""})
                                    .join('\n'));
}

// A loaded window with COM1 open, its time stepped by hand.
struct SteppedWindow : OpenWindow {
    SteppedWindow() { w->Slaveaddr->setText("1"); }
    QString Sent(size_t n) const { return QString::fromStdString(GetHEXString(fake->written.at(n))); }
};

void TestFrmMainGlue::unansweredRequestIsGivenUp()
{
    // No answer to CH1 in its reply time: it is given up, and the ID's request,
    // whose answer could be taken for CH1's, waits for the late window; then
    // it goes out. The first answer of that layout may still be CH1's, late (a
    // module answers in turn): it fills nothing. The next fills the ID's field.
    SteppedWindow h;
    frmMain &w = *h.w;
    w.Command8->click();
    w.Command36->click();
    QCOMPARE(h.fake->written.size(), size_t(1));
    QVERIFY(w.ReplyDeadline->isActive());
    // 300 bit/s 8N1: ten bits a byte for the request (8) and the longest reply (7), plus the reply time.
    QCOMPARE(w.Combt->currentText(), "300");
    QCOMPARE(w.ReplyDeadline->interval(), 267 + 234 + 1000);

    h.Fire(w.ReplyDeadline);
    QCOMPARE(h.fake->written.size(), size_t(1));
    QVERIFY(w.LateWindow->isActive());
    // The pane says so: the field alone would just stay blank.
    QCOMPARE(w.txtMonitor->toPlainText().split('\n', Qt::SkipEmptyParts).last(), "无应答: " + h.Sent(0));
    // Three reply times after the request: two more after the first.
    QCOMPARE(w.LateWindow->interval(), 2 * 1000);
    h.Fire(w.LateWindow);
    QCOMPARE(h.fake->written.size(), size_t(2));
    QCOMPARE(h.Sent(1), "01 03 00 21 00 01 D4 00");
    h.Deliver(WithCrc(Hex("01 03 02 BE EF")));
    QCOMPARE(w.random_ID->text(), " ");
    QVERIFY(w.txtMonitor->toPlainText().contains("接收(丢弃: 迟到应答): "));
    QVERIFY(w.ReplyDeadline->isActive());
    h.Deliver(WithCrc(Hex("01 03 02 BE EF")));
    QCOMPARE(w.random_ID->text(), "48879");
    QCOMPARE(w.CH1->text(), " ");
    QVERIFY(!w.ReplyDeadline->isActive());
}

void TestFrmMainGlue::lateAnswerFillsItsOwnField_data()
{
    QTest::addColumn<bool>("anotherWaits");
    QTest::newRow("a lone click") << false;
    QTest::newRow("another read waits") << true;
}

void TestFrmMainGlue::lateAnswerFillsItsOwnField()
{
    // A slow link: CH1's answer comes after its reply time, while nothing else
    // has gone out. It is CH1's for certain; the waiting read goes out then.
    QFETCH(bool, anotherWaits);
    SteppedWindow h;
    frmMain &w = *h.w;
    w.Command8->click();
    if (anotherWaits)
        w.Command25->click();
    h.Fire(w.ReplyDeadline);
    if (!anotherWaits)
        h.Fire(w.LateWindow); // however late: nothing else went out
    h.Deliver(WithCrc(Hex("01 03 02 00 FD")));
    QCOMPARE(w.CH1->text(), "25.3");
    QVERIFY(w.txtMonitor->toPlainText().contains("接收: \n01 03 02 00 FD 79 C5\n"));
    QCOMPARE(h.fake->written.size(), size_t(anotherWaits ? 2 : 1));
    QVERIFY(!w.LateWindow->isActive());
    if (anotherWaits) {
        QCOMPARE(h.Sent(1), "01 03 00 05 00 01 94 0B");
        h.Deliver(WithCrc(Hex("01 03 02 00 FA")));
        QCOMPARE(w.NtcTemp->text(), "25");
        QCOMPARE(w.CH1->text(), "25.3");
    }
}

void TestFrmMainGlue::bytesOnTheirWayDecodedFirst_data()
{
    QTest::addColumn<bool>("lateWindow"); // which timer runs out: the late window or the reply time
    QTest::addColumn<QString>("next");    // the waiting read that goes out after
    // Both channels' read could not be confused with CH1's: it would go out at once.
    QTest::newRow("reply time") << false << "01 03 00 28 00 02";
    QTest::newRow("late window") << true << "01 03 00 05 00 01";
}

void TestFrmMainGlue::bytesOnTheirWayDecodedFirst()
{
    // A timer runs out while CH1's answer is read but not yet decoded: it is
    // decoded first, for CH1, and only then does the waiting read go out.
    QFETCH(bool, lateWindow);
    QFETCH(QString, next);
    SteppedWindow h;
    frmMain &w = *h.w;
    w.Command8->click();
    (lateWindow ? w.Command25 : w.Command12)->click();
    if (lateWindow)
        h.Fire(w.ReplyDeadline);
    h.fake->incoming.push_back(WithCrc(Hex("01 03 02 00 FD")));
    h.Fire(w.timerPCComm);
    h.Fire(lateWindow ? w.LateWindow : w.ReplyDeadline);
    QCOMPARE(h.fake->written.size(), size_t(1));
    h.clock.now += std::chrono::milliseconds(150);
    h.Fire(w.timerPCComm);
    h.Fire(w.Timer1);
    QCOMPARE(w.CH1->text(), "25.3");
    QCOMPARE(h.fake->written.size(), size_t(2));
    QCOMPARE(h.Sent(1).left(17), next);
}

void TestFrmMainGlue::lateAnswerAfterAnotherRequestIsDropped()
{
    // Both channels' read cannot be confused with CH1's: it goes out at once
    // after CH1 is given up, and CH1's late answer then fills nothing.
    SteppedWindow h;
    frmMain &w = *h.w;
    w.Command8->click();
    w.Command12->click();
    h.Fire(w.ReplyDeadline);
    QCOMPARE(h.fake->written.size(), size_t(2));
    h.Deliver(WithCrc(Hex("01 03 02 00 FD")));
    QCOMPARE(MonitorTail(w, 3), "接收(丢弃: 迟到应答): \n01 03 02 00 FD 79 C5\n");
    QCOMPARE(w.CH1->text(), " ");
    QCOMPARE(w.CH2->text(), " ");
    h.Deliver(WithCrc(Hex("01 03 04 00 C8 FF 9C")));
    QCOMPARE(w.CH1->text(), "20");
    QCOMPARE(w.CH2->text(), "-10");
}

void TestFrmMainGlue::closingForgetsWaitingRequests()
{
    OpenWindow h;
    frmMain &w = *h.w;
    w.Command8->click();
    w.Command9->click();
    w.cmdClosePort->click();
    QVERIFY(!w.ReplyDeadline->isActive());
    w.cmdOpenPort->click();
    h.fake->written.clear();
    w.Command36->click(); // nothing awaited after the reopen: it goes out at once
    QCOMPARE(h.fake->written.size(), size_t(1));
    QCOMPARE(QString::fromStdString(GetHEXString(h.fake->written.back())).left(8), "00 03 00");
    // The ID's reply time runs out, and its late window: still nothing else goes out.
    h.clock.RunFor(std::chrono::milliseconds(3 * w.ReplyTimeMs + 1000));
    QCOMPARE(h.fake->written.size(), size_t(1)); // CH2's request was forgotten
}

void TestFrmMainGlue::burstsMergedByTimer1()
{
    // A reply in two bursts, each ended by its own frame report: every report
    // restarts Timer1, so the reply is decoded whole, 300 ms after the last.
    OpenWindow h;
    frmMain &w = *h.w;
    w.Slaveaddr->setText("1");
    std::vector<std::chrono::milliseconds> reports;
    connect(w.oComm.get(), &cComm::OnComm, this, [&] { reports.push_back(h.clock.now); });
    std::chrono::milliseconds shownAt{-1};
    connect(w.CH1, &QLineEdit::textChanged, this, [&](const QString &text) {
        if (text != " ")
            shownAt = h.clock.now;
    });
    h.fake->onWrite = [&](int32_t, const std::vector<uint8_t> &) {
        h.fake->incoming.push_back(Hex("01 03 02"));
    };

    w.Command8->click();
    // The rest comes 200 ms after the first part, once that was reported.
    h.clock.RunFor(std::chrono::milliseconds(200));
    QCOMPARE(reports.size(), size_t(1));
    h.fake->incoming.push_back(Hex("00 FD 79 C5"));
    QVERIFY(h.RunUntil([&] { return w.CH1->text() == "25.3"; }, kReplyWaitMs));
    QCOMPARE(reports.size(), size_t(2));
    QCOMPARE((shownAt - reports.back()).count(), 300);
    QCOMPARE(MonitorTail(w, 3), "接收: \n01 03 02 00 FD 79 C5\n");
}

void TestFrmMainGlue::anotherWindowsReadTakenWhenWhole()
{
    // A live run's read is settled at the poll that completes its answer, not
    // 300 ms later as a click's is: a 0.2 s sampling interval has room for it.
    OpenWindow h;
    frmMain &w = *h.w;
    std::vector<Settlement> settled;
    std::vector<std::chrono::milliseconds> settledAt;
    connect(&w, &frmMain::RequestSettled, this, [&](const Settlement &s) {
        settled.push_back(s);
        settledAt.push_back(h.clock.now);
    });
    const ByteArray answer = WithCrc(Hex("01 03 04 00 FD 00 DC"));
    h.fake->onWrite = [&](int32_t, const std::vector<uint8_t> &) {
        h.fake->incoming.push_back(ByteArray(answer.begin(), answer.begin() + 4));
    };

    QVERIFY(w.SubmitRequest(w.NewRequestOwner(), WithCrc(Hex("01 03 00 28 00 02")), true));
    h.clock.RunFor(std::chrono::milliseconds(200));
    QVERIFY(settled.empty()); // a part of the answer is no answer
    const std::chrono::milliseconds whole = h.clock.now;
    h.fake->incoming.push_back(ByteArray(answer.begin() + 4, answer.end()));
    QVERIFY(h.RunUntil([&] { return !settled.empty(); }, kReplyWaitMs));
    QVERIFY((settledAt[0] - whole).count() <= 50);
    QCOMPARE(settled[0].end, RequestEnd::Answered);
    QCOMPARE(settled[0].values, (std::vector<uint16_t>{253, 220}));
    QVERIFY(!w.Timer1->isActive());
    QCOMPARE(w.oComm->DataLen(), 0);
    QVERIFY(!w.ReplyDeadline->isActive());
}

void TestFrmMainGlue::detectionFindsUnlistedPort()
{
    Harness h({2}, true);
    h.Show();
    frmMain &w = *h.w;
    QCOMPARE(w.ComboPort->currentText(), "COM2");
    w.Combt->setCurrentIndex(5);
    // Since the list was made, COM2 went away and COM5 came: the click lists the
    // ports anew, COM2 kept as the choice.
    h.fake->openablePorts = {5};
    int32_t baudCode = -1;
    h.fake->results.clear();
    const ByteArray answer = WithCrc(Hex("01 03 0A 00 00 00 01 00 00 00 05 00 00"));
    h.fake->onWrite = [&](int32_t port, const std::vector<uint8_t> &) {
        for (auto it = h.fake->calls.rbegin(); it != h.fake->calls.rend(); ++it)
            if (sscanf(it->c_str(), "sio_ioctl(%*d, %d", &baudCode) == 1)
                break;
        if (port == 7 && baudCode == 5)
            h.fake->incoming.push_back(answer);
    };

    w.just1->setText("1.5");
    w.fhGPRSaddr->setText("7");
    QTest::keyClick(w.Command1, Qt::Key_Space);
    QCOMPARE(w.ComboPort->count(), 2);
    QCOMPARE(w.ComboPort->itemText(1), "COM5");
    QCOMPARE(w.ComboPort->currentText(), "COM2");
    // During the scan COM5 goes too, and a module at 300 bit/s appears on COM7.
    h.fake->openablePorts = {7};

    QVERIFY(!w.Command1->isEnabled());
    QCOMPARE(w.just1->text(), " ");
    QCOMPARE(w.fhGPRSaddr->text(), " ");
    QCOMPARE(w.PendingCmd, -1);
    // A frame report that comes after the end, before the finished detector is freed,
    // must not wake it: it would take the bytes and report to a window that let it go.
    bool lateReportSent = false;
    connect(w.oAC.get(), &cAutoComm::AllOK, this, [&] {
        emit w.oComm->OnComm();
        lateReportSent = true;
    });
    QVERIFY(h.RunUntil([&] { return w.Command1->isEnabled(); }, kScanWaitMs));
    QVERIFY(lateReportSent);
    QVERIFY(!w.Timer1->isActive());
    QStringList expected;
    for (int port = 1; port <= 6; ++port)
        expected << QString("开始检测: COM-%1, 波特率 = 300").arg(port)
                 << QString("完成检测: COM-%1, 波特率 = 300, 通讯超时").arg(port);
    expected << "开始检测: COM-7, 波特率 = 300"
             << "收到: "
             << "    " + QString::fromStdString(GetHEXString(answer)) << "完成检测: COM-7, 波特率 = 300, 通讯正常"
             << "检测完成!" << "";
    QCOMPARE(MonitorTail(w, int(expected.size())), expected.join('\n'));
    // A found port can always be chosen: COM7 is added in number order.
    QCOMPARE(w.ComboPort->count(), 3);
    QCOMPARE(w.ComboPort->itemText(1), "COM5");
    QCOMPARE(w.ComboPort->currentText(), "COM7");
    QCOMPARE(w.Combt->currentText(), "300");
    QCOMPARE(w.bt->currentIndex(), 0);
    QCOMPARE(w.CH1->text(), " ");
    QVERIFY(!w.oComm->PortOpen());
    QCOMPARE(w.PendingCmd, -1);
    QVERIFY(!w.oAC);
    QVERIFY(!w.Timer1->isActive());
}

void TestFrmMainGlue::adapterPulledDuringDetection()
{
    // The adapter goes away while the probe's answer is awaited: said as at any
    // other time, and the search goes on with the next port.
    Harness h({1}, true);
    h.Show();
    frmMain &w = *h.w;
    h.fake->onWrite = [&](int32_t, const std::vector<uint8_t> &) { h.fake->idleReadResult = -1; };
    QTest::keyClick(w.Command1, Qt::Key_Space);
    QVERIFY(h.RunUntil([&] { return w.Command1->isEnabled(); }, kScanWaitMs));
    QVERIFY(w.txtMonitor->toPlainText().contains("开始检测: COM-1, 波特率 = 300\n串口已断开: COM1\n"
                                                  "完成检测: COM-1, 波特率 = 300, 通讯超时\n开始检测: COM-2"));
    // The box comes once the detector's step is over.
    QVERIFY(h.RunUntil([&] { return !h.messages.empty(); }, kReplyWaitMs));
    QCOMPARE(h.messages.size(), size_t(1));
    QCOMPARE(h.messages[0].text, "串口已断开: COM1");
    QCOMPARE(h.messages[0].icon, QMessageBox::Warning);
    QCOMPARE(h.fake->written.size(), size_t(1)); // its other rates are skipped
}

void TestFrmMainGlue::replyAfterAFruitlessDetection()
{
    // A scan that finds nothing leaves Timer1 at its 10 ms pause, and the window
    // restarts it without setting an interval: the next reply is decoded 10 ms
    // after its frame report, not 300.
    Harness h({}, true);
    h.Show();
    frmMain &w = *h.w;
    QTest::keyClick(w.Command1, Qt::Key_Space);
    QVERIFY(h.RunUntil([&] { return w.Command1->isEnabled(); }, kScanWaitMs));
    QCOMPARE(w.Timer1->interval(), 10);

    h.fake->openablePorts = {1};
    w.ComboPort->addItem("COM1");
    w.cmdOpenPort->click();
    QVERIFY(w.oComm->PortOpen());
    w.Slaveaddr->setText("1");
    std::vector<int> decodeIntervals;
    connect(w.Timer1, &QTimer::timeout, this, [&] { decodeIntervals.push_back(w.Timer1->interval()); });
    h.fake->onWrite = [&](int32_t, const std::vector<uint8_t> &) {
        h.fake->incoming.push_back(WithCrc(Hex("01 03 02 00 FD")));
    };
    w.Command8->click();
    QVERIFY(h.RunUntil([&] { return w.CH1->text() == "25.3"; }, kReplyWaitMs));
    QCOMPARE(decodeIntervals, std::vector<int>{10});
}

QTEST_MAIN(TestFrmMainGlue)
#include "tst_frmMainGlue.moc"
