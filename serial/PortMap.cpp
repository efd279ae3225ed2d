#include "PortMap.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

namespace fs = std::filesystem;

namespace {

struct Candidate {
    int family; // 0 ttyS, 1 ttyUSB, 2 ttyACM, 3 any other
    std::string prefix;
    long index;
    std::string name;

    bool operator<(const Candidate &o) const
    {
        return std::tie(family, prefix, index) < std::tie(o.family, o.prefix, o.index);
    }
};

// Splits "ttyUSB12" into "ttyUSB" and 12; false without a trailing number.
bool SplitIndex(const std::string &name, std::string &prefix, long &index)
{
    const size_t digits = name.find_last_not_of("0123456789") + 1;
    if (digits == 0 || digits == name.size() || name.size() - digits > 9)
        return false;
    prefix = name.substr(0, digits);
    index = std::stol(name.substr(digits));
    return true;
}

// The kernel lists every possible 8250 port; absent ones report type 0.
bool UartPresent(const fs::path &sysEntry)
{
    std::ifstream in(sysEntry / "type");
    int type = 0;
    return static_cast<bool>(in >> type) && type != 0;
}

std::string Canonical(const std::string &path)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

bool ParsePortKey(const QString &key, int32_t &port)
{
    if (!key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return false;
    bool ok = false;
    const int n = key.mid(3).toInt(&ok, 10);
    if (!ok || n < 1 || key.mid(3) != QString::number(n))
        return false;
    port = n;
    return true;
}

} // namespace

std::vector<std::string> ScanSerialDevices(const DeviceRoots &roots)
{
    static const char *const families[] = {"ttyS", "ttyUSB", "ttyACM"};
    std::vector<Candidate> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(roots.sysClassTty, ec)) {
        Candidate c;
        c.name = entry.path().filename().string();
        if (!SplitIndex(c.name, c.prefix, c.index))
            continue;
        c.family = static_cast<int>(std::find(std::begin(families), std::end(families), c.prefix) -
                                    std::begin(families));
        if (c.family == 0 && !UartPresent(entry.path()))
            continue;
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (c.family == 3 && !fs::exists(entry.path() / "device", ec))
            continue;
        if (!fs::exists(fs::path(roots.dev) / c.name, ec))
            continue;
        found.push_back(c);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (const auto &c : found)
        paths.push_back((fs::path(roots.dev) / c.name).string());
    return paths;
}

PortMap BuildPortMap(QSettings &settings, const DeviceRoots &roots)
{
    PortMap map;
    std::set<std::string> named;
    settings.beginGroup(QStringLiteral("Ports"));
    const QStringList keys = settings.childKeys();
    const bool scan = settings.value(QStringLiteral("Scan"))
                          .toString()
                          .compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    for (const QString &key : keys) {
        int32_t port = 0;
        const std::string path = settings.value(key).toString().toStdString();
        if (!ParsePortKey(key, port) || path.empty())
            continue;
        map[port] = path;
        named.insert(Canonical(path));
    }
    settings.endGroup();
    if (!scan)
        return map;

    int32_t next = 1;
    for (const std::string &path : ScanSerialDevices(roots)) {
        if (named.count(Canonical(path)))
            continue;
        while (map.count(next))
            ++next;
        map[next] = path;
    }
    return map;
}
