#pragma once
// kt52m-sim as a process of its own, for tests whose master may block while
// the module answers (libmodbus, kt52m-cli). The including target defines
// KT52M_SIM_PATH.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

class SimProcess {
  public:
    static constexpr int kWaitMs = 10000;

    explicit SimProcess(const QStringList &arguments)
    {
        process.start(QStringLiteral(KT52M_SIM_PATH), arguments);
        path = NextLine();
    }
    ~SimProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(kWaitMs);
        }
    }
    // The next line it prints (after the device path, the addresses of its
    // TCP servers); empty when none comes within the wait.
    QString NextLine()
    {
        while (process.state() != QProcess::NotRunning && !process.canReadLine()) {
            if (!process.waitForReadyRead(kWaitMs))
                break;
        }
        return QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    // The port of the server whose address it prints next
    // (scheme://127.0.0.1:PORT); 0 when it prints something else.
    quint16 NextServerPort(const QString &scheme)
    {
        const QUrl url(NextLine());
        const bool fits = url.scheme() == scheme && url.host() == QLatin1String("127.0.0.1");
        return fits ? static_cast<quint16>(url.port(0)) : 0;
    }

    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    QProcess process;
    QString path; // the slave device it printed
};
