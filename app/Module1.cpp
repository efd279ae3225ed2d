#include "Module1.h"

#include "Layout.h"
#include "frmMain.h"
#include "frmSplash.h"

bool SplashRunning = false;

void Main(SerialLibraryFactory makeLibrary)
{
    SplashRunning = true;
    auto *splash = new frmSplash([makeLibrary = std::move(makeLibrary)] {
        auto *window = new frmMain(makeLibrary());
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        window->activateWindow();
    });
    splash->setAttribute(Qt::WA_DeleteOnClose);
    CenterOnScreen(splash);
    splash->show();
    // Counting starts at activation; ask for it, since not every desktop activates a tool window.
    splash->activateWindow();
}
