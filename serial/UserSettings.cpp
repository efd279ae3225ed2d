#include "UserSettings.h"

#include <QCoreApplication>

std::unique_ptr<QSettings> OpenUserSettings()
{
    // With no application part Qt names the file after the "organization" alone.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QCoreApplication::applicationName());
}
