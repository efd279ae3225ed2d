// The bus scan dialog on the main window, over a line of modules that goes by
// the steady clock: what it lists, choosing a module, moving one, cancelling
// mid-scan, and the window's requests, detection and port put back afterwards.
#include "AwaitWorkEnd.h"
#include "FakeBus.h"
#include "Module1.h"
#include "TempConfig.h"
#include "frmMain.h"
#include "frmScan.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

namespace {

// Limit in milliseconds for one wait on the dialog's work. The timing test passes a limit of its
// own.
constexpr int kScanWaitMs = 20000;

// The bus is shared with the window, so a test can read what was sent and the state of each module
// after the window has acted. It is declared before the window, so the window is destroyed first.
struct Window {
    std::shared_ptr<FakeBus> bus;
    std::unique_ptr<frmMain> w;
    std::vector<QString> messages;

    explicit Window(std::vector<FakeBus::Module> modules) : bus(std::make_shared<FakeBus>(std::move(modules)))
    {
        bus->realTime = true;
        w = std::make_unique<frmMain>(bus, ReadSettingsFile(WindowSettingsPath()));
        // Texts are collected instead of shown in a box that would block the test. The lambda
        // keeps `this`, so a Window must stay at the address where it was built.
        w->ShowMessage = [this](const QString &, const QString &text, QMessageBox::Icon) { messages.push_back(text); };
        w->show();
    }

    // Opens the scan dialog with rate and address range filled in, or returns null when the window
    // refuses one. The rate must be in the list: findText answers -1 for another, which would
    // clear the choice.
    frmScan *Dialog(int32_t rate, int from, int to)
    {
        frmScan *dialog = w->OpenScanDialog();
        if (dialog) {
            dialog->cboRate->setCurrentIndex(dialog->cboRate->findText(QString::number(rate)));
            dialog->spnFrom->setValue(from);
            dialog->spnTo->setValue(to);
        }
        return dialog;
    }

    // One string for each table row, its cells joined by bars. An empty cell shows as two bars
    // side by side, so the clash row "4|9600|||||" has four empty cells before its status. Each
    // cell must have an item, as item() returns null for one never set.
    QStringList Rows(const frmScan *dialog) const
    {
        QStringList rows;
        for (int row = 0; row < dialog->tblFound->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < dialog->tblFound->columnCount(); ++column)
                cells << dialog->tblFound->item(row, column)->text();
            rows << cells.join('|');
        }
        return rows;
    }

    // The window's own path is back: requests, detection, the poll interval.
    void VerifyGivenBack(bool portOpen) const
    {
        // PendingCmd is -1 while a scan has the line. A failed check leaves only this helper: the
        // calling test is marked as failed but runs on.
        QVERIFY(w->PendingCmd != -1);
        QCOMPARE(w->oComm->PortOpen(), portOpen);
        QCOMPARE(w->Command1->isEnabled(), !portOpen);
        QCOMPARE(w->cmdOpenPort->isEnabled(), !portOpen);
        QCOMPARE(w->timerPCComm->interval(), 50);
    }
};

} // namespace

class TestFrmScan : public QObject {
    Q_OBJECT
    TempConfig config_;

  private slots:
    // Must come before the first Window, whose constructor reads the settings from
    // WindowSettingsPath(). If it fails, Qt Test runs none of the tests.
    void initTestCase() { QVERIFY(config_.Activate()); }
    void scanListsAndChooses();
    void cancelInTheMiddle();
    void movesAModule();
    void refusesABackwardsRange();
    void opensFromMenusNotDuringDetection();
    void windowClosedMidScan();
    void fullScanTime_data();
    void fullScanTime();
};

void TestFrmScan::scanListsAndChooses()
{
    // Two modules share address 4, and the one at address 3 listens at 19200, so a scan at 9600
    // must not list it. Addresses 5 and 6 of the range have no module at all.
    Window win({FakeBus::At(1, 9600, 111), FakeBus::At(2, 9600, 222), FakeBus::At(4, 9600, 444), FakeBus::Twin(4, 9600),
                FakeBus::At(3, 19200, 333)});
    frmScan *dialog = win.Dialog(9600, 1, 6);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->cmdScan, Qt::LeftButton);
    // The click returns with the scan still under way, so its hold on the window can be checked
    // before the wait below lets it finish.
    QVERIFY(dialog->Working());
    QCOMPARE(win.w->PendingCmd, -1);
    QVERIFY(!win.w->Command1->isEnabled());
    QVERIFY(AwaitWorkEnd(dialog, kScanWaitMs));
    // The third expected row is read from the table itself. This comparison therefore fixes the
    // first two rows and the count of three; the third row is checked by its beginning only.
    QCOMPARE(win.Rows(dialog), QStringList({"1|9600|111|21.5|23|25.3|正常", "2|9600|222|21.5|23|25.3|正常",
                                            win.Rows(dialog).value(2)}));
    // How the two answers break depends on how their bytes come in.
    QVERIFY(win.Rows(dialog).value(2).startsWith("4|9600|||||疑似地址冲突 ("));
    // Addresses 1, 2 and 4: the two modules that clash count as one station.
    QCOMPARE(dialog->labStatus->text(), QString("扫描完成: 3 个站应答"));
    QCOMPARE(dialog->barProgress->value(), dialog->barProgress->maximum());
    win.VerifyGivenBack(false);

    dialog->tblFound->selectRow(1);
    QTest::mouseClick(dialog->cmdChoose, Qt::LeftButton);
    QCOMPARE(win.w->Slaveaddr->text(), QString("2"));
    QCOMPARE(win.w->Combt->currentText(), QString("9600"));
    // A clash is no module to choose.
    win.w->Slaveaddr->setText("0");
    // The address field was set to 0 first, so a choice that wrongly went through would show there
    // as 4.
    dialog->tblFound->selectRow(2);
    QTest::mouseClick(dialog->cmdChoose, Qt::LeftButton);
    QCOMPARE(win.w->Slaveaddr->text(), QString("0"));
}

void TestFrmScan::cancelInTheMiddle()
{
    // Address 240 lies far beyond the point of the cancel, so it must be missing from the rows at
    // the end.
    Window win({FakeBus::At(1, 9600, 111), FakeBus::At(240, 9600, 240)});
    // The user's port is open: it is the scan's while it runs, then opened again.
    win.w->Combt->setCurrentIndex(win.w->Combt->findText("19200"));
    // Opened at 19200 while the scan runs at 9600, so that the rate found afterwards tells whether
    // the port got its own settings back.
    QTest::mouseClick(win.w->cmdOpenPort, Qt::LeftButton);
    QVERIFY(win.w->oComm->PortOpen());
    frmScan *dialog = win.Dialog(9600, 1, 247);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->cmdScan, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->barProgress->value() >= 20, kScanWaitMs);
    // The scan shortens the window's 50 ms timer while it runs; VerifyGivenBack checks that the 50
    // ms return.
    QVERIFY(win.w->timerPCComm->interval() < 50);
    QTest::mouseClick(dialog->cmdCancel, Qt::LeftButton);
    // The cancel takes effect within the click, with no wait in between.
    QVERIFY(!dialog->Working());
    const int reached = dialog->barProgress->value();
    QVERIFY(reached < dialog->barProgress->maximum());
    QCOMPARE(dialog->labStatus->text(), QString("扫描已取消"));
    // Nothing more goes out.
    const size_t sent = win.bus->written.size();
    // qWait keeps the event loop running for 200 ms, four periods of the 50 ms timer, so a request
    // still queued would show up in the count.
    QTest::qWait(200);
    QCOMPARE(win.bus->written.size(), sent);
    QCOMPARE(dialog->barProgress->value(), reached);
    // What was found stays, the window has its line back, the port at its own rate.
    QCOMPARE(win.Rows(dialog), QStringList({"1|9600|111|21.5|23|25.3|正常"}));
    win.VerifyGivenBack(true);
    QCOMPARE(CodeToBaud(win.w->oComm->PortSettings().BaudCode), 19200);
    QVERIFY(dialog->cmdScan->isEnabled());
}

void TestFrmScan::movesAModule()
{
    Window win({FakeBus::At(1, 9600, 111), FakeBus::At(2, 9600, 222)});
    frmScan *dialog = win.Dialog(9600, 1, 3);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->cmdScan, Qt::LeftButton);
    QVERIFY(AwaitWorkEnd(dialog, kScanWaitMs));
    QCOMPARE(dialog->Found().size(), size_t(2));

    // Into a taken address: refused, nothing written.
    dialog->tblFound->selectRow(0);
    // Row 0 is the module at address 1, and address 2 belongs to the other module.
    dialog->spnNewAddress->setValue(2);
    QTest::mouseClick(dialog->cmdReaddress, Qt::LeftButton);
    QVERIFY(AwaitWorkEnd(dialog, kScanWaitMs));
    QCOMPARE(dialog->labStatus->text(), QString("新地址或波特率上已有设备应答"));
    QCOMPARE(win.bus->modules[0].state.stationAddress, uint16_t(1));

    // Into a free one.
    dialog->spnNewAddress->setValue(9);
    // Row 0 is still selected from the refused try, so only the new address differs.
    QTest::mouseClick(dialog->cmdReaddress, Qt::LeftButton);
    QVERIFY(AwaitWorkEnd(dialog, kScanWaitMs));
    QCOMPARE(dialog->labStatus->text(), QString("完成"));
    QCOMPARE(win.bus->modules[0].state.stationAddress, uint16_t(9));
    QCOMPARE(win.bus->modules[1].state.stationAddress, uint16_t(2));
    QCOMPARE(dialog->tblFound->item(0, 0)->text(), QString("9"));
    // The first byte of a frame is the station address. In Modbus 0 is the broadcast address, and
    // a new address sent to it would go to both modules at once.
    for (const FakeBus::Sent &sent : win.bus->written)
        QVERIFY(sent.frame[0] != 0);
    win.VerifyGivenBack(false);
}

void TestFrmScan::refusesABackwardsRange()
{
    Window win({FakeBus::At(1, 9600)});
    frmScan *dialog = win.Dialog(9600, 9, 3);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->cmdScan, Qt::LeftButton);
    QVERIFY(!dialog->Working());
    QCOMPARE(dialog->labStatus->text(), QString("起始地址不能大于结束地址"));
    // Counted from the creation of the window, so neither its start nor the refused scan has sent
    // a frame.
    QVERIFY(win.bus->written.empty());
}

void TestFrmScan::opensFromMenusNotDuringDetection()
{
    Window win({});
    const auto scanAction = [](QMenu *menu) {
        const QList<QAction *> actions = menu->actions();
        const auto found = std::find_if(actions.begin(), actions.end(),
                                        [](QAction *a) { return a->text() == QStringLiteral("总线扫描..."); });
        return found == actions.end() ? nullptr : *found;
    };
    // The caller owns the menu returned, hence the unique_ptr.
    std::unique_ptr<QMenu> monitorMenu(win.w->CreateMonitorMenu());
    QVERIFY(scanAction(monitorMenu.get()));
    std::unique_ptr<QMenu> windowMenu(win.w->CreateWindowMenu());
    QAction *open = scanAction(windowMenu.get());
    QVERIFY(open);
    open->trigger();
    auto *dialog = win.w->findChild<frmScan *>();
    QVERIFY(dialog && dialog->isVisible());
    // One dialog at a time.
    QCOMPARE(win.w->OpenScanDialog(), dialog);
    dialog->close();
    // The closed dialog is deleted only once the event loop runs, so this has to wait for it.
    QTRY_VERIFY(!win.w->findChild<frmScan *>());

    // Not while the auto search has the line.
    win.w->Command1->click();
    // The click on Command1 has started the auto search, which makes the window answer null and
    // give its reason as a message.
    QCOMPARE(win.w->OpenScanDialog(), nullptr);
    QCOMPARE(win.messages.back(), QStringLiteral("自动查找进行中, 请等它结束后再扫描"));
}

void TestFrmScan::windowClosedMidScan()
{
    Window win({FakeBus::At(1, 9600, 111)});
    // A QPointer turns null when its object is deleted, which is how the check after the close can
    // tell that the dialog is gone.
    QPointer<frmScan> dialog = win.Dialog(9600, 1, 247);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->cmdScan, Qt::LeftButton);
    QVERIFY(dialog->Working());
    const int poll = 50;
    win.w->close();
    QVERIFY(!dialog);
    // Closing drops the port control, but the window object itself lives on in `win`, so its timer
    // can still be read.
    QVERIFY(!win.w->oComm);
    QCOMPARE(win.w->timerPCComm->interval(), poll);
    // Nothing goes out any more.
    const size_t sent = win.bus->written.size();
    QTest::qWait(100);
    QCOMPARE(win.bus->written.size(), sent);
}

void TestFrmScan::fullScanTime_data()
{
    QTest::addColumn<int32_t>("rate");
    QTest::addColumn<int>("boundMs"); // well over the goal, well under what a 50 ms poll takes
    // Over 247 stations, 15000 ms allows about 60 ms for each, and 10000 ms about 40 ms.
    QTest::newRow("9600") << 9600 << 15000;
    QTest::newRow("115200") << 115200 << 10000;
}

void TestFrmScan::fullScanTime()
{
    QFETCH(int32_t, rate);
    QFETCH(int, boundMs);
    // One module at address 200 leaves 246 silent stations, so the time measured is mainly the
    // wait for answers that never come.
    Window win({FakeBus::At(200, rate, 1)});
    frmScan *dialog = win.Dialog(rate, 1, 247);
    QVERIFY(dialog);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(dialog->cmdScan, Qt::LeftButton);
    // The limit is far above both bounds, so a scan that is too slow can still finish and have its
    // time printed before the check fails.
    QVERIFY(AwaitWorkEnd(dialog, 60000));
    const qint64 ms = clock.elapsed();
    qInfo("window scan of 247 stations at %d bit/s: %lld ms", rate, ms);
    QCOMPARE(win.Rows(dialog).size(), 1);
    QVERIFY(ms < boundMs);
}

QTEST_MAIN(TestFrmScan)
#include "tst_frmScan.moc"
