/*
 * Gathers what the system can tell about a serial port: the adapter's texts from sysfs, the
 * processes holding it open from /proc, and the advice to give a user who is refused it. The sysfs
 * and /proc folders come in through DeviceRoots, so the lookups work on whatever trees the caller
 * names. ReadPortIdentity fills the record that DescribePort turns into one line of text.
 * PermissionHint builds on DeviceGroup and AsRoot, and has its own wording on Windows. Nothing is
 * kept between calls.
 */
#include "DeviceInfo.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute or /proc file; empty when absent.
std::string FirstLine(const fs::path &file)
{
    // A file that cannot be opened leaves the line empty, so callers treat an absent attribute
    // like a blank one.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

fs::path Resolved(const fs::path &path)
{
    // With an error_code, canonical does not throw for a path that does not exist; the path then
    // comes back as it was given.
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved;
}

// A USB tty sits a few levels below its USB device (interface, port, tty).
constexpr int kLevelsToAdapter = 6;

} // namespace

PortIdentity ReadPortIdentity(const std::string &devicePath, const DeviceRoots &roots)
{
    PortIdentity identity;
    identity.path = devicePath;
    // The tty by the path's own name, or by what a link (/dev/serial/by-id/...) leads to.
    std::error_code ec;
    fs::path tty = fs::path(roots.sysClassTty) / fs::path(devicePath).filename();
    if (!fs::exists(tty, ec))
        tty = fs::path(roots.sysClassTty) / Resolved(devicePath).filename();
    fs::path dir = Resolved(tty / "device");
    // Climbs one parent at a time and stops at the first folder with at least one of the three
    // texts. A tty without a device entry leaves a path that is no directory, so the loop ends at
    // once with the fields empty.
    for (int level = 0; level < kLevelsToAdapter && fs::is_directory(dir, ec) && dir.has_relative_path();
         ++level, dir = dir.parent_path()) {
        identity.product = FirstLine(dir / "product");
        identity.manufacturer = FirstLine(dir / "manufacturer");
        identity.serial = FirstLine(dir / "serial");
        if (!identity.product.empty() || !identity.manufacturer.empty() || !identity.serial.empty())
            break;
    }
    return identity;
}

std::string DescribePort(const PortIdentity &identity)
{
    std::string text = identity.path;
    for (const std::string *part : {&identity.product, &identity.manufacturer, &identity.serial})
        if (!part->empty())
            text += " \u00B7 " + *part;
    return text;
}

DeviceHolders FindOtherHolders(const std::string &devicePath, const DeviceRoots &roots)
{
    DeviceHolders holders;
    // The fd links name the real device node, so a by-id link must be resolved first or no target
    // would compare equal.
    const fs::path device = Resolved(devicePath);
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (const auto &process : fs::directory_iterator(roots.proc, ec)) {
        const std::string pid = process.path().filename().string();
        // Only folders named by digits alone are processes; names such as "self" or "sys" are
        // passed over.
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fdError;
        for (const auto &fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd.path(), linkError);
            if (!linkError && target == device) {
                holders.named.push_back({std::atoi(pid.c_str()), FirstLine(process.path() / "comm")});
                // A process may hold the device through several descriptors; it is listed once.
                break;
            }
        }
        // Only a refusal counts as hidden. A process that ended during the scan gives another
        // error and leaves the flag alone.
        if (fdError == std::errc::permission_denied || fdError == std::errc::operation_not_permitted)
            holders.othersHidden = true;
    }
    std::sort(holders.named.begin(), holders.named.end(),
              [](const DeviceHolder &a, const DeviceHolder &b) { return a.pid < b.pid; });
    return holders;
}

#ifdef _WIN32
std::string DeviceGroup(const std::string &)
{
    return std::string();
}

std::string PermissionHint(const std::string &)
{
    return "the administrator must grant this user access to the port";
}

std::string CurrentUserName()
{
    const char *name = std::getenv("USERNAME");
    return name ? name : "%USERNAME%";
}
#else
std::string DeviceGroup(const std::string &devicePath)
{
    struct stat device {};
    // Both group bits are needed: mode 0660 with group dialout gives "dialout", while 0640 gives
    // an empty text, as does group 0.
    if (::stat(devicePath.c_str(), &device) != 0 || device.st_gid == 0 ||
        (device.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return std::string();
    const group *owner = getgrgid(device.st_gid);
    // A group id with no entry in the group database is given as its number.
    return owner ? owner->gr_name : std::to_string(device.st_gid);
}

std::string PermissionHint(const std::string &devicePath)
{
    const std::string group = DeviceGroup(devicePath);
    if (group.empty())
        return "only root may open it; the administrator must grant access (a udev rule giving it to a "
               "group such as dialout)";
    return "add your user to the " + group + " group (" + AsRoot("usermod -aG " + group + " $USER") +
           "), then log out and in again";
}

std::string AsRoot(const std::string &command)
{
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "";
    // The <= lets the last folder be tried too: "/usr/bin:/bin" has 13 characters, its folders
    // start at 0 and 9, and the next start, 14, ends the loop. An empty PATH takes one pass with
    // an empty folder, which is skipped.
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && ::access((folder + "/sudo").c_str(), X_OK) == 0)
            return "sudo " + command;
        start = end + 1;
    }
    return "su -c '" + command + "'";
}

std::string CurrentUserName()
{
    // The user database comes before the environment, which may be unset or changed. The last
    // resort is the literal $USER, left for the shell to fill in.
    if (const passwd *user = getpwuid(getuid()))
        return user->pw_name;
    const char *name = std::getenv("USER");
    return name ? name : "$USER";
}
#endif
