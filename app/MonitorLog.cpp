/*
 * Trims the monitor's document in batches, and formats and saves its log; the caller keeps the
 * dropped count, which also tells whether the notice line exists.
 */
#include "MonitorLog.h"

#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

void KeepMonitorBound(QTextDocument *document, qint64 &dropped)
{
    // The last block is the empty one after the last line end.
    if (document->blockCount() - 1 <= kMonitorMostLines)
        return;
    const bool noticed = dropped > 0;
    QTextCursor cut(document);
    if (noticed)
        cut.movePosition(QTextCursor::NextBlock);
    // The first cut takes 5001 lines to 4001, and the notice makes 4002; a later cut starts below
    // the notice and leaves 4001 with it.
    cut.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, kMonitorDroppedAtOnce);
    cut.removeSelectedText();
    dropped += kMonitorDroppedAtOnce;
    const QString notice = QStringLiteral("(监视窗只保留最近的 %1 行, 较早的 %2 行已删除)")
                               .arg(kMonitorMostLines)
                               .arg(dropped);
    QTextCursor first(document);
    if (noticed) {
        first.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        first.insertText(notice);
    } else {
        first.insertText(notice + QLatin1Char('\n'));
    }
}

QString TimeStampPrefix(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm:ss.zzz "));
}

QString DefaultLogFileName(const QDateTime &when)
{
    // The quotes keep letters such as m and t in the fixed parts from being read as date fields.
    return when.toString(QStringLiteral("'kt52m-log-'yyyyMMdd-HHmmss'.txt'"));
}

bool WriteTextFile(const QString &path, const QString &text, QString &error)
{
    QSaveFile file(path);
    // Without commit the temporary file is discarded and an existing file stays as it was; 0 bytes
    // written counts as success, for an empty text.
    if (file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit())
        return true;
    error = file.errorString();
    return false;
}
