// Network ports through the system's library: what goes on the wire for each
// kind, what comes back up, and each way a connection fails. The far end is a
// scripted peer on 127.0.0.1 in a thread of its own, so the library may block.
#include "LinkSerialLibrary.h"
#include "NetworkLink.h"
#include "Ser2netServer.h"
#include "SystemSerialLibrary.h"
#include "codec.h"

#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// A listening socket on a free loopback port.
int Listen(uint16_t &port, int backlog = 4)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), size) != 0 || ::listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &size) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

// Reads exactly n bytes within two seconds; fewer on time-out or close.
Bytes ReadBytes(int fd, size_t n)
{
    Bytes got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            break;
        uint8_t b[256];
        const ssize_t r = ::read(fd, b, std::min(sizeof b, n - got.size()));
        if (r <= 0)
            break;
        got.insert(got.end(), b, b + r);
    }
    return got;
}

void WriteBytes(int fd, const Bytes &bytes)
{
    QCOMPARE(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// One connection, served by `script` in its own thread.
class Peer {
  public:
    explicit Peer(std::function<void(int)> script) : listener_(Listen(port_))
    {
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return;
            const int fd = ::accept(listener_, nullptr, nullptr);
            script(fd);
            ::close(fd);
        });
    }
    ~Peer()
    {
        thread_.join();
        ::close(listener_);
    }
    std::string Address(const char *scheme, const char *host = "127.0.0.1") const
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
    }

  private:
    uint16_t port_ = 0;
    int listener_;
    std::thread thread_;
};

// The RFC 2217 server side of the option talk: agrees to everything asked.
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kDo = 253, kWill = 251, kComPort = 44;

// Reads telnet from the client until it has seen `subnegotiations` COM-port
// commands; returns them (command and value, escapes removed) and the data bytes.
struct TelnetSeen {
    std::vector<Bytes> commands;
    Bytes data;
};
TelnetSeen ReadTelnet(int fd, size_t subnegotiations, size_t dataBytes)
{
    TelnetSeen seen;
    Bytes sub;
    enum { Data, Iac, Option, Sub, SubIac } state = Data;
    while (seen.commands.size() < subnegotiations || seen.data.size() < dataBytes) {
        const Bytes one = ReadBytes(fd, 1);
        if (one.empty())
            break;
        const uint8_t b = one[0];
        switch (state) {
        case Data:
            if (b == kIac)
                state = Iac;
            else
                seen.data.push_back(b);
            break;
        case Iac:
            state = b == kIac  ? (seen.data.push_back(b), Data)
                    : b == kSb ? (sub.clear(), Sub)
                    : b >= 251 ? Option
                               : Data;
            break;
        case Option:
            state = Data;
            break;
        case Sub:
            if (b == kIac)
                state = SubIac;
            else
                sub.push_back(b);
            break;
        case SubIac:
            if (b == kIac) {
                sub.push_back(b);
                state = Sub;
            } else {
                if (b == kSe && sub.size() >= 2 && sub[0] == kComPort)
                    seen.commands.push_back(Bytes(sub.begin() + 1, sub.end()));
                state = Data;
            }
            break;
        }
    }
    return seen;
}

Bytes ServerReply(const Bytes &command)
{
    Bytes out = {kIac, kSb, kComPort, static_cast<uint8_t>(command[0] + 100)};
    for (size_t i = 1; i < command.size(); ++i) {
        out.push_back(command[i]);
        if (command[i] == kIac)
            out.push_back(kIac);
    }
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

const Bytes kRead = WithCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02});
const Bytes kReadAnswer = WithCrc({0x01, 0x03, 0x04, 0x00, 0xFF, 0xFF, 0x01});

// Everything the port gives until `n` bytes or two seconds.
Bytes Take(SerialLibrary &library, int32_t port, size_t n)
{
    Bytes got;
    while (got.size() < n && library.WaitReadable(port, milliseconds(2000)) > 0) {
        uint8_t b[256];
        const int32_t r = library.sio_read(port, b, sizeof b);
        if (r < 0)
            break;
        got.insert(got.end(), b, b + r);
    }
    return got;
}

std::unique_ptr<SerialLibrary> LibraryFor(const std::string &address, std::ostream &diagnostics)
{
    return CreateFixedSerialLibrary({{20, address}}, diagnostics);
}

} // namespace

Q_DECLARE_METATYPE(OpenFailure)

class TestNetworkLink : public QObject {
    Q_OBJECT
    std::ostringstream diagnostics;

  private slots:
    // Raw TCP: the bytes as they are, both ways; the server's close is a gone
    // port. The host by name, as a plant's servers often are.
    void rawCarriesBytesAndReportsClose()
    {
        Bytes seen;
        Peer peer([&](int fd) {
            seen = ReadBytes(fd, kRead.size());
            WriteBytes(fd, kReadAnswer);
        });
        auto library = LibraryFor(peer.Address("tcp", "localhost"), diagnostics);
        QCOMPARE(library->KindOf(20), LinkKind::RawTcp);
        QCOMPARE(library->sio_open(20), 0);
        QCOMPARE(library->sio_ioctl(20, 12, line_control::kDataBits8),
                 0); // the server's line: only remembered
        QCOMPARE(library->sio_getbaud(20), 9600);
        QCOMPARE(library->sio_write(20, kRead.data(), int32_t(kRead.size())), int32_t(kRead.size()));
        QCOMPARE(Take(*library, 20, kReadAnswer.size()), kReadAnswer);
        QCOMPARE(seen, kRead);
        QTRY_VERIFY_WITH_TIMEOUT(library->WaitReadable(20, milliseconds(100)) < 0, 3000);
        uint8_t b[4];
        QVERIFY(library->sio_read(20, b, 4) < 0);
        QVERIFY(library->sio_write(20, kRead.data(), int32_t(kRead.size())) < 0);
        QCOMPARE(library->sio_close(20), 0);
    }

    // RFC 2217: the option agreed at open, the line set and confirmed, data
    // bytes 0xFF escaped both ways; a rate the server will not take fails.
    void rfc2217SetsTheLine_data()
    {
        QTest::addColumn<int>("confirmedRate"); // what the server says it set
        QTest::addColumn<bool>("accepted");
        QTest::newRow("confirmed") << 19200 << true;
        QTest::newRow("rate refused") << 9600 << false;
    }
    void rfc2217SetsTheLine()
    {
        QFETCH(int, confirmedRate);
        QFETCH(bool, accepted);
        TelnetSeen seen, data;
        Peer peer([&](int fd) {
            WriteBytes(fd, {kIac, kDo, kComPort, kIac, kWill, 0, kIac, kDo, 0});
            seen = ReadTelnet(fd, 4, 0);
            for (Bytes command : seen.commands) {
                if (command[0] == 1) // the rate the server took
                    command = {1, 0, 0, uint8_t(confirmedRate >> 8), uint8_t(confirmedRate)};
                WriteBytes(fd, ServerReply(command));
            }
            data = ReadTelnet(fd, 0, 3);
            WriteBytes(fd, {0x01, kIac, kIac, 0x02});
            ReadBytes(fd, 1); // until the client closes
        });
        auto library = LibraryFor(peer.Address("rfc2217"), diagnostics);
        QCOMPARE(library->sio_open(20), 0);
        const int32_t evenTwoStops =
            line_control::kDataBits8 | line_control::kParityEven | line_control::kTwoStopBits;
        QCOMPARE(library->sio_ioctl(20, 13, evenTwoStops) == 0, accepted); // 19200
        QCOMPARE(seen.commands.size(), size_t(4));
        QCOMPARE(seen.commands[0], (Bytes{1, 0, 0, 0x4B, 0x00}));
        QCOMPARE(seen.commands[1], (Bytes{2, 8}));
        QCOMPARE(seen.commands[2], (Bytes{3, 3}));
        QCOMPARE(seen.commands[3], (Bytes{4, 2}));
        const Bytes out = {0x01, 0xFF, 0x02};
        QCOMPARE(library->sio_write(20, out.data(), 3), 3);
        QCOMPARE(Take(*library, 20, 3), (Bytes{0x01, 0xFF, 0x02}));
        QCOMPARE(data.data, out);
        library->sio_close(20);
    }

    // Modbus TCP: the station becomes the unit, the CRC gives way to the
    // header; an answer comes up as the RTU frame the line would carry, taken
    // only for a transaction still owed.
    void modbusTcpTranslatesAndMatchesTransactions()
    {
        Bytes first, second;
        Peer peer([&](int fd) {
            first = ReadBytes(fd, 12);
            second = ReadBytes(fd, 12);
            const Bytes pdu = {0x01, 0x03, 0x04, 0x00, 0xFF, 0xFF, 0x01};
            Bytes stale = {0x00, 0x63, 0, 0, 0, 7};
            stale.insert(stale.end(), pdu.begin(), pdu.end());
            WriteBytes(fd, stale); // transaction 99: never asked
            Bytes late = {0x00, 0x01, 0, 0, 0, 7};
            late.insert(late.end(), pdu.begin(), pdu.end());
            WriteBytes(fd, late); // the first request's, after the second went out
            ReadBytes(fd, 1);
        });
        auto library = LibraryFor(peer.Address("modbus-tcp"), diagnostics);
        QCOMPARE(library->KindOf(20), LinkKind::ModbusTcp);
        QCOMPARE(library->sio_open(20), 0);
        QCOMPARE(library->sio_write(20, kRead.data(), int32_t(kRead.size())), int32_t(kRead.size()));
        const Bytes standIn = WithCrc({0xF8, 0x83, 0x0B});
        QCOMPARE(library->sio_write(20, standIn.data(), int32_t(standIn.size())), int32_t(standIn.size()));
        QCOMPARE(library->sio_write(20, kRead.data(), int32_t(kRead.size())), int32_t(kRead.size()));
        QCOMPARE(Take(*library, 20, kReadAnswer.size() + 1), kReadAnswer);
        QCOMPARE(first, (Bytes{0, 1, 0, 0, 0, 6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02}));
        QCOMPARE(second,
                 (Bytes{0, 2, 0, 0, 0, 6, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02})); // no stand-in between
        library->sio_close(20);
    }

    void modbusTcpGarbageEndsTheConnection()
    {
        Peer peer([&](int fd) {
            ReadBytes(fd, 12);
            WriteBytes(fd, {0, 1, 0x12, 0x34, 0, 6, 1, 3, 2, 0, 0});
            ReadBytes(fd, 1);
        });
        auto library = LibraryFor(peer.Address("modbus-tcp"), diagnostics);
        QCOMPARE(library->sio_open(20), 0);
        library->sio_write(20, kRead.data(), int32_t(kRead.size()));
        QTRY_VERIFY_WITH_TIMEOUT(library->WaitReadable(20, milliseconds(100)) < 0, 3000);
    }

    // Each failure to open, named; nothing is sent.
    void openFailures()
    {
        uint16_t closedPort = 0;
        ::close(Listen(closedPort)); // nobody listens there now
        const std::pair<std::string, OpenFailure> rows[] = {
            {"tcp://127.0.0.1:" + std::to_string(closedPort), OpenFailure::Refused},
            {"tcp://no-such-host.invalid:4001", OpenFailure::NameNotFound},
            {"tcp://127.0.0.1:0", OpenFailure::BadAddress},
            {"rfc2217://127.0.0.1", OpenFailure::BadAddress},
        };
        for (const auto &[address, failure] : rows) {
            auto library = LibraryFor(address, diagnostics);
            QVERIFY2(library->sio_open(20) != 0, address.c_str());
            QCOMPARE(library->LastOpenFailure(), failure);
            QVERIFY(library->sio_write(20, kRead.data(), int32_t(kRead.size())) < 0);
        }
    }

    // Debian's ser2net in front of a pseudo-terminal: the rate and stop bits
    // set over RFC 2217 are the pseudo-terminal's (its two ends share them),
    // and frames pass both ways.
    void ser2netTakesTheLineSettings()
    {
        int master = -1, slave = -1;
        char name[64] = {};
        QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        ::close(slave);
        Ser2netServer server(QString::fromLocal8Bit(name));
        QVERIFY2(server.Running(), qPrintable(server.Error()));
        auto library = LibraryFor("rfc2217://127.0.0.1:" + std::to_string(server.Rfc2217Port()), diagnostics);
        QCOMPARE(library->sio_open(20), 0);
        QCOMPARE(library->sio_ioctl(20, 16, line_control::kDataBits8 | line_control::kTwoStopBits),
                 0); // 115200
        termios line{};
        QVERIFY(::tcgetattr(master, &line) == 0);
        QCOMPARE(cfgetospeed(&line), speed_t(B115200));
        QVERIFY(line.c_cflag & CSTOPB);
        QCOMPARE(library->sio_getbaud(20), 115200);

        QCOMPARE(library->sio_write(20, kRead.data(), int32_t(kRead.size())), int32_t(kRead.size()));
        QCOMPARE(ReadBytes(master, kRead.size()), kRead);
        WriteBytes(master, kReadAnswer);
        QCOMPARE(Take(*library, 20, kReadAnswer.size()), kReadAnswer);
        library->sio_close(20);
        ::close(master);
    }

    // A server whose queue is full never answers the connect; an rfc2217://
    // port on a server that takes no telnet never agrees the option.
    void openTimesOut()
    {
        uint16_t port = 0;
        const int full = Listen(port, 0);
        OpenFailure why = OpenFailure::None;
        const NetworkAddress address{NetworkKind::RawTcp, "127.0.0.1", port};
        std::unique_ptr<NetworkLink> link;
        // Connects until the queue is full and one hangs.
        for (int i = 0; i < 8 && (link = NetworkLink::Connect(address, milliseconds(300), why)); ++i)
            link.reset();
        QVERIFY(!link);
        QCOMPARE(why, OpenFailure::ConnectTimeout);
        ::close(full);

        // A raw port named rfc2217://: the server carries the offer to its
        // line and says nothing; one that is in use closes at once.
        const std::pair<std::function<void(int)>, OpenFailure> servers[] = {
            {[](int fd) { ReadBytes(fd, 1000); }, OpenFailure::NoLineControl},
            {[](int) {}, OpenFailure::ClosedByServer},
        };
        for (const auto &[script, failure] : servers) {
            Peer peer(script);
            AddressError error;
            QVERIFY(!NetworkLink::Connect(*ParseNetworkAddress(peer.Address("rfc2217"), error),
                                          milliseconds(500), why));
            QCOMPARE(why, failure);
        }
    }
};

QTEST_GUILESS_MAIN(TestNetworkLink)
#include "tst_networklink.moc"
