#include "PortMap.h"

#include <QFile>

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

IniLines RawIniSection(const std::string &iniText, const std::string &section)
{
    static const char *const kBlank = " \t";
    const auto trim = [](const std::string &text) {
        const size_t first = text.find_first_not_of(kBlank);
        return first == std::string::npos ? std::string()
                                          : text.substr(first, text.find_last_not_of(kBlank) - first + 1);
    };
    IniLines lines;
    bool inSection = false;
    size_t begin = 0;
    while (begin < iniText.size()) {
        size_t end = iniText.find('\n', begin);
        if (end == std::string::npos)
            end = iniText.size();
        std::string line = iniText.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            inSection = close != std::string::npos && line.substr(1, close - 1) == section;
            continue;
        }
        const size_t equals = line.find('=');
        if (inSection && equals != std::string::npos)
            lines.emplace_back(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    return lines;
}

namespace {

const QString kPortsGroup = QStringLiteral("Ports");

// The Ports section as written in the settings file; empty when it cannot be read.
IniLines RawPortsSection(const QSettings &settings)
{
    QFile file(settings.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return RawIniSection(file.readAll().toStdString(), kPortsGroup.toStdString());
}

QString PortsKey(const std::string &key)
{
    return kPortsGroup + QLatin1Char('/') + QString::fromStdString(key);
}

// QSettings' reading of a key, a list joined again.
std::string SettingsValue(const QSettings &settings, const std::string &key)
{
    const QVariant value = settings.value(PortsKey(key));
    return (value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                     : value.toString())
        .toStdString();
}

// A value as written, unless QSettings wrote it: quoted, or with its backslash
// escapes; a leading "@" it doubles, which is undone here so that a file
// QSettings cannot parse as a whole still gives the path.
std::string WholeValue(const QSettings &settings, const std::string &key, const std::string &written)
{
    if (written.rfind('"', 0) == 0 || written.find('\\') != std::string::npos)
        return SettingsValue(settings, key);
    if (written.rfind("@@", 0) == 0)
        return written.substr(1);
    return written;
}

} // namespace

PortsSection ReadPortsSection(QSettings &settings)
{
    const IniLines raw = RawPortsSection(settings);
    // Keys only QSettings sees first, then the lines as written, later ones winning;
    // but "COM1" always beats a "com1" or "CoM1" beside it.
    IniLines entries;
    settings.beginGroup(kPortsGroup);
    const QStringList keys = settings.childKeys();
    settings.endGroup();
    for (const QString &key : keys) {
        const std::string name = key.toStdString();
        if (std::none_of(raw.begin(), raw.end(), [&name](const auto &line) { return line.first == name; }))
            entries.emplace_back(name, SettingsValue(settings, name));
    }
    for (const auto &line : raw)
        entries.emplace_back(line.first, WholeValue(settings, line.first, line.second));

    PortsSection section;
    std::set<int32_t> exact;
    for (const auto &[key, value] : entries) {
        int32_t port = 0;
        if (key == "Scan")
            section.scan =
                QString::fromStdString(value).compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
        else if (ParsePortKey(QString::fromStdString(key), port) && !value.empty()) {
            const bool exactKey = key.rfind("COM", 0) == 0;
            if (exactKey || !exact.count(port))
                section.entries[port] = value;
            if (exactKey)
                exact.insert(port);
        }
    }
    return section;
}

void KeepPortPathsWhole(QSettings &settings)
{
    for (const auto &[key, written] : RawPortsSection(settings)) {
        const QString whole = QString::fromStdString(WholeValue(settings, key, written));
        const QVariant read = settings.value(PortsKey(key));
        if (read.typeId() != QMetaType::QString || read.toString() != whole)
            settings.setValue(PortsKey(key), whole);
    }
}

PortNumbering::PortNumbering(PortsSection section, DeviceRoots roots)
    : fixed_(std::move(section.entries)), scan_(section.scan), roots_(std::move(roots)), numbers_(fixed_)
{
    Rescan();
}

void PortNumbering::Rescan()
{
    if (!scan_)
        return;
    // Recomputed each time: a /dev/serial/by-id link follows its adapter.
    std::set<std::string> named;
    for (const auto &entry : fixed_)
        named.insert(Canonical(entry.second));
    std::set<std::string> numbered;
    for (const auto &entry : numbers_)
        numbered.insert(entry.second);
    int32_t next = 1;
    for (const std::string &path : ScanSerialDevices(roots_)) {
        if (numbered.count(path) || named.count(Canonical(path)))
            continue;
        while (numbers_.count(next))
            ++next;
        numbers_[next] = path;
    }
}

const PortMap &PortNumbering::Map() const
{
    return numbers_;
}

std::string PortNumbering::PathOf(int32_t port) const
{
    const auto it = numbers_.find(port);
    return it == numbers_.end() ? std::string() : it->second;
}

const DeviceRoots &PortNumbering::Roots() const
{
    return roots_;
}
