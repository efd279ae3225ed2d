/*
 * Resolves what --port names to a number and a path, and puts a failed open into words and an exit
 * status. Text is sorted into network address, device path or port name, in that order. Only names
 * need the numbering, which is built from the ports in the window's settings file and read anew on
 * each request. Port number 0 stands for an entry outside that numbering, which is then shown by
 * its path.
 */
#include "Ports.h"

#include "DeviceInfo.h"
#include "ExitStatus.h"
#include "NetworkAddress.h"
#include "NetworkLink.h"
#include "UserSettings.h"

namespace {

// What makes --port text a device path rather than a port name.
#ifdef _WIN32
constexpr char kPathSeparators[] = "/\\";
#else
constexpr char kPathSeparators[] = "/";
#endif

// "3" as "COM3".
std::optional<int32_t> PortNumberOf(const std::string &text)
{
    // The text is tried as it stands before the prefix is put in front, so both "COM3" and "3"
    // give 3.
    const std::optional<int32_t> number = ParseComName(text);
    return number ? number : ParseComName(kComPrefix + text);
}

} // namespace

std::string PortEntry::Label() const
{
    return number > 0 ? ComName(number) : path;
}

bool IsPortText(const std::string &text)
{
    if (IsNetworkText(text))
        return PortAddressError(text).empty();
    return text.find_first_of(kPathSeparators) != std::string::npos || PortNumberOf(text).has_value();
}

std::string PortAddressError(const std::string &text)
{
    AddressError error = AddressError::None;
    // Empty means "no fault in an address", which includes text that is no network address at all.
    // Callers that need to tell the two apart ask IsNetworkText first, as IsPortText and
    // ChosenPort do.
    if (!IsNetworkText(text) || ParseNetworkAddress(text, error))
        return std::string();
    return AddressErrorText(error);
}

LinkKind KindOfPath(const std::string &path)
{
    AddressError error = AddressError::None;
    const std::optional<NetworkAddress> address = ParseNetworkAddress(path, error);
    // A malformed network address also ends up as Device, so this result doesn't show that the
    // path is well formed; PortAddressError does.
    if (!IsNetworkText(path) || !address)
        return LinkKind::Device;
    switch (address->kind) {
    case NetworkKind::RawTcp:
        return LinkKind::RawTcp;
    case NetworkKind::Rfc2217:
        return LinkKind::Rfc2217;
    case NetworkKind::ModbusTcp:
        break;
    }
    return LinkKind::ModbusTcp;
}

std::string KindWords(LinkKind kind)
{
    switch (kind) {
    case LinkKind::RawTcp:
        return "serial device server (raw TCP)";
    case LinkKind::Rfc2217:
        return "serial device server (RFC 2217)";
    case LinkKind::ModbusTcp:
        return "Modbus TCP gateway";
    case LinkKind::Device:
        break;
    }
    return "";
}

std::optional<PortNumbering> WindowNumbering(std::string &error)
{
    // Without the file: the machine's devices alone.
    const SettingsFile file = ReadSettingsFile(UserSettingsPath(kWindowSettingsName));
    // A settings file that can't be read stops here instead of falling back to the devices alone,
    // because the numbers could then differ from the window's and a command could reach the wrong
    // port.
    if (!file.readError.empty()) {
        error = file.path + ": " + file.readError +
                " (the window's settings, whose Ports section numbers the ports)";
        return std::nullopt;
    }
    return PortNumbering(file.values.ports);
}

std::optional<std::vector<PortEntry>> WindowPorts(std::string &error)
{
    const std::optional<PortNumbering> numbering = WindowNumbering(error);
    if (!numbering)
        return std::nullopt;
    std::vector<PortEntry> ports;
    for (const auto &[number, path] : numbering->Map())
        ports.push_back({number, path});
    return ports;
}

std::optional<PortEntry> ChosenPort(const std::string &text, std::string &error)
{
    // Addresses and paths return before the settings are read, so an unreadable settings file
    // doesn't keep them from being used. Neither is checked for existence here; that shows when
    // the port is opened.
    if (IsNetworkText(text)) {
        const std::string malformed = PortAddressError(text);
        if (!malformed.empty()) {
            error = text + ": " + malformed;
            return std::nullopt;
        }
        return PortEntry{0, text};
    }
    if (text.find_first_of(kPathSeparators) != std::string::npos)
        return PortEntry{0, text};
    const std::optional<int32_t> number = PortNumberOf(text);
    const std::optional<PortNumbering> numbering = WindowNumbering(error);
    if (!numbering)
        return std::nullopt;
    // Text that is no port name leaves number empty and so path empty, which gives the same "no
    // such port" as an unassigned number. Past that check number is therefore set, and the
    // dereference below relies on it.
    const std::string path = number ? numbering->PathOf(*number) : std::string();
    if (path.empty()) {
        error = text + ": no such port (kt52m-cli list shows them)";
        return std::nullopt;
    }
    return PortEntry{*number, path};
}

PortMap MapOf(const std::vector<PortEntry> &ports)
{
    PortMap map;
    // A later entry with the same number replaces an earlier one, and entries without a number
    // share key 0.
    for (const PortEntry &port : ports)
        map[port.number] = port.path;
    return map;
}

std::string OpenFailureText(OpenFailure failure, const PortEntry &port, const LineSettings &settings)
{
    // A numbered port shows both names, as in "COM3 (/dev/ttyUSB0)"; an unnumbered one shows its
    // path alone.
    const std::string name = port.number > 0 ? port.Label() + " (" + port.path + ")" : port.path;
    AddressError malformed = AddressError::None;
    // Parsed for device paths too, where host and tcpPort simply stay empty; the cases that use
    // them concern network links. The parse also fills malformed, which the BadAddress text needs.
    const std::optional<NetworkAddress> address = ParseNetworkAddress(port.path, malformed);
    const std::string host = address ? address->host : std::string();
    const std::string tcpPort = address ? std::to_string(address->port) : std::string();
    switch (failure) {
    case OpenFailure::BadAddress:
        return name + ": not a well-formed network address: " + AddressErrorText(malformed);
    case OpenFailure::NameNotFound:
        return name + ": host name " + host + " not found";
    case OpenFailure::Refused:
        return name + ": connection refused: nothing listens at " + host + " port " + tcpPort;
    case OpenFailure::ConnectTimeout:
        // Integer division: 5000 ms would read "5 s", and so would 5500.
        return name + ": no answer from " + host + " port " + tcpPort + " within " +
               std::to_string(kConnectTimeoutMs / 1000) + " s";
    case OpenFailure::Unreachable:
        return name + ": no route to " + host;
    case OpenFailure::NoLineControl:
        return name + ": the server does not take the RFC 2217 COM-port option; for a raw server use tcp://" +
               (address ? address->Text().substr(address->Text().find("://") + 3) : std::string("HOST:PORT"));
    case OpenFailure::ClosedByServer:
        return name + ": the server closed the connection at once (another client may be using its line; "
                      "try again later)";
    case OpenFailure::LineRefused:
        return name + ": the server refused the line settings (" + std::to_string(settings.rate) +
               " bit/s, " + (settings.twoStopBits ? "2 stop bits" : "1 stop bit") + ", parity " +
               (settings.parity == 1   ? "odd"
                : settings.parity == 2 ? "even"
                                       : "none") +
               ")";
    case OpenFailure::Unmapped:
    case OpenFailure::Missing:
        return name + ": no such device";
    case OpenFailure::NotATerminal:
        return name + ": not a serial port";
    case OpenFailure::Busy: {
        // The first holder opens the bracket and later ones add a comma, giving " (a pid 12, b pid
        // 34"; the return below closes it. Holders that can be named take precedence, so
        // othersHidden matters only when there are none.
        const DeviceHolders found = FindOtherHolders(port.path, DeviceRoots{});
        std::string holders;
        for (const DeviceHolder &holder : found.named)
            holders += (holders.empty() ? " (" : ", ") + holder.name + " pid " + std::to_string(holder.pid);
        if (!holders.empty())
            return name + ": busy, another program holds it" + holders + ")";
#ifdef _WIN32
        return name + ": busy, another program holds it"; // Windows names no holder
#else
        // A program killed while it held the device may leave its exclusive flag behind.
        return name + ": busy, but no program of yours holds it: " +
               (found.othersHidden ? "another user's program (which cannot be named), or " : "") +
               "an exclusive flag left by a program that was killed; unplug and replug the adapter to clear "
               "it";
#endif
    }
    case OpenFailure::NoPermission:
        return name + ": no permission; " + PermissionHint(port.path);
    // OpenFailure::None would land here as well, so this text is meant for calls after a failed
    // open.
    default:
        return name + ": cannot open it";
    }
}

int OpenFailureStatus(OpenFailure failure)
{
    // Scripts see coarser groups than the message gives: a malformed address counts as a usage
    // error, failures to reach or agree with a server share one status, and whatever isn't listed,
    // such as Missing, Unmapped or NotATerminal, counts as a missing port.
    switch (failure) {
    case OpenFailure::None:
        return exit_status::kOk;
    case OpenFailure::Busy:
        return exit_status::kPortBusy;
    case OpenFailure::NoPermission:
        return exit_status::kPortPermission;
    case OpenFailure::BadAddress:
        return exit_status::kUsage;
    case OpenFailure::NameNotFound:
    case OpenFailure::Refused:
    case OpenFailure::ConnectTimeout:
    case OpenFailure::Unreachable:
    case OpenFailure::NoLineControl:
    case OpenFailure::LineRefused:
    case OpenFailure::ClosedByServer:
        return exit_status::kNetworkUnreachable;
    default:
        return exit_status::kPortMissing;
    }
}

int ListCommand(const PortNumbering &numbering, std::ostream &out)
{
    for (const auto &[number, path] : numbering.Map()) {
        // A network entry has no adapter to read: its kind stands as product.
        const LinkKind kind = IsNetworkText(path) ? KindOfPath(path) : LinkKind::Device;
        if (IsNetworkText(path)) {
            // Every row has five tab-separated columns: label, path, product, manufacturer and
            // serial. The two closing tabs keep the last two present but empty, so a reader can
            // split both kinds of row alike.
            out << PortEntry{number, path}.Label() << '\t' << path << '\t' << KindWords(kind) << "\t\t\n";
            continue;
        }
        // Looked up under the numbering's own roots, so the identity comes from the same device
        // tree as the path.
        const PortIdentity identity = ReadPortIdentity(path, numbering.Roots());
        out << PortEntry{number, path}.Label() << '\t' << path << '\t' << identity.product << '\t'
            << identity.manufacturer << '\t' << identity.serial << '\n';
    }
    // An empty numbering prints nothing and still counts as success.
    return exit_status::kOk;
}
