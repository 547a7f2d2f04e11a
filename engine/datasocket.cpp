#include "datasocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "file.h"
#include "lineends.h"
#include "logqueue.h"
#include "msgqueue.h"
#include "pump.h"
#include "strtable.h"
#include "transjob.h"
#include "transprogress.h"

CString g_strTransferBytes;
std::mutex g_transferBytesLock;

namespace {

constexpr UINT IDS_FOREIGN_DATA_PEER = 62101;
constexpr DWORD kBlockedWait = 1000;      // longest wait before a loop looks again, in ms
constexpr DWORD kBytesPostInterval = 100;  // the status bar's count is posted at most this often
constexpr ULONGLONG kDirectChunk = 1 << 20;  // bytes per splice call at most
constexpr ULONGLONG kOverlapFrom = 16 << 20;  // bytes still to come for a download to get a writing thread
constexpr int kOverlapBlocks = 8;             // blocks between receiving and writing
constexpr int kOverlapBlockSize = 1 << 20;    // bytes
constexpr int kOverlapWakeBytes = 256 << 10;  // bytes waiting before a wait for the socket ends

std::atomic<DWORD> g_transferBytesThread{0};

bool Signalled(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// The non-null handles among the given ones, for one wait.
struct EventSet {
    HANDLE handles[3] = {};
    DWORD count = 0;
    EventSet(std::initializer_list<HANDLE> events) {
        for (HANDLE h : events)
            if (h && count < std::size(handles)) handles[count++] = h;
    }
    bool AnySignalled() const { return count && WaitForMultipleObjects(count, handles, FALSE, 0) != WAIT_TIMEOUT; }
    // Until one of the events, the socket or the thread's input is ready.
    void Wait(SOCKET s, short pollEvents, DWORD ms) const {
        pollfd fd{s, pollEvents, 0};
        const bool withFd = s != INVALID_SOCKET;
        MsgWaitForMultipleObjects(count, handles, FALSE, ms, TRUE, withFd ? &fd : nullptr, withFd ? 1 : 0);
    }
};

CString AddressText(const sockaddr_in& sa) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

// --- The status bar's byte count --------------------------------------------

void SetTransferBytesThread(DWORD threadId) { g_transferBytesThread = threadId; }
DWORD GetTransferBytesThread() { return g_transferBytesThread.load(); }

void SetTransferBytesText(const CString& text, bool post) {
    {
        std::lock_guard<std::mutex> guard(g_transferBytesLock);
        g_strTransferBytes = text;
    }
    const DWORD thread = g_transferBytesThread.load();
    if (post && thread) PostThreadMessage(thread, WM_TRANSFERBYTES, 0, 0);
}

CString GetTransferBytesText() {
    std::lock_guard<std::mutex> guard(g_transferBytesLock);
    return g_strTransferBytes;
}

// --- CFTPListenSocket --------------------------------------------------------

CFTPListenSocket::CFTPListenSocket(CAsyncSocket* dataSocket, const CString& peerAddress)
    : m_pDataSocket(dataSocket), m_strPeerAddress(peerAddress) {}

CFTPListenSocket::~CFTPListenSocket() = default;

void CFTPListenSocket::OnAccept(int errorCode) {
    CAsyncSocket::OnAccept(errorCode);
    if (m_bAccepted) return;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // A connection that went away before it was taken leaves the wait on;
    // any other failed accept ends it, and the transfer then fails on the
    // unconnected socket.
    if (!Accept(*m_pDataSocket, reinterpret_cast<sockaddr*>(&from), &length)) {
        const int error = GetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAECONNABORTED) m_bAccepted = TRUE;
        return;
    }
    const CString address = AddressText(from);
    if (address == m_strPeerAddress) {
        m_bAccepted = TRUE;
        return;
    }
    // Someone else reached our port first: not our server's data.
    CString text;
    text.Format(LoadStringText(IDS_FOREIGN_DATA_PEER), address, m_strPeerAddress);
    g_logQueue.Push(text);
    m_pDataSocket->Close();
}

// --- CFTPDataSocket ----------------------------------------------------------

CFTPDataSocket::CFTPDataSocket(CTransJob* job, CFile* file, HANDLE stopEvent, HANDLE cancelEvent,
                               CTransProgressDlg* progress, HANDLE abortEvent, DWORD idleTimeout)
    : m_hStopEvent(stopEvent),
      m_hCancelEvent(cancelEvent),
      m_pFile(file),
      m_pJob(job),
      m_pProgress(progress),
      m_hAbortEvent(abortEvent),
      m_buffer(std::make_unique<char[]>(kDataBlockSize)),
      m_idleTimeout(idleTimeout) {}

CFTPDataSocket::~CFTPDataSocket() = default;

void CFTPDataSocket::OnReceive(int) { m_bWouldBlock = FALSE; }
void CFTPDataSocket::OnSend(int) { m_bWouldBlock = FALSE; }

bool CFTPDataSocket::StopRequested() const {
    return EventSet{m_hCancelEvent, m_hStopEvent, m_hAbortEvent}.AnySignalled();
}

bool CFTPDataSocket::ShouldEnd() {
    if (StopRequested()) return true;
    if (m_idleTimeout != INFINITE && GetTickCount() - m_lastMove > m_idleTimeout) m_bIdleExpired = true;
    return m_bIdleExpired;
}

int CFTPDataSocket::EndEarly() {
    Close();
    // A connection on which nothing moved for the whole time-out has failed;
    // a stop or cancel is the user's.
    return m_bIdleExpired ? JOB_ERROR : JOB_CANCELLED;
}

int CFTPDataSocket::EndOfData() {
    // Closed at once: some servers send the transfer's reply only after the
    // client closed its end.
    Close();
    // An estimated size is no measure; the server's reply decides.
    return m_dwBytes >= m_pJob->m_dwSize || m_bSizeEstimated ? JOB_COMPLETE : JOB_ERROR;
}

void CFTPDataSocket::WaitForSocket(short pollEvents) {
    m_bWouldBlock = TRUE;
    EventSet{m_hCancelEvent, m_hStopEvent, m_hAbortEvent}.Wait(m_hSocket, pollEvents, kBlockedWait);
    PumpMessages(0);
}

void CFTPDataSocket::Moved(int bytes) {
    m_dwBytes += static_cast<ULONGLONG>(bytes);
    m_lastMove = GetTickCount();
    if (m_pProgress) m_pProgress->SetProgress(m_dwBytes);
    PumpMessages(0);
}

int CFTPDataSocket::Transfer() {
    int result = JOB_ERROR;
    try {
        m_dwBytes = m_pFile->GetPosition();
        m_lastMove = GetTickCount();
        result = m_pJob->m_bUpload ? SendFromFile() : ReceiveToFile();
    } catch (const CFileException&) {
        Close();
        result = JOB_ERROR;
    }
    try {
        m_pFile->Close();
    } catch (const CFileException&) {
        // The last bytes may not have reached the disk.
        if (result == JOB_COMPLETE) result = JOB_ERROR;
    }
    return result;
}

int CFTPDataSocket::ReceiveToFile() {
    if (m_hSocket != INVALID_SOCKET) AsyncSelect(FD_READ);
    if (m_pJob->m_bAscii) {
        // Text gets the local line ends on its way through the buffer.
        CTextToLocal text;
        return ReceiveBuffered(&text);
    }
    if (!IsFileOnDisk()) return ReceiveBuffered();
    // The bytes go to the file as they come; a large rest is written by a
    // thread of its own while the next blocks arrive.
    const ULONGLONG left = m_pJob->m_dwSize > m_dwBytes ? m_pJob->m_dwSize - m_dwBytes : 0;
    return left > kOverlapFrom ? ReceiveOverlapped() : ReceiveDirectly();
}

bool CFTPDataSocket::WriteToFile(const char* data, size_t size) {
    if (size == 0) return true;
    try {
        m_pFile->Write(data, static_cast<UINT>(size));
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

int CFTPDataSocket::ReceiveBuffered(CTextToLocal* text) {
    std::unique_ptr<char[]> local;
    if (text) local = std::make_unique<char[]>(kDataBlockSize + 1);
    for (;;) {
        if (ShouldEnd()) return EndEarly();
        const int n = Receive(m_buffer.get(), kDataBlockSize);
        if (n == 0) {
            if (text && !WriteToFile(local.get(), text->Finish(local.get()))) {
                Close();
                return JOB_ERROR;
            }
            return EndOfData();
        }
        if (n < 0) {
            if (GetLastError() != WSAEWOULDBLOCK) {
                Close();
                return JOB_ERROR;
            }
            WaitForSocket(POLLIN);
            continue;
        }
        const auto got = static_cast<size_t>(n);
        const bool written = text ? WriteToFile(local.get(), text->Convert(m_buffer.get(), got, local.get()))
                                  : WriteToFile(m_buffer.get(), got);
        if (!written) {
            Close();
            return JOB_ERROR;
        }
        // The bytes that arrived: the job's size is the server's.
        Moved(n);
    }
}

namespace {

// The blocks between the receiving thread and the writing one. Every way
// out of the receiving loop ends the writer, which first writes every block
// handed to it.
class BlockWriter {
public:
    explicit BlockWriter(CFile* file) : m_file(file) {
        for (int i = 0; i < kOverlapBlocks; ++i) {
            m_blocks.emplace_back(std::make_unique<char[]>(kOverlapBlockSize));
            m_free.push_back(i);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~BlockWriter() { Finish(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // A free block, or -1 when none came free within ms.
    int Take(DWORD ms) {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_free.empty() || m_failed; });
        if (m_free.empty()) return -1;
        const int block = m_free.front();
        m_free.pop_front();
        return block;
    }
    char* Data(int block) const { return m_blocks[static_cast<size_t>(block)].get(); }
    // Hands over the first bytes of a block taken, or gives it back unused.
    void Give(int block, int bytes) {
        {
            std::lock_guard lock(m_lock);
            if (bytes > 0) m_filled.push_back({block, bytes});
            else m_free.push_back(block);
        }
        m_changed.notify_all();
    }
    bool Failed() {
        std::lock_guard lock(m_lock);
        return m_failed;
    }
    // Bytes written so far.
    ULONGLONG Written() const { return m_written.load(); }
    // Waits until everything handed over is written; false when a write failed.
    bool Finish() {
        {
            std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return !m_failed;
    }

private:
    void Run() {
        for (;;) {
            std::pair<int, int> next;
            {
                std::unique_lock lock(m_lock);
                m_changed.wait(lock, [this] { return !m_filled.empty() || m_done; });
                if (m_filled.empty()) return;
                next = m_filled.front();
                m_filled.pop_front();
            }
            bool written = !Failed();
            if (written) {
                try {
                    m_file->Write(Data(next.first), static_cast<UINT>(next.second));
                } catch (const CFileException&) {
                    written = false;
                }
            }
            {
                std::lock_guard lock(m_lock);
                if (written) m_written += static_cast<ULONGLONG>(next.second);
                else m_failed = true;
                m_free.push_back(next.first);
            }
            m_changed.notify_all();
        }
    }

    CFile* m_file;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::deque<int> m_free;
    std::deque<std::pair<int, int>> m_filled;  // block, bytes
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_failed = false;
    std::atomic<ULONGLONG> m_written{0};
    std::thread m_thread;
};

}  // namespace

// Only bytes in the file count as moved.
int CFTPDataSocket::ReceiveOverlapped() {
    // Woken for every few segments, the loop would hand the writer small
    // pieces at odd offsets, which a file system of large pages writes far
    // slower than whole blocks. A slower stream is still read at each wait's
    // end, the end of the data at once.
    SetSockOpt(SO_RCVLOWAT, &kOverlapWakeBytes, sizeof kOverlapWakeBytes);
    BlockWriter writer(m_pFile);
    ULONGLONG counted = 0;
    auto count = [&] {
        const ULONGLONG written = writer.Written();
        Moved(static_cast<int>(written - counted));
        counted = written;
    };
    auto fail = [&] {
        writer.Finish();
        count();
        Close();
        return JOB_ERROR;
    };
    for (;;) {
        if (writer.Failed()) return fail();
        if (ShouldEnd()) {
            writer.Finish();
            count();
            return EndEarly();
        }
        // In short waits, so that a cancel is seen while the disk is behind.
        const int block = writer.Take(kBlockedWait / 10);
        if (block < 0) {
            m_lastMove = GetTickCount();  // the disk, not the server, is behind
            PumpMessages(0);
            continue;
        }
        const int n = Receive(writer.Data(block), kOverlapBlockSize);
        writer.Give(block, n);
        if (n == 0) {
            if (!writer.Finish()) return fail();
            count();
            return EndOfData();
        }
        if (n < 0) {
            if (GetLastError() != WSAEWOULDBLOCK) return fail();
            WaitForSocket(POLLIN);
            continue;
        }
        m_lastMove = GetTickCount();
        count();
    }
}

namespace {

// A pipe through which the kernel moves received bytes into the file.
class SplicePipe {
public:
    SplicePipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        m_read = fds[0];
        m_write = fds[1];
        fcntl(m_write, F_SETPIPE_SZ, static_cast<int>(kDirectChunk));  // a smaller pipe only means more passes
    }
    ~SplicePipe() {
        if (m_read >= 0) close(m_read);
        if (m_write >= 0) close(m_write);
    }
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;
    bool IsOpen() const { return m_read >= 0; }
    int ReadEnd() const { return m_read; }
    int WriteEnd() const { return m_write; }

private:
    int m_read = -1;
    int m_write = -1;
};

}  // namespace

bool CFTPDataSocket::IsFileOnDisk() const {
    return typeid(*m_pFile) == typeid(CFile) && m_pFile->GetDescriptor() >= 0;
}

// Moves the bytes waiting in the pipe to the file's position; a file system
// that takes no splice gets them through the buffer. FALSE when the file
// could not take them.
bool CFTPDataSocket::DrainPipe(int pipeRead, size_t bytes) {
    const int fd = m_pFile->GetDescriptor();
    while (bytes > 0) {
        const ssize_t n = ::splice(pipeRead, nullptr, fd, nullptr, bytes, SPLICE_F_MOVE);
        if (n > 0) {
            bytes -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EINVAL) return false;
        const ssize_t got = ::read(pipeRead, m_buffer.get(), std::min<size_t>(bytes, kDataBlockSize));
        if (got <= 0) return false;
        try {
            m_pFile->Write(m_buffer.get(), static_cast<UINT>(got));
        } catch (const CFileException&) {
            return false;
        }
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

// The download loop for a file of the file system: the bytes go from the
// socket through a pipe into the file without a copy through our buffer.
int CFTPDataSocket::ReceiveDirectly() {
    SplicePipe pipe;
    if (!pipe.IsOpen()) return ReceiveBuffered();
    for (;;) {
        if (ShouldEnd()) return EndEarly();
        const ssize_t n =
            ::splice(m_hSocket, nullptr, pipe.WriteEnd(), nullptr, kDirectChunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n == 0) return EndOfData();
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                WaitForSocket(POLLIN);
                continue;
            }
            Close();
            return JOB_ERROR;
        }
        if (!DrainPipe(pipe.ReadEnd(), static_cast<size_t>(n))) {
            Close();
            return JOB_ERROR;
        }
        Moved(static_cast<int>(n));
    }
}

// Every file goes through the buffer: a server on the same machine takes
// bytes copied into the socket's memory faster than file pages lent to it by
// sendfile, so uploads finish sooner for the cost of one copy. Text goes with
// the network's line ends; m_dwBytes counts the file's bytes either way.
int CFTPDataSocket::SendFromFile() {
    if (m_hSocket != INVALID_SOCKET) AsyncSelect(FD_WRITE);
    const ULONGLONG size = m_pJob->m_dwSize;
    std::unique_ptr<char[]> text;
    if (m_pJob->m_bAscii) text = std::make_unique<char[]>(2 * static_cast<size_t>(kDataBlockSize));
    const char* block = m_buffer.get();
    UINT filled = 0;        // bytes of the file in the block
    size_t blockSize = 0;   // bytes to send for them
    size_t sent = 0;        // of those, bytes sent
    UINT counted = 0;       // of the file's bytes, those counted as moved
    for (;;) {
        if (ShouldEnd()) return EndEarly();
        if (sent == blockSize) {
            if (m_dwBytes >= size) {
                Close();
                return JOB_COMPLETE;
            }
            const auto want = static_cast<UINT>(std::min<ULONGLONG>(kDataBlockSize, size - m_dwBytes));
            try {
                filled = m_pFile->Read(m_buffer.get(), want);
            } catch (const CFileException&) {
                filled = 0;
            }
            sent = 0;
            counted = 0;
            if (filled == 0) {  // the file ended (or failed) before its size
                Close();
                return JOB_ERROR;
            }
            if (text) {
                blockSize = TextToNetwork(m_buffer.get(), filled, text.get());
                block = text.get();
            } else {
                blockSize = filled;
            }
        }
        const int n = Send(block + sent, static_cast<int>(blockSize - sent));
        if (n < 0) {
            if (GetLastError() != WSAEWOULDBLOCK) {
                Close();
                return JOB_ERROR;
            }
            WaitForSocket(POLLOUT);
            continue;
        }
        sent += static_cast<size_t>(n);
        // The file's bytes that the bytes sent so far stand for.
        const auto covered = sent == blockSize ? filled : static_cast<UINT>(sent * filled / blockSize);
        Moved(static_cast<int>(covered - counted));
        counted = covered;
    }
}

// --- CFileRecvSocket ---------------------------------------------------------

CFileRecvSocket::CFileRecvSocket(CFile* file, HANDLE stopEvent, HANDLE abortEvent, DWORD idleTimeout)
    : m_hAbortEvent(abortEvent),
      m_hStopEvent(stopEvent),
      m_pBuffer(std::make_unique<char[]>(kDataBlockSize)),
      m_pFile(file),
      m_nIdleTimeout(idleTimeout) {
    SetTransferBytesText("0");
}

CFileRecvSocket::~CFileRecvSocket() { SetTransferBytesText(""); }

void CFileRecvSocket::WriteLocalLineEnds() {
    m_pText = std::make_unique<CTextToLocal>();
    m_pTextBuffer = std::make_unique<char[]>(kDataBlockSize + 1);
}

bool CFileRecvSocket::Append(const char* data, size_t size) {
    if (size == 0) return true;
    try {
        m_pFile->SeekToEnd();
        m_pFile->Write(data, static_cast<UINT>(size));
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

bool CFileRecvSocket::Interrupted() const { return Signalled(m_hStopEvent) || Signalled(m_hAbortEvent); }

void CFileRecvSocket::End(bool failed) {
    Close();
    m_bOpen = FALSE;
    if (failed) m_bFailed = TRUE;
}

void CFileRecvSocket::ShowBytes() {
    CString text;
    text.Format("%llu", static_cast<unsigned long long>(m_dwBytes));
    const DWORD now = GetTickCount();
    const bool post = !m_bPosted || now - m_dwLastPost >= kBytesPostInterval;
    SetTransferBytesText(text, post);
    if (post) {
        m_bPosted = true;
        m_dwLastPost = now;
    }
}

int CFileRecvSocket::WaitUntilClosed() {
    m_dwLastData = GetTickCount();
    while (m_bOpen) {
        PumpMessages(0);
        if (!m_bOpen) break;
        if (Interrupted()) {
            End(true);
            break;
        }
        OnReceive(0);
        if (!m_bOpen) break;
        const DWORD idle = GetTickCount() - m_dwLastData;
        if (m_nIdleTimeout != INFINITE && idle >= m_nIdleTimeout) {
            m_bIdleExpired = true;
            End(true);
            break;
        }
        const DWORD left = m_nIdleTimeout == INFINITE ? kBlockedWait : m_nIdleTimeout - idle;
        EventSet{m_hStopEvent, m_hAbortEvent}.Wait(m_hSocket, POLLIN | POLLRDHUP, std::min(left, kBlockedWait));
    }
    return 0;
}

void CFileRecvSocket::OnReceive(int) {
    if (!m_bOpen || m_bInReceive) return;
    m_bInReceive = TRUE;
    for (;;) {
        // Near the bound only one byte past it is asked for.
        const ULONGLONG room = m_nMaxBytes - m_dwBytes;
        const int want = room < static_cast<ULONGLONG>(kDataBlockSize) ? static_cast<int>(room) + 1 : kDataBlockSize;
        const int n = Receive(m_pBuffer.get(), want);
        if (n == 0) {  // the end, after everything the server sent
            char held;
            const size_t last = m_pText ? m_pText->Finish(&held) : 0;
            if (last && !Append(&held, last)) {
                End(true);
                break;
            }
            End(false);
            break;
        }
        if (n < 0) {
            if (GetLastError() != WSAEWOULDBLOCK) End(true);
            break;
        }
        if (static_cast<ULONGLONG>(n) > room) {
            m_bOverLimit = TRUE;
            End(true);
            break;
        }
        m_dwLastData = GetTickCount();
        m_dwBytes += static_cast<ULONGLONG>(n);
        const auto got = static_cast<size_t>(n);
        char* text = m_pTextBuffer.get();
        const bool written =
            m_pText ? Append(text, m_pText->Convert(m_pBuffer.get(), got, text)) : Append(m_pBuffer.get(), got);
        if (!written) {
            End(true);
            break;
        }
        ShowBytes();
        PumpMessages(0);
        if (Interrupted()) {
            End(true);
            break;
        }
    }
    m_bInReceive = FALSE;
}

void CFileRecvSocket::OnClose(int) {
    // Bytes sent before the close may still wait in the socket: read them.
    OnReceive(0);
}
