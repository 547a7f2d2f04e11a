// transman_bench: many background downloads with the Transfer Manager open
// (window=1) or without it (window=0), under a display. The jobs go into
// g_transQueue, the dispatcher runs up to WORKERS workers (headless progress
// dialogs), and the workers' ID_TRANSFERS_CHANGED notices reach a target on
// the UI thread that passes them on to the window's UpdateList, as the main
// window's document does. bench/transman_bench.sh runs both side by side.
//
//   transman_bench HOST PORT REMOTE_FOLDER LOCAL_FOLDER COUNT window=0|1 [WORKERS]
//
// Fetches f00000.bin ... (COUNT files, each of the size the listing line
// says: SIZE from the environment variable TRANSMAN_BENCH_SIZE, default
// 1024) from REMOTE_FOLDER into LOCAL_FOLDER, anonymously. The settings go to
// the store CORVANE_REGISTRY names, which must be set. Prints one line of
// figures:
//   shown_ms      window=1: from the window's creation until its list was
//                 first painted, with every job in it
//   wall_s        from the dispatcher's start until every job had ended
//   gap_ms        the longest gap between the ticks of a 5 ms timer on the
//                 UI thread meanwhile
//   ui_cpu_s      CPU time of the UI thread meanwhile
//   cpu_s         CPU time of the process meanwhile (all threads)
//   refreshes     times the window brought its rows up to date meanwhile
//   max_per_s     the most refreshes within one second (timer ticks grouped
//                 by whole seconds from the start)
//   notices       ID_TRANSFERS_CHANGED notices handled
// Exit status 0 when every job completed.
#include <sys/resource.h>
#include <time.h>
#include <wx/app.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conprofile.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "msgqueue.h"
#include "settings.h"
#include "transjob.h"
#include "transmandlg.h"
#include "transprogress.h"
#include "transworker.h"
#include "uithread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 5;
constexpr auto kGiveUp = std::chrono::minutes(10);

struct Args {
    std::string host;
    int port = 0;
    std::string remote;
    std::string local;
    int count = 0;
    bool window = false;
    int workers = 3;
    std::string size = "1024";
};
Args g_args;
int g_result = 1;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Jobs not ended yet, and the ended ones that did not complete.
void CountStates(int& running, int& failed) {
    running = failed = 0;
    for (CTransJob* job : g_transQueue.Jobs()) {
        const int state = job->m_nState.load();
        if (state == JOB_PENDING || state == JOB_ACTIVE) ++running;
        else if (state != JOB_COMPLETE) ++failed;
    }
}

class ChangesTarget : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override {
        if (message == WM_COMMAND && wParam == ID_TRANSFERS_CHANGED) {
            ++notices;
            if (dlg) dlg->UpdateList();
        }
        return 0;
    }
    CTransManDlg* dlg = nullptr;
    long long notices = 0;
};

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        SetExitOnFrameDelete(false);
        InstallUiThreadService();
        if (!QueueJobs()) return false;
        m_target.CreateTarget();
        SetTransfersChangedTarget(m_target.GetSafeHwnd());
        m_timer.SetOwner(this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); });
        if (g_args.window) {
            const Clock::time_point start = Clock::now();
            m_dlg = new CTransManDlg(nullptr);
            m_dlg->SetSize(900, 600);
            // The list draws its header and its rows in windows of their own:
            // shown once each has been painted.
            std::vector<wxWindow*> parts(m_dlg->m_list->GetChildren().begin(), m_dlg->m_list->GetChildren().end());
            if (parts.empty()) parts.push_back(m_dlg->m_list);
            m_unpainted = static_cast<int>(parts.size());
            for (wxWindow* child : parts) {
                child->Bind(wxEVT_PAINT, [this, start, painted = false](wxPaintEvent& event) mutable {
                    if (!painted && --m_unpainted == 0) m_shown = Clock::now() - start;
                    painted = true;
                    event.Skip();
                });
            }
            m_target.dlg = m_dlg;
        }
        m_timer.Start(kTickMs);
        m_lastTick = Clock::now();
        return true;
    }

    int OnExit() override {
        if (m_watcher) {
            WaitForSingleObject(m_watcher, INFINITE);
            CloseHandle(m_watcher);
        }
        SetTransfersChangedTarget(nullptr);
        m_target.DestroyWindow();
        UninstallUiThreadService();
        return wxApp::OnExit();
    }

private:
    bool QueueJobs() {
        const bool one = g_args.workers <= 1;
        if (!WriteSetting(settings::kTransferMethod, one ? 0 : 1) || !WriteSetting(settings::kLimitTransfers, 1) ||
            !WriteSetting(settings::kMaxTransfers, std::max(1, g_args.workers))) {
            std::fprintf(stderr, "transman_bench: cannot write the settings\n");
            return false;
        }
        CConProfile profile("bench");
        profile.m_strHost = g_args.host.c_str();
        profile.m_nPort = static_cast<UINT>(g_args.port);
        profile.m_bAnonLogin = TRUE;
        profile.m_strLogin = "anonymous";
        profile.m_strPassword = "bench@example.test";
        profile.m_bPasvMode = TRUE;
        profile.m_nRetries = 1;
        profile.m_nRetryDelay = 0;
        g_nTransferMode = 0;
        int type = SERVER_UNIX_SVR4;
        for (int i = 0; i < g_args.count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05d.bin", i);
            const std::string line = "-rw-r--r--   1 ftp  ftp  " + g_args.size + " Jan  1  2020 " + name;
            CFTPItem item(&type, g_args.remote.c_str(), line.c_str(), nullptr);
            if (!g_transQueue.AddDownload(&profile, &item, (g_args.local + name).c_str())) {
                std::fprintf(stderr, "transman_bench: cannot queue %s\n", name);
                return false;
            }
        }
        return true;
    }

    void OnTick() {
        const Clock::time_point now = Clock::now();
        const Clock::duration gap = now - m_lastTick;
        m_lastTick = now;
        if (!m_running) {
            // The window is drawn first (or, without one, the loop runs), then the jobs start.
            if (m_dlg && m_shown == Clock::duration{}) {
                if (now - m_created > kGiveUp) Finish("the list was never drawn");
                return;
            }
            Start();
            return;
        }
        m_gap = std::max(m_gap, gap);
        if (m_dlg) {
            const auto second = std::chrono::duration_cast<std::chrono::seconds>(now - m_start).count();
            if (second != m_second) {
                m_maxPerSecond = std::max(m_maxPerSecond, m_dlg->GetRefreshCount() - m_secondCount);
                m_second = second;
                m_secondCount = m_dlg->GetRefreshCount();
            }
        }
        if (m_done.load()) Report();
    }

    void Start() {
        m_running = true;
        m_refreshesBefore = m_dlg ? m_dlg->GetRefreshCount() : 0;
        m_secondCount = m_refreshesBefore;
        m_uiCpu = ThreadCpu();
        m_cpu = ProcessCpu();
        m_start = m_lastTick = Clock::now();
        m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_dispatcher = StartTransferDispatcher(m_stop);
        m_watcher = StartThread([this] {
            int running = g_args.count, failed = 0;
            while (running > 0 && Clock::now() - m_start < kGiveUp) {
                WaitForSingleObject(m_stop, 20);
                CountStates(running, failed);
            }
            m_ended = Clock::now();
            m_done = true;
            return DWORD{0};
        });
    }

    void Report() {
        const double uiCpu = ThreadCpu() - m_uiCpu;
        const double cpu = ProcessCpu() - m_cpu;
        SetEvent(m_stop);
        WaitForSingleObject(m_dispatcher, INFINITE);
        CloseHandle(m_dispatcher);
        CloseHandle(m_stop);
        int running = 0, failed = 0;
        CountStates(running, failed);
        const int refreshes = m_dlg ? m_dlg->GetRefreshCount() - m_refreshesBefore : 0;
        if (m_dlg) m_maxPerSecond = std::max(m_maxPerSecond, m_dlg->GetRefreshCount() - m_secondCount);
        std::printf("window=%d jobs=%d shown_ms=%.1f wall_s=%.3f gap_ms=%.1f ui_cpu_s=%.3f cpu_s=%.3f refreshes=%d "
                    "max_per_s=%d notices=%lld unfinished=%d failed=%d\n",
                    g_args.window ? 1 : 0, g_args.count, m_dlg ? Ms(m_shown) : 0.0,
                    std::chrono::duration<double>(m_ended - m_start).count(), Ms(m_gap), uiCpu, cpu, refreshes,
                    m_maxPerSecond, m_target.notices, running, failed);
        std::fflush(stdout);
        g_result = running || failed ? 1 : 0;
        Finish(nullptr);
    }

    void Finish(const char* failure) {
        if (failure) std::fprintf(stderr, "transman_bench: %s\n", failure);
        m_timer.Stop();
        m_target.dlg = nullptr;
        if (m_dlg) m_dlg->Destroy();
        m_dlg = nullptr;
        CallAfter([this] { ExitMainLoop(); });
    }

    ChangesTarget m_target;
    CTransManDlg* m_dlg = nullptr;
    wxTimer m_timer;
    bool m_running = false;
    Clock::time_point m_created = Clock::now(), m_start, m_lastTick;
    Clock::time_point m_ended;  // written by the watcher before m_done
    std::atomic<bool> m_done{false};
    Clock::duration m_shown{}, m_gap{};
    int m_unpainted = 0;
    double m_uiCpu = 0, m_cpu = 0;
    int m_refreshesBefore = 0, m_secondCount = 0, m_maxPerSecond = 0;
    long long m_second = 0;
    HANDLE m_stop = nullptr, m_dispatcher = nullptr, m_watcher = nullptr;
};

int Usage() {
    std::fprintf(stderr, "usage: transman_bench HOST PORT REMOTE_FOLDER LOCAL_FOLDER COUNT window=0|1 [WORKERS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) return Usage();
    g_args.host = argv[1];
    g_args.port = std::atoi(argv[2]);
    g_args.remote = argv[3];
    g_args.local = argv[4];
    g_args.count = std::atoi(argv[5]);
    const std::string mode = argv[6];
    if (argc == 8) g_args.workers = std::atoi(argv[7]);
    if (const char* size = std::getenv("TRANSMAN_BENCH_SIZE")) g_args.size = size;
    if (g_args.port <= 0 || g_args.count <= 0 || !g_args.remote.ends_with('/') ||
        (mode != "window=0" && mode != "window=1"))
        return Usage();
    g_args.window = mode == "window=1";
    if (!g_args.local.ends_with('/')) g_args.local += '/';
    if (!std::getenv("CORVANE_REGISTRY")) {
        std::fprintf(stderr, "transman_bench: set CORVANE_REGISTRY to a private store file\n");
        return 2;
    }
    setenv("NO_AT_BRIDGE", "1", 0);
    // wxEntry takes the toolkit's arguments only.
    int wxArgc = 1;
    wxApp::SetInstance(new BenchApp);
    const int code = wxEntry(wxArgc, argv);
    return code != 0 ? code : g_result;
}
