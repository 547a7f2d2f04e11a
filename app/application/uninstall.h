// The uninstall hand-over: after the user agrees, the setup program
// kivo-setup is moved from the program's folder to the system temporary
// directory and started there as
//     <temp>/kivo-setup /uninstall <fd> <program folder>/
// where <fd> is an inherited pidfd of this process, which the setup waits on
// until this process has ended.
#pragma once

#include "cstring.h"
#include "sync.h"
#include "wintypes.h"

inline constexpr LPCTSTR kSetupProgramName = "kivo-setup";

enum class UninstallOutcome {
    Declined,      // the question (61660) was not answered Yes
    SetupMissing,  // 61661 shown
    MoveFailed,    // 61662 shown
    StartFailed,   // nothing shown
    Started,
};

// The program's folder (GetModuleDir) and the system temporary directory
// (GetTempDir).
UninstallOutcome StartUninstall();
// The same with the folders given, each ending in "/". When process is
// given and the setup started, it receives the setup's process handle, which
// the caller closes.
UninstallOutcome StartUninstall(const CString& programFolder, const CString& tempFolder, HANDLE* process = nullptr);
