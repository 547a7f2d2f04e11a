// folder_listing_bench: one listing of a remote folder by the connection
// object (command 2, CFTPDir::LoadListing) against an FTP server on
// 127.0.0.1, timed from posting the command to the handled WM_FOLDERLISTED.
// bench/folder_listing_bench.py runs it beside curl.
//
//   folder_listing_bench MODE PORT FOLDER [temp=DIR] [desc-max-kib=N] [heap]
//
// MODE "listing" logs in first (command 1, which lists the login folder) and
// times the listing alone; "login" posts the listing on a fresh connection,
// so the time takes in connecting and logging in. FOLDER is the remote path.
// temp= is the folder of the listing file; desc-max-kib= sets the
// description-file size limit ("AutoLoadMax"); "heap" counts the bytes
// allocated through operator new (which slows allocation down a little).
//
// Prints one line of key=value pairs on stdout: the entry counts, the wall
// time and the memory the listing took: the growth of the peak resident set
// (getrusage) and, with "heap", the heap bytes above the level before the
// command (their peak, and what stays allocated once the command has
// returned and the descriptions are loaded). When the folder has a
// description file that gets loaded, also the time from WM_FOLDERLISTED to
// WM_DESCRIPTIONSLOADED. Exit status 0 on success.
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cmdqueue.h"
#include "conprofile.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "logqueue.h"
#include "mainwnd.h"
#include "msgqueue.h"
#include "settings.h"
#include "siteconn.h"
#include "stringlists.h"
#include "sync.h"

// --- Heap accounting -----------------------------------------------------------

namespace {

bool g_counting = false;  // set before the first thread starts
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* CountedAlloc(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p || !g_counting) return p;
    const long long now = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void CountedFree(void* p) {
    if (g_counting) g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace {

using Clock = std::chrono::steady_clock;

long MaxRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void PrintLog() {
    CString line;
    while (g_logQueue.Pop(line)) std::fprintf(stderr, "%s%s", line.c_str(), line.str().ends_with('\n') ? "" : "\n");
}

// The main-window target on this thread; the waits of this thread serve
// what the connection thread sends it.
class MainTarget : public CWnd {
public:
    MainTarget() {
        m_listed = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        m_described = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    }
    ~MainTarget() override {
        CloseHandle(m_listed);
        CloseHandle(m_described);
    }
    LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override {
        const auto* dir = reinterpret_cast<CFTPDir*>(lParam);
        if (dir != m_awaited) return 0;
        if (message == WM_FOLDERLISTED) {
            m_listedAt = Clock::now();
            SetEvent(m_listed);
        } else if (message == WM_DESCRIPTIONSLOADED) {
            m_describedAt = Clock::now();
            SetEvent(m_described);
        }
        return 0;
    }
    void Await(const CFTPDir* dir) { m_awaited = dir; }
    bool WaitListed(DWORD ms) { return WaitForSingleObject(m_listed, ms) == WAIT_OBJECT_0; }
    bool WaitDescribed(DWORD ms) { return WaitForSingleObject(m_described, ms) == WAIT_OBJECT_0; }

    Clock::time_point m_listedAt, m_describedAt;

private:
    const CFTPDir* m_awaited = nullptr;
    HANDLE m_listed, m_described;
};

int Usage() {
    std::fprintf(stderr, "usage: folder_listing_bench listing|login PORT FOLDER [temp=DIR] [desc-max-kib=N] [heap]\n");
    return 2;
}

constexpr DWORD kWaitMs = 300000;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    const std::string mode = argv[1];
    if (mode != "listing" && mode != "login") return Usage();
    const UINT port = static_cast<UINT>(std::atoi(argv[2]));
    const std::string folder = argv[3];
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("temp=")) SetListingTempDir(arg.substr(5).c_str());
        else if (arg.starts_with("desc-max-kib=")) WriteSetting(settings::kAutoLoadMax, std::atoi(arg.c_str() + 13));
        else if (arg == "heap") g_counting = true;
        else return Usage();
    }
    g_descFileNames.Load();

    CConProfile profile("bench");
    profile.m_strHost = "127.0.0.1";
    profile.m_nPort = port;
    profile.m_strLogin = "anonymous";
    profile.m_strPassword = "bench@example.test";
    profile.m_bPasvMode = TRUE;
    profile.m_nRetries = 1;
    profile.m_nRetryDelay = 0;

    MainTarget target;
    target.CreateTarget();
    SetMainWindowTarget(target.m_hWnd);

    bool ok = true;
    std::size_t entries = 0, folders = 0, links = 0, resolved = 0, described = 0;
    double wallS = 0, descS = -1;
    long long heapPeak = 0, heapKept = 0;
    long rssGrowth = 0, rssBase = 0;
    {
        auto conn = std::make_unique<CSiteConnection>(profile);
        auto root = std::make_unique<CFTPDir>(conn.get(), "/");
        auto dir = std::make_unique<CFTPDir>(conn.get(), folder.c_str());
        if (mode == "listing") {
            target.Await(root.get());
            ok = conn->Connect(root.get()) && target.WaitListed(kWaitMs);
        }
        PrintLog();
        if (ok) {
            target.Await(dir.get());
            rssBase = MaxRssKib();
            const long long liveBase = g_live.load();
            g_peak.store(liveBase);
            const auto start = Clock::now();
            dir->m_bListing = TRUE;
            ok = conn->ListFolder(dir.get()) && target.WaitListed(kWaitMs);
            wallS = std::chrono::duration<double>(target.m_listedAt - start).count();
            if (ok && dir->GetDescEntry() && dir->HasDescriptionLoader() && target.WaitDescribed(kWaitMs))
                descS = std::chrono::duration<double>(target.m_describedAt - target.m_listedAt).count();
            // The listing's locals go when its command returns: a retrieval
            // queued behind it ends after that.
            auto marker = std::make_shared<CRetrieval>();
            if (ok && conn->GetFile((folder + "/.no-such-file").c_str(), marker))
                ok = WaitForSingleObject(marker->done, kWaitMs) == WAIT_OBJECT_0;
            heapPeak = g_peak.load() - liveBase;
            heapKept = g_live.load() - liveBase;
            rssGrowth = MaxRssKib() - rssBase;
        }
        PrintLog();
        const auto list = dir->GetEntries();
        for (const CFTPItem* item : list->m_items) {
            ++entries;
            folders += item->IsFolder();
            links += item->IsLink() != FALSE;
            resolved += item->GetLinkItem() != nullptr;
            described += !item->GetDescription().IsEmpty();
        }
        dir.reset();
        root.reset();
        conn.reset();
    }
    SetMainWindowTarget(nullptr);
    PrintLog();
    if (!ok || entries == 0) {
        std::fprintf(stderr, "folder_listing_bench: the listing of %s did not complete\n", folder.c_str());
        return 1;
    }
    std::printf(
        "entries=%zu folders=%zu links=%zu resolved=%zu described=%zu wall_s=%.6f desc_s=%.6f "
        "heap_peak=%lld heap_kept=%lld rss_base_kib=%ld rss_growth_kib=%ld item_bytes=%zu\n",
        entries, folders, links, resolved, described, wallS, descS, heapPeak, heapKept, rssBase, rssGrowth,
        sizeof(CFTPItem));
    return 0;
}
