// kivo-setup: installs Corvane from the folder it runs from, or runs the
// uninstall the main program hands over.
#include <wx/app.h>

#include <filesystem>
#include <system_error>

#include "helpers.h"
#include "setupapp.h"
#include "uithread.h"

namespace {

CString OwnFile() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? CString() : CString(exe.string());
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
