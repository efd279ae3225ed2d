#pragma once
// Program start: the splash first, then the main window.

#include "SerialLibrary.h"

#include <functional>
#include <memory>

// True from the start until the splash shows the main window; the splash only
// counts ticks while it is set.
extern bool SplashRunning;

using SerialLibraryFactory = std::function<std::shared_ptr<SerialLibrary>()>;

// Shows the splash and returns; the main window it shows later talks to the
// serial library that `makeLibrary` gives. Both windows free themselves when closed.
void Main(SerialLibraryFactory makeLibrary);
