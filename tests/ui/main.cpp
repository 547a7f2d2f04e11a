// The UI suites' main: a real wxApp on the main thread, which becomes the
// layer's UI thread; the tests run on a driver thread, as workers do.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <cstdio>
#include <cstdlib>

#include "sync.h"
#include "uithread.h"

namespace {

constexpr int kSkipped = 77;  // ctest's SKIP_RETURN_CODE
int g_result = 1;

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
    wxApp::SetInstance(new TestApp);
    if (wxEntry(argc, argv) != 0) return 1;
    return g_result;
}
