// kivo-setup: installs Corvane from the folder it runs from, or runs the
// uninstall the main program hands over.
#include <unistd.h>
#include <wx/app.h>

#include <climits>

#include "helpers.h"
#include "setupapp.h"
#include "uithread.h"

namespace {

CString OwnFile() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? CString(path, static_cast<int>(n)) : CString();
}

class SetupApp : public wxApp {
public:
    bool OnInit() override {
        SetAppDisplayName(kSetupTitle);
        InstallUiThreadService();
        return true;
    }

    int OnRun() override {
        CString line;
        for (int i = 1; i < argc; ++i) {
            if (i > 1) line += " ";
            line += argv[i].utf8_string();
        }
        SetupRunOptions options;
        options.paths = {GetModuleDir(), GetSystemDir()};
        options.ownFile = OwnFile();
        return RunSetup(line, options);
    }

    int OnExit() override {
        UninstallUiThreadService();
        return wxApp::OnExit();
    }
};

}  // namespace

wxIMPLEMENT_APP(SetupApp);
