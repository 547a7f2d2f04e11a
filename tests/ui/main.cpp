// The UI suites' main: a real wxApp on the main thread, which becomes the
// layer's UI thread; the tests run on a driver thread, as workers do.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sandbox.h"
#include "sync.h"
#include "uithread.h"

namespace {

constexpr int kSkipped = 77;  // ctest's SKIP_RETURN_CODE
constexpr auto kDisplayDeadline = std::chrono::seconds(10);
int g_result = 1;
std::atomic<bool> g_wxAssertFailed{false};

// A wx assertion fails the test that runs (or the run) and says what and
// where, instead of trapping or opening an assert dialog nobody answers.
void ReportWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
    thread_local bool inside = false;
    if (inside) return;
    inside = true;
    g_wxAssertFailed = true;
    const std::string text = wxString::Format("wx assertion %s failed in %s() at %s:%d%s%s (%s thread)", cond,
                                              func, file, line, msg.empty() ? "" : ": ", msg,
                                              wxThread::IsMain() ? "main" : "another")
                                 .utf8_string();
    std::fprintf(stderr, "%s\n", text.c_str());
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
    ADD_FAILURE() << text;
    inside = false;
}

// xvfb-run's server resets when its last client leaves and refuses the
// connections made meanwhile; with ui_tests processes coming and going under
// ctest -j, GTK's own connection could fail. A connection of ours, retried
// until the server takes it and held until the process ends, keeps the server
// from resetting under us. libX11 is already loaded by GTK.
bool HoldXDisplay() {
    if (!std::getenv("DISPLAY")) return true;
    using OpenDisplay = void* (*)(const char*);
    auto open = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    if (!open) return true;
    return WaitFor([open] { return open(nullptr) != nullptr; }, kDisplayDeadline);
}

class TestApp : public wxApp {
public:
    bool OnInit() override {
        SetExitOnFrameDelete(false);
        SetAppDisplayName("Corvane");
        InstallUiThreadService();
        m_driver = StartThread([] {
            g_result = RUN_ALL_TESTS();
            PostToUiThread([] { wxTheApp->ExitMainLoop(); });
            return DWORD{0};
        });
        return true;
    }

    int OnExit() override {
        WaitForSingleObject(m_driver, INFINITE);
        CloseHandle(m_driver);
        UninstallUiThreadService();
        return wxApp::OnExit();
    }

private:
    HANDLE m_driver = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "ui_tests open windows: run them under xvfb-run -a\n");
        return kSkipped;
    }
    setenv("NO_AT_BRIDGE", "1", 0);  // no accessibility bus under Xvfb
    if (!HoldXDisplay()) {
        std::fprintf(stderr, "ui_tests: the X server at DISPLAY=%s takes no connection\n", std::getenv("DISPLAY"));
        return 1;
    }
    wxSetAssertHandler(ReportWxAssert);
    // wx's own log target would report a failed start in a message box, which
    // cannot open without a display (GTK then ends the process with a trap).
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxApp::SetInstance(new TestApp);
    if (wxEntry(argc, argv) != 0) return 1;
    return g_wxAssertFailed ? 1 : g_result;
}
