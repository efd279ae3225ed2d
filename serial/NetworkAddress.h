#pragma once
// A port reached over the network instead of a local device: what the port
// list, the settings file's Ports section and --port take besides a device.
//   tcp://HOST:PORT          RTU frames over a raw TCP stream (the server's line settings)
//   rfc2217://HOST:PORT      the same, with the telnet COM-port option setting the line
//   modbus-tcp://HOST[:PORT] Modbus TCP to a gateway, port 502 by default
// HOST is a name, an IPv4 address or an IPv6 address in brackets.

#include <cstdint>
#include <optional>
#include <string>

enum class NetworkKind { RawTcp, Rfc2217, ModbusTcp };

struct NetworkAddress {
    NetworkKind kind = NetworkKind::RawTcp;
    std::string host; // without the brackets of an IPv6 address
    uint16_t port = 0;

    // The address as written back: scheme in lower case, IPv6 in brackets,
    // the port always given.
    std::string Text() const;
    bool operator==(const NetworkAddress &o) const
    {
        return kind == o.kind && host == o.host && port == o.port;
    }
};

enum class AddressError {
    None,
    UnknownScheme, // "udp://..."
    Spaces,        // blanks or control characters anywhere
    NoHost,
    BadHost, // characters no host name has, an unclosed bracket
    NoPort,  // tcp:// and rfc2217:// need one
    BadPort, // not a number from 1 to 65535
};

constexpr uint16_t kModbusTcpPort = 502;

// True for any text with "://": meant as a network address, right or wrong,
// never a device path.
bool IsNetworkText(const std::string &text);
// The address of the text; nothing, with why in `error`, when it is malformed.
std::optional<NetworkAddress> ParseNetworkAddress(const std::string &text, AddressError &error);
// Why an address was refused, in English, for the command line.
std::string AddressErrorText(AddressError error);
