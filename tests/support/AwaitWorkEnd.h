#pragma once
// Runs the event loop until the scan dialog's work on the line ends. Its 1 ms
// poll needs the loop itself: QTRY's waits sleep 10 ms between rounds.

#include "frmScan.h"

#include <QEventLoop>
#include <QTimer>

inline bool AwaitWorkEnd(frmScan *dialog, int timeoutMs)
{
    if (!dialog->Working())
        return true;
    QEventLoop loop;
    QObject::connect(dialog, &frmScan::WorkEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return !dialog->Working();
}
