// Kernel-style objects and the waits over them. All object state is guarded by
// one lock, which makes a wait for all of several objects atomic. A waiting
// thread registers its context with each object; signalling wakes it through
// its wake descriptor, where it also notices messages sent to it.
#include "sync.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "threadctx.h"

using platform_detail::ThreadContext;

enum class ObjectKind { Event, Mutex, Thread, Process };

struct KernelObject {
    explicit KernelObject(ObjectKind k) : kind(k) {}
    const ObjectKind kind;
    std::atomic<int> refs{1};
    // Guarded by g_objectLock.
    bool signaled = false;
    bool manualReset = false;
    DWORD owner = 0;
    int recursion = 0;
    bool abandoned = false;
    DWORD exitCode = STILL_ACTIVE;
    pid_t pid = -1;
    int pidfd = -1;
    std::vector<ThreadContext*> waiters;
};

namespace {

std::mutex g_objectLock;
// Every live mutex, for abandonment. Never destroyed: objects of other
// translation units may close their mutexes during static destruction.
std::vector<KernelObject*>& Mutexes() {
    static auto* all = new std::vector<KernelObject*>;
    return *all;
}
thread_local DWORD t_lastError = 0;

bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

void WakeWaiters(KernelObject* o) {
    for (ThreadContext* w : o->waiters) w->Wake();
}

// Reaps a finished child; called with the lock held.
void PollProcess(KernelObject* o) {
    if (o->kind != ObjectKind::Process || o->signaled || o->pid <= 0) return;
    int status = 0;
    pid_t r = waitpid(o->pid, &status, WNOHANG);
    if (r == o->pid) {
        o->signaled = true;
        o->exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                        : static_cast<DWORD>(128 + WTERMSIG(status));
    } else if (r < 0) {
        o->signaled = true;
        o->exitCode = 0;
    }
}

bool IsReady(KernelObject* o, DWORD tid) {
    PollProcess(o);
    if (o->kind == ObjectKind::Mutex) return o->owner == 0 || o->owner == tid;
    return o->signaled;
}

// Takes the object; true when it was a mutex abandoned by its last owner.
bool Consume(KernelObject* o, DWORD tid) {
    if (o->kind == ObjectKind::Event && !o->manualReset) o->signaled = false;
    if (o->kind != ObjectKind::Mutex) return false;
    o->owner = tid;
    ++o->recursion;
    const bool abandoned = o->abandoned;
    o->abandoned = false;
    return abandoned;
}

// Tries to satisfy the wait; returns the result or WAIT_FAILED for "not yet".
DWORD TryWait(DWORD n, const HANDLE* hs, bool all, DWORD tid) {
    if (all) {
        for (DWORD i = 0; i < n; ++i)
            if (!IsReady(hs[i], tid)) return WAIT_FAILED;
        bool abandoned = false;
        for (DWORD i = 0; i < n; ++i) abandoned |= Consume(hs[i], tid);
        return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    }
    for (DWORD i = 0; i < n; ++i) {
        if (IsReady(hs[i], tid)) return (Consume(hs[i], tid) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
    }
    return WAIT_FAILED;
}

void Register(DWORD n, const HANDLE* hs, ThreadContext* ctx) {
    for (DWORD i = 0; i < n; ++i) hs[i]->waiters.push_back(ctx);
}

void Unregister(DWORD n, const HANDLE* hs, ThreadContext* ctx) {
    std::lock_guard<std::mutex> g(g_objectLock);
    for (DWORD i = 0; i < n; ++i) {
        auto& w = hs[i]->waiters;
        auto it = std::find(w.begin(), w.end(), ctx);
        if (it != w.end()) w.erase(it);
    }
}

void SetSignaled(HANDLE h, bool on) {
    std::lock_guard<std::mutex> g(g_objectLock);
    h->signaled = on;
    if (on) WakeWaiters(h);
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD GetTickCount() {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    // Start well away from zero so that callers' differences are exercised.
    auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
    return static_cast<DWORD>(static_cast<std::uint64_t>(ms) + 1000u);
}

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, LPCTSTR) {
    auto* o = new KernelObject(ObjectKind::Event);
    o->manualReset = manualReset != FALSE;
    o->signaled = initialState != FALSE;
    return o;
}

BOOL SetEvent(HANDLE h) {
    if (!Valid(h) || h->kind != ObjectKind::Event) return FALSE;
    SetSignaled(h, true);
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    if (!Valid(h) || h->kind != ObjectKind::Event) return FALSE;
    SetSignaled(h, false);
    return TRUE;
}

HANDLE CreateMutex(void*, BOOL initialOwner, LPCTSTR) {
    auto* o = new KernelObject(ObjectKind::Mutex);
    if (initialOwner) {
        o->owner = GetCurrentThreadId();
        o->recursion = 1;
    }
    std::lock_guard<std::mutex> g(g_objectLock);
    Mutexes().push_back(o);
    return o;
}

BOOL ReleaseMutex(HANDLE h) {
    if (!Valid(h) || h->kind != ObjectKind::Mutex) return FALSE;
    std::lock_guard<std::mutex> g(g_objectLock);
    if (h->owner != GetCurrentThreadId() || h->recursion <= 0) return FALSE;
    if (--h->recursion == 0) {
        h->owner = 0;
        WakeWaiters(h);
    }
    return TRUE;
}

HANDLE DuplicateHandleRef(HANDLE h) {
    if (!Valid(h)) return nullptr;
    h->refs.fetch_add(1);
    return h;
}

BOOL CloseHandle(HANDLE h) {
    if (!Valid(h)) return FALSE;
    if (h->refs.fetch_sub(1) == 1) {
        {
            std::lock_guard<std::mutex> g(g_objectLock);
            PollProcess(h);
            if (h->kind == ObjectKind::Mutex) Mutexes().erase(std::remove(Mutexes().begin(), Mutexes().end(), h), Mutexes().end());
        }
        if (h->pidfd >= 0) close(h->pidfd);
        delete h;
    }
    return TRUE;
}

namespace platform_detail {

void AbandonMutexesOf(DWORD threadId) {
    std::lock_guard<std::mutex> g(g_objectLock);
    for (KernelObject* m : Mutexes()) {
        if (m->owner != threadId) continue;
        m->owner = 0;
        m->recursion = 0;
        m->abandoned = true;
        WakeWaiters(m);
    }
}

// The one wait loop: handles, optional input and descriptors, sent messages.
DWORD CoreWait(DWORD n, const HANDLE* hs, bool all, DWORD timeout, bool wakeOnInput, pollfd* extra, int nExtra) {
    ThreadContext& ctx = Current();
    const DWORD tid = ctx.id;
    const DWORD start = GetTickCount();
    bool registered = false;
    std::vector<pollfd> fds;
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        ServeSentMessages(ctx);
        {
            std::lock_guard<std::mutex> g(g_objectLock);
            DWORD r = TryWait(n, hs, all, tid);
            if (r != WAIT_FAILED) {
                result = r;
                break;
            }
            if (!registered) {
                Register(n, hs, &ctx);
                registered = true;
            }
        }
        if (wakeOnInput && HasInput(ctx)) {
            result = WAIT_OBJECT_0 + n;
            break;
        }
        int wait = -1;
        if (timeout != INFINITE) {
            DWORD elapsed = GetTickCount() - start;
            if (elapsed >= timeout) break;
            wait = static_cast<int>(timeout - elapsed);
        }
        fds.clear();
        for (DWORD i = 0; i < n; ++i)
            if (hs[i]->kind == ObjectKind::Process && hs[i]->pidfd >= 0) fds.push_back({hs[i]->pidfd, POLLIN, 0});
        const size_t extraAt = fds.size();
        for (int i = 0; i < nExtra; ++i) fds.push_back({extra[i].fd, extra[i].events, 0});
        if (wakeOnInput) {
            AppendSocketPollFds(ctx, fds);
            int t = NextTimerDelay(ctx);
            if (t >= 0 && (wait < 0 || t < wait)) wait = t;
        }
        PollWithWake(ctx, fds, wait);
        bool extraReady = false;
        for (int i = 0; i < nExtra; ++i) {
            extra[i].revents = fds[extraAt + static_cast<size_t>(i)].revents;
            if (extra[i].revents) extraReady = true;
        }
        if (extraReady) {
            result = WAIT_OBJECT_0 + n;
            break;
        }
    }
    if (registered) Unregister(n, hs, &ctx);
    return result;
}

}  // namespace platform_detail

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count > MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    for (DWORD i = 0; i < count; ++i)
        if (!Valid(handles[i])) return WAIT_FAILED;
    return platform_detail::CoreWait(count, handles, waitAll != FALSE, milliseconds, false, nullptr, 0);
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForMultipleObjects(1, &h, FALSE, milliseconds); }

void Sleep(DWORD milliseconds) { platform_detail::CoreWait(0, nullptr, false, milliseconds, false, nullptr, 0); }

HANDLE StartThread(ThreadProc proc, DWORD* threadId) {
    auto ctx = platform_detail::NewContext();
    auto* o = new KernelObject(ObjectKind::Thread);
    o->refs.store(2);  // the caller's and the thread's own
    if (threadId) *threadId = ctx->id;
    std::thread([o, ctx, proc = std::move(proc)]() mutable {
        platform_detail::AdoptContext(ctx);
        ctx.reset();
        DWORD code = proc ? proc() : 0;
        proc = nullptr;
        ShutdownThreadQueue();
        {
            std::lock_guard<std::mutex> g(g_objectLock);
            o->exitCode = code;
            o->signaled = true;
            WakeWaiters(o);
        }
        CloseHandle(o);
    }).detach();
    return o;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* code) {
    if (!Valid(h) || h->kind != ObjectKind::Thread || !code) return FALSE;
    std::lock_guard<std::mutex> g(g_objectLock);
    *code = h->signaled ? h->exitCode : STILL_ACTIVE;
    return TRUE;
}

HANDLE CreateProcessHandle(pid_t pid, int pidfd) {
    auto* o = new KernelObject(ObjectKind::Process);
    o->pid = pid;
    o->pidfd = pidfd;
    return o;
}

BOOL GetExitCodeProcess(HANDLE h, DWORD* code) {
    if (!Valid(h) || h->kind != ObjectKind::Process || !code) return FALSE;
    std::lock_guard<std::mutex> g(g_objectLock);
    PollProcess(h);
    *code = h->signaled ? h->exitCode : STILL_ACTIVE;
    return TRUE;
}

pid_t GetProcessId(HANDLE h) { return (Valid(h) && h->kind == ObjectKind::Process) ? h->pid : -1; }

CSyncObject::~CSyncObject() {
    if (m_hObject) CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD timeout) { return WaitForSingleObject(m_hObject, timeout) == WAIT_OBJECT_0; }

CMutex::CMutex(BOOL initiallyOwn) { m_hObject = ::CreateMutex(nullptr, initiallyOwn, nullptr); }
BOOL CMutex::Unlock() { return ::ReleaseMutex(m_hObject); }

CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset) { m_hObject = ::CreateEvent(nullptr, manualReset, initiallyOwn, nullptr); }
BOOL CEvent::SetEvent() { return ::SetEvent(m_hObject); }
BOOL CEvent::ResetEvent() { return ::ResetEvent(m_hObject); }

CSingleLock::CSingleLock(CSyncObject* obj, BOOL initialLock) : m_obj(obj) {
    if (initialLock) Lock();
}
CSingleLock::~CSingleLock() { Unlock(); }
BOOL CSingleLock::Lock(DWORD timeout) {
    if (!m_locked && m_obj) m_locked = m_obj->Lock(timeout);
    return m_locked;
}
BOOL CSingleLock::Unlock() {
    if (m_locked && m_obj) m_locked = !m_obj->Unlock();
    return !m_locked;
}
