/*
 * Translates a window field into the module register behind it with a single switch, holding no
 * state.
 */
#include "fields.h"

std::optional<RegisterId> RegisterOfField(Field field)
{
    // There is no default case, so a compiler that checks enum switches can point out a new field
    // without a register.
    switch (field) {
    case Field::CH1: return RegisterId::Ch1;
    case Field::CH2: return RegisterId::Ch2;
    case Field::NtcTemp: return RegisterId::ModuleTemp;
    case Field::fhGPRSaddr: return RegisterId::Address;
    case Field::bt: return RegisterId::Rate;
    case Field::random_ID: return RegisterId::RandomId;
    case Field::Array_type_CH1: return RegisterId::Type1;
    case Field::Array_type_CH2: return RegisterId::Type2;
    case Field::just1: return RegisterId::Offset1;
    case Field::just2: return RegisterId::Offset2;
    case Field::usart_stop: return RegisterId::StopBits;
    case Field::usart_PS: return RegisterId::Parity;
    case Field::Slaveaddr: break;
    }
    return std::nullopt;
}
