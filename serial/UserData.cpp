/*
 * Finds the user's configuration and data folders from environment variables, and reads, writes
 * and appends to files with plain descriptors. The log path runs through most of it: AppendLogLine
 * makes the folders, opens the file through OpenUserFile and hands header and line to WriteAll as
 * one text. ReadWhole and WriteAll report failure through errno, so a caller must read it before
 * another call changes it.
 */
#include "UserData.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <io.h>
#endif

namespace {

const char kProgramFolder[] = "kt52m-tool";

// mkdir -p for the folders above path's last slash.
bool MakeFolders(const std::string &path, std::string &error)
{
#ifdef _WIN32
    std::error_code made;
    const std::filesystem::path folder = std::filesystem::path(WidePath(path)).parent_path();
    std::filesystem::create_directories(folder, made);
    if (made)
        error = folder.u8string() + ": " + made.message();
    return !made;
#else
    // The search starts at 1 so that a leading slash does not yield an empty folder name:
    // "/a/b/c.log" makes "/a", then "/a/b", and leaves the last part alone.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        // EEXIST is the usual case for the upper folders; 0700 applies just to folders made here.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
#endif
}

} // namespace

std::string XdgFolder(const char *variable, const char *fallback)
{
    const char *named = std::getenv(variable);
    // A variable set to an empty string counts as unset.
    if (named && *named)
        return named;
#ifdef _WIN32
    const char *home = std::getenv("USERPROFILE");
#else
    const char *home = std::getenv("HOME");
#endif
    return std::string(home ? home : "") + "/" + fallback;
}

std::string UserConfigFolder()
{
#ifdef _WIN32
    return XdgFolder("APPDATA", "AppData/Roaming");
#else
    return XdgFolder("XDG_CONFIG_HOME", ".config");
#endif
}

#ifdef _WIN32
std::wstring WidePath(const std::string &path)
{
    const int size = static_cast<int>(path.size());
    // The first call, without a buffer, returns the length needed. As the size is passed
    // explicitly, no terminator is counted.
    std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, path.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string Utf8Path(const std::wstring &path)
{
    const int size = static_cast<int>(path.size());
    std::string narrow(
        static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, path.data(), size, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), size, narrow.data(), static_cast<int>(narrow.size()), nullptr,
                        nullptr);
    return narrow;
}

int OpenUserFile(const std::string &path, int flags, int mode)
{
    return ::_wopen(WidePath(path).c_str(), flags | O_BINARY | O_NOINHERIT, mode);
}
#else
int OpenUserFile(const std::string &path, int flags, int mode)
{
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
#endif

bool ReadWhole(const std::string &path, std::string &text, bool &exists)
{
    text.clear();
    exists = false;
    const int fd = OpenUserFile(path, O_RDONLY);
    if (fd < 0)
        return errno == ENOENT;
    exists = true;
    char buffer[4096];
    ssize_t n;
    // An interrupted read is retried; the loop ends with n at 0 at the end of the file, or
    // negative on an error.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    // close may change errno, which the caller needs from the read.
    const int error = errno;
    ::close(fd);
    errno = error;
    return n == 0;
}

bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than asked: after 4 of 10, the next starts at offset 4 with
        // 6 left.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in as the reason.
            errno = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string UserDataPath(const std::string &fileName)
{
#ifdef _WIN32
    const std::string folder = XdgFolder("LOCALAPPDATA", "AppData/Local");
#else
    const std::string folder = XdgFolder("XDG_DATA_HOME", ".local/share");
#endif
    return folder + "/" + kProgramFolder + "/" + fileName;
}

bool AppendLogLine(const std::string &path, const std::string &header, const std::string &line,
                   std::string &error)
{
    if (!MakeFolders(path, error))
        return false;
    const int fd = OpenUserFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status = {};
    // If fstat fails, the file counts as not fresh and gets no header.
    const bool fresh = ::fstat(fd, &status) == 0 && status.st_size == 0;
    // One write: lines from the window and the command line do not interleave.
    const bool written = WriteAll(fd, (fresh ? header + "\n" : std::string()) + line + "\n");
    const int writeError = errno;
    // close stands first so that it runs even after a failed write, whose saved errno then takes
    // precedence.
    if (::close(fd) != 0 || !written) {
        error = path + ": " + std::strerror(written ? errno : writeError);
        return false;
    }
    return true;
}
