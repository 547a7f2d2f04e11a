#include "tempfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ftpdir.h"
#include "helpers.h"
#include "msgbox.h"
#include "settings.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

constexpr UINT IDS_APP_NAME = 57344;
constexpr UINT IDS_TEMP_PATH_ERROR = 61601;
constexpr UINT IDS_TEMP_FILES_FOUND = 61603;
constexpr int kLockNameAttempts = 100;

CString WithSlash(const CString& path) {
    if (path.IsEmpty() || path.Right(1) == "/") return path;
    return path + "/";
}

// The folder's own name for system calls: without its trailing "/", so that
// a link in its place is not followed.
std::string FolderName(const CString& path) {
    std::string name = path.str();
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

// The folder opened without following a link in its place, when it is ours
// and closed to everyone else; -1 otherwise.
int OpenPrivateFolder(const CString& path) {
    if (path.IsEmpty()) return -1;
    int fd = open(FolderName(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool IsLockFileName(const std::string& name) {
    return name.starts_with("TMP") && name.ends_with(".TMP");
}

struct Entry {
    std::string name;
    bool folder;
};

std::vector<Entry> ListFolder(int dirFd) {
    std::vector<Entry> entries;
    int listFd = dup(dirFd);
    if (listFd < 0) return entries;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return entries;
    }
    rewinddir(dir);
    while (dirent* e = readdir(dir)) {
        struct stat st {};
        bool folder = fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        entries.push_back({e->d_name, folder});
    }
    closedir(dir);
    return entries;
}

enum class LockState { Held, Free, NotALock };

// A lock file that another process holds cannot be locked again. A free one
// is deleted while this call holds it.
LockState ProbeLockFile(int dirFd, const std::string& name, bool deleteWhenFree) {
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LockState::NotALock;
    struct stat st {};
    LockState state = LockState::NotALock;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            state = LockState::Free;
            if (deleteWhenFree) unlinkat(dirFd, name.c_str(), 0);
        } else if (errno == EWOULDBLOCK) {
            state = LockState::Held;
        }
    }
    close(fd);
    return state;
}

CString NewLockFileName() {
    static std::mt19937 random{std::random_device{}()};
    CString name;
    name.Format("TMP%X.TMP", static_cast<unsigned>(random()));
    return name;
}

}  // namespace

CTempFolder::~CTempFolder() { CloseLock(); }

CString CTempFolder::DefaultPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return WithSlash(CString(FolderName(CString(runtime))) + "/kivo");
    CString temp = GetTempDir();
    if (temp.IsEmpty()) return CString();
    CString path;
    path.Format("%skivo-%u/", temp, static_cast<unsigned>(geteuid()));
    return path;
}

CString CTempFolder::ChosenFolder(const CString& setting) {
    if (setting.IsEmpty()) return CString();
    // Earlier versions stored the default folder itself.
    if (WithSlash(setting) == DefaultPath()) return CString();
    return setting;
}

CString CTempFolder::FolderFor(const CString& chosen) {
    const CString setting = ChosenFolder(chosen);
    if (setting.IsEmpty()) return DefaultPath();
    CString own;
    own.Format("%skivo-%u/", WithSlash(setting), static_cast<unsigned>(geteuid()));
    return own;
}

BOOL CTempFolder::Setup() {
    if (IsLocked()) {
        CString old = m_strLockFile;
        CloseLock();
        unlink(old.c_str());
    }
    const CString fallback = DefaultPath();
    CString chosen = ChosenFolder(ReadSetting(settings::kTmpPath));
    if (!UsableChoice(chosen) || !TryFolder(FolderFor(chosen))) {
        chosen.Empty();
        if (!TryFolder(fallback)) {
            SetPath(fallback);
            CString text;
            text.Format(LoadStringText(IDS_TEMP_PATH_ERROR), fallback);
            EngineMessageBox(text, MB_ICONSTOP);
            return FALSE;
        }
    }
    m_strChosen = chosen;
    return TRUE;
}

bool CTempFolder::UsableChoice(const CString& chosen) {
    if (chosen.IsEmpty()) return true;
    if (chosen.Left(1) != "/") return false;
    struct stat st {};
    return stat(chosen.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

BOOL CTempFolder::MoveTo(const CString& typed) {
    const CString chosen = ChosenFolder(typed);
    const CString folder = FolderFor(chosen);
    if (IsLocked() && folder == GetPath()) {
        m_strChosen = chosen;
        return TRUE;
    }
    if (!UsableChoice(chosen)) return FALSE;
    CString lockName;
    const int fd = LockIn(folder, lockName);
    if (fd < 0) return FALSE;
    if (IsLocked()) {
        const std::string oldFolder = FolderName(GetPath());
        const CString oldLock = m_strLockFile;
        CloseLock();
        unlink(oldLock.c_str());
        rmdir(oldFolder.c_str());  // only when nothing else is left there
    }
    m_lockFd = fd;
    m_strLockFile = folder + lockName;
    m_strChosen = chosen;
    SetPath(folder);
    return TRUE;
}

int CTempFolder::LockIn(const CString& folder, CString& name) {
    if (folder.IsEmpty()) return -1;
    mkdir(FolderName(folder).c_str(), 0700);  // one level; it may exist
    int dirFd = OpenPrivateFolder(folder);
    if (dirFd < 0) return -1;
    int fd = -1;
    for (int attempt = 0; attempt < kLockNameAttempts && fd < 0; ++attempt) {
        name = NewLockFileName();
        fd = openat(dirFd, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        unlinkat(dirFd, name.c_str(), 0);
        fd = -1;
    }
    close(dirFd);
    return fd;
}

bool CTempFolder::TryFolder(const CString& folder) {
    CString name;
    const int fd = LockIn(folder, name);
    if (fd < 0) return false;
    m_lockFd = fd;
    m_strLockFile = folder + name;
    SetPath(folder);
    return true;
}

void CTempFolder::CloseLock() {
    if (m_lockFd >= 0) close(m_lockFd);
    m_lockFd = -1;
    m_strLockFile.Empty();
}

void CTempFolder::Clean() {
    if (!IsLocked()) return;
    CString ownLock = m_strLockFile;
    CloseLock();
    unlink(ownLock.c_str());

    const CString path = GetPath();
    int dirFd = OpenPrivateFolder(path);
    if (dirFd < 0) return;
    const std::string folderName = FolderName(path);
    int others = 0;
    for (const Entry& e : ListFolder(dirFd)) {
        if (e.folder) {
            if (e.name == "kivodrop") unlinkat(dirFd, e.name.c_str(), AT_REMOVEDIR);
            continue;
        }
        if (IsLockFileName(e.name)) {
            LockState state = ProbeLockFile(dirFd, e.name, true);
            if (state == LockState::Held) {  // another instance is running
                close(dirFd);
                return;
            }
            if (state == LockState::Free) continue;
        } else if (e.name == "dirlist.txt") {
            unlinkat(dirFd, e.name.c_str(), 0);
            continue;
        }
        ++others;
    }

    if (others == 0) {
        close(dirFd);
        rmdir(folderName.c_str());
        return;
    }
    if (ReadSetting(settings::kVerifyTempDelete) != 0) {
        CString text;
        text.Format(LoadStringText(IDS_TEMP_FILES_FOUND), LoadStringText(IDS_APP_NAME), others, path);
        if (EngineMessageBox(text, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
            close(dirFd);
            return;
        }
    }
    for (const Entry& e : ListFolder(dirFd)) {
        if (e.folder) continue;
        // A lock file may have come since the first pass.
        if (IsLockFileName(e.name) && ProbeLockFile(dirFd, e.name, false) == LockState::Held) continue;
        unlinkat(dirFd, e.name.c_str(), 0);
    }
    close(dirFd);
    rmdir(folderName.c_str());
}

CString CTempFolder::GetPath() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strTempPath;
}

void CTempFolder::SetPath(const CString& path) {
    CString folder = WithSlash(path);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strTempPath = folder;
    }
    SetListingTempDir(folder);
}

bool CleanTempFolderOnExit() { return ReadSetting(settings::kCleanUpTemp) != 0; }
