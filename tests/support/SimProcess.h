#pragma once
// kt52m-sim as a process of its own, for tests whose master may block while
// the module answers (libmodbus, kt52m-cli). The including target defines
// KT52M_SIM_PATH.

#include <QProcess>
#include <QString>
#include <QStringList>

class SimProcess {
  public:
    static constexpr int kWaitMs = 10000;

    explicit SimProcess(const QStringList &arguments)
    {
        process.start(QStringLiteral(KT52M_SIM_PATH), arguments);
        while (process.state() != QProcess::NotRunning && !process.canReadLine())
            process.waitForReadyRead(kWaitMs);
        path = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    ~SimProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(kWaitMs);
        }
    }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    QProcess process;
    QString path; // the slave device it printed
};
