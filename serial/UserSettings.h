#pragma once
// The per-user settings store: an INI file named after the executable without
// its extension ($XDG_CONFIG_HOME/<name>.ini, usually ~/.config/kt52m-tool.ini).

#include <QSettings>
#include <QString>

#include <memory>

// "kt52m-tool.bin" gives "kt52m-tool"; a name that is all extension (".x") stays whole.
QString SettingsName(const QString &executableFileName);

// The store of this program; its Ports paths survive the next save whole.
std::unique_ptr<QSettings> OpenUserSettings();

// The store of another program, only to read: the command-line program
// numbers ports from the window's settings ("kt52m-tool"). Nothing is handed
// back to it, so it is never rewritten.
std::unique_ptr<QSettings> OpenSettingsOf(const QString &program);

// Why the store failed (settings.status() is not NoError), for the user:
// the system's reason for the read or write that failed.
QString SettingsFailureReason(const QSettings &settings);
