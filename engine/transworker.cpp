#include "transworker.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "conprofile.h"
#include "ftpcontrol.h"
#include "mainwnd.h"
#include "msgqueue.h"
#include "settings.h"
#include "sitelogin.h"
#include "transjob.h"
#include "transprogress.h"

std::atomic<int> g_nRunningWorkers{0};
std::atomic<BOOL> g_bCloseWhenIdle{FALSE};

namespace {

constexpr DWORD kDispatchLookMs = 1000;

// The close of the main window, decided by the window itself or by the last
// worker, whichever came first.
std::atomic<bool> g_closeDecided{false};

std::mutex g_hooksLock;
TransferWorkerHooks g_hooks;

TransferWorkerHooks Hooks() {
    std::lock_guard<std::mutex> guard(g_hooksLock);
    return g_hooks;
}

bool Signalled(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

void PostTransfersChanged() {
    if (HWND target = GetTransfersChangedTarget()) PostMessage(target, WM_COMMAND, ID_TRANSFERS_CHANGED, 0);
}

class Worker {
public:
    explicit Worker(HANDLE stopEvent)
        : m_hStopEvent(stopEvent),
          m_hCancelEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
          m_hooks(Hooks()) {
        m_progress = std::make_unique<CTransProgressDlg>(m_hCancelEvent, static_cast<CWnd*>(nullptr));
    }
    ~Worker() {
        DropConnection();
        m_progress.reset();
        CloseHandle(m_hCancelEvent);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Run();

private:
    enum class Outcome { Next, End };

    Outcome RunJob(CTransJob& job);
    void DropConnection() {
        m_socket.reset();
        m_profile.reset();
    }

    HANDLE m_hStopEvent;
    HANDLE m_hCancelEvent;
    TransferWorkerHooks m_hooks;
    std::unique_ptr<CTransProgressDlg> m_progress;
    std::unique_ptr<CFTPControlSocket> m_socket;  // logged in while held
    std::unique_ptr<CConProfile> m_profile;       // the copy m_socket was opened for
};

// The next Pending job, unless the main window's close is under way. The
// close is set under the queue's lock, so no job is taken once it began.
CTransJob* TakeUnlessClosing() {
    CSingleLock lock(g_transQueue.m_pMutex, TRUE);
    if (g_bCloseWhenIdle.load()) return nullptr;
    return g_transQueue.TakeNextPending();
}

void Worker::Run() {
    while (!Signalled(m_hStopEvent)) {
        ResetEvent(m_hCancelEvent);
        CTransJob* job = TakeUnlessClosing();
        if (!job) return;
        if (RunJob(*job) == Outcome::End) return;
    }
}

Worker::Outcome Worker::RunJob(CTransJob& job) {
    if (job.m_bMarker) {
        SendToMainWindow(WM_REFRESHFOLDER, 0, reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(job.m_strName)));
        job.m_nState = JOB_COMPLETE;
        return Outcome::Next;
    }
    if (Signalled(m_hCancelEvent)) {
        job.m_nState = JOB_CANCELLED;
        return Outcome::Next;
    }
    if (!job.m_pProfile) {
        job.m_nState = JOB_ERROR;
        PostTransfersChanged();
        return Outcome::Next;
    }
    if (m_socket && m_profile->m_strName != job.m_pProfile->m_strName) DropConnection();
    if (!m_socket) {
        auto profile = std::make_unique<CConProfile>(*job.m_pProfile);
        CFTPControlSocket* adopted = nullptr;
        SiteLoginContext context;
        context.stopEvent = m_hStopEvent;
        context.adopt = [&](CFTPControlSocket* socket) {
            if (adopted != socket) delete adopted;
            adopted = socket;
        };
        context.failSocket = m_hooks.failSocket && m_hooks.failSocket();
        switch (ConnectAndLoginSite(*profile, context)) {
        case SiteLogin::LoggedIn:
            m_socket.reset(adopted);
            m_profile = std::move(profile);
            break;
        case SiteLogin::Failed:
        case SiteLogin::Cancelled:
            job.m_nState = JOB_ERROR;
            PostTransfersChanged();
            return Outcome::Next;
        case SiteLogin::Stopped:
            // The program ends: the job stays Active.
            return Outcome::End;
        case SiteLogin::NoSocket:
            // Nothing left to try on: the job fails rather than stay Active.
            job.m_nState = JOB_ERROR;
            PostTransfersChanged();
            return Outcome::End;
        }
    }

    job.m_nState = JOB_ACTIVE;
    PostTransfersChanged();
    m_progress->Start(&job);
    // The transfer sets the job's end state as its last act on the job: a
    // Complete job may at once be resubmitted and taken by another worker.
    const BOOL complete = job.m_bUpload ? m_socket->Upload(&job, m_hStopEvent, m_hCancelEvent, m_progress.get())
                                        : m_socket->Download(&job, m_hStopEvent, m_hCancelEvent, m_progress.get());
    m_progress->StopTimer();
    // Only a transfer that went through leaves the connection fit for the next.
    if (!complete) DropConnection();
    PostTransfersChanged();
    return Signalled(m_hStopEvent) ? Outcome::End : Outcome::Next;
}

// The last act of a worker.
void WorkerEnded(const TransferWorkerHooks& hooks) {
    const int left = g_nRunningWorkers.fetch_sub(1) - 1;
    if (hooks.afterDecrement) hooks.afterDecrement(left);
    if (left == 0 && g_bCloseWhenIdle.load() && !g_closeDecided.exchange(true))
        SendNotifyMessage(GetMainWindowTarget(), WM_CLOSE, 0, 0);
}

}  // namespace

UINT TransferWorker(LPVOID param) {
    const TransferWorkerHooks hooks = Hooks();
    {
        Worker worker(static_cast<HANDLE>(param));
        worker.Run();
    }
    WorkerEnded(hooks);
    return 0;
}

UINT TransferDispatchThread(LPVOID param) {
    HANDLE stopEvent = static_cast<HANDLE>(param);
    g_nRunningWorkers = 0;
    std::vector<HANDLE> threads;
    auto reap = [&threads](DWORD ms) {
        std::erase_if(threads, [ms](HANDLE thread) {
            if (WaitForSingleObject(thread, ms) != WAIT_OBJECT_0) return false;
            CloseHandle(thread);
            return true;
        });
    };
    for (;;) {
        HANDLE handles[2] = {stopEvent, g_transQueue.m_hEvent};
        const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, kDispatchLookMs);
        reap(0);
        if (woke == WAIT_OBJECT_0) break;
        if (g_bCloseWhenIdle.load() || g_transQueue.CountPending() == 0) continue;

        const int method = static_cast<int>(ReadSetting(settings::kTransferMethod));
        const BOOL limit = ReadSetting(settings::kLimitTransfers) != 0;
        const int most = static_cast<int>(ReadSetting(settings::kMaxTransfers));
        if (method == 0) {
            ++g_nRunningWorkers;
            TransferWorker(stopEvent);
            continue;
        }
        // The jobs pending now, each beyond the running workers getting one
        // (a worker just started may already have taken its job).
        const int pending = g_transQueue.CountPending();
        while (pending > g_nRunningWorkers.load() && (!limit || g_nRunningWorkers.load() < most)) {
            ++g_nRunningWorkers;
            HANDLE thread = StartThread([stopEvent] { return static_cast<DWORD>(TransferWorker(stopEvent)); });
            if (!thread) {
                --g_nRunningWorkers;
                break;
            }
            threads.push_back(thread);
        }
    }
    // No worker outlives the dispatcher: each ends on the stop event.
    reap(INFINITE);
    return 0;
}

HANDLE StartTransferDispatcher(HANDLE stopEvent) {
    return StartThread([stopEvent] { return static_cast<DWORD>(TransferDispatchThread(stopEvent)); });
}

BOOL CloseWhenIdle() {
    if (g_closeDecided.load()) return TRUE;
    {
        // No worker takes a job from now on.
        CSingleLock lock(g_transQueue.m_pMutex, TRUE);
        g_bCloseWhenIdle = TRUE;
    }
    if (g_nRunningWorkers.load() != 0) return FALSE;
    // A worker that ended meanwhile may have decided first; its WM_CLOSE comes.
    return g_closeDecided.exchange(true) ? FALSE : TRUE;
}

void ResetCloseWhenIdle() {
    g_bCloseWhenIdle = FALSE;
    g_closeDecided = false;
}

void SetTransferWorkerHooks(TransferWorkerHooks hooks) {
    std::lock_guard<std::mutex> guard(g_hooksLock);
    g_hooks = std::move(hooks);
}
