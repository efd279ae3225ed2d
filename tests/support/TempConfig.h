#pragma once
// Points the per-user settings store at a fresh folder for one test program.
// Activate before the first settings access: Qt reads the location once.

#include <QTemporaryDir>

class TempConfig {
  public:
    bool Activate() { return dir_.isValid() && qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8()); }

  private:
    QTemporaryDir dir_;
};
