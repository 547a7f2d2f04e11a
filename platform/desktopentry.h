// Desktop entries (.desktop files) that start a program, written as the
// desktop-entry format requires, and the user's desktop folder.
#pragma once

#include <string>
#include <vector>

// One argument of an Exec line: quoted when it holds a reserved character,
// '"', '`', '$' and '\' escaped inside the quotes, '%' doubled. The string
// escapes of the value (DesktopStringValue) come on top.
std::string DesktopExecArgument(const std::string& argument);
// A string value: '\', line breaks and tabs escaped, a leading blank as "\s".
std::string DesktopStringValue(const std::string& text);
// The user's desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs, else
// $HOME/Desktop.
std::string DesktopFolder();
// A file name made of text: '/' and control characters become '_'.
std::string DesktopFileName(const std::string& text);
// The Exec value (string escapes included) that runs program with arguments.
std::string DesktopExecLine(const std::string& program, const std::vector<std::string>& arguments);
// Writes text as the file path with the mode through a new file renamed
// over path, so that an old file is replaced whole; false when the file
// could not be written.
bool ReplaceFileText(const std::string& path, const std::string& text, unsigned mode);
// ReplaceFileText with mode 0755, for a desktop entry.
bool WriteDesktopFile(const std::string& path, const std::string& text);
// Writes an application entry that runs program with arguments through
// WriteDesktopFile.
bool WriteDesktopEntry(const std::string& path, const std::string& name, const std::string& program,
                       const std::vector<std::string>& arguments, const std::string& icon);
