#pragma once
// Keeping the monitor pane: the time stamp of a logged line, the default name
// of a saved log and the writing of it.

#include <QDateTime>
#include <QString>
#include <QTime>

// "22:15:00.123 ": local time to the millisecond, then a space.
QString TimeStampPrefix(const QTime &time);

// "kt52m-log-20261213-221500.txt"
QString DefaultLogFileName(const QDateTime &when);

// Writes text as UTF-8, replacing the file only once all of it is written;
// false with the system's reason in `error` when it cannot.
bool WriteTextFile(const QString &path, const QString &text, QString &error);
