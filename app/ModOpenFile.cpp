#include "ModOpenFile.h"

#include <QDesktopServices>
#include <QUrl>

void OpenWithShell(const QString &target, const QString &workingDirectory, int showCommand)
{
    (void)showCommand;
    // "www.example" alone would be taken for a missing file; a relative path is looked up in the folder.
    QDesktopServices::openUrl(QUrl::fromUserInput(target, workingDirectory));
}
