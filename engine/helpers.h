// General helpers shared by the main program and the setup: existence tests
// and folder creation, path splitting, the temporary, system and program
// folders, starting programs, version numbers, and small text tests used by
// the listing parsers.
//
// This source is built twice; with CORVANE_SETUP_BUILD the functions only
// the main program needs are left out, GetPathDrive knows no UNC root and
// RunProgram hands over no descriptors.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <vector>

#include "cstring.h"
#include "sync.h"
#include "wintypes.h"

#ifndef CORVANE_SETUP_BUILD
#include "pump.h"  // PumpMessages
#endif

// File times: 100 ns intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

inline ULONGLONG FileTimeValue(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
// Times before 1601 become 0.
FILETIME FileTimeFromTimespec(const timespec& ts);
FILETIME FileTimeFromTime(time_t t);

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// One entry found by FindFileData. Read-only means no write permission bits;
// hidden means a name beginning with "." (other than "." and ".."); normal
// stands alone when no other attribute applies. Folders have size 0. The
// creation time is the birth time where the file system keeps one, else the
// last write time.
struct WIN32_FIND_DATA {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    char cFileName[260] = {};

    ULONGLONG FileSize() const { return (static_cast<ULONGLONG>(nFileSizeHigh) << 32) | nFileSizeLow; }
};

// Show commands of RunProgram; accepted and ignored.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

// --- Existence tests and folders (local POSIX paths, "/" separated) ---

// First-match search: when the last component holds "*" or "?", the first
// entry of that folder (readdir order, "." and ".." included) matching it by
// the wildcard rules ("*.*" matches every name, a trailing ".*" also names
// without a dot; case-sensitive); otherwise the entry itself, a dangling link
// included. A path ending in "/" names no entry and gives FALSE.
BOOL FileExists(LPCTSTR path);
BOOL FindFileData(LPCTSTR path, WIN32_FIND_DATA& data);

// Creates every missing folder along the path (mode 0777 less the umask).
// TRUE when all of them exist afterwards; FALSE for an empty path, for a
// path rooted at a drive letter or share (none exists here), when a
// component is a file or a folder cannot be made. Folders made before a
// failure stay.
BOOL CreateDirectoryPath(LPCTSTR path);

// --- Path splitting (texts; "\" and "/" both separate) ---
//
// Drive: the first two characters when the second is ':'. Directory: from
// there up to and including the last "\" or "/". Extension: from the last "."
// of the remaining name, with its dot. Name: what lies between.

// The drive part; in the main build also the share root ("\\server\share",
// no trailing backslash) of a text beginning with two backslashes.
CString GetPathDrive(LPCTSTR path);
CString GetPathDir(LPCTSTR path);
CString GetPathName(LPCTSTR path);
CString GetPathExt(LPCTSTR path);
CString GetPathFileName(LPCTSTR path);
// Drive plus directory: everything up to and including the last separator.
CString GetPathFolder(LPCTSTR path);

// One plain path component, fit to become part of a local path: not empty,
// not "." or "..", no "/", "\", NUL or control character.
BOOL IsPlainName(const CString& name);

// --- Program folders (empty on failure) ---

// $TMPDIR when set and a folder, else /tmp; with a trailing "/".
CString GetTempDir();
// Where the shell library goes: $CORVANE_SYSTEM_DIR when set, else
// $HOME/.local/lib/corvane; no trailing "/".
CString GetSystemDir();
// The folder of the running program's file, with a trailing "/".
CString GetModuleDir();
// The user's home folder: $HOME when absolute, else the password database's.
CString GetHomeDir();
// Where downloads go when nothing else is named: $XDG_DOWNLOAD_DIR when
// absolute, else ~/Downloads when it is a folder, else the home folder.
CString GetDownloadDir();

// --- Processes ---

// Starts program with argv {program, args...} without a shell (a program
// without "/" is looked up on PATH), in folder (NULL: the caller's), with the
// caller's environment, standard streams and no other descriptor except
// those listed in handOver (the setup build hands over none). Never waits for
// the program. Returns a process handle the caller closes, or
// INVALID_HANDLE_VALUE when the program could not be started (missing, not
// executable, folder unusable). showCmd is ignored.
HANDLE RunProgram(const CString& program, const std::vector<CString>& args, LPCTSTR folder, int showCmd,
                  const std::vector<int>& handOver = {});

// --- Version numbers ---
//
// Every binary linked with these helpers carries a version record: the bytes
// "\0CORVANE-FILE-VERSION\0" followed by four little-endian 16-bit numbers:
// major, minor, build and a check word (0xC0DE ^ major ^ minor ^ build).

// Bytes read at a time by GetFileVersionNumbers, and the most it reads.
constexpr std::size_t kVersionScanChunk = 64 * 1024;
constexpr ULONGLONG kVersionScanLimit = 1ull << 30;

#ifndef CORVANE_SETUP_BUILD

// Free bytes for an unprivileged user on the file system of path, or of its
// nearest existing parent folder; ~0 for a share text ("\\server\...") whose
// space cannot be read, so that a download there is never refused; 0 on
// other failures.
ULONGLONG GetDiskFreeBytes(LPCTSTR path);

// The running program's version ("1.00") and build ("020").
BOOL GetVersionStrings(CString& version, CString& build);
// The numbers of the first valid version record in the file; FALSE with the
// numbers untouched when it has none or cannot be read.
BOOL GetFileVersionNumbers(LPCTSTR path, int& major, int& minor, int& build);

// --- Text tests ---

// Not empty and every character a decimal digit.
BOOL IsNumeric(LPCTSTR text);
// The text reads as a date alone: taken as it is when its first "-" or "/"
// stands after its first character, else six or more digits read as
// YY/MM/DD (first two, next two, last two); then ParseDateText decides.
BOOL IsDateText(LPCTSTR text);
// The folder can be read and lists an entry ("." counts).
BOOL DirHasEntries(LPCTSTR folder);
// The extension is one of the types always transferred in binary mode.
BOOL IsBinaryFileType(LPCTSTR path);

#endif
