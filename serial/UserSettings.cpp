#include "UserSettings.h"

#include "PortMap.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString SettingsName(const QString &executableFileName)
{
    const QString name = QFileInfo(executableFileName).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

std::unique_ptr<QSettings> OpenUserSettings()
{
    auto settings = OpenSettingsOf(SettingsName(QCoreApplication::applicationName()));
    KeepPortPathsWhole(*settings);
    return settings;
}

std::unique_ptr<QSettings> OpenSettingsOf(const QString &program)
{
    // With no application part Qt names the file after the "organization" alone.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, program);
}

QString SettingsFailureReason(const QSettings &settings)
{
    if (settings.status() == QSettings::FormatError)
        return QStringLiteral("格式错误");
    // QSettings keeps no reason: try what it tried, reading, then writing as it saves.
    QFile reading(settings.fileName());
    if (reading.exists() && !reading.open(QIODevice::ReadOnly))
        return reading.errorString();
    QSaveFile writing(settings.fileName());
    if (!writing.open(QIODevice::WriteOnly))
        return writing.errorString();
    writing.cancelWriting();
    return QStringLiteral("访问错误");
}
