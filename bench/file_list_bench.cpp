// Shows a folder of many entries, already listed, in the file list (in one
// view style) and sorts it by name, size and date. The entries are built from
// generated listing lines, as a listing builds them; no network. Measures the
// time until the list is filled and its rows painted (the end of the first
// paint of the rows' window after the fill returned), the time of each sort
// until painted, the longest gap between the ticks of a 5 ms timer on the UI
// thread from the start of the fill to the end of the last sort (beside the
// same timer with the window idle), and the heap the view and its control
// hold per entry once the folder is shown. For comparison, the same sorts of
// the plain texts (names without case, sizes, dates) by std::sort in the
// same run. The last line ("summary: ...") is for bench/file_list_bench.sh.
//
//   file_list_bench [ENTRIES [STYLE [distinct]]]    (defaults 100000 and 1; needs a display)
//
// The registry is a fresh store in a temporary folder; "ListStyle" is STYLE
// (0 large icons, 1 details, 2 small icons, 3 list). The files' names end in
// one of ten extensions, or with "distinct" each in an extension of its own.
#include <malloc.h>
#include <stdlib.h>
#include <strings.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ftpcontrol.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "ftplist.h"
#include "listctrl.h"
#include "registry.h"
#include "settings.h"
#include "uithread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 5;
constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr auto kIdleSpell = std::chrono::seconds(1);
constexpr auto kGiveUp = std::chrono::seconds(60);
constexpr auto kShownTarget = std::chrono::milliseconds(500);

int g_entries = 100000;
int g_style = STYLE_DETAILS;
bool g_distinct = false;  // every file its own extension
int g_result = 1;  // 0: targets met, 2: missed

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Bytes in use on the heap.
long long HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

const char* const kExtensions[] = {".txt", ".tar.gz", ".c", ".h", ".png", ".html", ".zip", ".pdf", ".md", ""};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A UNIX listing line; one entry in 20 is a folder.
std::string ListingLine(int n) {
    char line[256];
    const unsigned mix = static_cast<unsigned>(n) * 2654435761u;
    const char* month = kMonths[mix % 12];
    const int day = 1 + static_cast<int>(mix / 12 % 28);
    if (n % 20 == 0) {
        std::snprintf(line, sizeof line, "drwxr-xr-x   2 owner%u group%u 4096 %s %2d  20%02u folder-%06u", mix % 7,
                      mix % 5, month, day, 10 + mix % 14, mix % 1000000);
    } else {
        const unsigned long long size = (mix % 100000) * (1ull << (mix % 24));
        char own[16];
        std::snprintf(own, sizeof own, ".x%06d", n);
        std::snprintf(line, sizeof line, "-rw-r--r--   1 owner%u group%u %llu %s %2d  20%02u Release_%07u-%s%s",
                      mix % 7, mix % 5, size, month, day, 10 + mix % 14, mix % 10000000,
                      (mix & 1) ? "final" : "draft", g_distinct ? own : kExtensions[mix % 10]);
    }
    return line;
}

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        SetExitOnFrameDelete(false);
        InstallUiThreadService();
        WriteSetting(settings::kListStyle, g_style);

        const Clock::time_point built = Clock::now();
        m_folder = std::make_unique<CFTPDir>(nullptr, "/pub/mirror/");
        auto entries = std::make_shared<CFTPEntries>();
        int type = SERVER_UNIX_SVR4;
        for (int n = 0; n < g_entries; ++n) m_folder->AddListingLine(*entries, ListingLine(n), &type);
        m_folder->SetEntries(entries);
        m_folder->m_bNotListed = FALSE;
        m_buildTime = Clock::now() - built;

        m_frame = new wxFrame(nullptr, wxID_ANY, "file_list_bench", wxDefaultPosition, wxSize(1000, 700));
        m_list = new CFTPList(m_frame);
        // The rows are on screen once the window that draws them has painted.
        m_frame->Show();
        m_frame->Layout();
        wxWindow* rows = nullptr;  // the largest window shown in the control (not the header)
        for (wxWindow* child : m_list->GetListCtrl()->GetChildren())
            if (child->IsShown() && (!rows || child->GetSize().y > rows->GetSize().y)) rows = child;
        if (!rows) rows = m_list->GetListCtrl();
        rows->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            event.Skip();
            if (!m_awaitPaint) return;
            m_awaitPaint = false;
            CallAfter([this] { Painted(); });
        });
        m_timer.SetOwner(this, 0);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); }, 0);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Finish("the rows were never painted"); }, 1);
        m_started = m_lastTick = Clock::now();
        m_timer.Start(kTickMs);
        return true;
    }

    int OnExit() override {
        m_folder.reset();
        UninstallUiThreadService();
        return wxApp::OnExit();
    }

private:
    enum class Phase { Settling, Idle, Busy, Done };

    void OnTick() {
        const Clock::time_point now = Clock::now();
        const Clock::duration gap = now - m_lastTick;
        m_lastTick = now;
        switch (m_phase) {
        case Phase::Settling:
            if (m_list->GetListCtrl()->GetSize().y < 100) {
                if (now - m_started > kGiveUp) Finish("the window was never laid out");
                break;
            }
            if (m_laidOut == Clock::time_point{}) m_laidOut = now;
            if (now - m_laidOut >= kSettle) {
                m_phase = Phase::Idle;
                m_phaseStart = now;
            }
            break;
        case Phase::Idle:
            m_idleGap = std::max(m_idleGap, gap);
            if (now - m_phaseStart >= kIdleSpell) {
                m_phase = Phase::Busy;
                CallAfter([this] { Step(); });
            }
            break;
        case Phase::Busy: m_busyGap = std::max(m_busyGap, gap); break;
        case Phase::Done: break;
        }
    }

    // One measured step per event, so the timer runs between them; it ends
    // when the rows have been painted.
    void Step() {
        m_stepStart = Clock::now();
        if (m_step == 0) m_heapBefore = HeapInUse();
        switch (m_step) {
        case 0: m_list->OnUpdate(nullptr, HINT_CURRENT, m_folder.get()); break;
        case 1: m_list->ArrangeBy(COL_SIZE); break;
        case 2: m_list->ArrangeBy(COL_DATE); break;
        case 3: m_list->ArrangeBy(COL_NAME); break;
        default: break;
        }
        if (m_step == 0) m_heapShown = HeapInUse();
        if (m_list->RowCount() != static_cast<long>(m_folder->GetEntries()->m_items.size())) {
            Finish("the list does not show every entry");
            return;
        }
        m_awaitPaint = true;
        m_list->GetListCtrl()->Refresh();
        m_list->GetListCtrl()->Update();
        m_paintTimeout.SetOwner(this, 1);
        m_paintTimeout.StartOnce(static_cast<int>(std::chrono::milliseconds(kGiveUp).count()));
    }

    void Painted() {
        m_paintTimeout.Stop();
        m_times.push_back(Clock::now() - m_stepStart);
        if (++m_step < 4) {
            CallLater();
            return;
        }
        // Let the timer tick once more after the last step.
        m_timer.Stop();
        m_lastTick = Clock::now();
        m_timer.Start(kTickMs);
        wxTimer* last = new wxTimer;
        last->Bind(wxEVT_TIMER, [this, last](wxTimerEvent&) {
            last->Stop();
            Report();
            Finish(nullptr);
            CallAfter([last] { delete last; });
        });
        last->StartOnce(50);
    }

    void CallLater() {
        wxTimer* next = new wxTimer;
        next->Bind(wxEVT_TIMER, [this, next](wxTimerEvent&) {
            Step();
            CallAfter([next] { delete next; });
        });
        next->StartOnce(30);
    }

    // The same three orders of the plain texts.
    void PeerSorts(double out[3]) {
        struct Plain {
            std::string name;
            unsigned long long size;
            double date;
        };
        std::vector<Plain> rows;
        for (const CFTPItem* e : m_folder->GetEntries()->m_items)
            rows.push_back({e->GetName().str(), e->GetSize(), e->GetDate().m_dt});
        Clock::time_point t = Clock::now();
        std::sort(rows.begin(), rows.end(), [](const Plain& a, const Plain& b) { return a.size < b.size; });
        out[0] = Ms(Clock::now() - t);
        t = Clock::now();
        std::sort(rows.begin(), rows.end(), [](const Plain& a, const Plain& b) { return a.date < b.date; });
        out[1] = Ms(Clock::now() - t);
        t = Clock::now();
        std::sort(rows.begin(), rows.end(),
                  [](const Plain& a, const Plain& b) { return strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
        out[2] = Ms(Clock::now() - t);
    }

    void Report() {
        double peer[3];
        PeerSorts(peer);
        const char* styles[] = {"large icons", "details", "small icons", "list"};
        std::printf("file_list_bench: %d entries (built from listing lines in %.1f ms), %s style, %s\n", g_entries,
                    Ms(m_buildTime), styles[g_style],
                    g_distinct ? "every file its own extension" : "ten extensions");
        std::printf("  shown (filled, sorted by name, painted) %6.1f ms  (target < %d ms)\n", Ms(m_times[0]),
                    static_cast<int>(kShownTarget.count()));
        const char* names[] = {"size", "date", "name"};
        bool sortsMet = true;
        for (int i = 0; i < 3; ++i) {
            std::printf("  sorted by %-4s and painted            %8.1f ms  (target < 300 ms; std::sort of plain %s: "
                        "%.1f ms)\n",
                        names[i], Ms(m_times[i + 1]), names[i], peer[i]);
            sortsMet = sortsMet && m_times[i + 1] < std::chrono::milliseconds(300);
        }
        std::printf("  longest gap between %d ms ticks       %8.1f ms while filling and sorting (target < 100 ms)\n",
                    kTickMs, Ms(m_busyGap));
        std::printf("                                        %8.1f ms with the window idle\n", Ms(m_idleGap));
        const double perEntry = static_cast<double>(m_heapShown - m_heapBefore) / g_entries;
        std::printf("  heap of the view and its control      %8.1f bytes an entry once shown\n", perEntry);
        const bool met = m_times[0] < kShownTarget && sortsMet && m_busyGap < std::chrono::milliseconds(100);
        std::printf("targets %s\n", met ? "met" : "MISSED");
        std::printf("summary: %s|%.1f|%.1f|%.1f|%.1f|%.1f|%.1f|%s\n", styles[g_style], Ms(m_times[0]), Ms(m_times[1]),
                    Ms(m_times[2]), Ms(m_times[3]), Ms(m_busyGap), perEntry, met ? "met" : "MISSED");
        g_result = met ? 0 : 2;
    }

    void Finish(const char* failure) {
        if (failure) std::fprintf(stderr, "file_list_bench: %s\n", failure);
        m_phase = Phase::Done;
        m_timer.Stop();
        m_frame->Destroy();
        CallAfter([this] { ExitMainLoop(); });
    }

    std::unique_ptr<CFTPDir> m_folder;
    wxFrame* m_frame = nullptr;
    CFTPList* m_list = nullptr;
    wxTimer m_timer;
    wxTimer m_paintTimeout;
    bool m_awaitPaint = false;
    Clock::time_point m_stepStart;
    long long m_heapBefore = 0, m_heapShown = 0;
    Phase m_phase = Phase::Settling;
    int m_step = 0;
    std::vector<Clock::duration> m_times;
    Clock::duration m_buildTime{};
    Clock::time_point m_started, m_lastTick, m_laidOut, m_phaseStart;
    Clock::duration m_idleGap{}, m_busyGap{};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_entries = std::max(1, std::atoi(argv[1]));
    if (argc > 2) g_style = std::clamp(std::atoi(argv[2]), 0, 3);
    if (argc > 3) g_distinct = std::string(argv[3]) == "distinct";
    std::string dir = (std::filesystem::temp_directory_path() / "file-list-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("file_list_bench: mkdtemp");
        return 1;
    }
    setenv("CORVANE_REGISTRY", (dir + "/registry.db").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 0);

    wxApp::SetInstance(new BenchApp);
    int code = wxEntry(argc, argv);
    if (code == 0) code = g_result;
    RegCloseStore();
    std::filesystem::remove_all(dir);
    return code;
}
