// background_bench: downloads of many files through the background transfer
// queue, as the program queues them: the jobs go into g_transQueue, the
// dispatcher runs the workers, no progress view is installed (headless
// dialogs). bench/background_bench.sh times it beside curl.
//
//   background_bench HOST PORT REMOTE_FOLDER LOCAL_FOLDER COUNT workers=1|3 [SIZE]
//
// Fetches f000.bin ... (COUNT files of SIZE bytes, 1 MiB by default) from
// REMOTE_FOLDER, an absolute path ending in "/", into LOCAL_FOLDER, logging
// in anonymously. workers=1 runs the worker in-line in the dispatcher
// ("TransferMethod" 0); workers=3 runs up to three at once ("TransferMethod"
// 1, "LimitTransfers" 1, "MaxTransfers" 3). The settings are written to the
// store CORVANE_REGISTRY names, which must be set (a private file, so that
// no user's settings change). Prints the engine's log lines to stderr at the
// end; exit status 0 when every job completed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "conprofile.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "logqueue.h"
#include "settings.h"
#include "transjob.h"
#include "transworker.h"

namespace {

constexpr DWORD kPollMs = 2;
constexpr DWORD kGiveUpMs = 10 * 60 * 1000;

int Usage() {
    std::fprintf(stderr, "usage: background_bench HOST PORT REMOTE_FOLDER LOCAL_FOLDER COUNT workers=1|3 [SIZE]\n");
    return 2;
}

void PrintLog() {
    CString line;
    while (g_logQueue.Pop(line)) std::fprintf(stderr, "%s%s", line.c_str(), line.str().ends_with('\n') ? "" : "\n");
}

// Jobs still Pending or Active, and of the others those not Complete.
void CountStates(int& running, int& failed) {
    running = failed = 0;
    for (CTransJob* job : g_transQueue.Jobs()) {
        const int state = job->m_nState.load();
        if (state == JOB_PENDING || state == JOB_ACTIVE) ++running;
        else if (state != JOB_COMPLETE) ++failed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) return Usage();
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string remote = argv[3];
    std::string local = argv[4];
    const int count = std::atoi(argv[5]);
    const std::string mode = argv[6];
    const std::string size = argc == 8 ? argv[7] : "1048576";
    if (port <= 0 || count <= 0 || !remote.ends_with('/') || (mode != "workers=1" && mode != "workers=3"))
        return Usage();
    if (!local.ends_with('/')) local += '/';
    if (!std::getenv("CORVANE_REGISTRY")) {
        std::fprintf(stderr, "background_bench: set CORVANE_REGISTRY to a private store file\n");
        return 2;
    }

    const bool three = mode == "workers=3";
    if (!WriteSetting(settings::kTransferMethod, three ? 1 : 0) || !WriteSetting(settings::kLimitTransfers, 1) ||
        !WriteSetting(settings::kMaxTransfers, 3)) {
        std::fprintf(stderr, "background_bench: cannot write the settings\n");
        return 1;
    }

    CConProfile profile("bench");
    profile.m_strHost = host.c_str();
    profile.m_nPort = static_cast<UINT>(port);
    profile.m_bAnonLogin = TRUE;
    profile.m_strLogin = "anonymous";
    profile.m_strPassword = "bench@example.test";
    profile.m_bPasvMode = TRUE;
    profile.m_nRetries = 1;
    profile.m_nRetryDelay = 0;

    g_nTransferMode = 0;  // binary
    int type = SERVER_UNIX_SVR4;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.bin", i);
        const std::string line = "-rw-r--r--   1 ftp  ftp  " + size + " Jan  1  2020 " + name;
        CFTPItem item(&type, remote.c_str(), line.c_str(), nullptr);
        if (!g_transQueue.AddDownload(&profile, &item, (local + name).c_str())) {
            std::fprintf(stderr, "background_bench: cannot queue %s\n", name);
            return 1;
        }
    }

    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE dispatcher = StartTransferDispatcher(stop);
    if (!dispatcher) {
        std::fprintf(stderr, "background_bench: cannot start the dispatcher\n");
        return 1;
    }
    int running = count, failed = 0;
    const DWORD start = GetTickCount();
    while (running > 0 && GetTickCount() - start < kGiveUpMs) {
        WaitForSingleObject(stop, kPollMs);
        CountStates(running, failed);
    }
    SetEvent(stop);
    WaitForSingleObject(dispatcher, INFINITE);
    CloseHandle(dispatcher);
    CloseHandle(stop);
    PrintLog();
    CountStates(running, failed);
    if (running || failed) std::fprintf(stderr, "background_bench: %d jobs unfinished, %d failed\n", running, failed);
    return running || failed ? 1 : 0;
}
