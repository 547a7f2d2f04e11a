// The uninstall run. The main program starts kivo-setup as
//     kivo-setup /uninstall <fd> <program folder>/
// where <fd> is an inherited pidfd of the main program. The run refuses to
// start unless <fd> is a pidfd of the process that started it (or of one
// that has ended) and the folder is an absolute, canonical path other than
// "/" that holds the installed program or is the registered "AppPath". It
// waits until the main program has ended, then removes what the setup
// registered and installed: the registry entries, the installed files, the
// shortcuts and the URL handler where they still name this installation,
// the profiles' cache files in the data folder, and the folders when empty.
// Nothing else is deleted; what is left is named in the closing message.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

#include "cstring.h"

// The files setup puts into the install folder, and the copy hook library in
// the system folder (kCopyHookLibrary, registration.h).
const std::vector<CString>& InstalledProgramFiles();

enum class SetupMessageKind { Information, Warning, Error };
// Shows a message box (caption "Corvane Setup", no owner) and returns when
// it is closed.
using SetupMessageFunction = std::function<void(const CString& text, SetupMessageKind kind)>;

// The command line is the arguments joined by single blanks. True when its
// first word is "/uninstall", in any case.
bool IsUninstallCommand(const CString& commandLine);

struct UninstallHandOver {
    int pidfd = -1;
    CString folder;  // as given, case kept, without one trailing "/"
};
// "/uninstall <decimal fd> <folder>"; the folder runs to the end of the line
// and may hold blanks. False when the line is not of that form.
bool ParseUninstallCommand(const CString& commandLine, UninstallHandOver& out);

enum class UninstallOutcome {
    Malformed,     // not "/uninstall <fd> <folder>": nothing shown
    NotAPidfd,     // the descriptor is no pidfd
    NotTheCaller,  // a pidfd of a running process other than the caller
    BadFolder,     // the folder failed its checks
    Done,          // the removal ran (failures and leftovers in the report)
};

struct UninstallEnvironment {
    SetupMessageFunction message;  // may be empty: nothing is shown
    // Where libkivoext.so was installed; GetSystemDir() when empty.
    CString systemFolder;
    // The running setup's own file, deleted at the end when named (the
    // main program moved it out of the install folder for this run).
    CString ownFile;
};

struct UninstallReport {
    UninstallOutcome outcome = UninstallOutcome::Malformed;
    std::vector<CString> removed;    // paths of files and folders removed
    std::vector<CString> leftovers;  // what was left in the install and data folders
    std::vector<CString> failures;   // removals that failed
};

// Runs the uninstall for the command line and shows the closing message
// (or the reason for refusing) through environment.message.
UninstallReport RunUninstall(const CString& commandLine, const UninstallEnvironment& environment);

// The checks before anything is done; the texts name what is wrong ("" when
// all is well). expectedCaller is the process that must have handed the
// pidfd over (the parent of the running program).
CString CheckHandOverDescriptor(int pidfd, pid_t expectedCaller, UninstallOutcome* outcome = nullptr);
CString CheckInstallFolder(const CString& folder);
