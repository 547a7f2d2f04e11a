// Per-thread message queues and message targets in place of windows.
//
// A message target (CWnd) belongs to the thread that created it. PostMessage
// queues a message for that thread; SendMessage to another thread blocks the
// sender until the target thread has handled it, while the sender goes on
// serving messages sent to it. Sent messages are served by every wait of the
// layer, by PeekMessage/GetMessage and by PumpMessages. Socket notifications
// and timers are delivered on the owning thread by its message pump.
#pragma once

#include <poll.h>

#include <functional>

#include "sync.h"
#include "wintypes.h"

struct HWND__;
using HWND = HWND__*;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// A message target. Derived classes handle messages in WindowProc.
class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Registers the target with the calling thread. FALSE when already created
    // or when window creation is made to fail for tests.
    virtual BOOL CreateTarget();
    // Unregisters; messages still queued for it are dropped.
    virtual BOOL DestroyWindow();
    HWND GetSafeHwnd() const { return m_hWnd; }
    DWORD GetOwnerThreadId() const { return m_ownerThread; }

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;

private:
    DWORD m_ownerThread = 0;
};

BOOL IsWindow(HWND hwnd);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Blocks until a message is there; FALSE for WM_QUIT.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);

// Timers: WM_TIMER with wParam = id, generated when due and nothing else is
// queued. With hwnd NULL the id is chosen and the message is a thread message.
UINT SetTimer(HWND hwnd, UINT id, UINT elapse);
BOOL KillTimer(HWND hwnd, UINT id);

// Waits for handles, queued input (posted messages, due timers, ready
// socket notifications) and extra descriptors. Returns WAIT_OBJECT_0 + i for a
// handle, WAIT_OBJECT_0 + count for input or a ready descriptor, WAIT_TIMEOUT.
// Sent messages are served while waiting.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                BOOL wakeOnInput, pollfd* fds = nullptr, int nfds = 0);

// Thread messages (hwnd NULL) are passed to this handler when dispatched;
// without one they are dropped.
using ThreadMessageHandler = std::function<void(const MSG&)>;
void SetThreadMessageHandler(ThreadMessageHandler handler);

// Called (from any thread) whenever something is queued for the calling
// thread; lets a toolkit event loop drain the queue. Pass nullptr to clear.
void SetThreadWakeHook(std::function<void()> hook);

// Ends this thread's queue: pending sends to it return 0, later posts fail.
// Runs by itself when a thread that used the queue ends.
void ShutdownThreadQueue();

// Test seam: makes CreateTarget fail on every thread while set.
void SetFailTargetCreation(bool fail);
