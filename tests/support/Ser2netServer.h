#pragma once
// ser2net in front of a serial device (the simulator's pseudo-terminal), as a
// device server the tool reaches over TCP: a raw accepter and an RFC 2217 one,
// both on 127.0.0.1 at free ports. ser2net runs in the foreground for the
// object's lifetime. The including target links Qt6::Network.

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

class Ser2netServer {
  public:
    static constexpr int kReadyWaitMs = 5000;

    // lineSettings as ser2net writes them, e.g. 9600n81.
    explicit Ser2netServer(const QString &devicePath, const QString &lineSettings = QStringLiteral("9600n81"))
    {
        // Debian puts it in /usr/sbin, which a user's PATH may lack.
        QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                                     {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (program.isEmpty()) {
            error =
                QStringLiteral("ser2net not found (Debian package ser2net; scripts/setup.sh installs it)");
            return;
        }
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder for the configuration");
            return;
        }
        // A free port found now may be taken by another test before ser2net
        // binds it: then ser2net fails and the next try takes new ports.
        for (int attempt = 0; attempt < kAttempts && !Running(); ++attempt)
            Start(program, devicePath, lineSettings);
        // The ready checks' sessions hold the device a moment after they
        // close: a client that comes before then is dropped at once.
        if (Running())
            process.waitForFinished(kSettleMs);
    }
    ~Ser2netServer() { Stop(); }
    Ser2netServer(const Ser2netServer &) = delete;
    Ser2netServer &operator=(const Ser2netServer &) = delete;

    // True once both accepters take connections; else Error() says why not.
    bool Running() const { return process.state() == QProcess::Running && error.isEmpty() && rawPort != 0; }
    QString Error() const { return error; }
    quint16 RawPort() const { return rawPort; }
    quint16 Rfc2217Port() const { return rfc2217Port; }

  private:
    static constexpr int kAttempts = 3;

    void Start(const QString &program, const QString &devicePath, const QString &lineSettings)
    {
        Stop();
        error.clear();
        // Both probes listen at once, so the two ports differ.
        QTcpServer rawProbe;
        QTcpServer rfc2217Probe;
        const quint16 raw = FreePort(rawProbe);
        const quint16 rfc2217 = FreePort(rfc2217Probe);
        rawProbe.close();
        rfc2217Probe.close();
        // kickolduser: a client replaces the ready check's connection at once,
        // where ser2net would refuse it while it still closes that one.
        const QString config = QStringLiteral("%YAML 1.1\n"
                                              "---\n"
                                              "connection: &raw\n"
                                              "  accepter: tcp,127.0.0.1,%1\n"
                                              "  connector: serialdev,%3,%4,local\n"
                                              "  options:\n"
                                              "    kickolduser: true\n"
                                              "connection: &rfc2217\n"
                                              "  accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                                              "  connector: serialdev,%3,%4,local\n"
                                              "  options:\n"
                                              "    kickolduser: true\n")
                                   .arg(raw)
                                   .arg(rfc2217)
                                   .arg(devicePath, lineSettings);
        const QString configPath = dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(configPath);
        if (raw == 0 || rfc2217 == 0 || !file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
            error = QStringLiteral("cannot write %1 or find free ports").arg(configPath);
            return;
        }
        file.close();
        process.setProcessChannelMode(QProcess::MergedChannels);
        // -n -d: in the foreground, its log on standard output; -u: no UUCP lock files.
        process.start(program, {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"),
                                QStringLiteral("-c"), configPath});
        if (!process.waitForStarted(kReadyWaitMs)) {
            error = QStringLiteral("ser2net did not start: %1").arg(process.errorString());
            return;
        }
        QElapsedTimer clock;
        clock.start();
        while (!(Accepts(raw) && Accepts(rfc2217))) {
            if (process.state() != QProcess::Running || clock.elapsed() > kReadyWaitMs) {
                error = QStringLiteral("ser2net did not take connections on ports %1 and %2: %3")
                            .arg(raw)
                            .arg(rfc2217)
                            .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
                return;
            }
            process.waitForFinished(kPollMs);
        }
        rawPort = raw;
        rfc2217Port = rfc2217;
    }

    void Stop()
    {
        rawPort = rfc2217Port = 0;
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(kReadyWaitMs)) {
            process.kill();
            process.waitForFinished(kReadyWaitMs);
        }
    }

    static quint16 FreePort(QTcpServer &probe)
    {
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
    }

    static bool Accepts(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(kPollMs);
    }

    static constexpr int kPollMs = 100;
    static constexpr int kSettleMs = 500;

    QTemporaryDir dir;
    QProcess process;
    QString error;
    quint16 rawPort = 0;
    quint16 rfc2217Port = 0;
};
