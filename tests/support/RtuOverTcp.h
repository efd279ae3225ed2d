#pragma once
// RTU frames over a TCP connection, as a serial device server or ser2net
// carries them. The including target links Qt6::Network and kt52_protocol.

#include "frames.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

constexpr int kTcpWaitMs = 5000;

// Connects to the port on 127.0.0.1; false when that fails within the wait.
inline bool ConnectLocal(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(kTcpWaitMs);
}

// Sends the request and returns what comes back until it holds a whole reply
// frame, the connection ends or the wait runs out.
inline ByteArray ExchangeRtu(QTcpSocket &socket, const ByteArray &request)
{
    socket.write(reinterpret_cast<const char *>(request.data()), static_cast<qint64>(request.size()));
    ByteArray received;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QByteArray bytes = socket.readAll();
        received.insert(received.end(), bytes.begin(), bytes.end());
        const std::optional<size_t> length = ReplyFrameLength(received);
        const qint64 left = kTcpWaitMs - clock.elapsed();
        if ((length && received.size() >= *length) || socket.state() != QAbstractSocket::ConnectedState ||
            left <= 0)
            break;
        socket.waitForReadyRead(static_cast<int>(left));
    }
    return received;
}
