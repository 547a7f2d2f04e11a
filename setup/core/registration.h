// What the Finish page does: registers the copy hook and the uninstall entry
// in the registry store, makes kivo the handler of ftp URLs, writes the
// shortcuts and opens the readme. Every step is tried; each one that fails
// is named in the report.
//
// Everything goes under the user's folders: the registry store, the
// applications folder $XDG_DATA_HOME/applications (~/.local/share/
// applications), $XDG_CONFIG_HOME/mimeapps.list and the desktop folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cstring.h"

// The copy hook's class id, in braces.
inline constexpr const char* kCopyHookClassId = "{5d1c7e42-9a3b-4f60-8c2d-71e0b94a3f16}";
inline constexpr const char* kCopyHookLibrary = "libkivoext.so";
inline constexpr const char* kProgramFile = "kivo";
inline constexpr const char* kReadmeFile = "readme.txt";

// The desktop entries' file names: the shortcut (on the desktop and in the
// applications folder) and the ftp URL handler (applications folder only).
inline constexpr const char* kShortcutEntryName = "corvane.desktop";
inline constexpr const char* kUrlHandlerEntryName = "corvane-ftp.desktop";
inline constexpr const char* kFtpUrlType = "x-scheme-handler/ftp";

// The Finish page's four check boxes.
struct RegistrationChoices {
    bool showReadme = true;
    bool desktopShortcut = true;
    bool menuShortcut = true;
    bool associateFtpUrls = true;
};

// Opens a file with the desktop's default handler; false when that could
// not be started.
using OpenFileFunction = std::function<bool(const CString& path)>;

struct RegistrationReport {
    // One line for each item that was not done, in the order tried.
    std::vector<CString> failures;
    bool Complete() const { return failures.empty(); }
};

// Registers the installation in installFolder (kivo and readme.txt in it)
// with the copy hook in systemFolder; either may end in "/" or not. openFile
// shows the readme; when empty, xdg-open is started for it.
RegistrationReport RegisterInstallation(const CString& installFolder, const CString& systemFolder,
                                        const RegistrationChoices& choices,
                                        const OpenFileFunction& openFile = {});

// The closing report's list of what was not done ("" when all was done).
CString DescribeRegistrationFailures(const RegistrationReport& report);

// --- Shared with the uninstall ---

// $XDG_DATA_HOME/applications (absolute only, else ~/.local/share/
// applications), $XDG_CONFIG_HOME/mimeapps.list (else ~/.config/...) and
// the desktop folder; no trailing "/".
std::string ApplicationsFolder();
std::string MimeAppsListPath();
std::string DesktopShortcutFolder();

// The Exec values of the shortcut and of the URL handler for the program in
// installFolder, as the entries hold them.
std::string ShortcutExecValue(const CString& installFolder);
std::string UrlHandlerExecValue(const CString& installFolder);

// The Exec value of the desktop entry at path; "" when it has none or cannot
// be read.
std::string ReadDesktopEntryExec(const std::string& path);

// mimeapps.list's [Default Applications]: puts desktopId first in type's
// list (the others stay behind it, so they are the default again once it is
// taken out), or takes desktopId out of the list (the key goes when none is
// left). Other lines are kept as they are; the file is
// replaced through a new file renamed over it. False when it could not be
// read or written; a missing file is empty.
bool SetDefaultApplication(const std::string& listPath, const std::string& type, const std::string& desktopId);
bool RemoveDefaultApplication(const std::string& listPath, const std::string& type, const std::string& desktopId);
