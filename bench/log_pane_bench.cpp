// Floods the FTP log of the main window: threads push log lines into
// g_logQueue as fast as they can, then one end line. Measures the time from
// the first push until the log pane shows the end line, and the longest gap
// between the ticks of a 5 ms timer on the UI thread, during the flood and,
// for comparison, over the same timer with the window idle before it.
//
//   log_pane_bench [THREADS [LINES]]    (defaults 4 and 100000; needs a display)
//
// The registry is a fresh store in a temporary folder, so the window starts
// with every setting at its default ("MaxFtpLogSize" 16384).
#include <stdlib.h>
#include <wx/app.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "logqueue.h"
#include "logview.h"
#include "mainframe.h"
#include "registry.h"
#include "sync.h"
#include "uithread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 5;
constexpr auto kSettle = std::chrono::milliseconds(500);  // after the first layout
constexpr auto kIdleSpell = std::chrono::seconds(1);      // the timer measured with nothing to do
constexpr auto kGiveUp = std::chrono::seconds(60);
// Kept without CR LF because PaneShowsEndLine compares it with the very end of the pane's text;
// StartFlood adds the line ending when it pushes the line.
const char kEndLine[] = "226 Flood complete: the last line of the benchmark.";

int g_threads = 4;
int g_lines = 100000;
// Only Report changes this, so a run that gives up in some phase ends with exit status 1.
int g_result = 1;  // 0: targets met, 2: missed

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Texts as a session logs them, 40 to 80 characters with CR LF.
int FormatLine(char* buf, std::size_t size, int thread, int n) {
    // Keeps the archive numbers of different threads apart while each pushes at most 100000 lines:
    // thread 2 at n = 8 gives 0200008.
    const int file = thread * 100000 + n;
    switch (n % 6) {
    // The last two numbers stay within a byte, 128 to 227 and 0 to 255, as PASV replies need.
    case 0: return std::snprintf(buf, size, "227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n", 128 + n % 100, n % 256);
    case 1: return std::snprintf(buf, size, "200 PORT command successful. Consider using PASV.\r\n");
    case 2: return std::snprintf(buf, size, "RETR /pub/mirror/releases/2024/archive-%07d.tar.gz\r\n", file);
    case 3:
        // The remainder is taken before 1000 is added: n = 30003 gives 1110111 % 900000 + 1000 =
        // 211111 bytes.
        return std::snprintf(buf, size, "150 Opening BINARY connection for archive-%07d.tar.gz (%d bytes)\r\n", file,
                             1000 + n * 37 % 900000);
    case 4:
        return std::snprintf(buf, size, "226 Transfer complete. %d bytes in 0.%03d seconds\r\n", 1000 + n, n % 1000);
    default:
        return std::snprintf(buf, size, "Received %d bytes in 0.%03d secs, (%d.%02d Kbps), transfer succeeded\r\n",
                             1000 + n, n % 1000, n % 9000, n % 100);
    }
}

// A state machine driven by the timer: each tick on the UI thread measures its distance from the
// previous one and moves the phase on, while the flood itself runs on other threads.
class BenchApp : public wxApp {
public:
    bool OnInit() override {
        // Closing the frame must not end the main loop by itself; Finish ends it explicitly.
        SetExitOnFrameDelete(false);
        InstallUiThreadService();
        m_frame = new CMainFrame;
        if (!m_frame->Create()) {
            std::fprintf(stderr, "log_pane_bench: the main window could not be made\n");
            return false;
        }
        m_frame->SetSize(wxSize(900, 640));
        m_frame->Show();
        m_timer.SetOwner(this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); });
        m_started = m_lastTick = Clock::now();
        m_timer.Start(kTickMs);
        return true;
    }

    // After a give-up the pusher may still be running, and it writes members of this object, so it
    // has to end before the application goes away.
    int OnExit() override {
        if (m_pusher) {
            WaitForSingleObject(m_pusher, INFINITE);
            CloseHandle(m_pusher);
        }
        UninstallUiThreadService();
        return wxApp::OnExit();
    }

private:
    enum class Phase { Settling, Idle, Flood, Done };

    // A busy UI thread delivers its ticks late, so the excess of a gap over 5 ms shows how long
    // the thread was held up.
    void OnTick() {
        const Clock::time_point now = Clock::now();
        const Clock::duration gap = now - m_lastTick;
        m_lastTick = now;
        switch (m_phase) {
        case Phase::Settling:
            if (!m_frame->IsLaidOut()) {
                if (now - m_started > kGiveUp) Finish("the window was never laid out");
                break;
            }
            // The zero time point means "not laid out yet", so the settling time counts from the
            // first tick that finds the layout done.
            if (m_laidOut == Clock::time_point{}) m_laidOut = now;
            if (now - m_laidOut >= kSettle) {
                m_phase = Phase::Idle;
                m_phaseStart = now;
            }
            break;
        case Phase::Idle:
            m_idleGap = std::max(m_idleGap, gap);
            if (now - m_phaseStart >= kIdleSpell) StartFlood();
            break;
        case Phase::Flood:
            // Updated before the pane is checked, so the gap leading up to the tick that finds the
            // end line counts too.
            m_floodGap = std::max(m_floodGap, gap);
            if (PaneShowsEndLine()) {
                // The time at which this tick began, so the result is only as fine as the spacing
                // of the ticks.
                m_shown = now;
                Report();
                Finish(nullptr);
            } else if (now - m_floodStart > kGiveUp) {
                Finish("the pane never showed the last line");
            }
            break;
        case Phase::Done: break;
        }
    }

    // The length check keeps the start of the range from going negative while the pane holds less
    // text than the end line.
    bool PaneShowsEndLine() const {
        const CLogView* pane = m_frame->m_pLog;
        const long last = pane->GetLastPosition();
        const long len = static_cast<long>(sizeof kEndLine - 1);
        return last >= len && pane->GetRange(last - len, last) == kEndLine;
    }

    void StartFlood() {
        m_phase = Phase::Flood;
        // Restarting the tick clock here keeps the time spent in the last idle tick out of the
        // first flood gap.
        m_floodStart = m_lastTick = Clock::now();
        // A separate thread waits for the pushing threads, because waiting here would stop the
        // very ticks being measured.
        m_pusher = StartThread([this] {
            std::vector<HANDLE> threads;
            std::atomic<long long> chars{0};
            for (int t = 0; t < g_threads; ++t) {
                // The first threads take one line more when the division leaves a remainder: 10
                // lines over 4 threads become 3, 3, 2 and 2.
                const int count = g_lines / g_threads + (t < g_lines % g_threads ? 1 : 0);
                threads.push_back(StartThread([t, count, &chars] {
                    char buf[160];
                    long long sum = 0;
                    for (int n = 0; n < count; ++n) {
                        sum += FormatLine(buf, sizeof buf, t, n) - 2;
                        g_logQueue.Push(buf);
                    }
                    // Added once per thread, so the pushing loops do not contend for the shared
                    // counter, which lives on the pusher's stack until all of them have ended.
                    chars += sum;
                    return DWORD{0};
                }));
            }
            // Every flood line must be queued before the end line, or the pane could show the end
            // line with others still to come.
            for (HANDLE h : threads) {
                WaitForSingleObject(h, INFINITE);
                CloseHandle(h);
            }
            m_pushed = Clock::now();
            m_chars = chars;
            g_logQueue.Push((std::string(kEndLine) + "\r\n").c_str());
            return DWORD{0};
        });
    }

    void Report() {
        // The wait also makes m_pushed and m_chars, both plain fields, readable here. The handle
        // stays open for OnExit, whose second wait returns at once.
        WaitForSingleObject(m_pusher, INFINITE);  // it ended with the end line's push
        std::printf("log_pane_bench: %d threads, %d lines (%.1f characters each without CR LF) + 1 end line\n",
                    g_threads, g_lines, static_cast<double>(m_chars) / g_lines);
        std::printf("  all lines pushed after            %8.1f ms\n", Ms(m_pushed - m_floodStart));
        std::printf("  pane shows the last line after    %8.1f ms  (target < 1000 ms)\n", Ms(m_shown - m_floodStart));
        std::printf("  longest gap between %d ms ticks   %8.1f ms during the flood (target < 50 ms)\n", kTickMs,
                    Ms(m_floodGap));
        std::printf("                                    %8.1f ms with the window idle\n", Ms(m_idleGap));
        std::printf("  pane length at the end           %8ld characters\n", m_frame->m_pLog->GetLastPosition());
        const bool met = m_shown - m_floodStart < std::chrono::seconds(1) && m_floodGap < std::chrono::milliseconds(50);
        std::printf("targets %s\n", met ? "met" : "MISSED");
        g_result = met ? 0 : 2;
    }

    // A null failure means success. The phase becomes Done first, so a tick still to be delivered
    // does nothing, and the loop is left only after the current handler has returned.
    void Finish(const char* failure) {
        if (failure) std::fprintf(stderr, "log_pane_bench: %s\n", failure);
        m_phase = Phase::Done;
        m_timer.Stop();
        m_frame->Close(true);
        CallAfter([this] { ExitMainLoop(); });
    }

    CMainFrame* m_frame = nullptr;
    wxTimer m_timer;
    Phase m_phase = Phase::Settling;
    Clock::time_point m_started, m_lastTick, m_laidOut, m_phaseStart, m_floodStart, m_shown;
    Clock::duration m_idleGap{}, m_floodGap{};
    HANDLE m_pusher = nullptr;
    Clock::time_point m_pushed;  // written by the pusher before its end line
    long long m_chars = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // At least 1, since StartFlood divides by the thread count and Report by the line count; text
    // that is no number reads as 0 and becomes 1.
    if (argc > 1) g_threads = std::max(1, std::atoi(argv[1]));
    if (argc > 2) g_lines = std::max(1, std::atoi(argv[2]));
    // mkdtemp replaces the X's in place, so dir then holds the real path.
    std::string dir = (std::filesystem::temp_directory_path() / "log-pane-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("log_pane_bench: mkdtemp");
        return 1;
    }
    // Set before wxEntry creates the window, and replacing an inherited value; the next variable
    // keeps a value the user has already set.
    setenv("CORVANE_REGISTRY", (dir + "/registry.db").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 0);

    wxApp::SetInstance(new BenchApp);
    int code = wxEntry(argc, argv);
    // A nonzero code from wxEntry takes precedence over the benchmark's own result.
    if (code == 0) code = g_result;
    // The store is closed before the folder that holds its file is deleted.
    RegCloseStore();
    std::filesystem::remove_all(dir);
    return code;
}
