#include "siteconn.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "cmdqueue.h"
#include "ftpcontrol.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "helpers.h"
#include "logqueue.h"
#include "mainwnd.h"
#include "msgbox.h"
#include "msgqueue.h"
#include "pump.h"
#include "remotepath.h"
#include "settings.h"
#include "sitelogin.h"
#include "strtable.h"
#include "stringlists.h"
#include "transjob.h"
#include "transprogress.h"

namespace {

constexpr UINT IDS_STATUS_LISTING = 61639;
constexpr UINT IDS_STATUS_RETRIEVING = 61640;
constexpr UINT IDS_STATUS_RENAMING = 61641;
constexpr UINT IDS_STATUS_CREATING = 61642;
constexpr UINT IDS_STATUS_DELETING = 61643;
constexpr UINT IDS_STATUS_AWAITING = 61647;
constexpr UINT IDS_STATUS_CONNECT_CANCELLED = 62411;
constexpr UINT IDS_CANCEL_ALL_PENDING = 61654;
constexpr UINT IDS_COMMAND_DROPPED = 62310;
constexpr UINT IDS_FETCH_NAME_REFUSED = 62311;


// Values of the platform's message boxes and sounds.
constexpr UINT kMbYesNo = 0x00000004;
constexpr UINT kMbIconQuestion = 0x00000020;
constexpr int kIdYes = 6;
constexpr UINT kSoundDefault = 0xFFFFFFFFu;
constexpr UINT kSoundAsterisk = 0x00000040;

std::mutex g_timingsLock;
SiteConnectionTimings g_timings;

thread_local std::vector<HANDLE> t_questionStops;

void Log(const CString& text) { g_logQueue.Push(text); }

CString Text(UINT id) { return LoadStringText(id); }

std::mutex g_statesLock;
std::vector<std::weak_ptr<CSiteConnection::CState>> g_states;


// The folder's current entries when they hold the entry: they keep it alive.
std::shared_ptr<const CFTPEntries> KeepEntry(const CFTPItem* item) {
    const CFTPDir* folder = item ? item->GetFolder() : nullptr;
    if (!folder) return nullptr;
    auto entries = folder->GetEntries();
    const auto& v = entries->m_items;
    return std::find(v.begin(), v.end(), item) != v.end() ? entries : nullptr;
}

// Whether the handle is signalled within ms.
bool Signalled(HANDLE h, DWORD ms = 0) { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }

}  // namespace

void SetSiteConnectionTimings(const SiteConnectionTimings& timings) {
    std::lock_guard<std::mutex> guard(g_timingsLock);
    g_timings = timings;
}

SiteConnectionTimings GetSiteConnectionTimings() {
    std::lock_guard<std::mutex> guard(g_timingsLock);
    return g_timings;
}

std::vector<HANDLE> GetQuestionStopEvents() { return t_questionStops; }

// What a queued command carries besides the queue's fields: the ticket of its
// target, and for a retrieval the file and its own reference to the event.
struct CommandTag {
    std::uint64_t ticket = 0;  // 0: no target
    CFile* file = nullptr;
    HANDLE doneRef = nullptr;
    std::shared_ptr<CRetrieval> retrieval;
    std::shared_ptr<const CFTPEntries> entries;  // keeps an entry target alive
    ULONGLONG fileStart = 0;  // the file's length before the first run
    bool started = false;
    bool fetchWhole = false;  // a download: never resumed
    CommandTag() = default;
    CommandTag(const CommandTag&) = delete;
    CommandTag& operator=(const CommandTag&) = delete;
    ~CommandTag() {
        if (doneRef) CloseHandle(doneRef);
    }
};

// --- The state the connection thread shares with the connection object ------

class CSiteConnection::CState {
public:
    CState(const CConProfile& profile, const SiteConnectionTimings& timings);
    ~CState();

    DWORD ConnectionThread();

    // A queued command as the thread takes it.
    struct Command {
        int number = 0;
        CObject* object = nullptr;
        CString text;
        HANDLE done = nullptr;
        std::shared_ptr<CommandTag> tag;
    };

    BOOL Post(int number, CObject* object, LPCTSTR text, HANDLE done = nullptr,
              std::shared_ptr<CommandTag> tag = nullptr);
    // Queues a retrieval into memory; FALSE once the connection is stopping.
    BOOL PostRetrieval(const CString& remotePath, std::shared_ptr<CRetrieval> retrieval);
    bool Take(Command& cmd);
    // Drops the commands that name the target (or an entry of it, when it is
    // a folder) and waits until a running one has let go of it.
    void Withdraw(const void* target);
    // A ticket for a command on the target (of the folder, for an entry).
    std::uint64_t Register(const void* target, const void* folder);
    void CancelAll();
    // Keeps the thread's status texts from now on (the object has gone).
    void Silence();
    CString FailureText() const;

    // The user-interface thread's view of the control connection.
    void AbortControl();
    BOOL ControlBusy() const;
    CString ResolveControlPath(const CString& path, const CString& base) const;

    CConProfile m_profile;
    mutable std::mutex m_profileLock;
    HANDLE m_hStopEvent;
    std::atomic<BOOL> m_bTransferring{FALSE};
    std::atomic<BOOL> m_bCancelAll{FALSE};
    std::atomic<BOOL> m_bLastCancelled{FALSE};
    std::atomic<BOOL> m_bConnecting{FALSE};
    std::atomic<BOOL> m_bLoginFailed{FALSE};
    CCommandQueue m_queue;
    // Manual reset: CancelAll during a connect and login ends it.
    HANDLE m_hConnectCancel;
    std::atomic<bool> m_bInConnect{false};

private:
    void ExecuteCommand(Command& cmd);
    bool RunCommand(Command& cmd);
    void ConnectAndLogin(CFTPDir* root);
    void FetchAfterLogin(CFTPDir* root);
    bool RetrieveToFile(Command& cmd);
    void DoRename(CFTPItem* item, const CString& newName);
    void DirectDownload(Command& cmd);
    void DirectUpload(const CString& text);
    void RunForeground(std::unique_ptr<CTransJob> job, bool upload);
    void LoadListing(CFTPDir* folder);
    BOOL AskCancelAll();
    void ListFolder(CFTPDir* folder);
    void Sound(UINT type) const;
    void SetStatusText(LPCTSTR text);
    // Ends the waiters of a command that will not run (or ran and failed).
    void Finish(Command& cmd, bool succeeded);
    void DropQueued();
    // Marks the command's target as in use; false when it was withdrawn.
    bool Enter(const Command& cmd);
    void Leave();

    bool Live() const { return m_pSocket && m_pSocket->m_bConnected; }
    void ReplaceSocket(CFTPControlSocket* socket);
    void PublishDevice();
    CConProfile ProfileCopy() const {
        std::lock_guard<std::mutex> guard(m_profileLock);
        return m_profile;
    }

    SiteConnectionTimings m_timings;
    CFTPControlSocket* m_pSocket = nullptr;  // the thread's; replaced under m_socketLock
    mutable std::mutex m_socketLock;
    CString m_strVmsDevice;  // the control connection's, for ResolvePath; under m_socketLock
    std::unique_ptr<CTransProgressDlg> m_pProgressDlg;
    // Live targets of queued commands, by ticket, and the one in use.
    struct Target {
        const void* object;
        const void* folder;
    };
    std::mutex m_targetLock;
    std::unordered_map<std::uint64_t, Target> m_targets;
    std::uint64_t m_nextTicket = 1;
    Target m_running{nullptr, nullptr};
    HANDLE m_hRunEnded;  // manual reset; reset under m_targetLock when a target is entered
    HANDLE m_hCancelEvent = nullptr;  // the progress dialog's
    std::mutex m_statusLock;
    bool m_bSilenced = false;  // under m_statusLock
    bool m_bConnectCancelled = false;  // the idle status says so until the next command
    bool m_bLoggedInOnce = false;
    mutable std::mutex m_failureLock;
    CString m_strFailure;  // under m_failureLock
};

CSiteConnection::CState::CState(const CConProfile& profile, const SiteConnectionTimings& timings)
    : m_profile(profile),
      m_hStopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hConnectCancel(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_timings(timings),
      m_hRunEnded(CreateEvent(nullptr, TRUE, TRUE, nullptr)) {
    if (!m_timings.clock) m_timings.clock = [] { return GetTickCount(); };
}

CSiteConnection::CState::~CState() {
    CloseHandle(m_hRunEnded);
    CloseHandle(m_hConnectCancel);
    CloseHandle(m_hStopEvent);
    std::lock_guard<std::mutex> guard(g_statesLock);
    std::erase_if(g_states, [](const auto& w) { return w.expired(); });
}

void CSiteConnection::CState::AbortControl() {
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_pSocket) m_pSocket->Abort();
}

BOOL CSiteConnection::CState::ControlBusy() const {
    std::lock_guard<std::mutex> guard(m_socketLock);
    // Between attempts too, so that the connect can be cancelled.
    if (m_bInConnect) return TRUE;
    return m_pSocket ? m_pSocket->IsBusy() : FALSE;
}

CString CSiteConnection::CState::ResolveControlPath(const CString& path, const CString& base) const {
    std::lock_guard<std::mutex> guard(m_socketLock);
    return m_pSocket ? ::ResolvePath(path, base, m_strVmsDevice) : path;
}

void CSiteConnection::CState::ReplaceSocket(CFTPControlSocket* socket) {
    CFTPControlSocket* old;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        old = m_pSocket;
        m_pSocket = socket;
        m_strVmsDevice.Empty();
    }
    delete old;
}

void CSiteConnection::CState::PublishDevice() {
    if (!m_pSocket) return;
    std::lock_guard<std::mutex> guard(m_socketLock);
    m_strVmsDevice = m_pSocket->m_strVmsDevice;
}

void CSiteConnection::CState::Sound(UINT type) const {
    if (ReadSetting(settings::kEnableSound)) PlaySoundHook(type);
}

void CSiteConnection::CState::SetStatusText(LPCTSTR text) {
    std::lock_guard<std::mutex> guard(m_statusLock);
    if (!m_bSilenced) ::SetStatusText(text);
}

CString CSiteConnection::CState::FailureText() const {
    std::lock_guard<std::mutex> guard(m_failureLock);
    return m_strFailure;
}

void CSiteConnection::CState::Silence() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_bSilenced = true;
}

// --- The connection thread ---------------------------------------------------

DWORD CSiteConnection::CState::ConnectionThread() {
    const BOOL keepAlive = ReadSetting(settings::kKeepAlive) != 0;
    DWORD idleStart = m_timings.clock();
    for (;;) {
        PumpMessages(0);
        Command cmd;
        bool stopped = false;
        while (Take(cmd)) {
            if (Signalled(m_hStopEvent)) {
                Finish(cmd, false);
                stopped = true;
                break;
            }
            if (m_pProgressDlg && cmd.number != FTPCMD_DOWNLOAD && cmd.number != FTPCMD_UPLOAD &&
                cmd.number != FTPCMD_CHDIR)
                m_pProgressDlg.reset();
            ExecuteCommand(cmd);
            cmd = Command();
            idleStart = m_timings.clock();
        }
        if (stopped) break;
        m_pProgressDlg.reset();
        SetStatusText(Text(m_bConnectCancelled ? IDS_STATUS_CONNECT_CANCELLED : IDS_STATUS_AWAITING));
        HANDLE events[2] = {m_hStopEvent, m_queue.m_hEvent};
        if (WaitForMultipleObjects(2, events, FALSE, 500) == WAIT_OBJECT_0) break;
        if (m_timings.clock() - idleStart > m_timings.keepAliveIdleMs) {
            if (keepAlive && Live()) m_pSocket->SendNoop();
            idleStart = m_timings.clock();
        }
    }
    DropQueued();
    m_pProgressDlg.reset();
    if (m_hCancelEvent) CloseHandle(m_hCancelEvent);
    m_hCancelEvent = nullptr;
    if (m_pSocket) m_pSocket->Close();
    ReplaceSocket(nullptr);
    return 0;
}

BOOL CSiteConnection::CState::Post(int number, CObject* object, LPCTSTR text, HANDLE done,
                                   std::shared_ptr<CommandTag> tag) {
    return m_queue.Post(number, object, text, done, std::move(tag));
}

BOOL CSiteConnection::CState::PostRetrieval(const CString& remotePath, std::shared_ptr<CRetrieval> retrieval) {
    if (!retrieval || Signalled(m_hStopEvent)) return FALSE;
    auto tag = std::make_shared<CommandTag>();
    tag->file = &retrieval->file;
    tag->doneRef = DuplicateHandleRef(retrieval->done);
    HANDLE done = retrieval->done;
    tag->retrieval = std::move(retrieval);
    return Post(FTPCMD_RETRIEVE, nullptr, remotePath, done, std::move(tag));
}

bool CSiteConnection::CState::Take(Command& cmd) {
    std::shared_ptr<void> keep;
    if (!m_queue.Take(cmd.number, cmd.object, cmd.text, cmd.done, keep)) return false;
    cmd.tag = std::static_pointer_cast<CommandTag>(keep);
    return true;
}

std::uint64_t CSiteConnection::CState::Register(const void* target, const void* folder) {
    std::lock_guard<std::mutex> guard(m_targetLock);
    const std::uint64_t ticket = m_nextTicket++;
    m_targets[ticket] = Target{target, folder};
    return ticket;
}

bool CSiteConnection::CState::Enter(const Command& cmd) {
    if (!cmd.tag || !cmd.tag->ticket) return true;
    std::lock_guard<std::mutex> guard(m_targetLock);
    auto it = m_targets.find(cmd.tag->ticket);
    if (it == m_targets.end()) return false;
    m_running = it->second;
    ResetEvent(m_hRunEnded);
    return true;
}

void CSiteConnection::CState::Leave() {
    std::lock_guard<std::mutex> guard(m_targetLock);
    m_running = Target{nullptr, nullptr};
    SetEvent(m_hRunEnded);
}

void CSiteConnection::CState::Withdraw(const void* target) {
    std::unique_lock<std::mutex> guard(m_targetLock);
    std::erase_if(m_targets, [&](const auto& t) { return t.second.object == target || t.second.folder == target; });
    while (m_running.object == target || m_running.folder == target) {
        guard.unlock();
        // Serves messages sent to this thread: the command may be sending.
        WaitForSingleObject(m_hRunEnded, 100);
        guard.lock();
    }
}

void CSiteConnection::CState::LoadListing(CFTPDir* folder) { folder->LoadListing(m_pSocket); }

void WithdrawConnectionTarget(const void* target) {
    if (!target) return;
    std::vector<std::shared_ptr<CSiteConnection::CState>> states;
    {
        std::lock_guard<std::mutex> guard(g_statesLock);
        for (auto& w : g_states)
            if (auto s = w.lock()) states.push_back(std::move(s));
    }
    for (auto& s : states) s->Withdraw(target);
}

void CSiteConnection::CState::DropQueued() {
    Command cmd;
    while (Take(cmd)) {
        Finish(cmd, false);
        cmd = Command();
    }
}

void CSiteConnection::CState::Finish(Command& cmd, bool succeeded) {
    if (cmd.tag && cmd.tag->ticket) {
        std::lock_guard<std::mutex> guard(m_targetLock);
        // A folder still registered has not begun to go away.
        if (m_targets.erase(cmd.tag->ticket) && !succeeded && cmd.number == FTPCMD_LIST)
            static_cast<CFTPDir*>(cmd.object)->m_bListing = FALSE;
    }
    if (cmd.tag && cmd.tag->retrieval) cmd.tag->retrieval->succeeded = succeeded;
    // The tag holds a reference of its own: the poster may have closed the event.
    if (cmd.done) SetEvent(cmd.done);
    cmd.done = nullptr;
}

void CSiteConnection::CState::ExecuteCommand(Command& cmd) {
    m_bConnectCancelled = false;
    // An abort has nothing to do without a connection: it never connects.
    if (cmd.number == FTPCMD_ABORT && !Live()) {
        Finish(cmd, false);
        return;
    }
    bool ok = false;
    for (int run = 0;; ++run) {
        if (cmd.number != FTPCMD_CONNECT && !Live()) {
            ConnectAndLogin(nullptr);
            if (!Live()) {
                Finish(cmd, false);
                return;
            }
        }
        ok = false;
        if (!Enter(cmd)) break;  // its target went away
        ok = RunCommand(cmd);
        Leave();
        PublishDevice();
        if (!m_pSocket || !m_pSocket->TestAndClearLost()) break;
        if (run == kMaxLostReruns) {
            CString line;
            line.Format(Text(IDS_COMMAND_DROPPED), static_cast<UINT>(run + 1));
            Log(line);
            Finish(cmd, false);
            return;
        }
    }
    Finish(cmd, ok);
}

bool CSiteConnection::CState::RunCommand(Command& cmd) {
    switch (cmd.number) {
    case FTPCMD_CONNECT:
        ConnectAndLogin(static_cast<CFTPDir*>(cmd.object));
        return Live();
    case FTPCMD_LIST:
        if (!cmd.object) return false;
        SetStatusText(Text(IDS_STATUS_LISTING));
        LoadListing(static_cast<CFTPDir*>(cmd.object));
        SetStatusText("");
        return true;
    case FTPCMD_RETRIEVE:
        return RetrieveToFile(cmd);
    case FTPCMD_RENAME:
        DoRename(static_cast<CFTPItem*>(cmd.object), cmd.text);
        return true;
    case FTPCMD_MKDIR: {
        SetStatusText(Text(IDS_STATUS_CREATING));
        const BOOL made = m_pSocket->MakeDir(cmd.text);
        if (made && cmd.object) LoadListing(static_cast<CFTPDir*>(cmd.object));
        SetStatusText("");
        return made;
    }
    case FTPCMD_DELETE: {
        SetStatusText(Text(IDS_STATUS_DELETING));
        const BOOL removed = m_pSocket->RemoveFile(cmd.text);
        SetStatusText("");
        return removed;
    }
    case FTPCMD_DOWNLOAD:
        m_bTransferring = TRUE;
        DirectDownload(cmd);
        m_bTransferring = FALSE;
        return true;
    case FTPCMD_UPLOAD:
        m_bTransferring = TRUE;
        DirectUpload(cmd.text);
        m_bTransferring = FALSE;
        return true;
    case FTPCMD_ABORT:
        return m_pSocket && m_pSocket->AbortTransfer();
    case FTPCMD_CHDIR:
        return m_pSocket->ChangeDir(cmd.text);
    case FTPCMD_RMDIR: {
        SetStatusText(Text(IDS_STATUS_DELETING));
        const BOOL removed = m_pSocket->RemoveDir(cmd.text);
        SetStatusText("");
        return removed;
    }
    case FTPCMD_QUOTE:
        m_pSocket->SendRaw(cmd.text);
        return true;
    default:
        return false;
    }
}

// --- Connecting and logging in ---------------------------------------------------

void CSiteConnection::CState::ConnectAndLogin(CFTPDir* root) {
    const CConProfile profile = ProfileCopy();
    SiteLoginContext context;
    context.stopEvent = m_hStopEvent;
    context.retryDelayUnitMs = m_timings.retryDelayUnitMs;
    context.adopt = [this](CFTPControlSocket* socket) { ReplaceSocket(socket); };
    context.status = [this](LPCTSTR text) { SetStatusText(text); };
    context.connecting = [this](BOOL on) { m_bConnecting = on; };
    context.cancelEvent = m_hConnectCancel;
    // Reset before the flag is raised, so that no cancel in between is lost.
    ResetEvent(m_hConnectCancel);
    CString failure;
    context.failure = &failure;
    m_bInConnect = true;
    const SiteLogin result = ConnectAndLoginSite(profile, context);
    m_bInConnect = false;
    if (result != SiteLogin::LoggedIn) {
        m_bConnectCancelled = result == SiteLogin::Cancelled;
        // A site never logged in to is not connected: the document is told.
        if (!m_bLoggedInOnce && (result == SiteLogin::Failed || result == SiteLogin::NoSocket)) {
            failure.TrimRight();
            {
                std::lock_guard<std::mutex> guard(m_failureLock);
                m_strFailure = failure;
            }
            m_bLoginFailed = TRUE;
            PostToMainWindow(WM_CONNECTFAILED, 0, 0);
        }
        Sound(kSoundAsterisk);
        return;
    }
    m_bLoggedInOnce = true;
    m_bLoginFailed = FALSE;

    Sound(kSoundDefault);
    if (!root) {
        SetStatusText("");
        return;
    }
    const bool entered = !profile.m_strInitialPath.IsEmpty() && m_pSocket->ChangeDir(profile.m_strInitialPath);
    CString folder = m_pSocket->GetCurrentDir();
    if (!folder.IsEmpty() && folder.Right(1) != "/") folder += "/";
    PublishDevice();
    root->SetPath(folder);
    SetStatusText(Text(IDS_STATUS_LISTING));
    LoadListing(root);
    SetStatusText("");
    // The file to fetch is looked for only in the profile's initial folder.
    if (entered && !profile.m_strFetchFile.IsEmpty()) FetchAfterLogin(root);
}

void CSiteConnection::CState::FetchAfterLogin(CFTPDir* root) {
    CConProfile profile = ProfileCopy();
    const CString name = profile.m_strFetchFile;
    {
        std::lock_guard<std::mutex> guard(m_profileLock);
        m_profile.m_strFetchFile.Empty();
    }
    std::shared_ptr<const CFTPEntries> entries;
    CFTPItem* item = root->FindFileEntry(name, &entries);
    if (!item) return;
    if (!IsPlainName(name)) {
        CString text;
        text.Format(Text(IDS_FETCH_NAME_REFUSED), name);
        Log(text);
        return;
    }
    CString local = profile.GetDownloadFolder();
    if (!local.IsEmpty() && local.Right(1) != "/") local += "/";
    local += name;
    if (item->GetSize() > static_cast<ULONGLONG>(ReadSetting(settings::kBgTransThreshold)) * 1024) {
        g_transQueue.AddDownload(&profile, item, local);
    } else {
        m_bCancelAll = FALSE;
        m_bLastCancelled = FALSE;
        auto tag = std::make_shared<CommandTag>();
        tag->ticket = Register(item, root);
        tag->entries = std::move(entries);
        Post(FTPCMD_DOWNLOAD, item, local, nullptr, std::move(tag));
    }
}

// --- File commands ------------------------------------------------------------

bool CSiteConnection::CState::RetrieveToFile(Command& cmd) {
    CFile* file = cmd.tag ? cmd.tag->file : nullptr;
    if (!file) return false;
    try {
        // A run again after a lost connection starts the file over.
        if (cmd.tag->started) file->SetLength(cmd.tag->fileStart);
        else cmd.tag->fileStart = file->GetLength();
        cmd.tag->started = true;
    } catch (const CFileException&) {
        return false;
    }
    SetStatusText(Text(IDS_STATUS_RETRIEVING));
    const CString ext = GetPathExt(cmd.text);
    const BOOL ascii = g_asciiExtensions.Contains(ext) ? TRUE : (g_nTransferMode.load() == 1 ? TRUE : FALSE);
    const BOOL localLineEnds = cmd.tag->retrieval && cmd.tag->retrieval->localLineEnds ? TRUE : FALSE;
    const BOOL ok = m_pSocket->RetrieveToFile(file, cmd.text, ascii, localLineEnds);
    SetStatusText("");
    return ok != FALSE;
}

void CSiteConnection::CState::DoRename(CFTPItem* item, const CString& newName) {
    if (!item) return;
    const CString oldPath = item->GetFullPath();
    CString newPath;
    if (newName.Find('/') < 0) {
        const int slash = oldPath.ReverseFind('/');
        newPath = (slash >= 0 ? oldPath.Left(slash + 1) : CString()) + newName;
    } else {
        newPath = newName;
    }
    SetStatusText(Text(IDS_STATUS_RENAMING));
    if (m_pSocket->Rename(oldPath, newPath)) {
        item->SetFullPath(newPath);
        // Announces the new name to the views.
        item->SetName(newPath.Mid(newPath.ReverseFind('/') + 1));
    }
    SetStatusText("");
}

BOOL CSiteConnection::CState::AskCancelAll() {
    t_questionStops = {m_hStopEvent};
    if (m_hCancelEvent) {
        // Still set by the cancel that led to the question.
        ResetEvent(m_hCancelEvent);
        t_questionStops.push_back(m_hCancelEvent);
    }
    const int answer = EngineMessageBox(Text(IDS_CANCEL_ALL_PENDING), kMbYesNo | kMbIconQuestion);
    t_questionStops.clear();
    return answer == kIdYes;
}

void CSiteConnection::CState::DirectDownload(Command& cmd) {
    if (m_bCancelAll) return;
    if (m_bLastCancelled.exchange(FALSE)) {
        // The folder may go away while the user answers.
        Leave();
        if (AskCancelAll()) {
            m_bCancelAll = TRUE;
            return;
        }
        if (!Enter(cmd)) return;
    }
    auto* item = static_cast<CFTPItem*>(cmd.object);
    if (!item) return;
    const CConProfile profile = ProfileCopy();
    auto job = std::make_unique<CTransJob>(&profile, item, cmd.text);
    job->m_bFetchWhole = cmd.tag && cmd.tag->fetchWhole ? TRUE : FALSE;
    // The job has what it needs of the entry: its folder may go now.
    Leave();
    RunForeground(std::move(job), false);
}

void CSiteConnection::CState::DirectUpload(const CString& text) {
    if (m_bCancelAll) return;
    if (m_bLastCancelled.exchange(FALSE) && AskCancelAll()) {
        m_bCancelAll = TRUE;
        return;
    }
    const int lf = text.Find('\n');
    const CString local = lf >= 0 ? text.Left(lf) : text;
    CString remote = lf >= 0 ? text.Mid(lf + 1) : CString();
    // A second line feed ends the folder; the remote name follows.
    CString name;
    if (const int nameAt = remote.Find('\n'); nameAt >= 0) {
        name = remote.Mid(nameAt + 1);
        remote = remote.Left(nameAt);
    }
    const CConProfile profile = ProfileCopy();
    RunForeground(std::make_unique<CTransJob>(&profile, local, remote, name), true);
}

void CSiteConnection::CState::RunForeground(std::unique_ptr<CTransJob> job, bool upload) {
    if (!m_pProgressDlg) {
        if (!m_hCancelEvent) m_hCancelEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        ResetEvent(m_hCancelEvent);
        m_pProgressDlg = std::make_unique<CTransProgressDlg>(m_hCancelEvent, nullptr);
    } else {
        ResetEvent(m_pProgressDlg->GetCancelEvent());
    }
    m_pProgressDlg->Start(job.get());
    if (upload) m_pSocket->Upload(job.get(), m_hStopEvent, m_hCancelEvent, m_pProgressDlg.get());
    else m_pSocket->Download(job.get(), m_hStopEvent, m_hCancelEvent, m_pProgressDlg.get());
    m_pProgressDlg->StopTimer();
    if (job->m_nState == JOB_CANCELLED) m_bLastCancelled = TRUE;
}

// --- The connection object ------------------------------------------------------

CSiteConnection::CSiteConnection(const CConProfile& profile)
    : m_state(std::make_shared<CState>(profile, GetSiteConnectionTimings())),
      m_pProfile(&m_state->m_profile),
      m_bTransferring(m_state->m_bTransferring),
      m_bConnecting(m_state->m_bConnecting),
      m_bLoginFailed(m_state->m_bLoginFailed) {
    // The thread holds the state too: it outlives this object when the
    // thread does.
    {
        std::lock_guard<std::mutex> guard(g_statesLock);
        g_states.push_back(m_state);
    }
    std::shared_ptr<CState> state = m_state;
    m_hThread = StartThread([state] { return state->ConnectionThread(); });
}

CSiteConnection::~CSiteConnection() {
    SetEvent(m_state->m_hStopEvent);
    // Every wait of the layer serves messages sent to this thread, so a
    // connection thread sending to us meanwhile is not blocked.
    if (m_hThread) {
        WaitForSingleObject(m_hThread, 2000);
        CloseHandle(m_hThread);
    }
    m_state->Silence();
    m_state.reset();
    SetStatusText("Disconnected");
}

std::mutex& CSiteConnection::ProfileLock() const { return m_state->m_profileLock; }

CString CSiteConnection::GetFailureText() const { return m_state->FailureText(); }

BOOL CSiteConnection::Post(int command, CObject* object, LPCTSTR text, CFile* file, HANDLE doneEvent,
                           BOOL fetchWhole) {
    auto tag = std::make_shared<CommandTag>();
    tag->fetchWhole = fetchWhole != FALSE;
    tag->file = file;
    if (doneEvent) tag->doneRef = DuplicateHandleRef(doneEvent);
    // A target may go away before the command runs.
    const void* target = object ? static_cast<const void*>(object) : file;
    if (target) {
        const void* folder = command == FTPCMD_RENAME || command == FTPCMD_DOWNLOAD
                                 ? static_cast<const void*>(static_cast<CFTPItem*>(object)->GetFolder())
                                 : target;
        if (folder != target && folder) {
            // An entry of an older list may be freed at any time.
            tag->entries = KeepEntry(static_cast<CFTPItem*>(object));
            if (!tag->entries) return FALSE;
        }
        tag->ticket = m_state->Register(target, folder);
    }
    return m_state->Post(command, object, text, doneEvent, std::move(tag));
}

BOOL CSiteConnection::Connect(CFTPDir* root) { return root ? Post(FTPCMD_CONNECT, root, "") : FALSE; }

BOOL CSiteConnection::ListFolder(CFTPDir* folder) { return Post(FTPCMD_LIST, folder, ""); }

BOOL CSiteConnection::ChangeDir(LPCTSTR path) { return Post(FTPCMD_CHDIR, nullptr, path); }

BOOL CSiteConnection::Download(CFTPItem* item, LPCTSTR localPath, BOOL background, BOOL fetchWhole) {
    if (background) {
        std::lock_guard<std::mutex> guard(m_state->m_profileLock);
        return g_transQueue.AddDownload(m_pProfile, item, localPath, fetchWhole);
    }
    m_state->m_bCancelAll = FALSE;
    m_state->m_bLastCancelled = FALSE;
    return Post(FTPCMD_DOWNLOAD, item, localPath, nullptr, nullptr, fetchWhole);
}

BOOL CSiteConnection::Upload(LPCTSTR localPath, LPCTSTR remoteFolder, BOOL background, LPCTSTR remoteName) {
    if (background) {
        std::lock_guard<std::mutex> guard(m_state->m_profileLock);
        return g_transQueue.AddUpload(m_pProfile, localPath, remoteFolder, remoteName);
    }
    // The command's text splits the paths and the name at line feeds.
    if (localPath && std::strchr(localPath, '\n')) return FALSE;
    if (remoteFolder && std::strchr(remoteFolder, '\n')) return FALSE;
    m_state->m_bCancelAll = FALSE;
    m_state->m_bLastCancelled = FALSE;
    Post(FTPCMD_CHDIR, nullptr, remoteFolder);
    CString text;
    text.Format("%s\n%s", CString(localPath ? localPath : ""), CString(remoteFolder ? remoteFolder : ""));
    if (remoteName && *remoteName) text += CString("\n") + remoteName;
    return Post(FTPCMD_UPLOAD, nullptr, text);
}

BOOL CSiteConnection::GetFile(LPCTSTR remotePath, CFile* file, HANDLE doneEvent) {
    // The command holds its own reference to the event.
    return Post(FTPCMD_RETRIEVE, nullptr, remotePath, file, doneEvent);
}

BOOL CSiteConnection::GetFile(LPCTSTR remotePath, std::shared_ptr<CRetrieval> retrieval) {
    return m_state->PostRetrieval(remotePath ? remotePath : "", std::move(retrieval));
}

std::function<BOOL(const CString&, std::shared_ptr<CRetrieval>)> CSiteConnection::RetrievalFetch() const {
    std::weak_ptr<CState> weak = m_state;
    return [weak](const CString& remotePath, std::shared_ptr<CRetrieval> retrieval) -> BOOL {
        const auto state = weak.lock();
        return state ? state->PostRetrieval(remotePath, std::move(retrieval)) : FALSE;
    };
}

BOOL CSiteConnection::Rename(CFTPItem* item, LPCTSTR newName) { return Post(FTPCMD_RENAME, item, newName); }

BOOL CSiteConnection::MakeDir(CFTPDir* parent, LPCTSTR path, HANDLE doneEvent) {
    return Post(FTPCMD_MKDIR, parent, path, nullptr, doneEvent);
}

BOOL CSiteConnection::RemoveFile(CFTPItem* item, LPCTSTR path) { return Post(FTPCMD_DELETE, item, path); }

BOOL CSiteConnection::RemoveDir(CFTPItem*, LPCTSTR path) { return Post(FTPCMD_RMDIR, nullptr, path); }

BOOL CSiteConnection::Quote(LPCTSTR commandLine) { return Post(FTPCMD_QUOTE, nullptr, commandLine); }

void CSiteConnection::CancelAll() { m_state->CancelAll(); }

void CSiteConnection::CState::CancelAll() {
    // Under the socket lock the control connection cannot go away; the abort
    // is set before command 9 is queued, which resets it when it starts.
    std::lock_guard<std::mutex> guard(m_socketLock);
    // A connect in progress ends with the attempt it is in, between
    // attempts too, and leaves nothing to abort.
    const bool connecting = m_bInConnect;
    if (connecting) SetEvent(m_hConnectCancel);
    if (!m_pSocket && !connecting) return;
    // Dropped commands end their waiters as failed.
    DropQueued();
    if (connecting) return;
    m_pSocket->Abort();
    Post(FTPCMD_ABORT, nullptr, "");
}

BOOL CSiteConnection::SetInitialPath(LPCTSTR path) {
    std::lock_guard<std::mutex> guard(m_state->m_profileLock);
    m_pProfile->m_strInitialPath = path ? path : "";
    return m_pProfile->Save();
}

void CSiteConnection::SetStatusText(LPCTSTR text) { ::SetStatusText(text ? text : ""); }

CString CSiteConnection::GetSiteName() const {
    std::lock_guard<std::mutex> guard(m_state->m_profileLock);
    return m_pProfile->m_strName;
}

BOOL CSiteConnection::QueueMarker(LPCTSTR folderPath) { return g_transQueue.AddMarker(folderPath); }

CString CSiteConnection::ResolvePath(LPCTSTR path, LPCTSTR base) const {
    return m_state->ResolveControlPath(path ? path : "", base ? base : "");
}

BOOL CSiteConnection::IsBusy() const { return m_state->ControlBusy(); }
