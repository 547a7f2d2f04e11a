// The drop folder and the drop file of a drag out of the file list.
#include "dropfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "logqueue.h"
#include "strtable.h"
#include "sync.h"

namespace {

constexpr const char* kDropFolderName = "kivodrop";
constexpr const char* kDropFileName = "kivodrop.dir";
// More than any path the hook can be given, with its line end.
constexpr size_t kMaxDropFile = 64 * 1024;

constexpr UINT IDS_DROP_MISSING = 62360;
constexpr UINT IDS_DROP_PARTIAL = 62361;
constexpr UINT IDS_DROP_UNREADABLE = 62362;
constexpr UINT IDS_DROP_NOT_DROP_FOLDER = 62363;
constexpr UINT IDS_DROP_NO_PARENT = 62364;

void Log(UINT id, const std::string& arg = std::string()) {
    CString line;
    line.Format(LoadStringText(id), arg.c_str());
    g_logQueue.Push(line);
}

enum class Look { Missing, Partial, Whole, Bad };

// Reads the drop file without following a link; Whole when it is one line
// ended by CR LF (the line without it in line).
Look LookAtDropFile(const std::string& path, std::string& line) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Look::Missing : Look::Bad;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Look::Bad;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return Look::Bad;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxDropFile) {
            close(fd);
            return Look::Bad;
        }
    }
    close(fd);
    size_t end = text.find("\r\n");
    if (end == std::string::npos) return Look::Partial;
    if (end + 2 != text.size()) return Look::Bad;
    line = text.substr(0, end);
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return Look::Bad;
    return Look::Whole;
}

}  // namespace

CString PrepareDropFolder(const CString& tempPath) {
    std::string folder(tempPath.c_str());
    if (folder.empty()) return CString();
    if (folder.back() != '/') folder += '/';
    folder += kDropFolderName;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return CString();
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return CString();
    struct stat st{};
    bool ours = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ours && unlinkat(fd, kDropFileName, 0) != 0 && errno != ENOENT) ours = false;
    close(fd);
    return ours ? CString(folder) : CString();
}

CString ReadDropTarget(const CString& dropFolder, DWORD timeoutMs, const std::function<void()>& serveEvents) {
    const std::string path = std::string(dropFolder.c_str()) + "/" + kDropFileName;
    const DWORD start = GetTickCount();
    std::string line;
    Look look;
    for (;;) {
        look = LookAtDropFile(path, line);
        if (look == Look::Whole || look == Look::Bad) break;
        if (GetTickCount() - start >= timeoutMs) break;
        if (serveEvents) serveEvents();
        usleep(10 * 1000);
    }
    unlink(path.c_str());

    switch (look) {
    case Look::Missing:
        Log(IDS_DROP_MISSING);
        return CString();
    case Look::Partial:
        Log(IDS_DROP_PARTIAL);
        return CString();
    case Look::Bad:
        Log(IDS_DROP_UNREADABLE);
        return CString();
    case Look::Whole:
        break;
    }
    const size_t slash = line.rfind('/');
    if (line.empty() || line[0] != '/' || line.compare(slash + 1, std::string::npos, kDropFolderName) != 0) {
        Log(IDS_DROP_NOT_DROP_FOLDER, line);
        return CString();
    }
    std::string parent = line.substr(0, slash + 1);
    struct stat st{};
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Log(IDS_DROP_NO_PARENT, parent);
        return CString();
    }
    return CString(parent);
}
