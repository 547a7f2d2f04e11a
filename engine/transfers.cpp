// The data connections and transfers of CFTPControlSocket: PASV and PORT,
// the set-up of a data connection, the listing into the listing file, files
// fetched into an open file, and the downloads and uploads of transfer jobs.
//
// Passive connections go to the control connection's peer whatever address
// the 227 names; active ones are accepted once, from the peer only. A
// download changes the local file only after the server accepted RETR, and
// resumes only in binary mode. A download that replaces a local file writes
// apart and puts the file in its place only once the server confirmed it
// whole; anything less leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <random>

#include "datasocket.h"
#include "file.h"
#include "ftpcontrol.h"
#include "helpers.h"
#include "logqueue.h"
#include "msgbox.h"
#include "msgqueue.h"
#include "pump.h"
#include "remotepath.h"
#include "strtable.h"
#include "transjob.h"
#include "transprogress.h"

namespace {

constexpr UINT IDS_OPEN_OUTPUT_FAILED = 61594;
constexpr UINT IDS_OPEN_INPUT_FAILED = 61595;
constexpr UINT IDS_TRANSFER_INCOMPLETE = 61628;
constexpr UINT IDS_TRANSFER_COMPLETE = 61629;
constexpr UINT IDS_PASV_OTHER_ADDRESS = 62100;
constexpr UINT IDS_DATA_CONNECT_TIMED_OUT = 62102;
constexpr UINT IDS_LISTING_TOO_LONG = 62110;
constexpr UINT IDS_NOT_REGULAR = 62350;

constexpr DWORD kAcceptWaitSlice = 100;  // ms per wait for the server's data connection
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;

bool Signalled(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// Every path out of a job's transfer stops the dialog's timer and lets go of
// the job, so the dialog never touches it afterwards.
struct ProgressEnd {
    CTransProgressDlg* dialog;
    ~ProgressEnd() {
        if (dialog) dialog->StopTimer();
    }
};

// Clears the busy flag on every return.
struct BusyEnd {
    std::atomic<BOOL>& busy;
    ~BusyEnd() { busy = FALSE; }
};

// One number of a 227 reply: digits only (blanks around allowed), 0 to 255.
bool ParseByte(CString field, unsigned& out) {
    field.Trim();
    if (field.IsEmpty() || field.GetLength() > 3 || field.SpanIncluding("0123456789") != field) return false;
    out = static_cast<unsigned>(std::stoul(field.str()));
    return out <= 255;
}

// The six numbers between the parentheses of a 227 reply.
bool ParsePassiveNumbers(const CString& reply, unsigned (&numbers)[6]) {
    const int open = reply.Find('(');
    const int close = open >= 0 ? reply.Find(')', open + 1) : -1;
    if (close < 0) return false;
    CString rest = reply.Mid(open + 1, close - open - 1);
    for (int i = 0; i < 6; ++i) {
        const int comma = rest.Find(',');
        if ((comma < 0) != (i == 5)) return false;  // exactly five separators
        if (!ParseByte(comma < 0 ? rest : rest.Left(comma), numbers[i])) return false;
        rest = comma < 0 ? CString() : rest.Mid(comma + 1);
    }
    return true;
}

void LogIncomplete(const CString& name) {
    CString text;
    text.Format(LoadStringText(IDS_TRANSFER_INCOMPLETE), name);
    g_logQueue.Push(text);
}

// The data loop is timed finely: a quick transfer takes well under a millisecond.
ULONGLONG MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<ULONGLONG>(us.count());
}

void LogComplete(const CString& name, ULONGLONG bytes, ULONGLONG elapsedUs) {
    g_logQueue.Push(TransferCompleteText(name, bytes, elapsedUs));
}

void LogNotRegular(const CString& path) {
    CString text;
    text.Format(LoadStringText(IDS_NOT_REGULAR), path);
    g_logQueue.Push(text);
}

void ShowFileBox(UINT id, const CString& path) {
    CString text;
    text.Format(LoadStringText(id), path);
    EngineMessageBox(text, ENGINE_MB_ICONSTOP | ENGINE_MB_OK);
}

BOOL JobFailed(CTransJob& job, HANDLE cancelEvent, int state = JOB_ERROR) {
    job.m_nState = Signalled(cancelEvent) ? JOB_CANCELLED : state;
    return FALSE;
}

// The job's date on the downloaded file; left alone when there is none.
void StampLocalFile(const CTransJob& job) {
    FILETIME ft;
    if (!job.GetModifiedFileTime(&ft)) return;
    const auto t = static_cast<time_t>(static_cast<long long>(FileTimeValue(ft) / 10000000ULL) - kSecondsFrom1601To1970);
    SetFileTimes(job.m_strTo, t, t);
}

// The end of a transfer that went through. The dialog lets go of the job,
// which shows the whole file at the run's rate and, for a download, the
// file gets its date; Complete comes last, when nothing here touches the job
// any more (it may then be resubmitted and taken by another worker).
BOOL JobComplete(CTransJob& job, CTransProgressDlg* progress, ULONGLONG bytes, ULONGLONG elapsedUs) {
    if (progress) progress->StopTimer();
    const ULONGLONG offset = job.m_dwStartOffset.load();
    const ULONGLONG run = bytes > offset ? bytes - offset : 0;
    job.m_dwBytesPerSec = RunRate(run, elapsedUs);
    job.m_dPercent = 100.0;
    if (!job.m_bUpload) StampLocalFile(job);
    job.m_nState = JOB_COMPLETE;
    return TRUE;
}

// The local file of an upload: a regular file only. A pipe, socket or device
// (or a link to one) is never opened, and the open never waits.
class CUploadFile : public CFile {
public:
    enum Result { Opened, Failed, NotRegular };
    Result OpenRegular(const CString& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return Failed;
        if (!S_ISREG(st.st_mode)) return NotRegular;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Failed;
        // Something else may have taken the name meanwhile.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return NotRegular;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        m_fd = fd;
        m_strFileName = path;
        return Opened;
    }
};

// Opens the download's local file: appended to when resuming (the job's
// start offset becomes its size), else created or emptied.
bool OpenDownloadFile(CTransJob& job, CFile& file, BOOL resumed) {
    UINT flags = CFile::modeWrite | CFile::modeCreate | CFile::shareDenyWrite;
    if (resumed) flags |= CFile::modeNoTruncate;
    if (!file.Open(job.m_strTo, flags)) return false;
    try {
        job.m_dwStartOffset = resumed ? file.SeekToEnd() : 0;
    } catch (const CFileException&) {
        file.Abort();
        return false;
    }
    return true;
}

// Whether a download to the path replaces something there (a file or a
// link; a folder in the way fails to open as before).
bool ReplacesLocalFile(const CString& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Creates a file of our own beside the target (never through a link) with
// the permissions of the file it replaces, less any execute bit, and opens
// it for writing; apartPath gets its name. false with errno when the folder
// takes no new file.
bool OpenApartFile(CTransJob& job, CFile& file, CString& apartPath) {
    const CString folder = GetPathFolder(job.m_strTo);
    struct stat old {};
    const bool regular = ::stat(job.m_strTo.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A short name of its own: the target's name may already be as long
        // as a name can be.
        CString apart;
        apart.Format("%s.kivo-%08x%04x.part", folder.c_str(), random(), counter++ & 0xFFFF);
        const int fd =
            ::open(apart.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, regular ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (regular) {
            // Group first: a change of group may clear other bits.
            if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
                // Not a member of that group: the file keeps ours.
            }
            ::fchmod(fd, old.st_mode & 0666);
        }
        ::close(fd);
        apartPath = apart;
        if (!file.Open(apart, CFile::modeWrite | CFile::shareDenyWrite)) {
            ::unlink(apart.c_str());
            apartPath.Empty();
            return false;
        }
        job.m_dwStartOffset = 0;
        return true;
    }
    return false;
}

// Removes the apart file on every way out but the one that renamed it.
struct ApartEnd {
    CFile& file;
    CString path;
    ~ApartEnd() {
        if (path.IsEmpty()) return;
        file.Abort();
        ::unlink(path.c_str());
    }
};

}  // namespace

CString TransferCompleteText(const CString& name, ULONGLONG bytes, ULONGLONG elapsedUs) {
    const double seconds = elapsedUs / 1e6;
    // Nothing measured, no rate.
    const double rate = elapsedUs ? static_cast<double>(bytes) / seconds : 0.0;
    CString text;
    text.Format(LoadStringText(IDS_TRANSFER_COMPLETE), name, static_cast<unsigned long long>(bytes), seconds, rate);
    return text;
}

// --- PASV and PORT -----------------------------------------------------------

BOOL CFTPControlSocket::EnterPassive(CString& address, UINT& port) {
    const CString reply = Transact("PASV");
    if (!ReplyCodeIs(reply, "227")) {
        ApplyLostRule(reply);
        return FALSE;
    }
    unsigned n[6];
    if (!ParsePassiveNumbers(reply, n)) return FALSE;
    address.AppendFormat("%u.%u.%u.%u", n[0], n[1], n[2], n[3]);
    port = (n[4] << 8) | n[5];
    return TRUE;
}

BOOL CFTPControlSocket::SendPort(const CString& address, UINT port) {
    CString fields = address;
    fields.Replace('.', ',');
    CString arg;
    arg.Format("%s,%u,%u", fields, (port >> 8) & 255u, port & 255u);
    const CString reply = Transact("PORT", arg);
    if (ReplyCodeIs(reply, "200")) return TRUE;
    ApplyLostRule(reply);
    return FALSE;
}

// --- Data connections --------------------------------------------------------

BOOL CFTPControlSocket::PrepareDataConnection(CAsyncSocket* dataSocket, std::unique_ptr<CFTPListenSocket>& listener) {
    CString peer, local;
    UINT peerPort = 0, localPort = 0;
    if (!GetPeerName(peer, peerPort) || !GetSockName(local, localPort)) return FALSE;
    if (m_bPassive) {
        CString named;
        UINT port = 0;
        if (!EnterPassive(named, port)) return FALSE;
        if (named != peer) {
            // Following it would let the server send us anywhere.
            CString text;
            text.Format(LoadStringText(IDS_PASV_OTHER_ADDRESS), named, peer);
            g_logQueue.Push(text);
        }
        if (!dataSocket->Create(0, SOCK_STREAM, FD_ALL_EVENTS)) return FALSE;
        // The connection completes in the background while the command goes out.
        return dataSocket->Connect(peer, port) || GetLastError() == WSAEWOULDBLOCK;
    }
    listener = std::make_unique<CFTPListenSocket>(dataSocket, peer);
    UINT listenPort = 0;
    CString listenAddress;
    if (!listener->Create(0, SOCK_STREAM, FD_ALL_EVENTS, local) || !listener->AsyncSelect(FD_READ | FD_ACCEPT | FD_CLOSE) ||
        !listener->Listen(5) || !listener->GetSockName(listenAddress, listenPort))
        return FALSE;
    return SendPort(local, listenPort);
}

BOOL CFTPControlSocket::SendDataCommand(const CString& verb, const CString& arg, LPCTSTR code1, LPCTSTR code2) {
    if (!SendCommand(verb, arg)) {
        m_bBusy = FALSE;
        return FALSE;
    }
    const CString reply = ReadReply(TRUE);
    if (ReplyCodeIs(reply, code1) || ReplyCodeIs(reply, code2)) return TRUE;
    ApplyLostRule(reply);
    m_bBusy = FALSE;
    return FALSE;
}

BOOL CFTPControlSocket::WaitForDataConnection(CFTPListenSocket& listener, HANDLE cancelEvent) {
    HANDLE events[3];
    DWORD count = 0;
    for (HANDLE h : {m_hAbortEvent, m_hStopEvent, cancelEvent})
        if (h) events[count++] = h;
    const DWORD start = GetTickCount();
    while (!listener.m_bAccepted) {
        if (count && WaitForMultipleObjects(count, events, FALSE, 0) != WAIT_TIMEOUT) return FALSE;
        if (TimedOut(start)) {
            g_logQueue.Push(LoadStringText(IDS_DATA_CONNECT_TIMED_OUT));
            return FALSE;
        }
        pollfd fd{listener.m_hSocket, POLLIN, 0};
        MsgWaitForMultipleObjects(count, events, FALSE, kAcceptWaitSlice, TRUE, &fd, 1);
        PumpMessages(0);
    }
    return TRUE;
}

BOOL CFTPControlSocket::OpenDataConnection(CAsyncSocket* dataSocket, const CString& verb, const CString& arg,
                                           LPCTSTR code1, LPCTSTR code2, HANDLE cancelEvent) {
    // Refused before anything goes out, so no PASV or PORT is left unused.
    if (!CheckSendable(arg)) return FALSE;
    std::unique_ptr<CFTPListenSocket> listener;
    if (!PrepareDataConnection(dataSocket, listener)) return FALSE;
    if (!SendDataCommand(verb, arg, code1, code2)) return FALSE;
    if (!listener || WaitForDataConnection(*listener, cancelEvent)) return TRUE;
    // The server is still trying to connect, or about to: stop it.
    AbortTransfer();
    return FALSE;
}

// --- Listing and files fetched whole ------------------------------------------

BOOL CFTPControlSocket::FinishReceive(CFileRecvSocket& receiver) {
    receiver.WaitUntilClosed();
    const CString reply = receiver.IdleExpired() ? ReadDeadTransferReply() : ReadReply(TRUE);
    if (ReplyCodeIs(reply, "226") && !receiver.HasFailed()) return TRUE;
    ApplyLostRule(reply);
    return FALSE;
}

BOOL CFTPControlSocket::ListToFile(CFile* file, ULONGLONG maxBytes) {
    ResetEvent(m_hAbortEvent);
    m_bBusy = TRUE;
    BusyEnd busy{m_bBusy};
    const ULONGLONG systLength = static_cast<ULONGLONG>(m_strSystLine.GetLength());
    try {
        file->Write(m_strSystLine.c_str(), static_cast<UINT>(systLength));
    } catch (const CFileException&) {
        return FALSE;
    }
    CFileRecvSocket receiver(file, m_hStopEvent, m_hAbortEvent, m_nTimeout);
    receiver.SetLimit(maxBytes > systLength ? maxBytes - systLength : 0);
    if (!SetAsciiType()) return FALSE;
    if (!OpenDataConnection(&receiver, "LIST", CString(), "150", "125")) return FALSE;
    receiver.WaitUntilClosed();
    // Said before the wait for the server's reply to the closed connection.
    if (receiver.IsOverLimit()) {
        CString text;
        text.Format(LoadStringText(IDS_LISTING_TOO_LONG), static_cast<unsigned long long>(maxBytes));
        g_logQueue.Push(text);
    }
    return FinishReceive(receiver) && !receiver.IsOverLimit();
}

BOOL CFTPControlSocket::RetrieveToFile(CFile* file, const CString& remotePath, BOOL ascii, BOOL localLineEnds) {
    ResetEvent(m_hAbortEvent);
    m_bBusy = TRUE;
    BusyEnd busy{m_bBusy};
    if (!(ascii ? SetAsciiType() : SetBinaryType())) return FALSE;
    const CString remote = IsVmsServer(m_nServerType) ? ToVmsPath(remotePath) : remotePath;
    CFileRecvSocket receiver(file, m_hStopEvent, m_hAbortEvent, m_nTimeout);
    if (ascii && localLineEnds) receiver.WriteLocalLineEnds();
    if (!OpenDataConnection(&receiver, "RETR", remote, "150", "125")) return FALSE;
    return FinishReceive(receiver);
}

// --- Downloads and uploads of jobs ---------------------------------------------

BOOL CFTPControlSocket::AskToResume(CTransJob& job, BOOL& resumed) {
    resumed = FALSE;
    WIN32_FIND_DATA found;
    if (!FindFileData(job.m_strTo, found) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return TRUE;
    // Only a shorter local file can be the start of the remote one; any
    // other is fetched whole (and replaced once RETR is accepted).
    const ULONGLONG have = found.FileSize();
    if (have == 0 || have >= job.m_dwSize) return TRUE;
    CString offset;
    offset.Format("%llu", static_cast<unsigned long long>(have));
    if (!SendCommand("REST", offset)) return FALSE;
    // A server without REST sends the file from its start. No answer at all
    // is a failure: the server may still apply the offset to the RETR.
    const CString reply = ReadReply(TRUE);
    if (reply.IsEmpty()) return FALSE;
    resumed = ReplyCodeIs(reply, "350") ? TRUE : FALSE;
    return TRUE;
}

BOOL CFTPControlSocket::Download(CTransJob* job, HANDLE stopEvent, HANDLE cancelEvent, CTransProgressDlg* progress) {
    ProgressEnd end{progress};
    ResetEvent(m_hAbortEvent);
    job->m_dwStartOffset = 0;
    if (!(job->m_bAscii ? SetAsciiType() : SetBinaryType())) return JobFailed(*job, cancelEvent);
    const CString remote = IsVmsServer(m_nServerType) ? ToVmsPath(job->m_strFrom) : job->m_strFrom;
    if (!CheckSendable(remote)) return JobFailed(*job, cancelEvent);

    CFile local;
    CFTPDataSocket data(job, &local, stopEvent, cancelEvent, progress, m_hAbortEvent, m_nTimeout);
    // VMS lists sizes in blocks: the file may well be shorter.
    data.m_bSizeEstimated = IsVmsServer(m_nServerType) ? TRUE : FALSE;
    std::unique_ptr<CFTPListenSocket> listener;
    if (!PrepareDataConnection(&data, listener)) return JobFailed(*job, cancelEvent);
    // Offsets are byte positions: in ASCII mode the local file has other
    // line ends than the server's, so it is fetched whole.
    BOOL resumed = FALSE;
    if (!job->m_bAscii && !job->m_bFetchWhole && !AskToResume(*job, resumed)) return JobFailed(*job, cancelEvent);
    if (!SendDataCommand("RETR", remote, "150", "125")) return JobFailed(*job, cancelEvent);
    if (listener && !WaitForDataConnection(*listener, cancelEvent)) {
        AbortTransfer();
        return JobFailed(*job, cancelEvent);
    }
    listener.reset();

    // Only now, with the server sending, is the local file touched.
    ApartEnd apart{local, CString()};
    bool opened;
    if (!resumed && ReplacesLocalFile(job->m_strTo)) {
        opened = OpenApartFile(*job, local, apart.path);
        // A folder that takes no new file (its file still writable): the
        // file is written in place, as a plain overwrite would.
        if (!opened && (errno == EACCES || errno == EPERM))
            opened = OpenDownloadFile(*job, local, FALSE);
    } else {
        opened = OpenDownloadFile(*job, local, resumed);
    }
    if (!opened) {
        job->m_nState = JOB_ERROR;
        data.Close();
        AbortTransfer();
        ShowFileBox(IDS_OPEN_OUTPUT_FAILED, job->m_strTo);
        return FALSE;
    }
    const auto start = std::chrono::steady_clock::now();
    const int result = data.Transfer();
    const ULONGLONG elapsed = MicrosecondsSince(start);
    if (result != JOB_COMPLETE) {
        job->m_nState = result;
        LogIncomplete(job->m_strName);
        if (data.IdleExpired()) AbortDeadTransfer();
        else AbortTransfer();
        return FALSE;
    }
    const CString reply = ReadReply(TRUE);
    if (!ReplyCodeIs(reply, "226")) {
        ApplyLostRule(reply);
        job->m_nState = JOB_ERROR;
        LogIncomplete(job->m_strName);
        return FALSE;
    }
    if (!apart.path.IsEmpty()) {
        // rename replaces a link in the way, never what it points to.
        if (::rename(apart.path.c_str(), job->m_strTo.c_str()) != 0) {
            job->m_nState = JOB_ERROR;
            LogIncomplete(job->m_strName);
            return FALSE;
        }
        apart.path.Empty();
    }
    LogComplete(job->m_strName, data.m_dwBytes, elapsed);
    return JobComplete(*job, progress, data.m_dwBytes, elapsed);
}

BOOL CFTPControlSocket::Upload(CTransJob* job, HANDLE stopEvent, HANDLE cancelEvent, CTransProgressDlg* progress) {
    ProgressEnd end{progress};
    ResetEvent(m_hAbortEvent);
    // The remote path is split at its last "/" only: folder, then name.
    const int slash = job->m_strTo.ReverseFind('/');
    const CString folder = job->m_strTo.Left(slash + 1);
    const CString name = job->m_strTo.Mid(slash + 1);
    const CString localName = GetPathFileName(job->m_strFrom);
    if (!ChangeDir(folder)) return JobFailed(*job, cancelEvent);

    CUploadFile local;
    switch (local.OpenRegular(job->m_strFrom)) {
    case CUploadFile::Opened: break;
    case CUploadFile::NotRegular:
        LogNotRegular(job->m_strFrom);
        return JobFailed(*job, cancelEvent);
    case CUploadFile::Failed:
        ShowFileBox(IDS_OPEN_INPUT_FAILED, job->m_strFrom);
        return JobFailed(*job, cancelEvent);
    }
    const CString remote = IsVmsServer(m_nServerType) ? ToVmsPath(name) : name;
    if (!(job->m_bAscii ? SetAsciiType() : SetBinaryType())) return JobFailed(*job, cancelEvent);
    CFTPDataSocket data(job, &local, stopEvent, cancelEvent, progress, m_hAbortEvent, m_nTimeout);
    if (!OpenDataConnection(&data, "STOR", remote, "150", "125", cancelEvent)) return JobFailed(*job, cancelEvent);

    const auto start = std::chrono::steady_clock::now();
    const int result = data.Transfer();
    const ULONGLONG elapsed = MicrosecondsSince(start);
    if (result != JOB_COMPLETE) {
        // Closing the data connection ended the upload; the server answers it.
        job->m_nState = result;
        LogIncomplete(localName);
        if (data.IdleExpired()) ReadDeadTransferReply();
        else ReadReply(TRUE);
        return FALSE;
    }
    const CString reply = ReadReply(TRUE);
    if (!ReplyCodeIs(reply, "226")) {
        ApplyLostRule(reply);
        job->m_nState = JOB_ERROR;
        LogIncomplete(localName);
        return FALSE;
    }
    LogComplete(localName, data.m_dwBytes, elapsed);
    return JobComplete(*job, progress, data.m_dwBytes, elapsed);
}
