// The bus scan dialog on the real window and termios layer, against a line of
// simulated modules in this thread's event loop: five modules at two rates
// with a clash and a silent gap, moving a module into a free and into a taken
// address, and cancelling in the middle of a scan.
#include "AwaitWorkEnd.h"
#include "Bench.h"
#include "frmScan.h"
#include "module.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

namespace {

// A rate with no position in the table falls back to the factory one. Fields not set here keep the
// defaults of the setup, so modules differ just in address, rate and random number unless the
// caller changes more.
SimModuleSetup ModuleAt(uint16_t station, int32_t rate, uint16_t randomNumber)
{
    SimModuleSetup setup;
    setup.state.stationAddress = station;
    setup.state.ratePosition = PositionOfRate(rate).value_or(kFactoryRatePosition);
    setup.state.randomNumber = randomNumber;
    return setup;
}

// Five modules: 1, 2 and two on 4 at 9600 bit/s, with 3 silent; 3 at 19200.
std::vector<SimModuleSetup> Line()
{
    // Same address and rate as the module with 44, but another random number and other
    // measurements, so the two give different answers to the same read.
    SimModuleSetup twin = ModuleAt(4, 9600, 45);
    twin.state.measured = {180, 190};
    return {ModuleAt(1, 9600, 11), ModuleAt(2, 9600, 22), ModuleAt(4, 9600, 44), twin, ModuleAt(3, 19200, 33)};
}

// Null when the window gives no dialog, so callers check before use. A rate text missing from the
// list makes findText return -1, which clears the selection.
frmScan *OpenDialog(Bench &bench, const QString &rate, int from, int to)
{
    frmScan *dialog = bench.w->OpenScanDialog();
    if (dialog) {
        dialog->cboRate->setCurrentIndex(dialog->cboRate->findText(rate));
        dialog->spnFrom->setValue(from);
        dialog->spnTo->setValue(to);
    }
    return dialog;
}

// "station rate id state" of each row.
QStringList Rows(const frmScan *dialog)
{
    // An empty cell still gets its separators: a row without an id has two spaces between rate and
    // state, as the clash on station 4 does.
    QStringList rows;
    for (int row = 0; row < dialog->tblFound->rowCount(); ++row)
        rows << QStringList{dialog->tblFound->item(row, 0)->text(), dialog->tblFound->item(row, 1)->text(),
                            dialog->tblFound->item(row, 2)->text(), dialog->tblFound->item(row, 6)->text()}
                    .join(' ');
    return rows;
}

} // namespace

class TestE2eScan : public QObject {
    Q_OBJECT

  private slots:
    void scansALineAtEveryRate();
    void readdressesIntoAFreeAddressOnly();
    void cancelInTheMiddle();
};

void TestE2eScan::scansALineAtEveryRate()
{
    Bench bench;
    QVERIFY(bench.Start(Line()));
    frmScan *dialog = OpenDialog(bench, QStringLiteral("全部"), 1, 5);
    QVERIFY(dialog);
    QElapsedTimer clock;
    clock.start();
    dialog->cmdScan->click();
    QVERIFY(AwaitWorkEnd(dialog, 120000));
    qInfo("stations 1 to 5 at every rate: %lld ms", clock.elapsed());
    QStringList rows = Rows(dialog);
    // Five modules give four rows, because the two on station 4 share one.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QStringLiteral("1 9600 11 正常"));
    QCOMPARE(rows[1], QStringLiteral("2 9600 22 正常"));
    // Just the start is compared; what follows the parenthesis is left open.
    QVERIFY2(rows[2].startsWith(QStringLiteral("4 9600  疑似地址冲突 (")), qPrintable(rows[2]));
    // Station 3 comes after 4: rows stand in the order found, and 9600 is scanned before 19200.
    QCOMPARE(rows[3], QStringLiteral("3 19200 33 正常"));
    QCOMPARE(dialog->labStatus->text(), QStringLiteral("扫描完成: 4 个站应答"));
    // After the scan the main window must be usable again, with its poll back at 50 ms.
    QVERIFY(bench.w->Command1->isEnabled());
    QCOMPARE(bench.w->timerPCComm->interval(), 50);
}

void TestE2eScan::readdressesIntoAFreeAddressOnly()
{
    Bench bench;
    QVERIFY(bench.Start(Line()));
    frmScan *dialog = OpenDialog(bench, QStringLiteral("9600"), 1, 4);
    QVERIFY(dialog);
    dialog->cmdScan->click();
    QVERIFY(AwaitWorkEnd(dialog, 30000));
    // Stations 1, 2 and the clash on 4; station 3 talks at 19200 and is not heard at this rate.
    QCOMPARE(Rows(dialog).size(), 3);

    // Created after the scan, so it records the requests of the move alone.
    QSignalSpy heard(bench.sim.get(), &cSimModule::RequestReceived);
    dialog->tblFound->selectRow(0);
    // Station 2 is taken by the second module of the line.
    dialog->spnNewAddress->setValue(2);
    dialog->cmdReaddress->click();
    QVERIFY(AwaitWorkEnd(dialog, 30000));
    QCOMPARE(dialog->labStatus->text(), QStringLiteral("新地址或波特率上已有设备应答"));
    // State takes the position in Line(), not the station address, so 0 is still the same module
    // after it moves to 7.
    QCOMPARE(bench.sim->State(0).stationAddress, uint16_t(1));
    // Byte 1 of a request is the function code, and 06 writes a single register: the refusal must
    // come before any write goes out.
    for (const QList<QVariant> &request : heard)
        QVERIFY(request.at(0).toByteArray().at(1) != 0x06);

    dialog->spnNewAddress->setValue(7);
    dialog->cmdReaddress->click();
    QVERIFY(AwaitWorkEnd(dialog, 30000));
    QCOMPARE(dialog->labStatus->text(), QStringLiteral("完成"));
    QCOMPARE(bench.sim->State(0).stationAddress, uint16_t(7));
    QCOMPARE(bench.sim->State(1).stationAddress, uint16_t(2));
    // value(0) gives an empty string if the table has no rows, so the comparison fails instead of
    // the access asserting.
    QCOMPARE(Rows(dialog).value(0), QStringLiteral("7 9600 11 正常"));
}

void TestE2eScan::cancelInTheMiddle()
{
    Bench bench;
    QVERIFY(bench.Start(Line()));
    // A range up to 247 keeps the scan busy long after the progress value of 30 at which it is
    // cancelled.
    frmScan *dialog = OpenDialog(bench, QStringLiteral("9600"), 1, 247);
    QVERIFY(dialog);
    dialog->cmdScan->click();
    QElapsedTimer clock;
    clock.start();
    while (dialog->barProgress->value() < 30 && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Fails if the scan ended by itself before there was anything to cancel.
    QVERIFY(dialog->Working());
    dialog->cmdCancel->click();
    // No events run between the click and this check, so cancelling must take effect within the
    // click itself.
    QVERIFY(!dialog->Working());
    const int reached = dialog->barProgress->value();
    QVERIFY(reached < dialog->barProgress->maximum());
    QCOMPARE(dialog->labStatus->text(), QStringLiteral("扫描已取消"));
    // The request on the line when it was cancelled may still arrive; none after it.
    QTest::qWait(100);
    // Starting the spy after the wait keeps that late request out of the count.
    QSignalSpy heard(bench.sim.get(), &cSimModule::RequestReceived);
    QTest::qWait(300);
    QCOMPARE(heard.count(), 0);
    // What was found before the cancel stays listed: 1, 2 and the clash on 4.
    QCOMPARE(Rows(dialog).size(), 3);
    QVERIFY(bench.w->Command1->isEnabled());
    QVERIFY(bench.w->PendingCmd != -1);
    QCOMPARE(bench.w->timerPCComm->interval(), 50);
    // The test never opened the port from the main window, so it must be closed afterwards too.
    QVERIFY(!bench.w->oComm->PortOpen());
}

QTEST_MAIN(TestE2eScan)
#include "tst_e2e_scan.moc"
