#include "UserSettings.h"

#include "UserData.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace settings_key;

// A whole number from `lowest` to `highest` as written, digits only.
std::optional<int32_t> WholeNumberIn(const std::string &text, int32_t lowest, int32_t highest)
{
    const size_t digits = text.find_first_not_of('0');
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        (digits != std::string::npos && text.size() - digits > 9))
        return std::nullopt;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < lowest || value > highest)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string SystemReason(int error)
{
    return std::strerror(error);
}

std::string Folder(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links ends at, existing or not; `path` itself
// when it is no link. False (errno ELOOP or the failing call's) when the chain cannot be followed.
bool LinkTarget(const std::string &path, std::string &target)
{
    target = path;
#ifdef _WIN32
    // The settings and profiles of Windows users are plain files.
    return true;
#else
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(st.st_mode))
            return true;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        link.resize(static_cast<size_t>(n));
        target = !link.empty() && link.front() == '/' ? link : Folder(target) + "/" + link;
    }
    errno = ELOOP;
    return false;
#endif
}

// Why no new file could be made in `folder`, the open's errno given.
std::string CreateFailure(const std::string &folder, int error)
{
    struct stat st {};
    if (error != ENOENT)
        return SystemReason(error);
    if (::stat(folder.c_str(), &st) != 0)
        return "no folder " + folder;
    // /proc, /sys: the kernel makes every file there.
    return "no new file can be made in " + folder;
}

// Writes `text` beside `target` and renames it over it; the old file's mode
// is kept. The system's reason, or nothing when done.
std::string ReplaceWhole(const std::string &target, const std::string &text, bool exists)
{
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = target + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".new";
        fd = OpenUserFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno != EEXIST)
            return CreateFailure(Folder(target), errno);
    }
    if (fd < 0)
        return CreateFailure(Folder(target), EEXIST);
    int error = 0;
    if (!WriteAll(fd, text))
        error = errno;
#ifdef _WIN32
    static_cast<void>(exists); // Windows keeps no Unix mode to carry over
#else
    struct stat old {};
    if (error == 0 && exists && ::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
        error = errno;
#endif
    if (::close(fd) != 0 && error == 0)
        error = errno;
#ifdef _WIN32
    // rename() on Windows refuses an existing target.
    if (error == 0 && MoveFileExW(WidePath(temporary).c_str(), WidePath(target).c_str(), MOVEFILE_REPLACE_EXISTING))
        return std::string();
    if (error == 0)
        error = EACCES;
#else
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) == 0)
        return std::string();
#endif
    if (error == 0)
        error = errno;
#ifdef _WIN32
    ::_wunlink(WidePath(temporary).c_str());
#else
    ::unlink(temporary.c_str());
#endif
    return SystemReason(error);
}

} // namespace

UserSettings ParseUserSettings(const std::string &iniText)
{
    UserSettings settings;
    for (const auto &[key, written] : RawIniSection(iniText, kConfig)) {
        const std::string value = WholeValue(written);
        if (key == kComPort)
            settings.comPort = value;
        else if (key == kBaudrate)
            settings.baudrate = value;
        else if (key == kReplyTime)
            settings.replyTimeMs = WholeNumberIn(value, kShortestReplyTimeMs, kLongestReplyTimeMs);
    }
    for (const auto &[key, written] : RawIniSection(iniText, kMonitor))
        if (key == kTimeStamps)
            settings.timeStamps = WholeValue(written) == "true";
    for (const auto &[key, written] : RawIniSection(iniText, kTrend))
        if (key == kTrendInterval)
            settings.trendIntervalMs =
                WholeNumberIn(WholeValue(written), kShortestTrendIntervalMs, kLongestTrendIntervalMs);
    settings.ports = ReadPortsText(iniText);
    return settings;
}

SettingsFile ReadSettingsFile(const std::string &path)
{
    SettingsFile file;
    file.path = path;
    std::string text;
    bool exists = false;
    if (!ReadWhole(path, text, exists)) {
        file.readErrno = errno;
        file.readError = SystemReason(errno);
    } else
        file.values = ParseUserSettings(text);
    return file;
}

bool WriteSettings(const std::string &path, const std::vector<IniChange> &changes, std::string &error)
{
    std::string target;
    std::string text;
    bool exists = false;
    if (!LinkTarget(path, target) || !ReadWhole(target, text, exists)) {
        error = SystemReason(errno);
        return false;
    }
    const std::string changed = WithValues(text, changes);
    if (exists && changed == text)
        return true;
    // The settings' folder (~/.config) may not be there yet on a fresh account.
    std::error_code made;
    if (!exists)
        std::filesystem::create_directories(Folder(target), made);
    if (made) {
        error = made.message();
        return false;
    }
    error = ReplaceWhole(target, changed, exists);
    return error.empty();
}

bool ReplaceFileWhole(const std::string &path, const std::string &text, std::string &error)
{
    std::string target;
    struct stat st {};
    if (!LinkTarget(path, target)) {
        error = SystemReason(errno);
        return false;
    }
    error = ReplaceWhole(target, text, ::stat(target.c_str(), &st) == 0);
    return error.empty();
}

std::string UserSettingsPath(const std::string &name)
{
    return UserConfigFolder() + "/" + name + ".ini";
}

std::string SettingsName(const std::string &executableFileName)
{
    const std::string name = executableFileName.substr(executableFileName.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}
