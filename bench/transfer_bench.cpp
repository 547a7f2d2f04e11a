// transfer_bench: downloads or an upload of files by the engine, as a
// transfer worker runs them (no progress dialog), against an FTP server on
// 127.0.0.1. bench/transfer_bench.sh times it beside curl.
//
//   transfer_bench download PORT REMOTE_FOLDER SIZE LOCAL_FOLDER NAME... [active]
//   transfer_bench upload   PORT REMOTE_FOLDER LOCAL_PATH [active]
//
// REMOTE_FOLDER is an absolute path ending in "/". A download fetches every
// NAME (each SIZE bytes) from REMOTE_FOLDER into LOCAL_FOLDER, one after
// another on one control connection. Logs in anonymously once. Prints the
// engine's log lines to stderr; exit status 0 when every transfer completed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conprofile.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "logqueue.h"
#include "transjob.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: transfer_bench download PORT REMOTE_FOLDER SIZE LOCAL_FOLDER NAME... [active]\n"
                 "       transfer_bench upload PORT REMOTE_FOLDER LOCAL_PATH [active]\n");
    return 2;
}

void PrintLog() {
    CString line;
    while (g_logQueue.Pop(line)) std::fprintf(stderr, "%s%s", line.c_str(), line.str().ends_with('\n') ? "" : "\n");
}

// The job a listing of the remote folder would give for the file.
std::unique_ptr<CTransJob> DownloadJob(const CConProfile& profile, const std::string& folder, const std::string& name,
                                       const std::string& size, const std::string& local) {
    int type = SERVER_UNIX_SVR4;
    const std::string line = "-rw-r--r--   1 ftp  ftp  " + size + " Jan  1  2020 " + name;
    CFTPItem item(&type, folder.c_str(), line.c_str(), nullptr);
    auto job = std::make_unique<CTransJob>(&profile, &item, local.c_str());
    job->m_bAscii = FALSE;
    return job;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool active = !args.empty() && args.back() == "active";
    if (active) args.pop_back();
    if (args.size() < 4) return Usage();
    const bool download = args[0] == "download";
    if (download ? args.size() < 6 : args[0] != "upload" || args.size() != 4) return Usage();
    const UINT port = static_cast<UINT>(std::atoi(args[1].c_str()));

    CConProfile profile("bench");
    g_nTransferMode = 0;  // binary
    std::vector<std::unique_ptr<CTransJob>> jobs;
    if (download) {
        std::string localFolder = args[4];
        if (!localFolder.ends_with('/')) localFolder += '/';
        for (size_t i = 5; i < args.size(); ++i)
            jobs.push_back(DownloadJob(profile, args[2], args[i], args[3], localFolder + args[i]));
    } else {
        jobs.push_back(std::make_unique<CTransJob>(&profile, args[3].c_str(), args[2].c_str()));
        jobs.back()->m_bAscii = FALSE;
    }

    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    bool ok = false;
    {
        CFTPControlSocket control(stop, active ? FALSE : TRUE);
        if (control.Create() && control.ConnectToHost("127.0.0.1", port) &&
            control.Login("anonymous", "bench@example.test")) {
            ok = true;
            for (auto& job : jobs) {
                job->m_nState = JOB_ACTIVE;
                const BOOL done = download ? control.Download(job.get(), stop, cancel, nullptr)
                                           : control.Upload(job.get(), stop, cancel, nullptr);
                if (!done || job->m_nState.load() != JOB_COMPLETE) {
                    ok = false;
                    break;
                }
                PrintLog();
            }
        }
    }
    PrintLog();
    CloseHandle(stop);
    CloseHandle(cancel);
    return ok ? 0 : 1;
}
