#pragma once
// Lets the event loop (and so the port object's poll) run for a while with
// nothing else awake.

#include <QEventLoop>
#include <QTimer>

inline void RunEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
