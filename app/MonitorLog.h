#pragma once
// Keeping the monitor pane: the time stamp of a logged line, its bound, the
// default name of a saved log and the writing of it.

#include <QDateTime>
#include <QString>
#include <QTime>

class QTextDocument;

// The pane holds at most kMonitorMostLines lines. Past that the oldest
// kMonitorDroppedAtOnce go at once (fewer, larger cuts than one a line), and
// the first line says how many went in all.
constexpr int kMonitorMostLines = 5000;
constexpr int kMonitorDroppedAtOnce = 1000;

// Cuts document back under the bound; dropped counts the lines gone so far
// (0: the pane has no such first line yet).
void KeepMonitorBound(QTextDocument *document, qint64 &dropped);

// "22:15:00.123 ": local time to the millisecond, then a space.
QString TimeStampPrefix(const QTime &time);

// "kt52m-log-20261213-221500.txt"
QString DefaultLogFileName(const QDateTime &when);

// Writes text as UTF-8, replacing the file only once all of it is written;
// false with the system's reason in `error` when it cannot.
bool WriteTextFile(const QString &path, const QString &text, QString &error);
