/*
 * Starts the program by giving the splash a callback that reads the settings, makes the serial
 * library for their ports and builds the main window; Main itself waits for none of this.
 */
#include "Module1.h"

#include "Layout.h"
#include "UserSettings.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QCoreApplication>

bool SplashRunning = false;

std::string WindowSettingsPath()
{
    return UserSettingsPath(SettingsName(QCoreApplication::applicationName().toStdString()));
}

void Main(SerialLibraryFactory makeLibrary)
{
    SplashRunning = true;
    auto *splash = new frmSplash([makeLibrary = std::move(makeLibrary)] {
        SettingsFile settings = ReadSettingsFile(WindowSettingsPath());
        // The ports go to the factory before the next line moves the whole settings into the
        // window; the other way round it would get moved-from ports.
        std::shared_ptr<SerialLibrary> library = makeLibrary(settings.values.ports);
        auto *window = new frmMain(std::move(library), std::move(settings));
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
