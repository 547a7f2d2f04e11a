// The UI suites' main: a real wxApp on the main thread, which becomes the
// layer's UI thread; the tests run on a driver thread, as workers do.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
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
#include "ui_test_support.h"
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

// A warning or critical message of GTK (or of the libraries under it) fails
// the test that runs: each one is a widget laid out, drawn or used wrongly.
// The message is still printed as GLib would.
struct GLogField {
    const char* key;
    const void* value;
    long length;
};
using GLogWriter = int (*)(int level, const GLogField* fields, size_t count, void* data);
constexpr int kLevelCritical = 1 << 3;
constexpr int kLevelWarning = 1 << 4;

int RecordToolkitMessage(int level, const GLogField* fields, size_t count, void* data) {
    if (level & (kLevelCritical | kLevelWarning)) {
        std::string domain, message;
        for (size_t i = 0; i < count; ++i) {
            const std::string key = fields[i].key;
            if (key != "GLIB_DOMAIN" && key != "MESSAGE") continue;
            const char* text = static_cast<const char*>(fields[i].value);
            const std::string value = fields[i].length < 0 ? std::string(text) : std::string(text, fields[i].length);
            (key == "MESSAGE" ? message : domain) = value;
        }
        ADD_FAILURE() << (domain.empty() ? "GLib" : domain) << (level & kLevelCritical ? " critical: " : " warning: ")
                      << message;
    }
    static auto print = reinterpret_cast<GLogWriter>(dlsym(RTLD_DEFAULT, "g_log_writer_default"));
    return print ? print(level, fields, count, data) : 1;
}

void FailOnToolkitMessages() {
    using SetWriter = void (*)(GLogWriter, void*, void (*)(void*));
    if (auto set = reinterpret_cast<SetWriter>(dlsym(RTLD_DEFAULT, "g_log_set_writer_func")))
        set(RecordToolkitMessage, nullptr, nullptr);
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

// Each ui_tests process runs on an X server of its own when Xvfb is there:
// without a window manager the keyboard focus follows the pointer, so
// windows of several processes on one screen would take each other's focus.
// CORVANE_UI_DISPLAY=inherit keeps DISPLAY (to watch the windows).
// The server ends with this process (PR_SET_PDEATHSIG): killed earlier, it
// would break the toolkit's connection while the process still ends.
bool StartOwnDisplay() {
    if (const char* mode = std::getenv("CORVANE_UI_DISPLAY"); mode && std::string(mode) == "inherit") return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        const int fd = ::dup(fds[1]);  // without O_CLOEXEC
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {  // Xvfb's chatter; nor may it hold ctest's pipes open
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        const std::string fdText = std::to_string(fd);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {  // no Xvfb, or it could not start
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
}

class TestApp : public wxApp {
public:
    bool OnInit() override {
        SetExitOnFrameDelete(false);
        SetAppDisplayName("Corvane");
        InstallUiThreadService();
        RecordMaps();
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
    StartOwnDisplay();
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
    FailOnToolkitMessages();
    // wx's own log target would report a failed start in a message box, which
    // cannot open without a display (GTK then ends the process with a trap).
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxApp::SetInstance(new TestApp);
    if (wxEntry(argc, argv) != 0) return 1;
    return g_wxAssertFailed ? 1 : g_result;
}
