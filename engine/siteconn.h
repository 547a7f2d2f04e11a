// CSiteConnection: the document's connection to one FTP site. The wrappers
// post numbered commands to the command queue (or hand big transfers to
// g_transQueue); the connection thread runs them one after another on its
// own control connection, connecting and logging in when a command finds
// none, and keeps an idle connection alive with NOOP.
//
// What the connection thread uses lives in a shared state that the thread
// holds too: a thread that does not end within 2 s of the stop event is left
// to end on its own, with everything it uses still alive.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "archive.h"
#include "conprofile.h"
#include "cstring.h"
#include "sync.h"

class CFile;
class CFTPDir;
class CFTPItem;
struct CRetrieval;

// Command numbers of the queue.
enum {
    FTPCMD_CONNECT = 1,
    FTPCMD_LIST = 2,
    FTPCMD_RETRIEVE = 3,
    FTPCMD_RENAME = 4,
    FTPCMD_MKDIR = 5,
    FTPCMD_DELETE = 6,
    FTPCMD_DOWNLOAD = 7,
    FTPCMD_UPLOAD = 8,
    FTPCMD_ABORT = 9,
    FTPCMD_CHDIR = 10,
    FTPCMD_RMDIR = 11,
    FTPCMD_QUOTE = 12,
};

// How often one command runs again after the server answered "421" before it
// is dropped.
constexpr int kMaxLostReruns = 3;

// The clocks of new connections (tests shorten them). Read by the
// constructor; set them on the thread that creates connections.
struct SiteConnectionTimings {
    std::function<DWORD()> clock;   // idle clock; empty: GetTickCount
    DWORD retryDelayUnitMs = 1000;  // one second of a profile's retry delay
    DWORD keepAliveIdleMs = 10000;  // idle time before a NOOP
};
void SetSiteConnectionTimings(const SiteConnectionTimings& timings);
SiteConnectionTimings GetSiteConnectionTimings();

// The events that end a question the calling thread asks through
// EngineMessageBox (its stop and cancel events), for the installed handler;
// empty on threads that set none.
std::vector<HANDLE> GetQuestionStopEvents();

// A folder, entry or file that is going away: every connection drops its
// queued commands on it (on a folder: on it or its entries) and waits until
// a running one has let go of it, serving messages sent to this thread
// meanwhile. Safe to call at any time, with or without connections.
void WithdrawConnectionTarget(const void* target);

class CSiteConnection : public CObject {
public:
    explicit CSiteConnection(const CConProfile& profile);
    // Sets the stop event and waits at most 2000 ms for the thread, serving
    // messages sent to this thread meanwhile; then shows "Disconnected".
    ~CSiteConnection() override;
    CSiteConnection(const CSiteConnection&) = delete;
    CSiteConnection& operator=(const CSiteConnection&) = delete;

    // Wrappers, called on the user-interface thread; each returns at once.
    BOOL Connect(CFTPDir* root);
    BOOL ListFolder(CFTPDir* folder);
    BOOL ChangeDir(LPCTSTR path);
    // fetchWhole: the job never resumes from a shorter local file.
    BOOL Download(CFTPItem* item, LPCTSTR localPath, BOOL background, BOOL fetchWhole = FALSE);
    // remoteName: the name on the server; NULL or empty: the local file's.
    BOOL Upload(LPCTSTR localPath, LPCTSTR remoteFolder, BOOL background, LPCTSTR remoteName = nullptr);
    // Retrieves a remote file into an open file and sets the done event once
    // the command has been dealt with, run or not (an empty file then). The
    // file must stay valid until the event is set; the event may be closed
    // by the caller at any time.
    BOOL GetFile(LPCTSTR remotePath, CFile* file, HANDLE doneEvent);
    // The same into the retrieval's memory file; the command keeps the
    // retrieval alive, so the caller may give up waiting at any time.
    BOOL GetFile(LPCTSTR remotePath, std::shared_ptr<CRetrieval> retrieval);
    // A function that queues such retrievals for as long as the connection
    // exists; once it is gone (or going) the function returns FALSE.
    std::function<BOOL(const CString& remotePath, std::shared_ptr<CRetrieval> retrieval)> RetrievalFetch() const;
    BOOL Rename(CFTPItem* item, LPCTSTR newName);
    // doneEvent (optional) is set once the command has been dealt with, run
    // or not; the caller may close it at any time.
    BOOL MakeDir(CFTPDir* parent, LPCTSTR path, HANDLE doneEvent = nullptr);
    BOOL RemoveFile(CFTPItem* item, LPCTSTR path);
    BOOL RemoveDir(CFTPItem* item, LPCTSTR path);
    BOOL Quote(LPCTSTR commandLine);
    // Drops the queued commands, breaks off the running one and queues an
    // ABOR; nothing without a control connection.
    void CancelAll();
    BOOL SetInitialPath(LPCTSTR path);
    static void SetStatusText(LPCTSTR text);
    CString GetSiteName() const;
    BOOL QueueMarker(LPCTSTR folderPath);
    CString ResolvePath(LPCTSTR path, LPCTSTR base) const;
    BOOL IsBusy() const;

    class CState;

private:
    std::shared_ptr<CState> m_state;

public:
    // The profile copy. The connection thread changes only m_strFetchFile
    // (under ProfileLock()); copy the whole profile under that lock.
    CConProfile* m_pProfile;
    std::mutex& ProfileLock() const;
    // Written by the connection thread, read by the document.
    const std::atomic<BOOL>& m_bTransferring;
    const std::atomic<BOOL>& m_bConnecting;
    // No login has succeeded and the last connect ended without one; set
    // before WM_CONNECTFAILED goes to the main window.
    const std::atomic<BOOL>& m_bLoginFailed;
    // The log line of the failure that ended that connect, without its line end.
    CString GetFailureText() const;

private:
    BOOL Post(int command, CObject* object, LPCTSTR text, CFile* file = nullptr, HANDLE doneEvent = nullptr,
              BOOL fetchWhole = FALSE);

    HANDLE m_hThread = nullptr;
};
