#include "lz.h"

#include <fcntl.h>
#include <unistd.h>

#include <mspack.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// libmspack reaches its files through our system: the "file name" it is
// given is a pointer to one of these.
struct FdFile {
    explicit FdFile(int d) : fd(d) {}
    int fd;
    bool failed = false;
    LONGLONG written = 0;
    LONGLONG limit = -1;  // bytes kept of the output, -1: all
    std::string pending;  // output not yet written (the expander writes byte by byte)
};

constexpr size_t kWriteChunk = 64 * 1024;

bool WriteOut(FdFile& f, const char* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(f.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool Flush(FdFile& f) {
    if (f.failed) return false;
    if (!WriteOut(f, f.pending.data(), f.pending.size())) f.failed = true;
    f.pending.clear();
    return !f.failed;
}

mspack_file* FdOpen(mspack_system*, const char* name, int) {
    return reinterpret_cast<mspack_file*>(const_cast<char*>(name));
}

void FdClose(mspack_file*) {}

int FdRead(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<FdFile*>(file);
    for (;;) {
        const ssize_t n = ::read(f->fd, buffer, static_cast<size_t>(bytes));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        f->failed = true;
        return -1;
    }
}

int FdWrite(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<FdFile*>(file);
    if (f->failed || bytes < 0) return -1;
    LONGLONG kept = bytes;
    if (f->limit >= 0 && kept > f->limit - f->written) kept = f->limit - f->written;
    f->pending.append(static_cast<const char*>(buffer), static_cast<size_t>(kept));
    f->written += kept;
    if (f->pending.size() >= kWriteChunk && !Flush(*f)) return -1;
    return bytes;
}

int FdSeek(mspack_file* file, off_t offset, int mode) {
    auto* f = reinterpret_cast<FdFile*>(file);
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return ::lseek(f->fd, offset, whence) < 0 ? -1 : 0;
}

off_t FdTell(mspack_file* file) { return ::lseek(reinterpret_cast<FdFile*>(file)->fd, 0, SEEK_CUR); }

void FdMessage(mspack_file*, const char*, ...) {}

void* MemAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void MemFree(void* p) { std::free(p); }
void MemCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

mspack_system g_fdSystem = {FdOpen, FdClose, FdRead, FdWrite, FdSeek, FdTell, FdMessage, MemAlloc, MemFree, MemCopy,
                            nullptr};

LONGLONG PlainCopy(int source, int dest) {
    FdFile in{source}, out{dest};
    char buffer[64 * 1024];
    for (;;) {
        const int n = FdRead(reinterpret_cast<mspack_file*>(&in), buffer, sizeof buffer);
        if (n < 0) return LZERROR_READ;
        if (n == 0) return out.written;
        if (FdWrite(reinterpret_cast<mspack_file*>(&out), buffer, n) < 0 || !Flush(out)) return LZERROR_WRITE;
    }
}

// The file starts with the signature of either SZDD form; the position is
// left anywhere.
bool IsCompressed(int fd) {
    static const unsigned char kNormal[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
    static const unsigned char kQBasic[8] = {'S', 'Z', ' ', 0x88, 0xF0, 0x27, 0x33, 0xD1};
    unsigned char head[8];
    size_t have = 0;
    while (have < sizeof head) {
        const ssize_t n = ::pread(fd, head + have, sizeof head - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    return std::memcmp(head, kNormal, 8) == 0 || std::memcmp(head, kQBasic, 8) == 0;
}

}  // namespace

int LZOpenFile(LPCTSTR path, UINT style) {
    if (!path) return static_cast<int>(style == OF_CREATE ? LZERROR_BADOUTHANDLE : LZERROR_BADINHANDLE);
    int fd;
    if (style == OF_CREATE) {
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return static_cast<int>(LZERROR_BADOUTHANDLE);
    } else {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return static_cast<int>(LZERROR_BADINHANDLE);
    }
    return fd;
}

LONGLONG LZCopy(int source, int dest) {
    if (source < 0) return LZERROR_BADINHANDLE;
    if (dest < 0) return LZERROR_BADOUTHANDLE;
    // A pipe is read as it comes: it can only be a plain file.
    const bool seekable = ::lseek(source, 0, SEEK_SET) >= 0;
    if (!seekable && errno != ESPIPE) return LZERROR_BADINHANDLE;
    msszdd_decompressor* szdd = mspack_create_szdd_decompressor(&g_fdSystem);
    if (!szdd) return LZERROR_GLOBALLOC;
    FdFile in{source}, out{dest};
    LONGLONG result;
    if (!seekable || !IsCompressed(source)) {
        result = seekable && ::lseek(source, 0, SEEK_SET) < 0 ? LZERROR_READ : PlainCopy(source, dest);
    } else if (msszddd_header* header = szdd->open(szdd, reinterpret_cast<const char*>(&in))) {
        // The header's length is the file's: output past it is dropped.
        out.limit = header->length;
        int err = szdd->extract(szdd, header, reinterpret_cast<const char*>(&out));
        if (!Flush(out) && err == MSPACK_ERR_OK) err = MSPACK_ERR_WRITE;
        if (err == MSPACK_ERR_NOMEMORY)
            result = LZERROR_GLOBALLOC;
        else if (out.failed)
            result = LZERROR_WRITE;
        else if (err != MSPACK_ERR_OK || out.written != static_cast<LONGLONG>(header->length))
            result = LZERROR_READ;  // a cut-short stream ends without an error: the length tells
        else
            result = out.written;
        szdd->close(szdd, header);
    } else {
        const int err = szdd->last_error(szdd);
        result = err == MSPACK_ERR_NOMEMORY ? LZERROR_GLOBALLOC : err == MSPACK_ERR_DATAFORMAT ? LZERROR_UNKNOWNALG : LZERROR_READ;
    }
    mspack_destroy_szdd_decompressor(szdd);
    return result;
}

void LZClose(int handle) {
    if (handle >= 0) ::close(handle);
}
