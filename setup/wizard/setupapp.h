// The setup program's run for its command line: the uninstall when the line
// begins with "/uninstall" (in any case), else the wizard and its closing
// report. Nothing here restarts or logs out. Runs on the UI thread.
#pragma once

#include "cstring.h"
#include "setupwizard.h"

struct SetupRunOptions {
    SetupPaths paths;
    // The Finish button's work; RegisterInstallation when empty.
    FinishAction finish;
    // The running program's own file, handed to the uninstall run.
    CString ownFile;
};

// The exit code: 0 when the installation (or the uninstall) was completed.
int RunSetup(const CString& commandLine, const SetupRunOptions& options);

// The closing report's text after the wizard ended.
CString ClosingReport(bool finished, const RegistrationReport& report);
