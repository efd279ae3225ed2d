#pragma once
// The simulated line reached over TCP, as through a serial device server (raw
// RTU frames) or a Modbus TCP gateway. Both sit in front of the simulator's
// pseudo-terminal and open its slave side as any master does, so the modules
// hear TCP requests exactly as they hear the pseudo-terminal's, faults and line
// timing included.

#include "ModbusSlave.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

// The slave side of the simulator's pseudo-terminal, held open while a server
// has a client, at the rate and stop bits of a module as it is at the first
// hold: a device server's line has its one setting.
class cLineTap : public QObject {
    Q_OBJECT
  public:
    // The module whose rate and stop bits the line takes.
    using LineModule = std::function<ModuleState()>;

    cLineTap(QString slavePath, LineModule module, QObject *parent = nullptr);
    ~cLineTap() override;

    // Opens the slave at the first hold, closes it at the last release.
    bool Hold(QString &error);
    void Release();
    // Hands bytes to the line, while it is held.
    void Write(const QByteArray &bytes);
    // The module whose settings the line has while it is held.
    const ModuleState &Settings() const { return settings; }

  signals:
    void Received(const QByteArray &bytes);

  private:
    void Read();

    QString path;
    LineModule lineModule;
    ModuleState settings;
    int fd = -1;
    int holders = 0;
    QSocketNotifier *notifier = nullptr;
};

// A TCP server in front of the line: each client it takes holds the line
// until it is closed.
class cLineServer : public QObject {
    Q_OBJECT
  public:
    bool Listen(const QHostAddress &address, uint16_t port, QString &error);
    uint16_t Port() const;

  protected:
    explicit cLineServer(cLineTap &tap, QObject *parent = nullptr);
    // A new client, holding the line.
    virtual void Take(QTcpSocket *socket) = 0;
    // Ends the client and its hold on the line.
    void Close(QTcpSocket *socket);

    cLineTap &line;

  private:
    void Accept();

    QTcpServer *server;
};

// Raw RTU over TCP: the client's bytes go to the line, the line's to the
// client. One client at a time: a new one takes the line and the one before
// is closed, as a device server that kicks the old user does.
class cRawTcpServer : public cLineServer {
    Q_OBJECT
  public:
    explicit cRawTcpServer(cLineTap &tap, QObject *parent = nullptr);

  private:
    void Take(QTcpSocket *socket) override;

    QPointer<QTcpSocket> client;
};

// Modbus TCP as a gateway to the line: each request (MBAP header, then the
// PDU) goes out as an RTU frame to its unit id; the reply goes back without
// its CRC under the request's header. Requests of all clients take the line in
// turn. A unit that does not answer in time gets exception 0B; a malformed
// header closes its connection.
class cModbusTcpGateway : public cLineServer {
    Q_OBJECT
  public:
    // How long a unit has to answer once its request and the longest reply
    // it can give have had their time on the line, as a gateway's reply timeout.
    static constexpr int ReplyTimeoutMs = 1000;

    explicit cModbusTcpGateway(cLineTap &tap, QObject *parent = nullptr);

  private:
    struct Request {
        QPointer<QTcpSocket> client;
        QByteArray header; // transaction id, protocol id, length, unit id
        QByteArray rtu;    // unit id, PDU and CRC as it goes on the line
    };

    void Take(QTcpSocket *socket) override;
    void ReadClient(QTcpSocket *socket);
    void Forget(QTcpSocket *socket);
    void SendNext();
    void LineReceived(const QByteArray &bytes);
    void Answer(const QByteArray &pdu);

    std::map<QTcpSocket *, QByteArray> pending; // each client's bytes short of a whole request
    std::deque<Request> queue;                  // the front one is on the line while waiting
    bool waiting = false;
    QByteArray heard; // the line's bytes since the request went out
    QTimer timeout;
};
