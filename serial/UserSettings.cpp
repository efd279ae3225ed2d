#include "UserSettings.h"

#include "SettingsText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

QString SettingsName(const QString &executableFileName)
{
    const QString name = QFileInfo(executableFileName).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

std::unique_ptr<QSettings> OpenUserSettings()
{
    // With no application part Qt names the file after the "organization" alone.
    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                SettingsName(QCoreApplication::applicationName()));
    KeepPortPathsWhole(*settings);
    return settings;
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

namespace {

const QString kPortsGroup = QStringLiteral("Ports");

QString PortsKey(const std::string &key)
{
    return kPortsGroup + QLatin1Char('/') + QString::fromStdString(key);
}

// The Ports section as written in the settings file; empty when it cannot be read.
IniLines RawPortsSection(const QSettings &settings)
{
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return RawIniSection(file.readAll().toStdString(), kPortsGroup.toStdString());
}

} // namespace

PortsSection ReadPortsSection(QSettings &settings)
{
    const IniLines raw = RawPortsSection(settings);
    IniLines entries;
    settings.beginGroup(kPortsGroup);
    const QStringList keys = settings.childKeys();
    settings.endGroup();
    for (const QString &key : keys) {
        const std::string name = key.toStdString();
        if (std::none_of(raw.begin(), raw.end(), [&name](const auto &line) { return line.first == name; })) {
            const QVariant value = settings.value(PortsKey(name));
            entries.emplace_back(name, (value.typeId() == QMetaType::QStringList
                                            ? value.toStringList().join(QLatin1Char(','))
                                            : value.toString())
                                           .toStdString());
        }
    }
    for (const auto &[key, written] : raw)
        entries.emplace_back(key, WholeValue(written));
    return PortsFromEntries(entries);
}

void KeepPortPathsWhole(QSettings &settings)
{
    for (const auto &[key, written] : RawPortsSection(settings)) {
        const QString whole = QString::fromStdString(WholeValue(written));
        const QVariant read = settings.value(PortsKey(key));
        if (read.typeId() != QMetaType::QString || read.toString() != whole)
            settings.setValue(PortsKey(key), whole);
    }
}
