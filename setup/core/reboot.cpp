#include "reboot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

long g_renameSectionReadLimit = -1;

namespace {

// Opens the file (creating it) and holds the exclusive lock of the file that
// is at the path once the lock is taken: a writer that renamed a new file
// over the one we waited on makes us try again. -1 on failure.
int OpenLocked(const std::string& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return -1;
        int rc;
        do rc = ::flock(fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        struct stat held, now;
        if (rc == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return fd;
        ::close(fd);
        if (rc != 0) return -1;
    }
}

bool ReadAll(int fd, std::string& text) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<size_t>(n));
        if (g_renameSectionReadLimit >= 0 && text.size() > static_cast<size_t>(g_renameSectionReadLimit)) return false;
    }
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && IsBlank(line.back())) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool IsRenameHeader(const std::string& line) { return CString(line).CompareNoCase("[rename]") == 0; }

// Writes text to a new file beside path and renames it over path.
bool Replace(const std::string& path, const std::string& text, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

BOOL DeleteFileOnReboot(LPCTSTR path) { return path && ::unlink(path) == 0; }

BOOL ReplaceFileOnReboot(LPCTSTR newFile, LPCTSTR existingFile) {
    return newFile && existingFile && ::rename(newFile, existingFile) == 0;
}

CString RenameDeleteLine(const CString& path) { return "NUL=" + path.str(); }

CString RenameReplaceLine(const CString& existingFile, const CString& newFile) {
    return existingFile.str() + "=" + newFile.str();
}

BOOL AddRenameSectionLine(const CString& iniPath, const CString& line) {
    if (line.str().find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return FALSE;
    const int fd = OpenLocked(iniPath.str());
    if (fd < 0) return FALSE;
    std::string text;
    struct stat st;
    bool ok = ReadAll(fd, text) && ::fstat(fd, &st) == 0;
    if (ok) {
        std::string out;
        bool added = false;
        for (const std::string& l : Lines(text)) {
            out += l + "\r\n";
            if (!added && IsRenameHeader(l)) {
                out += line.str() + "\r\n";
                added = true;
            }
        }
        if (!added) out += "[rename]\r\n" + line.str() + "\r\n";
        ok = Replace(iniPath.str(), out, st.st_mode & 07777);
    }
    ::close(fd);  // the lock goes with it
    return ok ? TRUE : FALSE;
}
