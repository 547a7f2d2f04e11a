// CFTPControlSocket: the client end of one FTP control connection, used
// synchronously on the thread that created it. Each command sends one line
// and waits for its reply while the thread's messages are served. Every
// command and reply line (the keep-alive excepted) goes to g_logQueue.
#pragma once

#include <atomic>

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
    BOOL SetBinaryType();                     // TYPE I
    BOOL SetAsciiType();                      // TYPE A
    CString ToVmsPath(const CString& path) const;  // with the device of the last PWD
    CString ResolvePath(const CString& path, const CString& base) const;  // a typed path

    void OnConnect(int errorCode) override;
    void OnClose(int errorCode) override;

    BOOL m_bLost = FALSE;
    DWORD m_nTimeout = 0;
    BOOL m_bPassive = FALSE;
    CString m_strSystLine;
    HANDLE m_hAbortEvent = nullptr;
    CString m_strVmsDevice;
    int m_nServerType = SERVER_UNQUERIED;
    CString m_strReplyBuffer;
    CString m_strCurrentDir;
    std::atomic<BOOL> m_bBusy{FALSE};  // read by the user-interface thread
    BOOL m_bConnected = FALSE;
    HANDLE m_hStopEvent = nullptr;

protected:
    // Sends "verb arg\r\n" (or "verb\r\n" for an empty arg) in one Send and
    // logs it when asked (PASS and ACCT without their argument). An argument
    // holding CR, LF or NUL is refused and nothing is sent. FALSE when refused
    // or when the send falls short.
    BOOL SendCommand(const CString& verb, const CString& arg, BOOL log = TRUE);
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
    BOOL SendLine(const CString& line, const CString& logText, BOOL log);
    BOOL WaitForLookup(class CResolverWnd& resolver, DWORD start, CString& address);
    BOOL WaitForConnect(DWORD start);
    BOOL TimedOut(DWORD start) const;
    CString FailReply();

    ReplyState m_replyState;
    int m_nOwedReplies = 0;     // commands sent whose final reply is still to come
    int m_nConnectError = 0;
};
