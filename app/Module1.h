#pragma once
// Program start: the splash first, then the main window.

#include "PortMap.h"
#include "SerialLibrary.h"

#include <functional>
#include <memory>
#include <string>

// True from the start until the splash shows the main window; the splash only
// counts ticks while it is set.
extern bool SplashRunning;

// The serial library for the ports the settings' Ports section names.
using SerialLibraryFactory = std::function<std::shared_ptr<SerialLibrary>(PortsSection ports)>;

// The window's settings file, named after the executable without its extension.
std::string WindowSettingsPath();

// Shows the splash and returns. The main window it shows later reads the
// settings file once and talks to the serial library that `makeLibrary` gives
// for the file's Ports section. Both windows free themselves when closed.
void Main(SerialLibraryFactory makeLibrary);
