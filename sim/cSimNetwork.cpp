/*
 * Lets TCP clients use a serial line, either as a plain byte pipe or as Modbus TCP translated to
 * RTU frames and back. Accepting a client takes a hold on the shared tap before the server gets
 * the socket, and closing the client gives that hold back. The gateway queues its clients'
 * requests and puts one at a time on the line; a matching reply or the timer ends it and lets the
 * next one out.
 */
#include "cSimNetwork.h"

#include "cSimModule.h"
#include "frames.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int MbapSize = 7;
// The length field counts the unit id and a PDU of 1 to 253 bytes.
constexpr int MinMbapLength = 2;
constexpr int MaxMbapLength = 254;
constexpr uint8_t ExceptionFlag = 0x80;
constexpr uint8_t TargetFailedToRespond = 0x0B;
constexpr int64_t NsPerMs = 1'000'000;
// A line whose input queue stays full this long is taken as gone.
constexpr int WriteWaitMs = 1000;

// The casts to uint8_t stop a byte of 0x80 or more from being sign-extended into the high half.
// Both at and at + 1 must lie inside bytes.
uint16_t BigEndian(const QByteArray &bytes, int at)
{
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                                 static_cast<uint8_t>(bytes[at + 1]));
}

} // namespace

cLineTap::cLineTap(QString slavePath, LineModule module, QObject *parent)
    : QObject(parent), path(std::move(slavePath)), lineModule(std::move(module))
{
}

cLineTap::~cLineTap()
{
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

bool cLineTap::Hold(QString &error)
{
    if (holders > 0) {
        ++holders;
        return true;
    }
    const int opened = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    bool set = opened >= 0 && tcgetattr(opened, &tio) == 0;
    if (set) {
        settings = lineModule();
        // Raw mode passes bytes such as 0x0D or 0x11 unchanged; a terminal's usual translation and
        // flow control would damage binary frames.
        cfmakeraw(&tio);
        cfsetspeed(&tio, SpeedOfRate(RateOfPosition(settings.ratePosition)));
        // The module's 1.5 stop bits are heard by a master that sends two.
        if (settings.stopBitsPosition != 0)
            tio.c_cflag |= CSTOPB;
        tio.c_cflag |= CLOCAL | CREAD;
        set = tcsetattr(opened, TCSANOW, &tio) == 0;
    }
    if (!set) {
        error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (opened >= 0)
            ::close(opened);
        return false;
    }
    fd = opened;
    holders = 1;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &cLineTap::Read);
    return true;
}

void cLineTap::Release()
{
    if (holders == 0 || --holders > 0)
        return;
    // The notifier goes before the descriptor it watches is closed.
    delete notifier;
    notifier = nullptr;
    ::close(fd);
    fd = -1;
}

void cLineTap::Write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // A full queue is waited for up to WriteWaitMs, afresh each time it fills; an interrupted
        // write is retried at once.
        pollfd p{fd, POLLOUT, 0};
        if (n < 0 && (errno == EINTR || (errno == EAGAIN && ::poll(&p, 1, WriteWaitMs) > 0)))
            continue;
        // The line is gone: the rest goes nowhere, as on a real wire.
        break;
    }
}

void cLineTap::Read()
{
    QByteArray bytes;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            bytes.append(chunk, n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    if (!bytes.isEmpty())
        emit Received(bytes);
}

cLineServer::cLineServer(cLineTap &tap, QObject *parent)
    : QObject(parent), line(tap), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &cLineServer::Accept);
}

bool cLineServer::Listen(const QHostAddress &address, uint16_t port, QString &error)
{
    if (server->listen(address, port))
        return true;
    error = QStringLiteral("cannot listen on %1 port %2: %3")
                .arg(address.toString())
                .arg(port)
                .arg(server->errorString());
    return false;
}

uint16_t cLineServer::Port() const
{
    // After listening on port 0 this gives the port the system picked.
    return server->serverPort();
}

void cLineServer::Accept()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        QString error;
        if (line.Hold(error)) {
            // Bytes go out as the module sends them: held back for an
            // acknowledgement (Nagle), the rest of an answer would come a
            // delayed ACK later, a pause no line has inside a frame.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            Take(socket);
            continue;
        }
        std::fprintf(stderr, "kt52m-sim: %s\n", qPrintable(error));
        socket->abort();
        socket->deleteLater();
    }
}

void cLineServer::Close(QTcpSocket *socket)
{
    // Cut off from us first, so that its own disconnected signal cannot close it twice.
    socket->disconnect(this);
    socket->abort();
    // Deletion waits for the event loop because Close can run inside one of this socket's own
    // signals.
    socket->deleteLater();
    line.Release();
}

cRawTcpServer::cRawTcpServer(cLineTap &tap, QObject *parent) : cLineServer(tap, parent)
{
    connect(&line, &cLineTap::Received, this, [this](const QByteArray &bytes) {
        if (client)
            client->write(bytes);
    });
}

void cRawTcpServer::Take(QTcpSocket *socket)
{
    // The new client already holds the line here, so closing the old one still leaves a hold and
    // the device stays open with its settings.
    if (client)
        Close(client);
    client = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { line.Write(socket->readAll()); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Close(socket); });
}

cModbusTcpGateway::cModbusTcpGateway(cLineTap &tap, QObject *parent) : cLineServer(tap, parent)
{
    connect(&line, &cLineTap::Received, this, &cModbusTcpGateway::LineReceived);
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, this, [this] {
        QByteArray refusal;
        // The front request is still the one on the line. Its rtu[1] is the function code after
        // the unit id; function 0x03 is refused as 0x83, 0x0B.
        refusal.append(static_cast<char>(static_cast<uint8_t>(queue.front().rtu[1]) | ExceptionFlag));
        refusal.append(static_cast<char>(TargetFailedToRespond));
        Answer(refusal);
    });
}

void cModbusTcpGateway::Take(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadClient(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Forget(socket); });
}

void cModbusTcpGateway::ReadClient(QTcpSocket *socket)
{
    QByteArray &buffer = pending[socket];
    buffer += socket->readAll();
    while (buffer.size() >= MbapSize) {
        const uint16_t protocol = BigEndian(buffer, 2);
        const uint16_t length = BigEndian(buffer, 4);
        if (protocol != 0 || length < MinMbapLength || length > MaxMbapLength) {
            // Nothing after a broken header can be trusted to start a request.
            Forget(socket);
            // Forget has erased the entry that buffer refers to, so the loop must end here.
            return;
        }
        // The length counts from the unit id, the header's last byte, hence the minus one: length
        // 6 makes 12 bytes in all, with the payload starting at index 6.
        const qsizetype size = MbapSize - 1 + length;
        if (buffer.size() < size)
            break;
        const QByteArray payload = buffer.mid(MbapSize - 1, length);
        const ByteArray rtu = WithCrc(ByteArray(payload.begin(), payload.end()));
        queue.push_back(
            {socket, buffer.left(MbapSize),
             QByteArray(reinterpret_cast<const char *>(rtu.data()), static_cast<qsizetype>(rtu.size()))});
        buffer.remove(0, size);
    }
    SendNext();
}

void cModbusTcpGateway::Forget(QTcpSocket *socket)
{
    // Requests already queued stay there: their client pointer turns null once the socket is
    // deleted, and SendNext then skips them. One already on the line still runs to its reply or
    // timeout.
    pending.erase(socket);
    Close(socket);
}

void cModbusTcpGateway::SendNext()
{
    while (!waiting && !queue.empty()) {
        if (!queue.front().client) {
            queue.pop_front();
            continue;
        }
        const QByteArray &rtu = queue.front().rtu;
        // The wait covers the request and its longest reply at the line's speed, rounded up to
        // whole milliseconds: 1,000,001 ns adds 2 ms to ReplyTimeoutMs.
        const size_t characters =
            static_cast<size_t>(rtu.size()) + LongestReplyLength(ByteArray(rtu.begin(), rtu.end()));
        const int64_t lineNs = static_cast<int64_t>(characters) * CharacterNs(line.Settings());
        heard.clear();
        waiting = true;
        line.Write(rtu);
        timeout.start(ReplyTimeoutMs + static_cast<int>((lineNs + NsPerMs - 1) / NsPerMs));
    }
}

void cModbusTcpGateway::LineReceived(const QByteArray &bytes)
{
    // Bytes heard while no request is out, such as a reply that comes after its timeout, are
    // dropped.
    if (!waiting)
        return;
    heard += bytes;
    const QByteArray &request = queue.front().rtu;
    // A two-wire line hands the request back before the answer.
    if (heard.startsWith(request))
        heard.remove(0, request.size());
    const ByteArray head(heard.begin(), heard.end());
    const std::optional<size_t> length = ReplyFrameLength(head);
    if (!length || head.size() < *length)
        return;
    const ByteArray frame(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(*length));
    const uint8_t unit = static_cast<uint8_t>(request[0]);
    // Anything else on the line (noise, a damaged or stray frame) is no answer: the unit may still give one.
    if (!CheckCRC(frame, static_cast<int16_t>(frame.size())) || (unit != 0 && frame[0] != unit)) {
        // The timer is not restarted, so bad frames do not stretch the wait.
        heard.clear();
        return;
    }
    // Cuts off the address in front and the two CRC bytes behind: a 7-byte frame leaves a PDU of 4
    // bytes.
    Answer(heard.mid(1, static_cast<qsizetype>(*length) - 3));
}

void cModbusTcpGateway::Answer(const QByteArray &pdu)
{
    timeout.stop();
    waiting = false;
    // Copied because pop_front destroys the original. The pop and the clearing of waiting must
    // both come before SendNext, which sends nothing while waiting is set.
    const Request request = queue.front();
    queue.pop_front();
    if (request.client) {
        QByteArray header = request.header;
        // The length field counts the unit id too: a 2-byte refusal gives 3, stored as 0 and 3.
        // The other header bytes go back as they came, so the client can match the transaction id.
        const int length = static_cast<int>(pdu.size()) + 1;
        header[4] = static_cast<char>(length >> 8);
        header[5] = static_cast<char>(length & 0xFF);
        request.client->write(header + pdu);
    }
    SendNext();
}
