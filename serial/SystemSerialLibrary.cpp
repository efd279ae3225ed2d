#include "SystemSerialLibrary.h"

#include "TermiosSerialLibrary.h"
#include "UserSettings.h"

std::shared_ptr<SerialLibrary> CreateSystemSerialLibrary()
{
    const auto settings = OpenUserSettings();
    return std::make_shared<TermiosSerialLibrary>(
        std::make_shared<PortNumbering>(ReadPortsSection(*settings)));
}
