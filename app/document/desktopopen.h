// Opening a downloaded file on the desktop: through the desktop's handler
// for its type (never by running it), and the system's Quick View program.
#pragma once

#include <functional>

#include "cstring.h"
#include "wintypes.h"

// Opens a local file with the desktop's default application for its type.
using DesktopOpenHandler = std::function<void(const CString& path)>;

// Replaces the handler (tests record instead); empty: the desktop's own,
// asked on the user-interface thread.
void SetDesktopOpenHandler(DesktopOpenHandler handler);
// Hands the file to the handler; any thread.
void OpenWithDesktop(const CString& path);

// The file could run code when the desktop opens it: a program, a script or
// a desktop entry, by its extension or by its first bytes.
BOOL IsExecutableType(const CString& path);

// The Quick View program: "viewers/quikview" in the system folder.
CString QuickViewProgram();
