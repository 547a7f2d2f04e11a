// The main program's command line: the uninstall request, an ftp URL
// ("ftp://[user[:password]@]host[:port][/path]") or a desktop-shortcut argument
// ("//profile[!folder]"). The line is the program's arguments joined by
// single blanks.
#pragma once

#include <optional>

#include "conprofile.h"
#include "cstring.h"

// The whole line, upper-cased, is "/UNINSTALL".
bool IsUninstallCommand(const CString& line);

enum class CommandLineKind {
    None,        // neither form: the start-up prompts
    Url,         // an ftp URL with a host
    InvalidUrl,  // an ftp URL without a host: string 61602, no connection
    Shortcut,    // a shortcut argument
};

struct ParsedCommandLine {
    CommandLineKind kind = CommandLineKind::None;
    // Url and InvalidUrl.
    CString host;                  // without a valid ":port"
    UINT port = 0;                 // 0: the URL named none
    CString user = "anonymous";    // "anonymous" without user information
    CString password;              // meaningful only with hasPassword
    bool hasUserInfo = false;      // "...@" before the host
    bool hasPassword = false;      // the user information held a ":"
    CString initialFolder;         // the path up to its last "/", that "/" dropped
    CString fetchFile;             // the path's last part when it does not end in "/"
    // Shortcut.
    CString profileName;
    CString profilePath;           // empty: the profile's stored initial folder
};

// Splits the line; reads nothing else.
ParsedCommandLine ParseCommandLine(const CString& line);

// The parts of an ftp URL, each with its case kept. The user information
// ends at the last "@" before the first "/" after the scheme; the user ends
// at its last ":". A ":" and a port of 1 to 65535 after the host (or after
// a bracketed IPv6 literal) give the port; any other ":" text stays in the
// host.
struct FtpUrlParts {
    CString user = "anonymous";  // "anonymous" without user information
    CString password;            // meaningful only with hasPassword
    bool hasUserInfo = false;
    bool hasPassword = false;
    CString host;                // without a valid ":port"
    UINT port = 0;               // 1 to 65535 after the host; 0: none
    CString path;                // from the first "/" after the host on, as written; empty when none
};

// false when the text does not begin with "ftp://" in any case.
bool SplitFtpUrl(const CString& text, FtpUrlParts& parts);

// The profile to connect to for a Url or Shortcut line; nothing for the
// other kinds. A Url takes the saved profile whose "Host" equals the host
// when there is one, else a new anonymous-flagged profile with the URL's
// host, user and password (Settings "Email" when it gave none); either way
// its initial folder, file to fetch and a port it names come from the URL.
// A Shortcut loads the named profile (used even when it does not exist) and
// a non-empty path replaces its initial folder.
std::optional<CConProfile> ProfileForCommandLine(const ParsedCommandLine& parsed);

// Shows string 61602 with the stop icon, for an InvalidUrl line.
void ReportInvalidUrl();

// The shortcut argument that opens profileName, in folder when it is not
// empty: "//name!folder" or "//name". A name holding "!" without a folder
// gets a trailing "!" so that it reads back whole.
CString MakeShortcutArgument(LPCTSTR profileName, LPCTSTR folder);
