#pragma once
// The window's fields that requests read or blank and replies fill, named as the
// window names them, and the module register each one shows.

#include "module.h"

#include <optional>

enum class Field {
    Slaveaddr,
    CH1,
    CH2,
    NtcTemp,
    fhGPRSaddr,
    bt,
    random_ID,
    Array_type_CH1,
    Array_type_CH2,
    just1,
    just2,
    usart_stop,
    usart_PS,
};

// The register a field shows or sets; nothing for Slaveaddr, the station
// address every request carries.
std::optional<RegisterId> RegisterOfField(Field field);
