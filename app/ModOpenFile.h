#pragma once
// Opening a document, program or web address with the desktop's default handler.

#include <QString>

// Show command asking for the opened window to appear without taking the focus.
constexpr int SW_SHOWNOACTIVATE = 4;

// Asks the desktop to open `target` with its default handler and returns at
// once; the outcome is not reported. A null `workingDirectory` means none; a
// relative target is looked up there. The desktop decides how the handler's
// window appears, so `showCommand` cannot be honoured here.
void OpenWithShell(const QString &target, const QString &workingDirectory, int showCommand);
