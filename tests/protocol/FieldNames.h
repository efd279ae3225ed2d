#pragma once
// Field names for readable test rows and failure output.
#include "fields.h"

#include <QString>

inline QString FieldName(Field field)
{
    static const char *const kNames[] = {
        "Slaveaddr",      "CH1",   "CH2",   "NtcTemp",    "fhGPRSaddr", "bt", "random_ID", "Array_type_CH1",
        "Array_type_CH2", "just1", "just2", "usart_stop", "usart_PS"};
    return kNames[static_cast<int>(field)];
}
