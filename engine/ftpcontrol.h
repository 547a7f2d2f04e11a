// CFTPControlSocket: the client end of one FTP control connection, used
// synchronously on the thread that created it. Each command sends one line
// and waits for its reply while the thread's messages are served. Every
// command and reply line (the keep-alive excepted) goes to g_logQueue.
#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include "asyncsocket.h"
#include "cstring.h"
#include "replyreader.h"
#include "sync.h"

enum ServerType {
    SERVER_UNQUERIED = -1,
    SERVER_OTHER = 0,
    SERVER_WINDOWS_NT = 1,
    SERVER_VMS_MULTINET = 2,
    SERVER_UNIX_AFS = 3,
    SERVER_UNIX_SVR4 = 4,
    SERVER_UNKNOWN_L8 = 5,
    SERVER_VMS_VAX = 6,
    SERVER_MACOS = 7,
    SERVER_GENERIC = 8,
    SERVER_OS_MVS = 9,
};

// The server type for the text of a SYST reply after its code.
int ParseSystReply(const CString& text);

class CFile;
class CFileRecvSocket;
class CFTPListenSocket;
class CTransJob;
class CTransProgressDlg;

class CFTPControlSocket : public CAsyncSocket {
public:
    CFTPControlSocket(HANDLE hStopEvent, BOOL bPassive);
    ~CFTPControlSocket() override;

    BOOL ConnectToHost(LPCTSTR host, UINT port);
    BOOL SendOpen(LPCTSTR host, BOOL lowerCase);
    BOOL Login(LPCTSTR user, LPCTSTR password);
    int GetServerType();
    CString ReadReply(BOOL log);
    void SendRaw(LPCTSTR command);
    BOOL SendNoop();
    void Abort();
    BOOL AbortTransfer();
    // AbortTransfer after a data connection on which nothing moved for the
    // whole time-out: the link may be gone for good, so the answer is waited
    // for at most m_nDeadLinkWait and a silent connection is closed as lost.
    BOOL AbortDeadTransfer();
    // ReadReply for the same case, with the same short wait and closing.
    CString ReadDeadTransferReply();
    BOOL TestAndClearLost();
    BOOL IsBusy() const { return m_bBusy.load(); }

    // Folder and file commands (ftpcommands.cpp). Paths are in the program's
    // slash form; on VMS servers they go out in the bracket form.
    BOOL ChangeDir(const CString& path);      // CWD; nothing sent when already there
    CString GetCurrentDir();                  // PWD; the folder ending in "/", or ""
    BOOL MakeDir(const CString& path);        // MKD with the path unchanged
    BOOL RemoveDir(const CString& path);      // CDUP first when it is the current folder, RMD
    BOOL Rename(const CString& oldPath, const CString& newPath);  // RNFR, RNTO
    BOOL RemoveFile(const CString& path);     // DELE
    BOOL SetBinaryType();                     // TYPE I; nothing sent when in effect
    BOOL SetAsciiType();                      // TYPE A; nothing sent when in effect
    CString ToVmsPath(const CString& path) const;  // with the device of the last PWD
    CString ResolvePath(const CString& path, const CString& base) const;  // a typed path

    // Data connections (transfers.cpp). EnterPassive sends PASV and appends
    // the address the 227 names to address; every one of its six numbers
    // must be 0-255. SendPort sends PORT for the address and port.
    BOOL EnterPassive(CString& address, UINT& port);
    BOOL SendPort(const CString& address, UINT port);
    // Sets up the data connection on dataSocket (PASV and connect to the
    // control connection's peer, or PORT and a listening socket), sends
    // "verb arg", accepts a first reply of code1 or code2 and, in active
    // mode, waits for the peer's connection until the abort, stop or cancel
    // event or the time-out.
    BOOL OpenDataConnection(CAsyncSocket* dataSocket, const CString& verb, const CString& arg, LPCTSTR code1,
                            LPCTSTR code2, HANDLE cancelEvent = nullptr);

    // Transfers (transfers.cpp). ListToFile writes the SYST line, an empty
    // line and the raw LIST data of the current folder; RetrieveToFile
    // appends a remote file, in ASCII mode with the network's line ends
    // unless localLineEnds asks for LF. Both TRUE on 226 with every byte in
    // the file. A listing that would make the file longer than maxBytes is
    // cut off there (the data connection is closed) and fails with a log line.
    BOOL ListToFile(CFile* file, ULONGLONG maxBytes = ~0ull);
    BOOL RetrieveToFile(CFile* file, const CString& remotePath, BOOL ascii, BOOL localLineEnds = FALSE);
    // Move a job's file and leave it Complete, Error or Cancelled; progress
    // may be NULL. A download resumes (binary mode only) when the local file
    // exists; the local file is changed only once the server accepted RETR.
    BOOL Download(CTransJob* job, HANDLE stopEvent, HANDLE cancelEvent, CTransProgressDlg* progress);
    BOOL Upload(CTransJob* job, HANDLE stopEvent, HANDLE cancelEvent, CTransProgressDlg* progress);

    void OnConnect(int errorCode) override;
    void OnClose(int errorCode) override;

    BOOL m_bLost = FALSE;
    DWORD m_nTimeout = 0;
    DWORD m_nDeadLinkWait = 5000;  // ms, the answer's wait after a data time-out; at most m_nTimeout
    BOOL m_bPassive = FALSE;
    CString m_strSystLine;
    HANDLE m_hAbortEvent = nullptr;
    CString m_strVmsDevice;
    int m_nServerType = SERVER_UNQUERIED;
    CString m_strReplyBuffer;
    CString m_strCurrentDir;
    char m_cType = 0;  // the type the server accepted last; 0 when unknown
    std::atomic<BOOL> m_bBusy{FALSE};  // read by the user-interface thread
    BOOL m_bConnected = FALSE;
    HANDLE m_hStopEvent = nullptr;
    // Set while connecting and logging in: the user's cancel, which ends
    // every wait as the abort event does but is never reset here.
    HANDLE m_hCancelEvent = nullptr;

protected:
    // Sends "verb arg\r\n" (or "verb\r\n" for an empty arg) in one Send and
    // logs it when asked (PASS and ACCT without their argument). An argument
    // holding CR, LF or NUL is refused and nothing is sent. FALSE when refused
    // or when the send falls short.
    // Unless inStep is false, the connection is first brought back in step
    // when an earlier wait ended without its reply (see GetInStep).
    BOOL SendCommand(const CString& verb, const CString& arg, BOOL log = TRUE, bool inStep = true);
    // TRUE when the text may go into a command; else logs the refusal.
    static BOOL CheckSendable(const CString& text);
    // SendCommand, then ReadReply with logging; "" when the send failed.
    CString Transact(const CString& verb, const CString& arg = CString());
    // The "421" rule for a reply that was not accepted.
    void ApplyLostRule(const CString& reply);
    BOOL AbortOrStopSignalled() const;
    // Blocks until the socket is readable, an event fires or input arrives
    // (at most ms), then serves the thread's messages once.
    void WaitForActivity(DWORD ms, bool forSocket);

private:
    // TYPE type unless the server accepted that type last on this connection.
    BOOL SetType(char type);
    BOOL SendLine(const CString& line, const CString& logText, BOOL log, bool inStep = true);
    // Before a command: TRUE when no reply is owed and none waits unasked
    // (an unasked one is logged and dropped; a 421 among them marks the
    // connection lost). When a reply is still owed, Resync. FALSE, with the
    // connection closed and marked lost (the command may run again on a new
    // one), when the connection cannot be brought back in step; FALSE alone
    // on the abort or stop event.
    BOOL GetInStep();
    // Sends NOOP and drops every reply up to its own.
    BOOL Resync();
    // Reads replies until the one to the last owed command; FALSE when the
    // wait that began at start ends first (on a 421 the connection is lost).
    BOOL AwaitMarker(DWORD start);
    BOOL LostBeforeSending();
    // Appends what the socket holds now, without waiting.
    void TakeWaitingBytes();
    // Logs and drops the complete replies in the buffer; FALSE on a 421 or
    // when the connection is gone.
    BOOL DropUnsolicited();
    // Closes the connection and forgets its replies.
    void MarkLost();
    // The next final or preliminary reply, or "" when the wait that began at
    // start ended without one.
    CString ReadOneReply(BOOL log, DWORD start);
    BOOL WaitForLookup(class CResolverWnd& resolver, DWORD start, CString& address);
    BOOL WaitForConnect(DWORD start);
    BOOL TimedOut(DWORD start) const;
    CString FailReply();

    // Steps of the data connections and transfers (transfers.cpp).
    BOOL PrepareDataConnection(CAsyncSocket* dataSocket, std::unique_ptr<CFTPListenSocket>& listener);
    BOOL SendDataCommand(const CString& verb, const CString& arg, LPCTSTR code1, LPCTSTR code2);
    BOOL WaitForDataConnection(CFTPListenSocket& listener, HANDLE cancelEvent);
    BOOL FinishReceive(CFileRecvSocket& receiver);
    BOOL AskToResume(CTransJob& job, BOOL& resumed);

    ReplyState m_replyState;
    std::deque<CString> m_owed;  // verbs of the commands whose final reply is still to come
    int m_nConnectError = 0;
};
