#include "UserSettings.h"

#include <QCoreApplication>

std::unique_ptr<QSettings> OpenUserSettings()
{
    return OpenUserSettings(QCoreApplication::applicationName());
}

std::unique_ptr<QSettings> OpenUserSettings(const QString &application)
{
    // With no application part Qt names the file after the "organization" alone.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, application);
}
