#include "filewait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>

#include "cmdqueue.h"
#include "desktopopen.h"
#include "helpers.h"
#include "logqueue.h"
#include "msgbox.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

constexpr UINT IDS_UNABLE_TO_VIEW = 61605;
constexpr UINT IDS_NOT_OPENED_RUNNABLE = 62323;
constexpr UINT IDS_DOWNLOAD_NOT_WHOLE = 62324;

// A file opened by descriptor.
class CApartFile : public CFile {
public:
    CApartFile(int fd, const CString& path) {
        m_fd = fd;
        m_strFileName = path;
    }
};

struct Waited {
    CString local;
    CFile* file;
    std::shared_ptr<CRetrieval> retrieval;
    HANDLE cancel;
    bool done;  // the retrieval, not the cancel event, ended the wait
    bool dated;
    time_t modified;
};

Waited Wait(CFileWaitArgs* args) {
    Waited w{args->m_strLocalPath, args->m_pFile, std::move(args->m_pRetrieval), args->m_hCancel, false,
             args->m_bDated != FALSE, args->m_tModified};
    HANDLE done = args->m_hDone;
    delete args;
    HANDLE events[2] = {w.cancel, done};
    w.done = WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    return w;
}

void Discard(CFile* file) {
    const CString apart = file->GetFilePath();
    file->Abort();
    delete file;
    ::unlink(apart.c_str());
}

// Writes what arrived into the apart file and puts it in the local path's
// place; false, with the local path untouched, when anything fails.
bool Deliver(Waited& w) {
    CFile* file = w.file;
    w.file = nullptr;
    if (!w.done || !w.retrieval->succeeded || w.retrieval->file.Overflowed()) {
        Discard(file);
        return false;
    }
    const std::string& bytes = w.retrieval->file.Data();
    const CString apart = file->GetFilePath();
    try {
        for (size_t at = 0; at < bytes.size();) {
            const UINT n = static_cast<UINT>(std::min<size_t>(bytes.size() - at, 1u << 20));
            file->Write(bytes.data() + at, n);
            at += n;
        }
        file->Close();
    } catch (const CFileException&) {
        Discard(file);
        return false;
    }
    delete file;
    // rename replaces a link in the way, never what it points to.
    if (::rename(apart.c_str(), w.local.c_str()) != 0) {
        ::unlink(apart.c_str());
        return false;
    }
    return true;
}

void End(Waited& w) {
    if (w.file) Discard(w.file);
    CloseHandle(w.cancel);
}

void Log(UINT id, const CString& arg) {
    CString line;
    line.Format(LoadStringText(id), arg.c_str());
    g_logQueue.Push(line);
}

}  // namespace

CFile* CreateApartFile(const CString& localPath, mode_t mode) {
    const CString folder = GetPathFolder(localPath);
    const CString name = GetPathFileName(localPath);
    if (name.IsEmpty()) return nullptr;
    // A file that is replaced keeps its permissions, less execute.
    struct stat old {};
    const bool replaces = ::stat(localPath.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A short name of its own: the target's may be as long as a name can be.
        CString apart;
        apart.Format("%s.kivo-%08x%04x.part", folder.c_str(), random(), counter++ & 0xFFFF);
        const int fd = ::open(apart.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              replaces ? 0600 : mode & 0666);
        if (fd >= 0) {
            if (replaces) {
                if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
                    // Not a member of that group: the file keeps ours.
                }
                ::fchmod(fd, old.st_mode & mode & 0666);
            }
            return new CApartFile(fd, apart);
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

DWORD DownloadWaitThread(CFileWaitArgs* args) {
    Waited w = Wait(args);
    const bool cancelled = !w.done;
    const bool delivered = Deliver(w);
    if (delivered && w.dated) SetFileTimes(w.local, w.modified, w.modified);
    if (!delivered && !cancelled) Log(IDS_DOWNLOAD_NOT_WHOLE, w.local);
    End(w);
    return delivered ? 1 : 0;
}

DWORD OpenThread(CFileWaitArgs* args) {
    Waited w = Wait(args);
    const bool delivered = Deliver(w);
    End(w);
    if (!delivered) return 0;
    if (IsExecutableType(w.local)) {
        // Never handed to the desktop, which might run it.
        CString text;
        text.Format(LoadStringText(IDS_NOT_OPENED_RUNNABLE), GetPathFileName(w.local).c_str());
        ::unlink(w.local.c_str());
        EngineMessageBox(text, MB_ICONSTOP);
        return 0;
    }
    OpenWithDesktop(w.local);
    return 1;
}

DWORD QuickViewThread(CFileWaitArgs* args) {
    Waited w = Wait(args);
    HANDLE cancel = DuplicateHandleRef(w.cancel);
    const bool delivered = Deliver(w);
    End(w);
    // A moment for the file to settle, unless the document stops us.
    const bool stopped = !delivered || WaitForSingleObject(cancel, 250) == WAIT_OBJECT_0;
    CloseHandle(cancel);
    if (stopped) return 0;
    const CString viewer = QuickViewProgram();
    HANDLE process = viewer.IsEmpty() ? INVALID_HANDLE_VALUE
                                      : RunProgram(viewer, {CString("-f:") + w.local}, ".", SW_SHOWNORMAL);
    if (process == INVALID_HANDLE_VALUE) {
        EngineMessageBox(LoadStringText(IDS_UNABLE_TO_VIEW), MB_ICONSTOP);
        ::unlink(w.local.c_str());
        return 0;
    }
    CloseHandle(process);
    return 1;
}
