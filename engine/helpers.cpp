// General file, path and process helpers (see helpers.h).
#include "helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#ifndef CORVANE_SETUP_BUILD
#include "datetext.h"
#endif

// Every binary linked with these helpers carries the version record defined
// in version.cpp; this reference pulls it in with this file.
extern "C" const unsigned char corvane_file_version_record[];
// The "used" attribute makes the compiler emit this pointer although nothing reads it; the stored
// address is what leaves the linker a symbol to resolve.
[[maybe_unused]] __attribute__((used)) static const void* const g_keepVersionRecord = corvane_file_version_record;

namespace {

// Turns NULL into an empty view, so callers need test only for emptiness. The view borrows the
// caller's characters and must not outlive them.
std::string_view Text(LPCTSTR s) { return s ? std::string_view(s) : std::string_view(); }

// The designed split of a path text into drive, directory, name, extension.
struct PathParts {
    // Views into the text given to SplitPath, valid only as long as that text is.
    std::string_view drive, dir, name, ext;
};

// Cuts from both ends: drive off the front, then the last separator, then the last dot.
// "C:\a\b.tar.gz" gives "C:", "\a\", "b.tar" and ".gz"; ".profile" gives an empty name and the
// extension ".profile".
PathParts SplitPath(std::string_view path) {
    PathParts p;
    if (path.size() >= 2 && path[1] == ':') {
        p.drive = path.substr(0, 2);
        path.remove_prefix(2);
    }
    size_t lastSep = path.find_last_of("\\/");
    size_t nameStart = lastSep == std::string_view::npos ? 0 : lastSep + 1;
    p.dir = path.substr(0, nameStart);
    std::string_view file = path.substr(nameStart);
    // Searching only behind the last separator keeps a dot in a folder name from counting:
    // "/a.d/b" has no extension.
    size_t dot = file.rfind('.');
    p.name = dot == std::string_view::npos ? file : file.substr(0, dot);
    p.ext = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
    return p;
}

bool StartsWithTwoBackslashes(std::string_view s) { return s.size() >= 2 && s[0] == '\\' && s[1] == '\\'; }

// stat follows links, so a link to a folder counts as a folder; a failed call counts as none.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- First-match search ---

// Windows wildcard match: "*" any run, "?" one character; a rest of ".*" or
// "." also matches the end of the name, so "*.*" matches every name.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // starP is the latest "*" passed and starN the name position where the text after it is being
    // tried. With "*.txt" and "a.b.txt" the try at the first dot fails on "b", so the star takes
    // in more and the second dot succeeds.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            // Lets the latest star swallow one more character and restarts the pattern behind it.
            // Retrying earlier stars is needless, as the latest can take up whatever they would.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    if (p == pattern.size()) return true;
    // Reached with the name used up and pattern left over: "*.*" against "README" ends with ".*"
    // remaining and still matches.
    return pattern.substr(p) == ".*" || pattern.substr(p) == ".";
}

void FillFindData(const std::string& path, std::string_view name, WIN32_FIND_DATA& data) {
    struct stat st {};
    // The second call serves dangling links, which stat cannot follow. When both fail, the record
    // is zeroed so that nothing undefined is read below.
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) st = {};
    data = WIN32_FIND_DATA{};
    DWORD attrs = 0;
    bool folder = S_ISDIR(st.st_mode);
    if (folder) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & 0222) == 0) attrs |= FILE_ATTRIBUTE_READONLY;
    if (name.size() > 1 && name[0] == '.' && name != "..") attrs |= FILE_ATTRIBUTE_HIDDEN;
    data.dwFileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
    data.ftLastWriteTime = FileTimeFromTimespec(st.st_mtim);
    data.ftLastAccessTime = FileTimeFromTimespec(st.st_atim);
    data.ftCreationTime = data.ftLastWriteTime;
    struct statx sx {};
    // The mask bit must be tested as well as the result, because the call can succeed on a file
    // system that keeps no birth time; the write time set above then stands.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        data.ftCreationTime = FileTimeFromTimespec(timespec{static_cast<time_t>(sx.stx_btime.tv_sec),
                                                            static_cast<long>(sx.stx_btime.tv_nsec)});
    }
    ULONGLONG size = folder ? 0 : static_cast<ULONGLONG>(st.st_size);
    // Splits the size into two 32-bit halves that FileSize() joins again: 5 GiB, 5368709120 bytes,
    // is stored as high 1 and low 1073741824.
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    // Leaves room for the terminator, so a name is cut at 259 bytes.
    size_t n = std::min(name.size(), sizeof data.cFileName - 1);
    std::memcpy(data.cFileName, name.data(), n);
    data.cFileName[n] = '\0';
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Shared by FileExists, which passes a null data, and FindFileData. The data is written only just
// before a true return, so a failed search leaves it as it was.
bool FindFirstMatch(std::string_view path, WIN32_FIND_DATA* data) {
    if (path.empty() || path.back() == '/') return false;
    size_t slash = path.rfind('/');
    // Keeps the slash, so folder plus entry name is a usable path: "/tmp/a*.log" gives "/tmp/" and
    // "a*.log", while a bare "x" gives an empty folder.
    std::string folder(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
    std::string_view last = path.substr(folder.size());
    std::string whole(path);
    // Only the last component is searched for wildcards; a "*" in the folder part is taken
    // literally.
    if (last.find_first_of("*?") == std::string_view::npos) {
        struct stat st {};
        // lstat looks at the entry itself, so a link whose target is gone is still found.
        if (lstat(whole.c_str(), &st) != 0) return false;
        if (data) FillFindData(whole, last, *data);
        return true;
    }
    // An empty folder text means the current folder, which opendir must be given as ".".
    DirPtr dir(opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return false;
    while (dirent* e = readdir(dir.get())) {
        if (!WildcardMatch(last, e->d_name)) continue;
        if (data) FillFindData(folder + e->d_name, e->d_name, *data);
        return true;
    }
    return false;
}

// --- Processes ---

// Descriptors the child keeps besides its standard streams.
std::vector<int> DescriptorsToHandOver(const std::vector<int>& handOver) {
#ifdef CORVANE_SETUP_BUILD
    return {};
#else
    return handOver;
#endif
}

// A relative program path names a file below the caller's current folder,
// not below the child's.
std::string ProgramFile(const std::string& program, const char* folder) {
    // A name without "/" must stay bare, since execvp searches PATH only for such names; absolute
    // paths do not depend on the folder.
    if (!folder || program.empty() || program[0] == '/' || program.find('/') == std::string::npos) return program;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return program;
    // With the caller in "/work", "bin/x" becomes "/work/bin/x"; left relative, it would be sought
    // below the new folder after the child's chdir.
    return std::string(cwd) + "/" + program;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Runs in the forked child: only async-signal-safe calls. Reports the errno
// of a failed step through the close-on-exec pipe and ends.
[[noreturn]] void ExecChild(const char* file, char* const* argv, const char* folder, const std::vector<int>& keep,
                            const int errorPipe[2]) {
    close(errorPipe[0]);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals survive exec, so both are reset here; otherwise the new
    // program would start with the caller's settings.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int err = 0;
    if (folder && chdir(folder) != 0) err = errno;
    // Marks descriptors close-on-exec instead of closing them, because the error pipe is still
    // needed if a later step fails. The loop does the same one by one where close_range fails.
    if (!err && close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Must follow the blanket marking, which would otherwise set the flag again. The error pipe is
    // left out: open in the new program, it would keep the parent's read from ending.
    for (int fd : keep) {
        if (fd >= 0 && fd != errorPipe[1]) fcntl(fd, F_SETFD, 0);
    }
    if (!err) {
        execvp(file, argv);
        err = errno;
    }
    ssize_t ignored = write(errorPipe[1], &err, sizeof err);
    (void)ignored;
    // _exit skips the exit handlers and buffered output copied from the parent, which must not run
    // or be written twice.
    _exit(127);
}

// The errno the child reported, or 0 when the pipe closed at its exec.
int ReadChildError(int fd) {
    int err = 0;
    size_t got = 0;
    // Loops because a read may be interrupted or bring only part of the number. Fewer bytes than a
    // whole int count as no report.
    while (got < sizeof err) {
        ssize_t n = read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got == sizeof err ? (err ? err : EIO) : 0;
}

void ReapChild(pid_t pid) {
    // Repeats an interrupted wait, so that the ended child does not stay behind as a zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

FILETIME FileTimeFromTimespec(const timespec& ts) {
    constexpr LONGLONG kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
    FILETIME ft;
    // An earlier time would give a negative sum, which the unsigned cast would turn into a huge
    // value. 1970 itself gives 11644473600 * 10000000 = 116444736000000000.
    if (ts.tv_sec < -kEpochDiff) return ft;
    ULONGLONG v = static_cast<ULONGLONG>(ts.tv_sec + kEpochDiff) * 10000000ULL + static_cast<ULONGLONG>(ts.tv_nsec / 100);
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

FILETIME FileTimeFromTime(time_t t) { return FileTimeFromTimespec(timespec{t, 0}); }

BOOL FileExists(LPCTSTR path) { return FindFirstMatch(Text(path), nullptr) ? TRUE : FALSE; }

BOOL FindFileData(LPCTSTR path, WIN32_FIND_DATA& data) { return FindFirstMatch(Text(path), &data) ? TRUE : FALSE; }

BOOL CreateDirectoryPath(LPCTSTR path) {
    std::string_view p = Text(path);
    if (p.empty() || StartsWithTwoBackslashes(p) || !SplitPath(p).drive.empty()) return FALSE;
    std::string built;
    size_t pos = 0;
    while (pos < p.size()) {
        size_t slash = p.find('/', pos);
        size_t end = slash == std::string_view::npos ? p.size() : slash + 1;
        // Grows the path by one component with its slash: "/a/b" is tried as "/", "/a/" and
        // "/a/b".
        built.append(p.substr(pos, end - pos));
        pos = end;
        if (IsFolder(built)) continue;
        // EEXIST is accepted if a folder is now there, as when another process made it after the
        // test above; a file of that name still fails.
        if (mkdir(built.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(built))) return FALSE;
    }
    return TRUE;
}

CString GetPathDrive(LPCTSTR path) {
    std::string_view p = Text(path);
#ifndef CORVANE_SETUP_BUILD
    if (StartsWithTwoBackslashes(p)) {
        size_t first = p.find('\\', 2);
        // The npos test is needed because npos + 1 wraps to 0 and would restart the search at the
        // leading backslashes. "\\srv\share\dir" gives "\\srv\share"; a text without a second
        // separator is returned whole.
        size_t second = first == std::string_view::npos ? first : p.find('\\', first + 1);
        return CString(second == std::string_view::npos ? p : p.substr(0, second));
    }
#endif
    return CString(SplitPath(p).drive);
}

CString GetPathDir(LPCTSTR path) { return CString(SplitPath(Text(path)).dir); }

CString GetPathName(LPCTSTR path) { return CString(SplitPath(Text(path)).name); }

CString GetPathExt(LPCTSTR path) { return CString(SplitPath(Text(path)).ext); }

CString GetPathFileName(LPCTSTR path) {
    PathParts parts = SplitPath(Text(path));
    return CString(std::string(parts.name) + std::string(parts.ext));
}

CString GetPathFolder(LPCTSTR path) {
    PathParts parts = SplitPath(Text(path));
    return CString(std::string(parts.drive) + std::string(parts.dir));
}

CString GetTempDir() {
    std::string dir;
    const char* env = std::getenv("TMPDIR");
    if (env && *env && IsFolder(env)) dir = env;
    else if (IsFolder("/tmp")) dir = "/tmp";
    else return CString();
    // dir cannot be empty here, as back() requires: both branches that reach this line assign a
    // non-empty text.
    if (dir.back() != '/') dir += '/';
    return CString(dir);
}

CString GetSystemDir() {
    std::string dir;
    const char* env = std::getenv("CORVANE_SYSTEM_DIR");
    if (env && *env) {
        dir = env;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return CString();
        dir = std::string(home) + "/.local/lib/corvane";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return CString(dir);
}

BOOL IsPlainName(const CString& name) {
    if (name.IsEmpty() || name == "." || name == "..") return FALSE;
    // The bytes are read as unsigned char because, where char is signed, those above 0x7F would be
    // negative and count as control characters, refusing UTF-8 names.
    for (unsigned char c : name.str())
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return FALSE;
    return TRUE;
}

CString GetHomeDir() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return CString(home);
    const passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? CString(pw->pw_dir) : CString();
}

CString GetDownloadDir() {
    const char* xdg = std::getenv("XDG_DOWNLOAD_DIR");
    if (xdg && xdg[0] == '/') return CString(xdg);
    const CString home = GetHomeDir();
    struct stat st;
    const CString downloads = home + "/Downloads";
    // Without the test for an empty home, "/Downloads" at the root would be looked up instead.
    if (!home.IsEmpty() && stat(downloads, &st) == 0 && S_ISDIR(st.st_mode)) return downloads;
    return home;
}

CString GetModuleDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminator and cuts silently, so the length is used throughout and a
    // completely filled buffer is treated as failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return CString();
    std::string_view exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string_view::npos) return CString();
    return CString(exe.substr(0, slash + 1));
}

HANDLE RunProgram(const CString& program, const std::vector<CString>& args, LPCTSTR folder, int showCmd,
                  const std::vector<int>& handOver) {
    if (program.IsEmpty()) return INVALID_HANDLE_VALUE;
    // Holds pointers into program and args, not copies. The arguments, descriptor list and file
    // name are prepared before the fork, because allocating memory in the child could hang if
    // another thread held the allocator's lock.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const CString& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<int> keep = DescriptorsToHandOver(handOver);
    std::string file = ProgramFile(program.str(), folder);

    int pipeFds[2];
    // Close-on-exec is what signals success: a working exec closes the child's end, and the parent
    // reads end of file.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return INVALID_HANDLE_VALUE;
    pid_t pid = fork();
    if (pid == 0) ExecChild(file.c_str(), argv.data(), folder, keep, pipeFds);
    // The parent must drop its own write end before reading, or the pipe would never report its
    // end.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return INVALID_HANDLE_VALUE;
    }
    // Blocks only until the child has reached exec or reported an error, not until the program
    // ends.
    int childError = ReadChildError(pipeFds[0]);
    close(pipeFds[0]);
    int pidfd = childError ? -1 : PidfdOpen(pid);
    if (childError || pidfd < 0) {
        // After a reported error the child ends by itself and need only be reaped. Without a pidfd
        // the program is already running, so it is killed first; the caller gets no handle to it.
        if (!childError) kill(pid, SIGKILL);
        ReapChild(pid);
        return INVALID_HANDLE_VALUE;
    }
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return CreateProcessHandle(pid, pidfd);
}

#ifndef CORVANE_SETUP_BUILD

ULONGLONG GetDiskFreeBytes(LPCTSTR path) {
    std::string p(Text(path));
    if (p.empty()) return 0;
    bool share = StartsWithTwoBackslashes(p);
    bool drive = !SplitPath(p).drive.empty();
    while (true) {
        struct statvfs vfs {};
        // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize.
        // Widening before the multiplication keeps large disks from overflowing a narrower type.
        if (statvfs(p.c_str(), &vfs) == 0) return static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
        // Only a missing path is worth a retry with its parent; other errors end the search, as do
        // "." and "/", which have no shorter form to try.
        if (share || errno != ENOENT || p == "." || p == "/") break;
        // Try the nearest parent folder that exists.
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        size_t slash = p.rfind('/');
        if (slash == std::string::npos) {
            if (drive) break;  // a drive text names no local folder
            p = ".";
        } else {
            // "/data/new/sub" shrinks to "/data/new", then "/data"; "/new" becomes "/" rather than
            // an empty text.
            p.resize(slash == 0 ? 1 : slash);
        }
    }
    return share ? ~0ULL : 0;
}

BOOL IsNumeric(LPCTSTR text) {
    std::string_view s = Text(text);
    if (s.empty()) return FALSE;
    for (char c : s) {
        // Compares with the ASCII digits directly, so signs, spaces and decimal points fail
        // whatever the locale.
        if (c < '0' || c > '9') return FALSE;
    }
    return TRUE;
}

BOOL IsDateText(LPCTSTR text) {
    CString s(text);
    CString candidate;
    if (s.Find('-') > 0 || s.Find('/') > 0) {
        candidate = s;
    } else {
        if (s.GetLength() < 6 || !IsNumeric(s)) return FALSE;
        // Puts bare digits into the separated form: "240229" becomes "24/02/29".
        candidate.Format("%s/%s/%s", s.Left(2), s.Mid(2, 2), s.Right(2));
    }
    int year = 0, month = 0, day = 0;
    return ParseDateText(candidate, year, month, day);
}

BOOL DirHasEntries(LPCTSTR folder) {
    std::string_view f = Text(folder);
    if (f.empty()) return FALSE;
    DirPtr dir(opendir(std::string(f).c_str()));
    return dir && readdir(dir.get()) ? TRUE : FALSE;
}

BOOL IsBinaryFileType(LPCTSTR path) {
    // Upper case and with the dot, to match the extension as prepared below. Only the last
    // extension counts, so "a.tar.gz" is found through ".GZ"; a name without one matches nothing.
    static constexpr const char* kBinaryTypes[] = {".ARJ", ".AVI", ".BMP", ".DLL", ".DBF", ".EXE", ".GIF",
                                                   ".GZ",  ".JPG", ".LIB", ".LZH", ".MDB", ".OBJ", ".TIF",
                                                   ".TGA", ".TGZ", ".XLS", ".Z",   ".ZIP"};
    CString ext = GetPathExt(path);
    ext.MakeUpper();
    for (const char* type : kBinaryTypes) {
        if (ext == type) return TRUE;
    }
    return FALSE;
}

#endif
