#pragma once
// Files in the user's data folder, shared by the window and kt52m-cli: the
// folder $XDG_DATA_HOME/kt52m-tool/ (by default ~/.local/share/kt52m-tool/).
// Without Qt.

#include <string>

// The path of a file of that name in the data folder.
std::string UserDataPath(const std::string &fileName);

// Appends line and a line end to the file, making its folders as needed and
// writing header first (with its line end) when the file is new or empty.
// False, with the system's reason in error, when it cannot.
bool AppendLogLine(const std::string &path, const std::string &header, const std::string &line,
                   std::string &error);

// The whole of a file; a missing file reads as empty. False with the reason otherwise.
bool ReadUserFile(const std::string &path, std::string &text, std::string &error);
