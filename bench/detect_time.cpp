// How long the window's detection takes on one port: a pseudo-terminal with
// nothing behind it, and the simulated module at 300, 9600 and 115200 bit/s.
// Prints the time from the click to the end of the search, less the 300 ms
// before the first attempt.
#include "TermiosSerialLibrary.h"
#include "cSimModule.h"
#include "frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

constexpr int32_t kPort = 1;
constexpr qint64 kStartMs = 300;

// Milliseconds from the click to "检测完成!".
qint64 Detect(const std::string &device)
{
    frmMain w(std::make_shared<TermiosSerialLibrary>(PortMap{{kPort, device}}));
    w.ShowMessage = [](const QString &, const QString &, QMessageBox::Icon) {};
    w.show();
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(w.Command1, Qt::Key_Space);
    while (!w.Command1->isEnabled() && clock.elapsed() < 60000)
        QTest::qWait(5);
    return clock.elapsed() - kStartMs;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A port that opens and has nothing behind it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 1;
    std::printf("no module: %lld ms\n", static_cast<long long>(Detect(ptsname(master))));
    ::close(master);
    for (uint16_t position : {uint16_t(0), uint16_t(5), uint16_t(11)}) {
        ModuleState state;
        state.ratePosition = position;
        cSimModule sim(state);
        QString error;
        if (!sim.Open(error))
            return 1;
        std::printf("module at %d: %lld ms\n", position == 0 ? 300 : position == 5 ? 9600 : 115200,
                    static_cast<long long>(Detect(sim.SlavePath().toStdString())));
    }
    return 0;
}
