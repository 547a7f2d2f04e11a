// Per-thread message queues, message targets, timers and the pump primitives.
#include "msgqueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "threadctx.h"

namespace platform_detail {
DWORD CoreWait(DWORD n, const HANDLE* hs, bool all, DWORD timeout, bool wakeOnInput, pollfd* extra, int nExtra);
}

using namespace platform_detail;

namespace {

std::mutex g_contextLock;
std::unordered_map<DWORD, std::shared_ptr<ThreadContext>> g_contexts;
std::atomic<DWORD> g_nextThreadId{1};

struct TargetEntry {
    CWnd* target;
    std::shared_ptr<ThreadContext> owner;
};
std::mutex g_targetLock;
std::unordered_map<HWND, TargetEntry> g_targets;
std::uintptr_t g_nextHwnd = 0x1000;
std::atomic<bool> g_failTargetCreation{false};

// Ends the context when its thread ends.
struct ContextHolder {
    std::shared_ptr<ThreadContext> ctx;
    ~ContextHolder() {
        if (ctx) ShutdownThreadQueue();
    }
};
thread_local ContextHolder t_holder;

constexpr UINT kMinTimerPeriod = 10;  // as Win32: a 0 period would make every pass due

bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

std::shared_ptr<ThreadContext> OwnerOf(HWND hwnd, CWnd** target = nullptr) {
    std::lock_guard<std::mutex> g(g_targetLock);
    auto it = g_targets.find(hwnd);
    if (it == g_targets.end()) return nullptr;
    if (target) *target = it->second.target;
    return it->second.owner;
}

// Calls the target's handler when it belongs to the calling thread.
LRESULT CallTarget(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* target = nullptr;
    auto owner = OwnerOf(hwnd, &target);
    if (!owner || owner->id != Current().id) return 0;
    return target->WindowProc(message, wParam, lParam);
}

bool Enqueue(const std::shared_ptr<ThreadContext>& ctx, const MSG& msg) {
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        if (!ctx->alive) return false;
        ctx->posted.push_back(msg);
    }
    ctx->Wake();
    return true;
}

bool EnqueueSent(const std::shared_ptr<ThreadContext>& ctx, const std::shared_ptr<SentMessage>& sm) {
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        if (!ctx->alive) return false;
        ctx->sent.push_back(sm);
    }
    ctx->Wake();
    return true;
}

void Complete(SentMessage& sm, LRESULT result) {
    sm.result = result;
    sm.done.store(true);
    if (sm.sender) sm.sender->Wake();
}

bool TakePosted(ThreadContext& ctx, MSG* msg, HWND hwnd, UINT lo, UINT hi, bool remove) {
    std::lock_guard<std::mutex> g(ctx.lock);
    for (auto it = ctx.posted.begin(); it != ctx.posted.end(); ++it) {
        if ((hwnd == nullptr || it->hwnd == hwnd) && InRange(it->message, lo, hi)) {
            *msg = *it;
            if (remove) ctx.posted.erase(it);
            return true;
        }
    }
    return false;
}

bool TakeTimer(ThreadContext& ctx, MSG* msg, HWND hwnd, UINT lo, UINT hi, bool remove) {
    if (!InRange(WM_TIMER, lo, hi)) return false;
    const DWORD now = GetTickCount();
    for (auto& t : ctx.timers) {
        if ((hwnd != nullptr && t.hwnd != hwnd) || static_cast<std::int32_t>(now - t.due) < 0) continue;
        *msg = MSG{t.hwnd, WM_TIMER, t.id, 0, now};
        if (remove) t.due = now + t.elapse;
        return true;
    }
    return false;
}

}  // namespace

namespace platform_detail {

ThreadContext::ThreadContext(DWORD threadId) : id(threadId) { wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
ThreadContext::~ThreadContext() {
    if (wakeFd >= 0) close(wakeFd);
}

void ThreadContext::Wake() {
    std::uint64_t one = 1;
    ssize_t r = write(wakeFd, &one, sizeof one);
    (void)r;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(lock);
        hook = wakeHook;
    }
    if (hook) hook();
}

std::shared_ptr<ThreadContext> NewContext() {
    auto ctx = std::make_shared<ThreadContext>(g_nextThreadId.fetch_add(1));
    std::lock_guard<std::mutex> g(g_contextLock);
    g_contexts[ctx->id] = ctx;
    return ctx;
}

void AdoptContext(std::shared_ptr<ThreadContext> ctx) { t_holder.ctx = std::move(ctx); }

ThreadContext& Current() {
    if (!t_holder.ctx) t_holder.ctx = NewContext();
    return *t_holder.ctx;
}

std::shared_ptr<ThreadContext> CurrentShared() {
    Current();
    return t_holder.ctx;
}

std::shared_ptr<ThreadContext> FindContext(DWORD threadId) {
    std::lock_guard<std::mutex> g(g_contextLock);
    auto it = g_contexts.find(threadId);
    return it == g_contexts.end() ? nullptr : it->second;
}

bool ServeSentMessages(ThreadContext& ctx) {
    bool any = false;
    for (;;) {
        std::shared_ptr<SentMessage> sm;
        {
            std::lock_guard<std::mutex> g(ctx.lock);
            if (ctx.sent.empty()) return any;
            sm = ctx.sent.front();
            ctx.sent.pop_front();
        }
        any = true;
        Complete(*sm, CallTarget(sm->hwnd, sm->message, sm->wParam, sm->lParam));
    }
}

bool HasInput(ThreadContext& ctx) {
    MSG m;
    {
        std::lock_guard<std::mutex> g(ctx.lock);
        if (!ctx.posted.empty()) return true;
    }
    return TakeTimer(ctx, &m, nullptr, 0, 0, false) || TakeSocketNotification(ctx, &m, false);
}

int NextTimerDelay(ThreadContext& ctx) {
    if (ctx.timers.empty()) return -1;
    const DWORD now = GetTickCount();
    int best = -1;
    for (auto& t : ctx.timers) {
        std::int32_t d = static_cast<std::int32_t>(t.due - now);
        int v = d < 0 ? 0 : d;
        if (best < 0 || v < best) best = v;
    }
    return best;
}

int PollWithWake(ThreadContext& ctx, std::vector<pollfd>& fds, int timeoutMs) {
    fds.push_back({ctx.wakeFd, POLLIN, 0});
    int r;
    do {
        r = poll(fds.data(), fds.size(), timeoutMs);
    } while (r < 0 && errno == EINTR);
    std::uint64_t v;
    while (read(ctx.wakeFd, &v, sizeof v) > 0) {
    }
    fds.pop_back();
    return r;
}

}  // namespace platform_detail

CWnd::CWnd() = default;

CWnd::~CWnd() { CWnd::DestroyWindow(); }

BOOL CWnd::CreateTarget() {
    if (m_hWnd || g_failTargetCreation.load()) return FALSE;
    auto owner = CurrentShared();
    std::lock_guard<std::mutex> g(g_targetLock);
    m_hWnd = reinterpret_cast<HWND>(g_nextHwnd++);
    m_ownerThread = owner->id;
    g_targets[m_hWnd] = TargetEntry{this, owner};
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    HWND h = m_hWnd;
    {
        std::lock_guard<std::mutex> g(g_targetLock);
        g_targets.erase(h);
        m_hWnd = nullptr;
    }
    if (t_holder.ctx && t_holder.ctx->id == m_ownerThread) {
        auto& timers = t_holder.ctx->timers;
        for (auto it = timers.begin(); it != timers.end();)
            it = (it->hwnd == h) ? timers.erase(it) : it + 1;
    }
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT, WPARAM, LPARAM) { return 0; }

BOOL IsWindow(HWND hwnd) { return OwnerOf(hwnd) != nullptr; }

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto owner = OwnerOf(hwnd);
    if (!owner) return FALSE;
    return Enqueue(owner, MSG{hwnd, message, wParam, lParam, GetTickCount()});
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto ctx = FindContext(threadId);
    if (!ctx) return FALSE;
    return Enqueue(ctx, MSG{nullptr, message, wParam, lParam, GetTickCount()});
}

void PostQuitMessage(int exitCode) {
    Enqueue(CurrentShared(), MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, GetTickCount()});
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto owner = OwnerOf(hwnd);
    if (!owner) return 0;
    ThreadContext& self = Current();
    if (owner->id == self.id) return CallTarget(hwnd, message, wParam, lParam);
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->message = message;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->sender = CurrentShared();
    if (!EnqueueSent(owner, sm)) return 0;
    std::vector<pollfd> none;
    while (!sm->done.load()) {
        ServeSentMessages(self);
        if (sm->done.load()) break;
        none.clear();
        PollWithWake(self, none, -1);
    }
    return sm->result;
}

BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto owner = OwnerOf(hwnd);
    if (!owner) return FALSE;
    if (owner->id == Current().id) {
        CallTarget(hwnd, message, wParam, lParam);
        return TRUE;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->message = message;
    sm->wParam = wParam;
    sm->lParam = lParam;
    return EnqueueSent(owner, sm) ? TRUE : FALSE;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT removeFlags) {
    ThreadContext& ctx = Current();
    ServeSentMessages(ctx);
    const bool remove = (removeFlags & PM_REMOVE) != 0;
    if (TakePosted(ctx, msg, hwnd, lo, hi, remove)) return TRUE;
    if (hwnd == nullptr && InRange(kSocketNotifyMessage, lo, hi) && TakeSocketNotification(ctx, msg, remove))
        return TRUE;
    return TakeTimer(ctx, msg, hwnd, lo, hi, remove) ? TRUE : FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
    const bool filtered = hwnd != nullptr || lo != 0 || hi != 0;
    while (!PeekMessage(msg, hwnd, lo, hi, PM_REMOVE)) {
        if (!filtered) {
            CoreWait(0, nullptr, false, INFINITE, true, nullptr, 0);
            continue;
        }
        // Input that does not match stays queued: wait for something new.
        ThreadContext& ctx = Current();
        std::vector<pollfd> fds;
        if (hwnd == nullptr && InRange(kSocketNotifyMessage, lo, hi)) AppendSocketPollFds(ctx, fds);
        PollWithWake(ctx, fds, InRange(WM_TIMER, lo, hi) ? NextTimerDelay(ctx) : -1);
    }
    return msg->message != WM_QUIT;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
    if (IsSocketNotification(*msg)) {
        DispatchSocketNotification(*msg);
        return 0;
    }
    if (msg->hwnd) return CallTarget(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    ThreadContext& ctx = Current();
    if (ctx.handler) {
        auto handler = ctx.handler;
        handler(*msg);
    }
    return 0;
}

UINT SetTimer(HWND hwnd, UINT id, UINT elapse) {
    ThreadContext& ctx = Current();
    if (hwnd) {
        auto owner = OwnerOf(hwnd);
        if (!owner || owner->id != ctx.id) return 0;
    } else {
        id = ctx.nextTimerId++;
    }
    if (elapse < kMinTimerPeriod) elapse = kMinTimerPeriod;
    const DWORD due = GetTickCount() + elapse;
    for (auto& t : ctx.timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.elapse = elapse;
            t.due = due;
            return id;
        }
    }
    ctx.timers.push_back(Timer{hwnd, id, elapse, due});
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    ThreadContext& ctx = Current();
    for (auto it = ctx.timers.begin(); it != ctx.timers.end(); ++it) {
        if (it->hwnd == hwnd && it->id == id) {
            ctx.timers.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                BOOL wakeOnInput, pollfd* fds, int nfds) {
    if (count > MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    return CoreWait(count, handles, waitAll != FALSE, milliseconds, wakeOnInput != FALSE, fds, nfds);
}

void SetThreadMessageHandler(ThreadMessageHandler handler) { Current().handler = std::move(handler); }

void SetThreadWakeHook(std::function<void()> hook) {
    ThreadContext& ctx = Current();
    std::lock_guard<std::mutex> g(ctx.lock);
    ctx.wakeHook = std::move(hook);
}

void ShutdownThreadQueue() {
    auto ctx = t_holder.ctx;
    if (!ctx) return;
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
        std::lock_guard<std::mutex> g(ctx->lock);
        if (!ctx->alive) return;
        ctx->alive = false;
        pending.swap(ctx->sent);
        ctx->posted.clear();
        ctx->wakeHook = nullptr;
    }
    for (auto& sm : pending) Complete(*sm, 0);
    AbandonMutexesOf(ctx->id);
    {
        std::lock_guard<std::mutex> g(g_contextLock);
        g_contexts.erase(ctx->id);
    }
    {
        std::lock_guard<std::mutex> g(g_targetLock);
        for (auto it = g_targets.begin(); it != g_targets.end();)
            it = (it->second.owner == ctx) ? g_targets.erase(it) : std::next(it);
    }
}

void SetFailTargetCreation(bool fail) { g_failTargetCreation.store(fail); }

DWORD GetCurrentThreadId() { return Current().id; }
