/*
 * Builds the table from port numbers to device paths and keeps it stable while devices come and
 * go. The scan lists the machine's devices in a fixed order, and PortNumbering merges that list
 * with the configured entries, which claim their numbers first. Rescan only adds to the table;
 * Reconfigure rebuilds it from the new entries, carries over the scanned devices that still
 * qualify, then rescans. Paths are compared in canonical form, so a device configured through a
 * link isn't numbered a second time.
 */
#include "PortMap.h"

#include "NetworkAddress.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <tuple>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
struct Candidate {
    int family; // 0 ttyS, 1 ttyUSB, 2 ttyACM, 3 any other
    std::string prefix;
    long index;
    std::string name;

    // The index compares as a number, so ttyUSB2 sorts before ttyUSB10. The prefix matters only
    // within family 3, where different drivers share one rank.
    bool operator<(const Candidate &o) const
    {
        return std::tie(family, prefix, index) < std::tie(o.family, o.prefix, o.index);
    }
};

// Splits "ttyUSB12" into "ttyUSB" and 12; false without a trailing number.
bool SplitIndex(const std::string &name, std::string &prefix, long &index)
{
    // For "ttyUSB12" this gives 6. A name made only of digits gives 0, because npos + 1 wraps
    // around. Nine digits at most keep stol in range even where long has 32 bits.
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
    // A type file that is missing or unreadable counts as an absent port.
    return static_cast<bool>(in >> type) && type != 0;
}
#endif

std::string Canonical(const std::string &path)
{
    // An address is no file: "tcp://host:1" looked up as one would lead into the working folder.
    if (IsNetworkText(path))
        return path;
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    // If the path can't be resolved, its literal text still serves for comparison.
    return ec ? path : p.string();
}

// The devices a map's paths lead to.
std::set<std::string> CanonicalPaths(const PortMap &map)
{
    std::set<std::string> paths;
    for (const auto &entry : map)
        paths.insert(Canonical(entry.second));
    return paths;
}

// sizeof counts the terminating null, hence 3 for "COM".
constexpr size_t kComPrefixLength = sizeof kComPrefix - 1;

// The number a device names itself by: COMn on Windows; none on Linux, where
// devices take the lowest free numbers.
std::optional<int32_t> OwnNumber([[maybe_unused]] const std::string &path)
{
#ifdef _WIN32
    const size_t name = path.find_last_of("\\/");
    return ParseComName(name == std::string::npos ? path : path.substr(name + 1));
#else
    return std::nullopt;
#endif
}

} // namespace

std::string ComName(int32_t port)
{
    return kComPrefix + std::to_string(port);
}

std::string ComDevicePath(int32_t port)
{
    // The \\.\ prefix reaches COM10 and above too.
    return "\\\\.\\" + ComName(port);
}

std::optional<int32_t> ParseComName(const std::string &text)
{
    // The strict length test guarantees at least one character after the prefix, which
    // digits.front() below relies on.
    if (text.size() <= kComPrefixLength ||
        !std::equal(kComPrefix, kComPrefix + kComPrefixLength, text.begin(),
                    [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
        return std::nullopt;
    const std::string digits = text.substr(kComPrefixLength);
    // Ten digits are enough for any int32_t and can't overflow stoll; 2147483648 passes here and
    // is refused by the range check below.
    if (digits.size() > 10 || digits.front() == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long number = std::stoll(digits);
    if (number > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(number);
}

#ifdef _WIN32
// Windows names its COM ports itself; the DOS device names list them.
std::vector<std::string> ScanSerialDevices(const DeviceRoots &)
{
    std::vector<wchar_t> names(1 << 16);
    DWORD length = 0;
    // The buffer doubles from 65536 characters up to 2^24 while it is too small. Any other failure
    // leaves length at 0, so the list comes out empty.
    while ((length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (1u << 24))
        names.resize(names.size() * 2);
    std::vector<int32_t> ports;
    for (const wchar_t *name = names.data(); length > 0 && *name; name += std::wcslen(name) + 1) {
        // COM names are ASCII; anything else is no COM port.
        std::string narrow;
        for (const wchar_t *c = name; *c && *c < 0x80; ++c)
            narrow += static_cast<char>(*c);
        if (narrow.size() == std::wcslen(name))
            if (const std::optional<int32_t> port = ParseComName(narrow))
                ports.push_back(*port);
    }
    std::sort(ports.begin(), ports.end());
    std::vector<std::string> paths;
    for (const int32_t port : ports)
        paths.push_back(ComDevicePath(port));
    return paths;
}
#else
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
        // A prefix not in the table makes find return the end, which yields family 3: ttyACM gives
        // 2, ttyAMA gives 3.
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
#endif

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
    const std::set<std::string> named = CanonicalPaths(fixed_);
    // These are the exact paths the scan produces, so a device that returns under the same path is
    // skipped and keeps its number.
    std::set<std::string> numbered;
    for (const auto &entry : numbers_)
        numbered.insert(entry.second);
    int32_t next = 1;
    for (const std::string &path : ScanSerialDevices(roots_)) {
        if (numbered.count(path) || named.count(Canonical(path)))
            continue;
        // On Windows COM7 takes 7 unless that number is held; then it gets the lowest free one
        // like a Linux device.
        if (const std::optional<int32_t> own = OwnNumber(path); own && !numbers_.count(*own)) {
            numbers_[*own] = path;
            continue;
        }
        while (numbers_.count(next))
            ++next;
        numbers_[next] = path;
    }
}

void PortNumbering::Reconfigure(PortsSection section)
{
    const std::set<std::string> named = CanonicalPaths(section.entries);
    PortMap numbers = section.entries;
    for (const auto &[number, path] : numbers_) {
        // Must be judged against the old entries, so fixed_ is replaced only after this loop. With
        // ttyS0 scanned as 1 and ttyUSB0 as 2, a new entry for 1 naming another device drops ttyS0
        // here, keeps ttyUSB0 at 2, and the rescan gives ttyS0 number 3.
        const bool scanned = !fixed_.count(number);
        if (scanned && section.scan && !numbers.count(number) && !named.count(Canonical(path)))
            numbers[number] = path;
    }
    fixed_ = std::move(section.entries);
    scan_ = section.scan;
    numbers_ = std::move(numbers);
    Rescan();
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
