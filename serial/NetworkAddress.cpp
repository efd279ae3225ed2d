#include "NetworkAddress.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// The names must be in lower case, because the parser lowers the scheme before it compares.
constexpr std::pair<const char *, NetworkKind> kSchemes[] = {
    {"tcp", NetworkKind::RawTcp},
    {"rfc2217", NetworkKind::Rfc2217},
    {"modbus-tcp", NetworkKind::ModbusTcp},
};

const char *SchemeOf(NetworkKind kind)
{
    for (const auto &[name, k] : kSchemes)
        if (k == kind)
            return name;
    return "";
}

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsNameCharacter(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}
// Only the characters are checked, not the form: ":::" passes here and is left to the name lookup
// to refuse.
bool IsIpv6Character(unsigned char c)
{
    return std::isxdigit(c) || c == ':' || c == '.';
}

std::optional<NetworkAddress> Refuse(AddressError why, AddressError &error)
{
    error = why;
    return std::nullopt;
}

} // namespace

std::string NetworkAddress::Text() const
{
    // A colon can only come from an IPv6 host, as names may not contain one. Without the brackets
    // its last group would read as the port: host ::1 with port 502 becomes [::1]:502.
    const bool ipv6 = host.find(':') != std::string::npos;
    return std::string(SchemeOf(kind)) + "://" + (ipv6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

bool IsNetworkText(const std::string &text)
{
    return text.find("://") != std::string::npos;
}

std::optional<NetworkAddress> ParseNetworkAddress(const std::string &text, AddressError &error)
{
    error = AddressError::None;
    // This comes first, so a blank is reported as such even when the scheme or host is wrong too.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return Refuse(AddressError::Spaces, error);
    const size_t separator = text.find("://");
    if (separator == std::string::npos)
        return Refuse(AddressError::UnknownScheme, error);
    NetworkAddress address;
    const std::string scheme = Lower(text.substr(0, separator));
    const auto known = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                    [&](const auto &row) { return scheme == row.first; });
    if (known == std::end(kSchemes))
        return Refuse(AddressError::UnknownScheme, error);
    address.kind = known->second;

    std::string rest = text.substr(separator + 3);
    // One closing slash is dropped; a second one stays and is refused as part of the host or port.
    if (!rest.empty() && rest.back() == '/') // "tcp://host:4001/" as a browser writes it
        rest.pop_back();
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return Refuse(AddressError::BadHost, error);
        address.host = rest.substr(1, close - 1);
        if (address.host.empty() || !std::all_of(address.host.begin(), address.host.end(), IsIpv6Character) ||
            address.host.find(':') == std::string::npos)
            return Refuse(AddressError::BadHost, error);
        const std::string after = rest.substr(close + 1);
        if (after.empty()) {
            // Only modbus-tcp has a port to fall back on; portText then stays empty and is handled
            // below.
            if (address.kind != NetworkKind::ModbusTcp)
                return Refuse(AddressError::NoPort, error);
        } else {
            if (after.front() != ':')
                return Refuse(AddressError::BadHost, error);
            portText = after.substr(1);
            if (portText.empty())
                return Refuse(AddressError::NoPort, error);
        }
    } else {
        // The last colon parts host from port, so an IPv6 address without brackets keeps a colon
        // in its host: "::1" gives host ":" and ends as BadHost.
        const size_t colon = rest.rfind(':');
        // With no colon, npos as the length takes the whole rest as the host.
        address.host = rest.substr(0, colon);
        if (address.host.empty())
            return Refuse(AddressError::NoHost, error);
        if (!std::all_of(address.host.begin(), address.host.end(), IsNameCharacter) ||
            address.host.front() == '.' || address.host.front() == '-')
            return Refuse(AddressError::BadHost, error);
        // "host" alone will do for modbus-tcp, but "host:" with nothing after the colon is refused
        // for every scheme.
        if (colon == std::string::npos) {
            if (address.kind != NetworkKind::ModbusTcp)
                return Refuse(AddressError::NoPort, error);
        } else {
            portText = rest.substr(colon + 1);
            if (portText.empty())
                return Refuse(AddressError::NoPort, error);
        }
    }
    // Only a modbus-tcp address without a port gets here with no port text.
    if (portText.empty()) {
        address.port = kModbusTcpPort;
        return address;
    }
    // At most five digits keeps std::stol from overflowing and throwing. A leading zero is
    // refused, so "0502" does not pass for 502.
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit) ||
        portText.front() == '0')
        return Refuse(AddressError::BadPort, error);
    const long port = std::stol(portText);
    // Five digits still reach 99999: 70000 passes the check above and is refused here, before the
    // cast to 16 bits would turn it into 4464.
    if (port < 1 || port > 65535)
        return Refuse(AddressError::BadPort, error);
    address.port = static_cast<uint16_t>(port);
    return address;
}

std::string AddressErrorText(AddressError error)
{
    switch (error) {
    case AddressError::None:
        return "";
    case AddressError::UnknownScheme:
        return "the address must begin with tcp://, rfc2217:// or modbus-tcp://";
    case AddressError::Spaces:
        return "the address has a space or a control character in it";
    case AddressError::NoHost:
        return "the address names no host";
    case AddressError::BadHost:
        return "the host is no name, IPv4 address or bracketed IPv6 address";
    case AddressError::NoPort:
        return "the address gives no TCP port (write HOST:PORT)";
    case AddressError::BadPort:
        return "the TCP port must be a number from 1 to 65535";
    }
    return "";
}
