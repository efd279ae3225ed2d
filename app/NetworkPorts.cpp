/*
 * Turns the port dialog's fields into checked changes to the settings' Ports section, and an entry
 * back into fields. SaveEntry joins the fields with AddressOfFields and parses the result with
 * ParseNetworkAddress, so the parser alone decides which addresses are valid, and AddressRefusal
 * puts its error into words. Nothing is written here: the caller gets a PortsEdit with either a
 * refusal and no changes, or the changes to apply in their order.
 */
#include "NetworkPorts.h"

#include "NetworkLink.h"
#include "PortMap.h"
#include "UserSettings.h"
#include "cComm.h"

#include <algorithm>

namespace {

// "tcp://" for a raw TCP port: the address's own spelling of its kind.
std::string SchemePrefix(NetworkKind kind)
{
    // Taken from NetworkAddress's own text, so the schemes are not spelled a second time here; the
    // empty host and port 0 are cut off with the rest.
    const std::string address = NetworkAddress{kind, std::string(), 0}.Text();
    return address.substr(0, address.find("://") + 3);
}

} // namespace

NetworkPortFields FieldsOfEntry(int32_t number, const std::string &entry)
{
    NetworkPortFields fields;
    fields.number = number;
    AddressError error = AddressError::None;
    if (const std::optional<NetworkAddress> address = ParseNetworkAddress(entry, error)) {
        fields.kind = address->kind;
        fields.host = address->host;
        fields.tcpPort = std::to_string(address->port);
        return fields;
    }
    const size_t separator = entry.find("://");
    fields.host = separator == std::string::npos ? entry : entry.substr(separator + 3);
    return fields;
}

std::string AddressOfFields(const NetworkPortFields &fields)
{
    // Two colons or more make an IPv6 address, whose colons the brackets keep apart from the port's.
    const bool ipv6 =
        std::count(fields.host.begin(), fields.host.end(), ':') > 1 && fields.host.front() != '[';
    // fe80::1 with port 502 becomes [fe80::1]:502, and a host already in brackets stays as typed.
    // An empty host does not reach front() above, since it has no colons to count.
    const std::string host = ipv6 ? "[" + fields.host + "]" : fields.host;
    return SchemePrefix(fields.kind) + host + (fields.tcpPort.empty() ? "" : ":" + fields.tcpPort);
}

int32_t LowestFreeNumber(const std::set<int32_t> &taken)
{
    for (int32_t number = 1; number <= cComm::kLastListedPort; ++number)
        if (!taken.count(number))
            return number;
    return 0;
}

QString AddressRefusal(AddressError error)
{
    // There is no default, so the compiler can warn when a new AddressError has no text here; the
    // return after the switch covers values outside the enumeration.
    switch (error) {
    case AddressError::None:
        return QString();
    case AddressError::UnknownScheme:
        return QStringLiteral("类型只能是 TCP 透传、RFC 2217 或 Modbus TCP");
    case AddressError::Spaces:
        return QStringLiteral("主机和 TCP 端口中不能有空格");
    case AddressError::NoHost:
        return QStringLiteral("请填写主机 (IP 地址或主机名)");
    case AddressError::BadHost:
        return QStringLiteral("主机只能是主机名、IPv4 地址或 IPv6 地址");
    case AddressError::NoPort:
        return QStringLiteral("请填写 TCP 端口 (串口服务器设置的端口号, 1 到 65535)");
    case AddressError::BadPort:
        return QStringLiteral("TCP 端口只能是 1 到 65535 之间的数");
    }
    return QString();
}

QString PortOpenFailureText(OpenFailure why)
{
    switch (why) {
    case OpenFailure::BadAddress:
        return QStringLiteral("地址格式不对, 请在端口列表的右键菜单中用 编辑网络端口... 改正");
    case OpenFailure::NameNotFound:
        return QStringLiteral("找不到这个主机名, 请检查拼写和 DNS 设置, 或改用 IP 地址");
    case OpenFailure::Refused:
        return QStringLiteral(
            "服务器拒绝连接: 这个 TCP 端口上没有服务在监听, 请检查端口号和串口服务器是否在运行");
    case OpenFailure::ConnectTimeout:
        return QStringLiteral(
                   "连接超时: 服务器 %1 秒内没有应答, 请检查主机是否开机、地址是否正确、防火墙是否放行")
            .arg(kConnectTimeoutMs / 1000);
    case OpenFailure::Unreachable:
        return QStringLiteral("网络不可达: 没有通往这台主机的路由, 请检查 IP 地址和本机的网络设置");
    case OpenFailure::NoLineControl:
        return QStringLiteral("服务器不支持 RFC 2217 的串口设置, 请改用 tcp:// (TCP 透传), "
                              "串口参数在服务器上设定");
    case OpenFailure::LineRefused:
        return QStringLiteral("服务器不接受所选的波特率、停止位或校验, 请换一种设置, "
                              "或改用 tcp:// 并在服务器上设定串口参数");
    case OpenFailure::ClosedByServer:
        return QStringLiteral("服务器接受连接后立即断开: 可能有别的客户端正在使用它的串口, 请稍后再试");
    case OpenFailure::AlreadyOpen:
        return QStringLiteral("本程序已经打开了这个端口");
    case OpenFailure::Unmapped:
    case OpenFailure::Missing:
        return QStringLiteral("设备不存在, 可能已被拔出");
    case OpenFailure::NotATerminal:
        return QStringLiteral("它不是串口设备");
    default:
        return QStringLiteral("无法连接服务器");
    }
}

PortsEdit SaveEntry(const NetworkPortFields &fields, int32_t replaced, const std::set<int32_t> &taken,
                    const std::string &iniText)
{
    PortsEdit edit;
    if (fields.number < 1 || fields.number > cComm::kLastListedPort) {
        edit.refusal = QStringLiteral("COM 编号只能是 1 到 %1").arg(cComm::kLastListedPort);
        return edit;
    }
    // An entry that keeps its number finds itself in `taken`, hence the exception; a new entry has
    // `replaced` 0, which no number in range equals, so it is checked against all of them.
    if (fields.number != replaced && taken.count(fields.number)) {
        edit.refusal = QStringLiteral("COM%1 已被其他端口占用, 请另选编号").arg(fields.number);
        return edit;
    }
    const std::string text = AddressOfFields(fields);
    AddressError error = AddressError::None;
    const std::optional<NetworkAddress> address = ParseNetworkAddress(text, error);
    if (!address) {
        edit.refusal =
            QStringLiteral("地址 %1 无效: %2").arg(QString::fromStdString(text), AddressRefusal(error));
        return edit;
    }
    // Moving entry 5 to 7 removes the lines of 5 first; otherwise the address would stay listed
    // under both numbers.
    if (replaced != 0 && replaced != fields.number)
        edit.changes = RemoveEntry(replaced, iniText).changes;
    // The parsed address's own text is written, not the typed one, so the file gets the form the
    // parser understood.
    edit.changes.push_back({settings_key::kPorts, ComName(fields.number), address->Text()});
    edit.number = fields.number;
    return edit;
}

PortsEdit RemoveEntry(int32_t number, const std::string &iniText)
{
    PortsEdit edit;
    std::set<std::string> keys;
    // Keys are compared by number, since one port may be spelled in several ways. Each spelling is
    // removed once: COM5 twice and com5 once give two changes. No match gives no changes and no
    // refusal.
    for (const auto &[key, value] : RawIniSection(iniText, settings_key::kPorts))
        if (ParseComName(key) == number && keys.insert(key).second)
            edit.changes.push_back({settings_key::kPorts, key, std::string(), true});
    return edit;
}
