#pragma once
// The per-user settings store: an INI file named after the executable
// ($XDG_CONFIG_HOME/<name>.ini, usually ~/.config/kt52m-tool.ini).

#include <QSettings>

#include <memory>

std::unique_ptr<QSettings> OpenUserSettings();
// The store of the named program: the command-line program numbers ports
// from the window's settings ("kt52m-tool").
std::unique_ptr<QSettings> OpenUserSettings(const QString &application);
