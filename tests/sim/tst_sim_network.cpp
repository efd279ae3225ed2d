// The far ends of the tool's network ports: kt52m-sim's device server (raw RTU
// frames over TCP) and Modbus TCP gateway, checked with plain sockets and with
// libmodbus as an independent master; and ser2net in front of the simulator's
// pseudo-terminal.

#include "ModbusMaster.h"
#include "RtuOverTcp.h"
#include "Ser2netServer.h"
#include "SimProcess.h"
#include "registerframes.h"

#include <QTest>
#include <QUrl>

namespace {

using Values = std::vector<uint16_t>;

uint16_t Tenths(int tenths)
{
    return static_cast<uint16_t>(tenths);
}

// The values of the answer to a read sent as an RTU frame; empty for anything else.
Values ReadOverRtu(QTcpSocket &socket, uint8_t station, uint16_t first, uint16_t count)
{
    const ByteArray request = ReadRequest(station, first, count);
    const auto answer = FindAnswer(SplitReply(ExchangeRtu(socket, request), request));
    return answer && answer->kind == FrameKind::Answer ? ReadValues(answer->bytes) : Values{};
}

QByteArray FromHex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// What comes until count bytes have, the connection ends or the wait runs out.
QByteArray Receive(QTcpSocket &socket, qsizetype count)
{
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        received += socket.readAll();
        const qint64 left = kTcpWaitMs - clock.elapsed();
        if (received.size() >= count || socket.state() != QAbstractSocket::ConnectedState || left <= 0)
            return received;
        socket.waitForReadyRead(static_cast<int>(left));
    }
}

} // namespace

class tst_SimNetwork : public QObject {
    Q_OBJECT

  private slots:
    void rawTcpCarriesTheLineForOneClient();
    void gatewayAnswersByUnitInTurn();
    void gatewayClosesOnMalformedHeader_data();
    void gatewayClosesOnMalformedHeader();
    void gatewayAgreesWithTheLine();
    void ser2netCarriesRtuFrames();
};

void tst_SimNetwork::rawTcpCarriesTheLineForOneClient()
{
    SimProcess sim({"--address", "7", "--temp1", "-5.5", "--offset2", "-1.2", "--tcp", "0"});
    QVERIFY(!sim.path.isEmpty());
    const quint16 port = sim.NextServerPort(QStringLiteral("tcp"));
    QVERIFY(port != 0);

    QTcpSocket first;
    QVERIFY(ConnectLocal(first, port));
    QCOMPARE(ReadOverRtu(first, 7, 0x28, 2), (Values{Tenths(-55), Tenths(218)}));
    QCOMPARE(ReadOverRtu(first, 7, 0x01, 1), (Values{7}));

    // A new client takes the line; the one before is closed.
    QTcpSocket second;
    QVERIFY(ConnectLocal(second, port));
    QVERIFY(first.state() == QAbstractSocket::UnconnectedState || first.waitForDisconnected(kTcpWaitMs));
    QCOMPARE(ReadOverRtu(second, 7, 0x28, 2), (Values{Tenths(-55), Tenths(218)}));
}

void tst_SimNetwork::gatewayAnswersByUnitInTurn()
{
    SimProcess sim({"--module", "address=7", "--module", "address=3,temp1=20.5", "--modbus-tcp", "0"});
    const quint16 port = sim.NextServerPort(QStringLiteral("modbus-tcp"));
    QVERIFY(port != 0);
    QTcpSocket socket;
    QVERIFY(ConnectLocal(socket, port));

    // Three requests in one write, each a header (transaction id, protocol id,
    // length, unit id) and its PDU: units 7 and 3, then 9, which no module has.
    socket.write(FromHex("123400000006070300280002"
                         "BEEF00000006030300280001"
                         "010200000006090300280001"));
    const QByteArray expected = FromHex("12340000000707030400D700E6"
                                        "BEEF0000000503030200CD"
                                        "01020000000309830B");
    QCOMPARE(Receive(socket, expected.size()).toHex(' '), expected.toHex(' '));
}

void tst_SimNetwork::gatewayClosesOnMalformedHeader_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("protocol id 1") << FromHex("000100010006010300280001");
    QTest::newRow("length 0") << FromHex("00010000000001");
    QTest::newRow("length 1, no PDU") << FromHex("00010000000101");
    QTest::newRow("length 255") << FromHex("0001000000FF010300280001");
}

void tst_SimNetwork::gatewayClosesOnMalformedHeader()
{
    QFETCH(QByteArray, request);
    SimProcess sim({"--modbus-tcp", "0"});
    const quint16 port = sim.NextServerPort(QStringLiteral("modbus-tcp"));
    QVERIFY(port != 0);
    QTcpSocket bad;
    QVERIFY(ConnectLocal(bad, port));
    bad.write(request);
    QVERIFY(bad.state() == QAbstractSocket::UnconnectedState || bad.waitForDisconnected(kTcpWaitMs));
    QCOMPARE(bad.readAll(), QByteArray());

    // Only that connection goes: the gateway serves the next one.
    QTcpSocket good;
    QVERIFY(ConnectLocal(good, port));
    good.write(FromHex("000200000006010300010001"));
    QCOMPARE(Receive(good, 11).toHex(' '), FromHex("0002000000050103020001").toHex(' '));
}

void tst_SimNetwork::gatewayAgreesWithTheLine()
{
    SimProcess sim({"--address", "5", "--temp1", "-5.5", "--offset1", "0.5", "--temp2", "fail",
                    "--module-temp", "30.1", "--type2", "pt1000", "--baud", "19200", "--seed", "9",
                    "--modbus-tcp", "0"});
    const quint16 port = sim.NextServerPort(QStringLiteral("modbus-tcp"));
    QVERIFY(port != 0);
    const std::vector<std::pair<int, int>> blocks = {{0, 10}, {0x21, 1}, {0x28, 2}, {0x1F4, 2}, {0x258, 2}};
    const auto readAll = [&blocks](modbus_t *ctx) {
        std::vector<Values> values;
        for (const auto &[first, count] : blocks)
            values.push_back(ReadModbus(ctx, first, count));
        return values;
    };

    // One master at a time: the gateway holds the device while a client is connected.
    std::vector<Values> overLine;
    {
        Modbus rtu = ConnectModbus(sim.path, 19200, 5);
        QVERIFY(rtu);
        overLine = readAll(rtu.get());
    }
    QCOMPARE(overLine[2], (Values{Tenths(-50), Tenths(-2048)}));
    Modbus tcp = ConnectModbusTcp(port, 5);
    QVERIFY(tcp);
    QCOMPARE(readAll(tcp.get()), overLine);

    // A unit no module has: the gateway's target failed to respond.
    QCOMPARE(modbus_set_slave(tcp.get(), 9), 0);
    errno = 0;
    QVERIFY(ReadModbus(tcp.get(), 0x28, 1).empty());
    QCOMPARE(errno, EMBXGTAR);
}

void tst_SimNetwork::ser2netCarriesRtuFrames()
{
    SimProcess sim({"--address", "4", "--temp1", "19.5"});
    QVERIFY(!sim.path.isEmpty());
    Ser2netServer ser2net(sim.path);
    QVERIFY2(ser2net.Running(), qPrintable(ser2net.Error()));
    QVERIFY(ser2net.Rfc2217Port() != 0 && ser2net.Rfc2217Port() != ser2net.RawPort());

    QTcpSocket raw;
    QVERIFY(ConnectLocal(raw, ser2net.RawPort()));
    QCOMPARE(ReadOverRtu(raw, 4, 0x28, 2), (Values{Tenths(195), Tenths(230)}));

    // The other accepter speaks telnet: it opens with a negotiation (IAC).
    QTcpSocket rfc2217;
    QVERIFY(ConnectLocal(rfc2217, ser2net.Rfc2217Port()));
    QCOMPARE(Receive(rfc2217, 1).left(1), FromHex("FF"));
}

QTEST_GUILESS_MAIN(tst_SimNetwork)
#include "tst_sim_network.moc"
