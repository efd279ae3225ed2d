#pragma once
// The user's files, without Qt: the XDG base folders, a whole file read and a
// text written, and the data folder that the window and kt52m-cli share,
// $XDG_DATA_HOME/kt52m-tool/ (by default ~/.local/share/kt52m-tool/); on
// Windows %LOCALAPPDATA%\kt52m-tool\.

#include <string>

// The folder $variable names, or fallback below the home folder without it.
std::string XdgFolder(const char *variable, const char *fallback);

// Where the user's settings files are: $XDG_CONFIG_HOME (~/.config), on
// Windows %APPDATA%.
std::string UserConfigFolder();

#ifdef _WIN32
// A UTF-8 path as Windows' wide-character calls take it, and back.
std::wstring WidePath(const std::string &path);
std::string Utf8Path(const std::wstring &path);
#endif

// open(2) of a UTF-8 path, not inherited by child programs, without text-mode
// line-end translation on Windows.
int OpenUserFile(const std::string &path, int flags, int mode = 0);

// The whole file; an absent one reads as empty, with exists false. False, with
// errno set, when it cannot be read.
bool ReadWhole(const std::string &path, std::string &text, bool &exists);

// Writes all of text to fd; false, with errno set, when it cannot.
bool WriteAll(int fd, const std::string &text);

// The path of a file of that name in the data folder.
std::string UserDataPath(const std::string &fileName);

// Appends line and a line end to the file, making its folders as needed and
// writing header first (with its line end) when the file is new or empty.
// False, with the system's reason in error, when it cannot.
bool AppendLogLine(const std::string &path, const std::string &header, const std::string &line,
                   std::string &error);
