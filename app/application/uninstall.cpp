#include "uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "helpers.h"
#include "msgbox.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

constexpr UINT IDS_UNINSTALL_QUESTION = 61660;
constexpr UINT IDS_SETUP_MISSING = 61661;
constexpr UINT IDS_SETUP_NOT_MOVED = 61662;

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// For a move between file systems: a new file with the source's permission
// bits, then the source is deleted.
bool CopyThenDelete(const char* source, const char* target) {
    int in = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    int out = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    while (ok) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = WriteAll(out, buffer, static_cast<size_t>(n));
    }
    close(in);
    if (close(out) != 0) ok = false;
    if (!ok || unlink(source) != 0) {
        unlink(target);
        return false;
    }
    return true;
}

bool MoveSetupProgram(const CString& source, const CString& target) {
    if (rename(source.c_str(), target.c_str()) == 0) return true;
    return errno == EXDEV && CopyThenDelete(source.c_str(), target.c_str());
}

CString WithSlash(const CString& folder) {
    return folder.IsEmpty() || folder.Right(1) == "/" ? folder : folder + "/";
}

}  // namespace

UninstallOutcome StartUninstall() { return StartUninstall(GetModuleDir(), GetTempDir()); }

UninstallOutcome StartUninstall(const CString& programFolderText, const CString& tempFolderText, HANDLE* process) {
    const CString programFolder = WithSlash(programFolderText), tempFolder = WithSlash(tempFolderText);
    if (EngineMessageBox(LoadStringText(IDS_UNINSTALL_QUESTION), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return UninstallOutcome::Declined;

    CString source = programFolder + kSetupProgramName;
    if (programFolder.IsEmpty() || !FileExists(source)) {
        EngineMessageBox(LoadStringText(IDS_SETUP_MISSING), MB_ICONSTOP);
        return UninstallOutcome::SetupMissing;
    }
    CString target = tempFolder + kSetupProgramName;
    if (FileExists(target)) unlink(target.c_str());
    if (tempFolder.IsEmpty() || !MoveSetupProgram(source, target)) {
        EngineMessageBox(LoadStringText(IDS_SETUP_NOT_MOVED), MB_ICONSTOP);
        return UninstallOutcome::MoveFailed;
    }

    // Opened close-on-exec; RunProgram hands this one descriptor over.
    int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (self < 0) return UninstallOutcome::StartFailed;
    std::vector<CString> args{"/uninstall", CString(std::to_string(self)), programFolder};
    HANDLE h = RunProgram(target, args, nullptr, SW_SHOWNORMAL, {self});
    close(self);
    if (h == INVALID_HANDLE_VALUE) return UninstallOutcome::StartFailed;
    if (process) *process = h;
    else CloseHandle(h);
    return UninstallOutcome::Started;
}
