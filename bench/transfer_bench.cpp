// transfer_bench: one download or upload of a file by the engine, as a
// transfer worker runs it (no progress dialog), against an FTP server on
// 127.0.0.1. bench/transfer_bench.sh times it beside curl.
//
//   transfer_bench download PORT REMOTE_NAME SIZE LOCAL_PATH [active]
//   transfer_bench upload   PORT REMOTE_FOLDER LOCAL_PATH [active]
//
// Logs in anonymously. Prints the engine's log lines to stderr; exit status
// 0 when the transfer completed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conprofile.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "logqueue.h"
#include "transjob.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: transfer_bench download PORT REMOTE_NAME SIZE LOCAL_PATH [active]\n"
                 "       transfer_bench upload PORT REMOTE_FOLDER LOCAL_PATH [active]\n");
    return 2;
}

void PrintLog() {
    CString line;
    while (g_logQueue.Pop(line)) std::fprintf(stderr, "%s%s", line.c_str(), line.str().ends_with('\n') ? "" : "\n");
}

// The job a listing of the server's root would give for the file.
std::unique_ptr<CTransJob> DownloadJob(const CConProfile& profile, const std::string& name, const std::string& size,
                                       const std::string& local) {
    int type = SERVER_UNIX_SVR4;
    const std::string line = "-rw-r--r--   1 ftp  ftp  " + size + " Jan  1  2020 " + name;
    CFTPItem item(&type, "/", line.c_str(), nullptr);
    return std::make_unique<CTransJob>(&profile, &item, local.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage();
    const std::string mode = argv[1];
    const bool download = mode == "download";
    if (!download && mode != "upload") return Usage();
    const int fixedArgs = download ? 6 : 5;
    if (argc < fixedArgs) return Usage();
    const bool active = argc > fixedArgs && std::strcmp(argv[fixedArgs], "active") == 0;
    const UINT port = static_cast<UINT>(std::atoi(argv[2]));

    CConProfile profile("bench");
    g_nTransferMode = 0;  // binary
    auto job = download ? DownloadJob(profile, argv[3], argv[4], argv[5])
                        : std::make_unique<CTransJob>(&profile, argv[4], argv[3]);
    job->m_bAscii = FALSE;

    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = FALSE;
    {
        CFTPControlSocket control(stop, active ? FALSE : TRUE);
        if (control.Create() && control.ConnectToHost("127.0.0.1", port) &&
            control.Login("anonymous", "bench@example.test")) {
            job->m_nState = JOB_ACTIVE;
            ok = download ? control.Download(job.get(), stop, cancel, nullptr)
                          : control.Upload(job.get(), stop, cancel, nullptr);
        }
    }
    PrintLog();
    CloseHandle(stop);
    CloseHandle(cancel);
    return ok && job->m_nState.load() == JOB_COMPLETE ? 0 : 1;
}
