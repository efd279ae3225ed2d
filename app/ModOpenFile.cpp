#include "ModOpenFile.h"

#include <QProcess>
#include <QUrl>

void OpenWithShell(const QString &target, const QString &workingDirectory, int showCommand)
{
    (void)showCommand;
    // xdg-open takes a path or a URL; "www.example" alone would be read as a missing file.
    const QUrl url = QUrl::fromUserInput(target, workingDirectory);
    QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()}, workingDirectory);
}
