// Delayed file operations. Linux renames and unlinks files that are in use
// (a loaded library keeps its old file), so both operations are done at once
// and return their real result: nothing waits for a restart.
//
// The "[rename]" section writer adds one operation line to a wininit-style
// INI file; nothing here calls it, but it is kept with its format.
#pragma once

#include "cstring.h"
#include "wintypes.h"

// Removes the file now; TRUE when it was removed.
BOOL DeleteFileOnReboot(LPCTSTR path);
// Moves newFile over existingFile now (rename, so both must be on one file
// system); TRUE when it was moved.
BOOL ReplaceFileOnReboot(LPCTSTR newFile, LPCTSTR existingFile);

// The operation lines of a "[rename]" section.
CString RenameDeleteLine(const CString& path);                          // "NUL=path"
CString RenameReplaceLine(const CString& existingFile, const CString& newFile);  // "existing=new"

// Adds the line as the first of the file's "[rename]" section (its header
// found in any case, as a line of its own), or appends the section with the
// line when there is none. The file is created when missing. Every line is
// written without its trailing white space and ends in CR LF. The new text
// goes to a temporary file in the same folder, renamed over the old one;
// writers in other processes wait for each other on a lock of the file.
// FALSE, with the file untouched, when it cannot be read or written, or the
// line holds CR, LF or NUL.
BOOL AddRenameSectionLine(const CString& iniPath, const CString& line);

// Test seam: when >= 0, reading the INI file fails after this many bytes.
extern long g_renameSectionReadLimit;
