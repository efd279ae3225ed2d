#pragma once
// The per-user settings store: an INI file named after the executable without
// its extension ($XDG_CONFIG_HOME/<name>.ini, usually ~/.config/kt52m-tool.ini).

#include "PortMap.h"

#include <QSettings>
#include <QString>

#include <memory>

// "kt52m-tool.bin" gives "kt52m-tool"; a name that is all extension (".x") stays whole.
QString SettingsName(const QString &executableFileName);

// The store of this program; its Ports paths survive the next save whole.
std::unique_ptr<QSettings> OpenUserSettings();

// Why the store failed (settings.status() is not NoError), for the user:
// the system's reason for the read or write that failed.
QString SettingsFailureReason(const QSettings &settings);

// The Ports section of the settings, its paths whole (see WholeValue), with
// the keys only QSettings sees (values set and not saved yet) before the file's.
PortsSection ReadPortsSection(QSettings &settings);

// Hands QSettings the whole Ports values where its own reading differs, so that
// its next save (which rewrites the file) writes them quoted instead of cut.
void KeepPortPathsWhole(QSettings &settings);
