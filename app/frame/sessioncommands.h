// The main window's commands on the session as a whole: connecting (with the
// start-up prompts and the password prompt), disconnecting, Up One Level,
// Save Log As, the outside search program and a second window. The
// CMainFrame members live in sessioncommands.cpp; these are their rules.
#pragma once

#include "conprofile.h"
#include "cstring.h"

// The folder one level up from a path key ("/pub/win95/" gives "/pub/",
// "/pub/" gives "/"); empty when there is none ("/", "", "pub/").
CString ParentFolderPath(const CString& path);
// Up One Level is enabled: the path is neither empty nor "/".
bool CanGoUpFrom(const CString& path);
// The login prompt is due: Settings "PasswordPrompt" set, no password and a
// user name other than "anonymous" in any case.
bool NeedsLoginPrompt(const CConProfile& profile);
// The search program's start command from its uninstall entry: the text
// before "/uninstall", blanks and enclosing quotes dropped; empty when the
// entry lacks "/uninstall".
CString ArchieCommandFromUninstall(const CString& uninstallString);
// The unsaved anonymous profile of the public archive that offers the search
// program.
CConProfile ArchieArchiveProfile();
