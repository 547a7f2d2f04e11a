// Internal: the per-thread state behind message queues, waits and sockets.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "msgqueue.h"

class CAsyncSocket;

namespace platform_detail {

struct ThreadContext;

struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    std::atomic<bool> done{false};
    std::shared_ptr<ThreadContext> sender;  // null for a notify message
};

struct Timer {
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT elapse = 0;
    DWORD due = 0;
};

struct ThreadContext {
    explicit ThreadContext(DWORD threadId);
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    // Wakes the thread from its wait; callable from any thread.
    void Wake();

    const DWORD id;
    int wakeFd = -1;

    std::mutex lock;  // guards posted, sent, alive, wakeHook
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool alive = true;
    std::function<void()> wakeHook;

    // Touched only by the owning thread.
    std::vector<Timer> timers;
    UINT nextTimerId = 1;
    ThreadMessageHandler handler;

    std::mutex socketLock;  // guards sockets (closed from another thread at worst)
    std::vector<CAsyncSocket*> sockets;
};

// The calling thread's context (created on first use).
ThreadContext& Current();
std::shared_ptr<ThreadContext> CurrentShared();
// The live context of a thread id, or null.
std::shared_ptr<ThreadContext> FindContext(DWORD threadId);
// Makes a context for a thread about to start and registers it.
std::shared_ptr<ThreadContext> NewContext();
// Installs a context made by NewContext as the calling thread's.
void AdoptContext(std::shared_ptr<ThreadContext> ctx);

// Serves the messages sent to the calling thread; TRUE when any was served.
bool ServeSentMessages(ThreadContext& ctx);
// Whether a posted message, due timer or socket notification is waiting.
bool HasInput(ThreadContext& ctx);
// Milliseconds until the next timer is due, or -1 for none.
int NextTimerDelay(ThreadContext& ctx);

// The message that carries socket notifications.
constexpr UINT kSocketNotifyMessage = 0x0373;

// Releases the mutexes an ending thread still owns; waits on them then
// report WAIT_ABANDONED (sync.cpp).
void AbandonMutexesOf(DWORD threadId);

// Sockets (asyncsocket.cpp).
void AppendSocketPollFds(ThreadContext& ctx, std::vector<pollfd>& fds);
bool TakeSocketNotification(ThreadContext& ctx, MSG* msg, bool remove);
bool IsSocketNotification(const MSG& msg);
void DispatchSocketNotification(const MSG& msg);

// Blocks on the thread's wake descriptor plus the given descriptors.
int PollWithWake(ThreadContext& ctx, std::vector<pollfd>& fds, int timeoutMs);

}  // namespace platform_detail
