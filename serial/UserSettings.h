#pragma once
// The per-user settings store: an INI file named after the executable
// ($XDG_CONFIG_HOME/<name>.ini, usually ~/.config/kt52m-tool.ini).

#include <QSettings>

#include <memory>

std::unique_ptr<QSettings> OpenUserSettings();
