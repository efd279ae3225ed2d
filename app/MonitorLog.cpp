#include "MonitorLog.h"

#include <QSaveFile>

QString TimeStampPrefix(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm:ss.zzz "));
}

QString DefaultLogFileName(const QDateTime &when)
{
    return when.toString(QStringLiteral("'kt52m-log-'yyyyMMdd-HHmmss'.txt'"));
}

bool WriteTextFile(const QString &path, const QString &text, QString &error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit())
        return true;
    error = file.errorString();
    return false;
}
