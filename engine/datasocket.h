// The sockets of a data connection, all used on the thread of their control
// connection:
//   CFTPListenSocket  accepts the server's connection in active mode: one
//                     connection, and only from the control connection's peer
//   CFTPDataSocket    moves a transfer job's file, with progress, cancel and
//                     the completeness check
//   CFileRecvSocket   appends what arrives to an open file (listings and
//                     files fetched whole), showing the byte count in the
//                     status bar
// The loops move large blocks (a download into a file on disk moves inside
// the kernel, with splice) and, when a socket would block, wait on the socket
// and on the events that end them rather than sleeping.
//
// Also the text of status-bar pane 2, g_strTransferBytes, and the message
// that tells the user-interface thread it changed.
#pragma once

#include <memory>
#include <mutex>

#include "asyncsocket.h"
#include "cstring.h"
#include "lineends.h"
#include "sync.h"

class CFile;
class CTransJob;
class CTransProgressDlg;

// Posted to the user-interface thread (wParam 0, lParam 0) after
// g_strTransferBytes changed.
constexpr UINT WM_TRANSFERBYTES = WM_USER + 201;

// Written and read under g_transferBytesLock only.
extern CString g_strTransferBytes;
extern std::mutex g_transferBytesLock;

// The thread WM_TRANSFERBYTES goes to (the user-interface thread, which the
// application names at start-up); 0 posts nothing.
void SetTransferBytesThread(DWORD threadId);
DWORD GetTransferBytesThread();
// Stores the text; posts WM_TRANSFERBYTES when asked.
void SetTransferBytesText(const CString& text, bool post = true);
CString GetTransferBytesText();

// Bytes one receive, send or file read moves at most.
constexpr int kDataBlockSize = 256 * 1024;

class CFTPListenSocket : public CAsyncSocket {
public:
    // The accepted connection goes into dataSocket (not owned), provided it
    // comes from peerAddress, the control connection's peer.
    CFTPListenSocket(CAsyncSocket* dataSocket, const CString& peerAddress);
    ~CFTPListenSocket() override;

    // Accepts into the data socket once; a connection from another address
    // is logged and closed, and the wait goes on.
    void OnAccept(int errorCode) override;

    BOOL m_bAccepted = FALSE;
    CAsyncSocket* m_pDataSocket;
    CString m_strPeerAddress;
};

class CFTPDataSocket : public CAsyncSocket {
public:
    // The events are not owned; abortEvent (the control connection's) may be
    // NULL. progress may be NULL.
    // The transfer fails when nothing moves for idleTimeout ms (INFINITE:
    // never).
    CFTPDataSocket(CTransJob* job, CFile* file, HANDLE stopEvent, HANDLE cancelEvent, CTransProgressDlg* progress,
                   HANDLE abortEvent = nullptr, DWORD idleTimeout = INFINITE);
    ~CFTPDataSocket() override;

    // Runs the loop of the job's direction from the file's position, then
    // closes the file: JOB_COMPLETE, JOB_ERROR or JOB_CANCELLED. An ASCII
    // job's text has CR LF line ends on the network and LF in the file.
    int Transfer();
    // Until the server closes: complete when at least the job's size is
    // accounted for (or at the close whatever the count, when the size is
    // only an estimate). A failed write is an error.
    int ReceiveToFile();
    // Until the job's size is sent; a file that ends first, or a failed
    // read, is an error. Closing the socket tells the server the file ended.
    int SendFromFile();

    void OnReceive(int errorCode) override;
    void OnSend(int errorCode) override;
    // The transfer ended because nothing moved for the whole time-out.
    bool IdleExpired() const { return m_bIdleExpired; }

    ULONGLONG m_dwBytes = 0;  // the file's position at the start plus every byte moved
    BOOL m_bSizeEstimated = FALSE;  // the job's size is a guess (VMS blocks)
    BOOL m_bWouldBlock = FALSE;
    HANDLE m_hStopEvent;
    HANDLE m_hCancelEvent;
    CFile* m_pFile;
    CTransJob* m_pJob;
    CTransProgressDlg* m_pProgress;
    HANDLE m_hAbortEvent;

private:
    bool StopRequested() const;
    bool ShouldEnd();
    int EndEarly();
    int EndOfData();
    // A download into a file of the file system moves inside the kernel
    // (splice); a memory file through the buffer.
    bool IsFileOnDisk() const;
    int ReceiveBuffered(CTextToLocal* text = nullptr);
    int ReceiveDirectly();
    bool WriteToFile(const char* data, size_t size);
    bool DrainPipe(int pipeRead, size_t bytes);
    // A large download into a file of the file system: this thread receives
    // into blocks while another writes the blocks received before.
    int ReceiveOverlapped();
    void WaitForSocket(short pollEvents);
    void Moved(int bytes);

    std::unique_ptr<char[]> m_buffer;
    DWORD m_idleTimeout;
    DWORD m_lastMove = 0;
    bool m_bIdleExpired = false;
};

class CFileRecvSocket : public CAsyncSocket {
public:
    // The events are not owned; abortEvent may be NULL. The wait ends when
    // nothing arrives for idleTimeout ms (INFINITE: never).
    CFileRecvSocket(CFile* file, HANDLE stopEvent, HANDLE abortEvent, DWORD idleTimeout = INFINITE);
    ~CFileRecvSocket() override;

    // Receives until the server has closed and everything it sent is in the
    // file, or until the stop or abort event, an error or the idle time-out.
    int WaitUntilClosed();
    // The receive loop: reads what is there.
    void OnReceive(int errorCode) override;
    // The server closed; what it sent before is still read.
    void OnClose(int errorCode) override;
    // Text sent in ASCII mode goes into the file with local line ends.
    void WriteLocalLineEnds();

    // Not all the data reached the file: a failed write, a socket error, a
    // stop or abort, the idle time-out, or more than the bound arrived.
    BOOL HasFailed() const { return m_bFailed; }
    // At most maxBytes are taken; a byte more closes the connection and
    // fails the receive.
    void SetLimit(ULONGLONG maxBytes) { m_nMaxBytes = maxBytes; }
    BOOL IsOverLimit() const { return m_bOverLimit; }
    // The wait ended because nothing arrived for the whole time-out.
    bool IdleExpired() const { return m_bIdleExpired; }

    HANDLE m_hAbortEvent;
    BOOL m_bOpen = TRUE;
    BOOL m_bInReceive = FALSE;
    HANDLE m_hStopEvent;
    ULONGLONG m_dwBytes = 0;
    std::unique_ptr<char[]> m_pBuffer;
    CFile* m_pFile;

private:
    void End(bool failed);
    bool Interrupted() const;
    void ShowBytes();
    bool Append(const char* data, size_t size);

    BOOL m_bFailed = FALSE;
    std::unique_ptr<CTextToLocal> m_pText;
    std::unique_ptr<char[]> m_pTextBuffer;
    BOOL m_bOverLimit = FALSE;
    ULONGLONG m_nMaxBytes = ~0ull;
    bool m_bIdleExpired = false;
    DWORD m_nIdleTimeout;
    DWORD m_dwLastData = 0;
    DWORD m_dwLastPost = 0;
    bool m_bPosted = false;
};
