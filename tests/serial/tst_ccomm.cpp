// The port object against the recording fake, with the poll fired by hand and
// the tick counter stepped by the test.
#include "FakeSerialLibrary.h"
#include "cComm.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Runs a cComm against a fake library that records its calls and returns scripted results. Before
// each test, init builds a new fake, timer and port object; the port object borrows the timer and
// takes the time from the shared counter. Tests open port 3, queue chunks in the fake, then step
// the counter and fire the timer's signal through pollAt, so a poll has finished when pollAt
// returns and no real waiting is involved. Results are read from the recorded calls, from the
// signals and from GetData. A test that counts calls has to clear the record after its own set-up.
class TestCComm : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeSerialLibrary> lib;
    // Declared before the port object that borrows it, so that by default it is also destroyed
    // after it.
    std::unique_ptr<QTimer> timer;
    std::unique_ptr<cComm> comm;
    // Read by the port object through the lambda given in init. It is 32 bits wide, so base + t in
    // a test wraps to 0 as the counter does.
    uint32_t now = 0;

    // One tick of the borrowed timer at the given time.
    void pollAt(uint32_t tick)
    {
        // The time is set first, because the poll reads the counter while the signal is being
        // delivered. Emitting the signal by name works on a stopped timer too, so a test can poll
        // without opening a port.
        now = tick;
        QMetaObject::invokeMethod(timer.get(), "timeout", Qt::DirectConnection);
    }
    void openPort3()
    {
        // A failed comparison here leaves this helper but not the test that called it.
        QCOMPARE(comm->OpenComm(3, 9600, 0, 0), 0);
        // Drops the calls of the open, so that the caller sees just what it causes itself.
        lib->calls.clear();
    }

private slots:
    void init()
    {
        lib = std::make_shared<FakeSerialLibrary>();
        lib->openablePorts = {3, 7};
        timer = std::make_unique<QTimer>();
        // Started at an interval other than the poll's 50 ms, so that a test can see InitObject
        // both stop it and change the interval.
        timer->start(1000);
        now = 0;
        comm = std::make_unique<cComm>(lib, [this] { return now; });
        comm->InitObject(timer.get());
    }
    void cleanup()
    {
        // The port object goes first: its destructor stops the borrowed timer, which must still
        // exist then.
        comm.reset();
        timer.reset();
    }

    void initObjectStopsTimerAndPollsOnceEvenWhenRepeated()
    {
        QVERIFY(!timer->isActive());
        QCOMPARE(timer->interval(), 50);
        // A second InitObject must not connect the poll twice: one tick would then read the port
        // twice and the count below would be 2.
        comm->InitObject(timer.get());
        pollAt(0);
        QCOMPARE(lib->callsNamed("sio_read").size(), size_t(1));
    }

    // The line control is a sum: 3 as the base, 4 for the second stop bit, 8 for odd or 24 for
    // even parity. The last row is 3 + 4 + 24 = 31.
    void openCallSequence_data()
    {
        QTest::addColumn<int>("stopBit");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("lineControl");
        QTest::newRow("stop 1, none") << 0 << 0 << 3;
        QTest::newRow("stop 1, odd") << 0 << 1 << 11;
        QTest::newRow("stop 2, even") << 1 << 2 << 31;
    }
    void openCallSequence()
    {
        QFETCH(int, stopBit);
        QFETCH(int, parity);
        QFETCH(int, lineControl);
        QCOMPARE(comm->OpenComm(3, 9600, stopBit, parity), 0);
        // The whole list is compared, so an extra call or a changed order fails too. The 12 is the
        // position of 9600 in the rate table, counted from 0. The write timeout comes last because
        // it is worked out from the rate the library reports back, not from the one asked for.
        const Calls expected = {"sio_open(3)",
                                "sio_ioctl(3, 12, " + std::to_string(lineControl) + ")",
                                "sio_flowctrl(3, 0)",
                                "sio_DTR(3, 1)",
                                "sio_RTS(3, 1)",
                                "sio_getbaud(3)",
                                "sio_SetWriteTimeouts(3, 100)"};
        QCOMPARE(lib->calls, expected);
        QVERIFY(comm->PortOpen());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 50);
    }

    // t = round-half-even(1000 / rate), at least 1, times 3, at least 100.
    void configureWriteTimeout_data()
    {
        QTest::addColumn<int>("actualBaud");
        QTest::addColumn<int>("timeout");
        QTest::newRow("9600") << 9600 << 100;
        QTest::newRow("50: product 60 floored") << 50 << 100;
        // 1000 / 16 is 62.5, which goes to the even 62, and 62 * 3 = 186; rounding half up would
        // give 189. At 9600 the quotient rounds to 0, is raised to 1 and gives 3, so the floor of
        // 100 applies. Rates of 0 and below end at the floor as well.
        QTest::newRow("16: 62.5 rounds to even") << 16 << 186;
        QTest::newRow("1") << 1 << 3000;
        QTest::newRow("0") << 0 << 100;
        QTest::newRow("negative") << -1 << 100;
    }
    void configureWriteTimeout()
    {
        QFETCH(int, actualBaud);
        QFETCH(int, timeout);
        lib->actualBaud = actualBaud;
        QCOMPARE(comm->OpenComm(3, 9600, 0, 0), 0);
        QCOMPARE(lib->calls.back(), "sio_SetWriteTimeouts(3, " + std::to_string(timeout) + ")");
    }

    void alreadyOpenAndUnknownRateChangeNothingElse()
    {
        openPort3();
        // A second open is refused with 2 before the library is touched, and the settings of the
        // open port stay, although port, stop bits and parity all differ.
        QCOMPARE(comm->OpenComm(7, 9600, 1, 2), 2);
        QVERIFY(lib->calls.empty());
        QCOMPARE(comm->PortSettings().PortNo, 3);
        QCOMPARE(comm->PortSettings().StopBitsCode, int16_t(0));

        comm->CloseComm(); // closed and polling: the timer keeps running
        lib->calls.clear();
        for (int rate : {43000, 56000}) {
            // A rate missing from the table gives 3 without a library call, yet the new settings
            // are stored, with -1 as the rate code. Stop bit 1 is kept as 4 and parity 1 as 8, the
            // values that go into the line control.
            QCOMPARE(comm->OpenComm(5, rate, 1, 1), 3);
            QVERIFY(lib->calls.empty());
            QVERIFY(timer->isActive());
            QVERIFY(!comm->PortOpen());
            QCOMPARE(comm->PortSettings().PortNo, 5);
            QCOMPARE(comm->PortSettings().BaudCode, int16_t(-1));
            QCOMPARE(comm->PortSettings().StopBitsCode, int16_t(4));
            QCOMPARE(comm->PortSettings().ParityCode, int16_t(8));
        }
        // The counterpart of the loop above: a refused rate leaves a stopped timer stopped, just
        // as it left a running one running.
        timer->stop();
        QCOMPARE(comm->OpenComm(5, 43000, 0, 0), 3);
        QVERIFY(!timer->isActive());
    }

    // The number counts the calls up to and including the failing one. For flowctrl it is 3: open,
    // ioctl, flowctrl, and then the close as the fourth and last call.
    void failedOpenClosesAndStopsPoll_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("callsBeforeClose");
        QTest::newRow("open") << "sio_open" << 1;
        QTest::newRow("ioctl") << "sio_ioctl" << 2;
        QTest::newRow("flowctrl") << "sio_flowctrl" << 3;
        QTest::newRow("DTR") << "sio_DTR" << 4;
        QTest::newRow("RTS") << "sio_RTS" << 5;
    }
    void failedOpenClosesAndStopsPoll()
    {
        QFETCH(QString, failing);
        QFETCH(int, callsBeforeClose);
        openPort3();
        // Closing leaves the timer running, so the check at the end shows that the failed open
        // stopped it.
        comm->CloseComm(); // timer still running
        lib->calls.clear();
        lib->results[failing.toStdString()] = 1;
        QCOMPARE(comm->OpenComm(3, 9600, 0, 0), 1);
        QCOMPARE(lib->calls.size(), size_t(callsBeforeClose + 1));
        // Searching backwards from position 0 can match just at the start, so this tests that the
        // call begins with the failing name and port 3. A failed sio_open is followed by a close
        // as well.
        QCOMPARE(lib->calls[size_t(callsBeforeClose - 1)].rfind(failing.toStdString() + "(3", 0), size_t(0));
        QCOMPARE(lib->calls.back(), std::string("sio_close(3)"));
        QVERIFY(!comm->PortOpen());
        QVERIFY(!timer->isActive());
    }

    // Reads at 0, 50 and 100 ms are one frame; it ends at the first poll more
    // than 100 ms after the last read, also across the counter's wrap.
    void burstIsOneFrame_data()
    {
        QTest::addColumn<uint32_t>("base");
        QTest::newRow("plain") << uint32_t(1000);
        // The last read falls 20 ticks before the highest value and the next poll at 29 after the
        // wrap. In the row below, the wrap lies between the second and the third read. Unsigned
        // subtraction still gives the true distance in both.
        QTest::newRow("wrap after the last read") << uint32_t(0xFFFFFFFFu - 120);
        QTest::newRow("wrap inside the burst") << uint32_t(0xFFFFFFFFu - 60);
    }
    void burstIsOneFrame()
    {
        QFETCH(uint32_t, base);
        openPort3();
        QSignalSpy onComm(comm.get(), &cComm::OnComm);
        // Each entry is what one read returns, so the first three polls take one each and the
        // later ones find nothing.
        lib->incoming = {{0x01, 0x03}, {0x02}, {0x00, 0x2A}};
        for (uint32_t t : {0u, 50u, 100u, 150u, 200u})
            pollAt(base + t);
        QCOMPARE(onComm.count(), 0); // exactly 100 ms of silence
        // 201 - 100 = 101 ms of silence, the first value above the limit. The poll at 250 must not
        // announce the same frame again.
        pollAt(base + 201);
        QCOMPARE(onComm.count(), 1);
        pollAt(base + 250);
        QCOMPARE(onComm.count(), 1);
        QCOMPARE(comm->GetData(), Bytes({0x01, 0x03, 0x02, 0x00, 0x2A}));
    }

    // Each frame is announced after its own silence (150 - 0 and 350 - 200), but both lie in one
    // store. GetData hands over all that has gathered, so a receiver can get two frames at the
    // first call and must cope with none being left at the second.
    void twoFramesBeforeGetData()
    {
        openPort3();
        QSignalSpy onComm(comm.get(), &cComm::OnComm);
        lib->incoming = {{0xAA, 0xBB}};
        pollAt(0);
        pollAt(150);
        lib->incoming = {{0xCC}};
        pollAt(200);
        pollAt(350);
        QCOMPARE(onComm.count(), 2);
        QCOMPARE(comm->DataLen(), 3);
        QCOMPARE(comm->GetData(), Bytes({0xAA, 0xBB, 0xCC}));
        QCOMPARE(comm->DataLen(), 0);
    }

    // GetData never returns an empty vector here: with no bytes waiting it gives the first byte of
    // the store. That is 0 at the start and 0x11 later, because taking the data resets the length
    // but leaves the bytes in place.
    void getDataWithNothingGivesFirstByte()
    {
        QCOMPARE(comm->GetData(), Bytes({0x00}));
        openPort3();
        lib->incoming = {{0x11, 0x22}};
        pollAt(0);
        QCOMPARE(comm->GetData(), Bytes({0x11, 0x22}));
        QCOMPARE(comm->GetData(), Bytes({0x11}));
    }

    void failedReadChangesNothing()
    {
        openPort3();
        QSignalSpy onComm(comm.get(), &cComm::OnComm);
        lib->idleReadResult = -1;
        for (uint32_t t : {0u, 50u, 500u})
            pollAt(t);
        QCOMPARE(comm->DataLen(), 0);
        QCOMPARE(onComm.count(), 0);
    }

    // A failing read means a vanished device only while the port is open; reported once per open.
    void deviceGoneReportedOnce()
    {
        QSignalSpy gone(comm.get(), &cComm::OnDisconnect);
        lib->idleReadResult = -1;
        pollAt(0); // never opened
        openPort3();
        lib->incoming = {{0x01, 0x02}};
        // The poll at 50 takes the two bytes, the one at 100 is the first to fail and reports; 150
        // and 400 fail too but stay silent.
        for (uint32_t t : {50u, 100u, 150u, 400u})
            pollAt(t);
        QCOMPARE(gone.count(), 1);
        QVERIFY(comm->PortOpen());    // the owner closes it
        QCOMPARE(comm->DataLen(), 2); // what came before stays
        comm->CloseComm();
        pollAt(450); // closed and polling
        QCOMPARE(gone.count(), 1);

        lib->idleReadResult = 0;
        openPort3();
        pollAt(500);
        QCOMPARE(gone.count(), 1);
        // The reopen has armed the report again, so the next failing read counts as a new loss.
        lib->idleReadResult = -1;
        pollAt(550);
        QCOMPARE(gone.count(), 2);
    }

    // 21 full chunks: the 21st finds the 20480-byte store full and is dropped.
    void overflowDropsBytesBeyondBuffer()
    {
        openPort3();
        Bytes sent;
        for (int chunk = 0; chunk < 21; ++chunk) {
            lib->incoming.emplace_back(1024, static_cast<uint8_t>(chunk + 1));
            sent.insert(sent.end(), 1024, static_cast<uint8_t>(chunk + 1));
        }
        lib->incoming.emplace_back(Bytes{0x77});
        // Polls 10 ms apart keep the silence far below 100 ms. Twenty chunks of 1024 fill the
        // 20480 bytes exactly, so the lone 0x77 after the 21st chunk is dropped as well.
        for (uint32_t t = 0; t < 22 * 10; t += 10)
            pollAt(t);
        QCOMPARE(comm->DataLen(), 20480);
        sent.resize(20480);
        QCOMPARE(comm->GetData(), sent);
        // Taking the data makes room again: the next byte is stored from the start, with nothing
        // of the dropped bytes before it.
        lib->incoming = {{0x55}};
        pollAt(300);
        QCOMPARE(comm->GetData(), Bytes({0x55}));
    }

    void portList_data()
    {
        QTest::addColumn<std::set<int32_t>>("openable");
        QTest::addColumn<std::vector<int32_t>>("listed");
        QTest::newRow("none") << std::set<int32_t>{} << std::vector<int32_t>{};
        QTest::newRow("3 and 7") << std::set<int32_t>{7, 3} << std::vector<int32_t>{3, 7};
        // Port 101 could be opened but lies beyond the last number tried.
        QTest::newRow("1 and 100") << std::set<int32_t>{1, 100, 101} << std::vector<int32_t>{1, 100};
    }
    void portList()
    {
        QFETCH(std::set<int32_t>, openable);
        QFETCH(std::vector<int32_t>, listed);
        lib->openablePorts = openable;
        // A wrong size and a wrong filling show that the list is resized to 100 entries and
        // overwritten, with zeros after the ports found.
        std::vector<int32_t> ports(3, -1);
        QCOMPARE(comm->GetComPortList(ports), int32_t(listed.size()));
        listed.resize(100, 0);
        QCOMPARE(ports, listed);
        // One open and one close for each of the 100 numbers, in the row without an openable port
        // too: a failed open is followed by a close.
        QCOMPARE(lib->calls.size(), size_t(200));
        QCOMPARE(lib->calls[198], std::string("sio_open(100)"));
        QCOMPARE(lib->calls[199], std::string("sio_close(100)"));
        QVERIFY(!timer->isActive());
        QVERIFY(!comm->PortOpen());
    }

    // A connect may take seconds and a device server may drop its user for it:
    // a network port is listed, in number order, without being opened.
    void networkPortsListedUnopened()
    {
        lib->openablePorts = {3, 21};
        lib->kinds = {{2, LinkKind::Rfc2217}, {21, LinkKind::RawTcp}, {100, LinkKind::ModbusTcp}};
        std::vector<int32_t> ports;
        QCOMPARE(comm->GetComPortList(ports), int32_t(4));
        QCOMPARE(std::vector<int32_t>(ports.begin(), ports.begin() + 4),
                 (std::vector<int32_t>{2, 3, 21, 100}));
        // The closing bracket belongs to the pattern, so that "(2)" does not match a call for port
        // 21 or 22.
        for (const std::string &call : lib->calls)
            for (const char *network : {"(2)", "(21)", "(100)"})
                QVERIFY2(call.find(network) == std::string::npos, call.c_str());
        // 100 numbers less the 3 network ports.
        QCOMPARE(lib->callsNamed("sio_open").size(), size_t(97));
    }

    // The rows fit 512000 / rate, rounded, with 512 as the least: 853.3 gives 853 and 1706.7 gives
    // 1707, while 9600 would give 53 and is raised. Rates of 0 and below take the least value too.
    void sendDataRestoresTimeoutAndAnnouncesFailedWrite_data()
    {
        QTest::addColumn<int>("actualBaud");
        QTest::addColumn<int>("temporary");
        QTest::newRow("9600") << 9600 << 512;
        QTest::newRow("600") << 600 << 853;
        QTest::newRow("300") << 300 << 1707;
        QTest::newRow("0") << 0 << 512;
        QTest::newRow("negative") << -5 << 512;
    }
    void sendDataRestoresTimeoutAndAnnouncesFailedWrite()
    {
        QFETCH(int, actualBaud);
        QFETCH(int, temporary);
        openPort3();
        lib->actualBaud = actualBaud;
        // A value no calculation here yields, so its return in the last call shows that the old
        // timeout was read and put back, although the write failed.
        lib->writeTimeoutMs = 123;
        lib->results["sio_write"] = -1;
        QSignalSpy onSend(comm.get(), &cComm::OnSend);
        const Bytes frame = {0x01, 0x06, 0x00, 0x01};
        comm->SendData(frame);
        const Calls expected = {"sio_GetWriteTimeouts(3)", "sio_getbaud(3)",
                                "sio_SetWriteTimeouts(3, " + std::to_string(temporary) + ")",
                                "sio_write(3, 4)", "sio_SetWriteTimeouts(3, 123)"};
        QCOMPARE(lib->calls, expected);
        QCOMPARE(lib->written.back(), frame);
        // OnSend carries the frame even when the write fails, so it tells that a send was tried,
        // not that it succeeded.
        QCOMPARE(onSend.count(), 1);
        QCOMPARE(onSend.at(0).at(0).value<Bytes>(), frame);
    }

    void releaseCloses_data()
    {
        QTest::addColumn<bool>("closedFirst");
        QTest::addColumn<int>("closes");
        QTest::newRow("while open") << false << 1;
        // The destructor closes without looking at whether the port is still open, hence the
        // second close.
        QTest::newRow("after CloseComm") << true << 2;
    }
    void releaseCloses()
    {
        QFETCH(bool, closedFirst);
        QFETCH(int, closes);
        openPort3();
        if (closedFirst)
            comm->CloseComm();
        comm.reset();
        QCOMPARE(lib->callsNamed("sio_close"), Calls(size_t(closes), "sio_close(3)"));
        QVERIFY(!timer->isActive());
    }

    // Every row of the rate table reaches the library as its code.
    void rateTableRows()
    {
        const int32_t rates[] = {50,   75,   110,  134,   150,   300,   600,   1200,   1800,   2400,
                                 4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
        for (int32_t code = 0; code < int32_t(std::size(rates)); ++code) {
            // Without this, index 1 would still be the ioctl of the first rate. The close at the
            // end of the round is needed as well, as an open port would refuse the next rate with
            // 2.
            lib->calls.clear();
            QCOMPARE(comm->OpenComm(3, rates[code], 0, 0), 0);
            QCOMPARE(lib->calls.at(1), "sio_ioctl(3, " + std::to_string(code) + ", 3)");
            comm->CloseComm();
        }
    }

    // Neither close nor open clears the store: a frame cut off by a close is
    // announced after the reopen and handed over whole.
    void bytesSurviveCloseAndReopen()
    {
        openPort3();
        QSignalSpy onComm(comm.get(), &cComm::OnComm);
        lib->incoming = {{0x01, 0x03}};
        pollAt(0);
        comm->CloseComm();
        pollAt(50); // closed and polling: the closed port reads nothing
        QCOMPARE(comm->OpenComm(3, 9600, 0, 0), 0);
        QCOMPARE(onComm.count(), 0);
        // The silence is still counted from the read at 0, across the close and the reopen: 150 ms
        // is over the limit. At 50 it was not, so nothing had been announced before.
        pollAt(150);
        QCOMPARE(onComm.count(), 1);
        QCOMPARE(comm->GetData(), Bytes({0x01, 0x03}));
    }
};

QTEST_GUILESS_MAIN(TestCComm)
#include "tst_ccomm.moc"
