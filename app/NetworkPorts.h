#pragma once
// The network entries of the settings' Ports section as the port dialog adds,
// edits and removes them: the checks, the refusals in Chinese and the lines
// written, without a window.

#include "NetworkAddress.h"
#include "SerialLibrary.h"
#include "SettingsText.h"

#include <QString>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// What the dialog's fields hold.
struct NetworkPortFields {
    int32_t number = 0;
    NetworkKind kind = NetworkKind::RawTcp;
    std::string host;    // an IPv6 address with or without its brackets
    std::string tcpPort; // empty: Modbus TCP's 502
};

// The fields of entry `number` as written; a malformed address keeps all
// after "://" in the host, for the technician to mend.
NetworkPortFields FieldsOfEntry(int32_t number, const std::string &entry);

// The address the fields make, as ParseNetworkAddress takes it.
std::string AddressOfFields(const NetworkPortFields &fields);

// The lowest number of the port list that no port holds; 0 when all are taken.
int32_t LowestFreeNumber(const std::set<int32_t> &taken);

// Why an address was refused, in the technician's words.
QString AddressRefusal(AddressError error);

// Why a network port did not open, in the technician's words, with what to try next.
QString PortOpenFailureText(OpenFailure why);

// An add, edit or removal of one entry, checked.
struct PortsEdit {
    QString refusal; // empty when accepted
    std::vector<IniChange> changes;
    int32_t number = 0; // the entry's number once written; 0 after a removal
};

// The fields as entry of the Ports section, replacing entry `replaced` (0 for
// a new one). `taken` holds the numbers every port has now; `iniText` is the
// settings file, whose keys for a number may be written in any case.
PortsEdit SaveEntry(const NetworkPortFields &fields, int32_t replaced, const std::set<int32_t> &taken,
                    const std::string &iniText);
// Every line of entry `number` out of the Ports section.
PortsEdit RemoveEntry(int32_t number, const std::string &iniText);
