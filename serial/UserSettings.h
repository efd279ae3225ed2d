#pragma once
// The per-user settings file, without Qt: an INI file named after the program
// ($XDG_CONFIG_HOME/<name>.ini, usually ~/.config/kt52m-tool.ini), read once
// per start into a plain value that the window and the command line share,
// and changed key by key, every other line kept as written.

#include "PortMap.h"
#include "SettingsText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The window's settings file, whose Ports section numbers the ports for the
// command line too.
inline constexpr char kWindowSettingsName[] = "kt52m-tool";

// Sections and keys of the file.
namespace settings_key {
inline constexpr char kConfig[] = "Config";
inline constexpr char kComPort[] = "ComPort";
inline constexpr char kBaudrate[] = "Baudrate";
inline constexpr char kReplyTime[] = "ReplyTime";
inline constexpr char kMonitor[] = "Monitor";
inline constexpr char kTimeStamps[] = "TimeStamps";
inline constexpr char kPorts[] = "Ports";
inline constexpr char kTrend[] = "Trend";
inline constexpr char kTrendInterval[] = "Interval";
} // namespace settings_key

// The reply times the file may set, in milliseconds.
inline constexpr int32_t kShortestReplyTimeMs = 1;
inline constexpr int32_t kLongestReplyTimeMs = 600000;
// The trend's sampling intervals, in milliseconds.
inline constexpr int32_t kShortestTrendIntervalMs = 200;
inline constexpr int32_t kLongestTrendIntervalMs = 60000;

// What the file holds.
struct UserSettings {
    // [Config] ComPort and Baudrate: list positions as written; empty when absent.
    std::string comPort;
    std::string baudrate;
    // [Config] ReplyTime: the window's reply time in ms when it is a whole
    // number from kShortestReplyTimeMs to kLongestReplyTimeMs; else nothing,
    // and the window takes its default.
    std::optional<int32_t> replyTimeMs;
    // [Trend] Interval: the trend's last sampling interval in ms, a whole
    // number from kShortestTrendIntervalMs to kLongestTrendIntervalMs.
    std::optional<int32_t> trendIntervalMs;
    // [Monitor] TimeStamps: exactly "true".
    bool timeStamps = false;
    PortsSection ports;
};

UserSettings ParseUserSettings(const std::string &iniText);

// The file as read once: where it is, what it holds, and why it could not be read.
struct SettingsFile {
    std::string path;
    UserSettings values;
    // The system's reason ("Permission denied"); empty when read, or absent (the defaults).
    std::string readError;
    int readErrno = 0; // the same as an errno value, for a reason in other words
};
SettingsFile ReadSettingsFile(const std::string &path);

// Sets the given keys in the file at `path` (through a symbolic link, in the
// file it points at), keeping every other line as it is in the file now. The
// file is replaced whole: written beside it, then renamed over it. False with
// the system's reason in `error` when it cannot be read or written.
bool WriteSettings(const std::string &path, const std::vector<IniChange> &changes, std::string &error);

// Replaces the file at `path` (through a symbolic link, the file it points at)
// with `text`, whole or not at all: written beside it, then renamed over it,
// its mode kept. No folder is made. False with the reason in `error`.
bool ReplaceFileWhole(const std::string &path, const std::string &text, std::string &error);

// $XDG_CONFIG_HOME/<name>.ini, or ~/.config/<name>.ini without that variable:
// where QSettings kept it, so earlier versions' files are found.
std::string UserSettingsPath(const std::string &name);

// "kt52m-tool.bin" gives "kt52m-tool"; a name that is all extension (".x") stays whole.
std::string SettingsName(const std::string &executableFileName);
