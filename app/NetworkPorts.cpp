#include "NetworkPorts.h"

#include "PortMap.h"
#include "UserSettings.h"
#include "cComm.h"

#include <algorithm>

namespace {

// "tcp://" for a raw TCP port: the address's own spelling of its kind.
std::string SchemePrefix(NetworkKind kind)
{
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

PortsEdit SaveEntry(const NetworkPortFields &fields, int32_t replaced, const std::set<int32_t> &taken,
                    const std::string &iniText)
{
    PortsEdit edit;
    if (fields.number < 1 || fields.number > cComm::kLastListedPort) {
        edit.refusal = QStringLiteral("COM 编号只能是 1 到 %1").arg(cComm::kLastListedPort);
        return edit;
    }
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
    if (replaced != 0 && replaced != fields.number)
        edit.changes = RemoveEntry(replaced, iniText).changes;
    edit.changes.push_back({settings_key::kPorts, ComName(fields.number), address->Text()});
    edit.number = fields.number;
    return edit;
}

PortsEdit RemoveEntry(int32_t number, const std::string &iniText)
{
    PortsEdit edit;
    std::set<std::string> keys;
    for (const auto &[key, value] : RawIniSection(iniText, settings_key::kPorts))
        if (ParseComName(key) == number && keys.insert(key).second)
            edit.changes.push_back({settings_key::kPorts, key, std::string(), true});
    return edit;
}
