/*
 * Puts POSIX descriptor calls and an in-memory byte string behind the same read, write and seek
 * operations. Open obtains the descriptor, which the object owns until Close, Abort or the
 * destructor gives it up; -1 marks a closed file. Read, write and positioning failures turn errno
 * into a cause code and throw, while Open and SetFileTimes report failure through their return
 * value. The memory variant keeps its own buffer and position, so its operations need no
 * descriptor.
 */
#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

int CFileException::CauseFromErrno(int err) {
    switch (err) {
        case ENOENT: return fileNotFound;
        case ENOTDIR: case ENAMETOOLONG: case ELOOP: return badPath;
        case EMFILE: case ENFILE: return tooManyOpenFiles;
        case EACCES: case EPERM: case EROFS: case EISDIR: return accessDenied;
        case EBADF: return invalidFile;
        case ENOSPC: case EDQUOT: return diskFull;
        case EIO: return hardIO;
        case EINVAL: return badSeek;
        default: return genericException;
    }
}

// A failed close is ignored here, since a destructor must not throw; call Close first to learn of
// it.
CFile::~CFile() {
    if (m_fd >= 0) ::close(m_fd);
}

void CFile::Throw(int err) const { throw CFileException(CFileException::CauseFromErrno(err), err, m_strFileName); }

BOOL CFile::Open(LPCTSTR fileName, UINT flags, CFileException* error) {
    // Reopening releases the previous descriptor first, and a failure in that Close throws rather
    // than returning FALSE.
    if (m_fd >= 0) Close();
    int oflags = O_CLOEXEC;
    switch (flags & 3) {
        case modeWrite: oflags |= O_WRONLY; break;
        case modeReadWrite: oflags |= O_RDWR; break;
        default: oflags |= O_RDONLY; break;
    }
    if (flags & modeCreate) oflags |= O_CREAT | ((flags & modeNoTruncate) ? 0 : O_TRUNC);
    m_strFileName = fileName ? fileName : "";
    m_fd = ::open(m_strFileName.c_str(), oflags, 0666);
    if (m_fd >= 0) {
        struct stat st{};
        // A read-only open succeeds on a directory, so directories are turned away here. errno is
        // set after the close, which could overwrite it.
        if (fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            errno = EISDIR;
        }
    }
    if (m_fd < 0) {
        if (error) *error = CFileException(CFileException::CauseFromErrno(errno), errno, m_strFileName);
        return FALSE;
    }
    return TRUE;
}

// May return fewer bytes than asked for, and 0 at end of file; only an interrupted call is
// retried.
UINT CFile::Read(void* buf, UINT count) {
    for (;;) {
        ssize_t n = ::read(m_fd, buf, count);
        if (n >= 0) return static_cast<UINT>(n);
        if (errno != EINTR) Throw(errno);
    }
}

void CFile::Write(const void* buf, UINT count) {
    auto* p = static_cast<const char*>(buf);
    // The system may accept part of the data: if 60 of 100 bytes are taken, the next pass offers
    // the remaining 40.
    while (count > 0) {
        ssize_t n = ::write(m_fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            Throw(errno);
        }
        if (n == 0) Throw(ENOSPC);
        p += n;
        count -= static_cast<UINT>(n);
    }
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    int whence = from == end ? SEEK_END : (from == current ? SEEK_CUR : SEEK_SET);
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (r < 0) Throw(errno);
    return static_cast<ULONGLONG>(r);
}

ULONGLONG CFile::GetPosition() const {
    off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    if (r < 0) Throw(errno);
    return static_cast<ULONGLONG>(r);
}

ULONGLONG CFile::GetLength() const {
    struct stat st{};
    if (fstat(m_fd, &st) != 0) Throw(errno);
    return static_cast<ULONGLONG>(st.st_size);
}

void CFile::SetLength(ULONGLONG length) {
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) Throw(errno);
}

void CFile::Flush() {
    // EINVAL is tolerated because fsync reports it for descriptors that cannot be synchronised,
    // such as pipes.
    if (m_fd >= 0 && ::fsync(m_fd) != 0 && errno != EINVAL) Throw(errno);
}

void CFile::Close() {
    if (m_fd < 0) return;
    int fd = m_fd;
    // Cleared before closing, so that after a throw the destructor does not close the same number
    // again.
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) Throw(errno);
}

void CFile::Abort() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void CFile::Remove(LPCTSTR fileName) {
    if (::unlink(fileName) != 0) throw CFileException(CFileException::CauseFromErrno(errno), errno, fileName);
}

void CFile::Rename(LPCTSTR oldName, LPCTSTR newName) {
    if (::rename(oldName, newName) != 0) throw CFileException(CFileException::CauseFromErrno(errno), errno, oldName);
}

UINT CMemFile::Read(void* buf, UINT count) {
    if (m_pos >= m_data.size()) return 0;
    size_t n = std::min<size_t>(count, m_data.size() - m_pos);
    std::memcpy(buf, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<UINT>(n);
}

void CMemFile::Write(const void* buf, UINT count) {
    // After a seek past the end, the gap is filled with zero bytes.
    if (m_pos > m_data.size()) m_data.resize(m_pos);
    // Overwrites what overlaps and appends the rest: with 10 bytes held, position 8 and count 5, 2
    // bytes are replaced by 5, giving 13.
    m_data.replace(m_pos, std::min<size_t>(count, m_data.size() - m_pos), static_cast<const char*>(buf), count);
    m_pos += count;
}

ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from) {
    LONGLONG base = from == end ? static_cast<LONGLONG>(m_data.size()) : (from == current ? static_cast<LONGLONG>(m_pos) : 0);
    if (base + offset < 0) throw CFileException(CFileException::badSeek, EINVAL, CString());
    m_pos = static_cast<size_t>(base + offset);
    return m_pos;
}

void CMemFile::SetLength(ULONGLONG length) {
    m_data.resize(static_cast<size_t>(length));
    // Shrinking pulls the position back to the new end.
    if (m_pos > m_data.size()) m_pos = m_data.size();
}

BOOL SetFileTimes(LPCTSTR path, time_t accessTime, time_t writeTime) {
    struct timespec ts[2] = {{accessTime, 0}, {writeTime, 0}};
    return ::utimensat(AT_FDCWD, path, ts, 0) == 0 ? TRUE : FALSE;
}
