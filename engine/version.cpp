// The build's version numbers and the version record every binary linked
// with the helpers carries (layout in helpers.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "helpers.h"

namespace {

constexpr int kMajor = CORVANE_VERSION_MAJOR;
constexpr int kMinor = CORVANE_VERSION_MINOR;
constexpr int kBuild = CORVANE_VERSION_BUILD;
constexpr WORD kCheckSeed = 0xC0DE;

constexpr unsigned char Lo(int v) { return static_cast<unsigned char>(v & 0xFF); }
constexpr unsigned char Hi(int v) { return static_cast<unsigned char>((v >> 8) & 0xFF); }
constexpr int kCheck = kCheckSeed ^ kMajor ^ kMinor ^ kBuild;

constexpr std::size_t kMarkerSize = 22;
constexpr std::size_t kRecordSize = kMarkerSize + 8;

}  // namespace

// Kept by compiler and linker although nothing reads it at run time but the
// scan of a file.
extern "C" __attribute__((used, retain)) const unsigned char corvane_file_version_record[kRecordSize] = {
    '\0', 'C', 'O', 'R', 'V', 'A', 'N', 'E', '-', 'F', 'I', 'L', 'E', '-', 'V', 'E', 'R', 'S', 'I', 'O', 'N', '\0',
    Lo(kMajor), Hi(kMajor), Lo(kMinor), Hi(kMinor), Lo(kBuild), Hi(kBuild), Lo(kCheck), Hi(kCheck)};

#ifndef CORVANE_SETUP_BUILD

namespace {

struct Numbers {
    int major, minor, build;
};

int Word16(const unsigned char* p) { return p[0] | (p[1] << 8); }

bool ReadRecord(const unsigned char* p, Numbers& out) {
    int major = Word16(p + kMarkerSize), minor = Word16(p + kMarkerSize + 2);
    int build = Word16(p + kMarkerSize + 4), check = Word16(p + kMarkerSize + 6);
    if (check != (kCheckSeed ^ major ^ minor ^ build)) return false;
    out = {major, minor, build};
    return true;
}

// The marker to look for, read through a pointer the compiler cannot see
// through, so that no second copy of it is built into the code.
const unsigned char* Marker() {
    const unsigned char* p = corvane_file_version_record;
    asm("" : "+r"(p));
    return p;
}

// Searches buf for a valid record; the last kRecordSize - 1 bytes stay for
// the next chunk, where a record beginning there is complete.
bool ScanChunk(std::vector<unsigned char>& buf, Numbers& out) {
    const unsigned char* marker = Marker();
    auto it = buf.begin();
    while (buf.end() - it >= static_cast<std::ptrdiff_t>(kRecordSize)) {
        it = std::search(it, buf.end(), marker, marker + kMarkerSize);
        if (buf.end() - it < static_cast<std::ptrdiff_t>(kRecordSize)) break;
        if (ReadRecord(&*it, out)) return true;
        ++it;
    }
    std::size_t keep = std::min(buf.size(), kRecordSize - 1);
    buf.erase(buf.begin(), buf.end() - static_cast<std::ptrdiff_t>(keep));
    return false;
}

bool ScanFile(int fd, Numbers& out) {
    std::vector<unsigned char> buf;
    ULONGLONG total = 0;
    while (total < kVersionScanLimit) {
        std::size_t old = buf.size();
        buf.resize(old + kVersionScanChunk);
        ssize_t n = read(fd, buf.data() + old, kVersionScanChunk);
        if (n < 0 && errno == EINTR) {
            buf.resize(old);
            continue;
        }
        if (n <= 0) return false;
        buf.resize(old + static_cast<std::size_t>(n));
        total += static_cast<ULONGLONG>(n);
        if (ScanChunk(buf, out)) return true;
    }
    return false;
}

}  // namespace

BOOL GetVersionStrings(CString& version, CString& build) {
    version.Format("%i.%02i", kMajor, kMinor);
    build.Format("%03i", kBuild);
    return TRUE;
}

BOOL GetFileVersionNumbers(LPCTSTR path, int& major, int& minor, int& build) {
    if (!path) return FALSE;
    // Non-blocking, so that a named pipe cannot hold the caller.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FALSE;
    struct stat st {};
    Numbers n{};
    bool found = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ScanFile(fd, n);
    close(fd);
    if (!found) return FALSE;
    major = n.major;
    minor = n.minor;
    build = n.build;
    return TRUE;
}

#endif
