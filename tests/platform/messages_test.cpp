// Message queues: posts, cross-thread sends, the quit rule and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "msgqueue.h"
#include "sync.h"

namespace {

constexpr UINT WM_TEST = WM_USER + 1;
constexpr UINT WM_TEST_SEND_BACK = WM_USER + 2;

// A target that hands every message to a function.
class Target : public CWnd {
public:
    std::function<LRESULT(UINT, WPARAM, LPARAM)> handler;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override { return handler ? handler(m, w, l) : 0; }
};

// A thread that owns a target and runs a message loop until WM_QUIT.
class LoopThread {
public:
    explicit LoopThread(std::function<LRESULT(Target&, UINT, WPARAM, LPARAM)> h) : m_handler(std::move(h)) {
        m_ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_thread = StartThread([this] { return Run(); }, &m_tid);
        WaitForSingleObject(m_ready, INFINITE);
    }
    ~LoopThread() {
        PostThreadMessage(m_tid, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        CloseHandle(m_ready);
    }
    HWND hwnd() const { return m_hwnd; }
    DWORD tid() const { return m_tid; }

private:
    DWORD Run() {
        Target t;
        t.CreateTarget();
        t.handler = [this, &t](UINT m, WPARAM w, LPARAM l) { return m_handler(t, m, w, l); };
        m_hwnd = t.m_hWnd;
        SetEvent(m_ready);
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
        return 0;
    }
    std::function<LRESULT(Target&, UINT, WPARAM, LPARAM)> m_handler;
    HANDLE m_ready;
    HANDLE m_thread;
    DWORD m_tid = 0;
    HWND m_hwnd = nullptr;
};

TEST(Messages, PostsFromAnotherThreadArriveInOrderOnTheOwnersThread) {
    std::vector<WPARAM> got;
    std::atomic<DWORD> handledOn{0};
    HANDLE all = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        LoopThread loop([&](Target&, UINT m, WPARAM w, LPARAM) -> LRESULT {
            if (m != WM_TEST) return 0;
            handledOn = GetCurrentThreadId();
            got.push_back(w);
            if (got.size() == 100) SetEvent(all);
            return 0;
        });
        for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostMessage(loop.hwnd(), WM_TEST, i, 0));
        ASSERT_EQ(WaitForSingleObject(all, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(handledOn.load(), loop.tid());
    }
    for (WPARAM i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
    CloseHandle(all);
}

TEST(Messages, CrossThreadSendBlocksUntilHandledAndReturnsTheResult) {
    LoopThread loop([](Target&, UINT m, WPARAM w, LPARAM) -> LRESULT {
        return m == WM_TEST ? static_cast<LRESULT>(w * 2 + GetCurrentThreadId() * 0) : 0;
    });
    EXPECT_EQ(SendMessage(loop.hwnd(), WM_TEST, 21, 0), 42);
}

TEST(Messages, ASendIsServedWhileTheTargetThreadIsBlockedInAWait) {
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<DWORD> handledOn{0};
    DWORD tid = 0;
    HANDLE t = StartThread([&] {
        Target target;
        target.CreateTarget();
        target.handler = [&](UINT, WPARAM w, LPARAM) -> LRESULT {
            handledOn = GetCurrentThreadId();
            return static_cast<LRESULT>(w + 1);
        };
        hwnd = target.m_hWnd;
        SetEvent(ready);
        HANDLE hs[] = {never, stop};
        WaitForMultipleObjects(2, hs, FALSE, INFINITE);  // not a message loop
        return DWORD(0);
    }, &tid);
    WaitForSingleObject(ready, INFINITE);
    EXPECT_EQ(SendMessage(hwnd.load(), WM_TEST, 6, 0), 7);
    EXPECT_EQ(handledOn.load(), tid);
    SetEvent(stop);
    WaitForSingleObject(t, INFINITE);
    for (HANDLE h : {t, never, ready, stop}) CloseHandle(h);
}

TEST(Messages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    // The main thread's target answers the worker's send-back while the main
    // thread is itself blocked sending to the worker.
    Target mine;
    mine.CreateTarget();
    mine.handler = [](UINT m, WPARAM w, LPARAM) -> LRESULT { return m == WM_TEST_SEND_BACK ? static_cast<LRESULT>(w * 10) : 0; };
    HWND back = mine.m_hWnd;
    LoopThread loop([back](Target&, UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m != WM_TEST) return 0;
        return SendMessage(back, WM_TEST_SEND_BACK, w, 0) + 1;
    });
    EXPECT_EQ(SendMessage(loop.hwnd(), WM_TEST, 4, 0), 41);
}

TEST(Messages, SendToAThreadThatEndsReturnsInsteadOfHanging) {
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> hwnd{nullptr};
    HANDLE t = StartThread([&] {
        auto target = std::make_unique<Target>();
        target->CreateTarget();
        hwnd = target->m_hWnd;
        SetEvent(ready);
        // Busy elsewhere (no wait of the layer) until told, then ends.
        while (::WaitForSingleObject(release, 0) != WAIT_OBJECT_0) {
        }
        return DWORD(0);
    });
    WaitForSingleObject(ready, INFINITE);
    HANDLE sender = StartThread([&] { return static_cast<DWORD>(SendMessage(hwnd.load(), WM_TEST, 1, 0)); });
    Sleep(20);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(sender, 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(sender, &code);
    EXPECT_EQ(code, 0u);
    WaitForSingleObject(t, INFINITE);
    EXPECT_FALSE(IsWindow(hwnd.load()));
    for (HANDLE h : {t, sender, ready, release}) CloseHandle(h);
}

TEST(Messages, NotifyMessageDoesNotWaitForTheTarget) {
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE handled = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        LoopThread loop([&](Target&, UINT m, WPARAM, LPARAM) -> LRESULT {
            if (m == WM_TEST) {
                WaitForSingleObject(gate, INFINITE);
                SetEvent(handled);
            }
            return 0;
        });
        EXPECT_TRUE(SendNotifyMessage(loop.hwnd(), WM_TEST, 0, 0));
        EXPECT_EQ(WaitForSingleObject(handled, 20), WAIT_TIMEOUT);
        SetEvent(gate);
        EXPECT_EQ(WaitForSingleObject(handled, 10000), WAIT_OBJECT_0);
    }
    CloseHandle(gate);
    CloseHandle(handled);
}

TEST(Messages, PostingToADestroyedTargetFailsAndQueuedMessagesAreDropped) {
    int handled = 0;
    auto t = std::make_unique<Target>();
    t->CreateTarget();
    t->handler = [&](UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; };
    HWND h = t->m_hWnd;
    EXPECT_TRUE(PostMessage(h, WM_TEST, 0, 0));
    t.reset();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_TEST, 0, 0));
    EXPECT_EQ(SendMessage(h, WM_TEST, 0, 0), 0);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    EXPECT_EQ(handled, 0);
}

TEST(Messages, ThreadMessagesGoToTheThreadsHandlerAndQuitEndsGetMessage) {
    std::vector<UINT> seen;
    DWORD tid = 0;
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = StartThread([&] {
        SetThreadMessageHandler([&](const MSG& m) { seen.push_back(m.message); });
        SetEvent(ready);
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
        return static_cast<DWORD>(msg.wParam);
    }, &tid);
    WaitForSingleObject(ready, INFINITE);
    PostThreadMessage(tid, WM_TEST, 0, 0);
    PostThreadMessage(tid, WM_TEST + 5, 0, 0);
    PostThreadMessage(tid, WM_QUIT, 3, 0);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_TEST, WM_TEST + 5}));
    EXPECT_FALSE(PostThreadMessage(tid, WM_TEST, 0, 0)) << "the ended thread has no queue";
    CloseHandle(t);
    CloseHandle(ready);
}

TEST(Timers, DeliverWmTimerRepeatedlyUntilKilled) {
    Target t;
    t.CreateTarget();
    int ticks = 0;
    t.handler = [&](UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m == WM_TIMER && w == 7) ++ticks;
        return 0;
    };
    ASSERT_NE(SetTimer(t.m_hWnd, 7, 10), 0u);
    MSG msg;
    const DWORD start = GetTickCount();
    while (ticks < 3 && GetTickCount() - start < 10000) {
        GetMessage(&msg, nullptr, 0, 0);
        DispatchMessage(&msg);
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(KillTimer(t.m_hWnd, 7));
    Sleep(30);
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(KillTimer(t.m_hWnd, 7));
}

TEST(Timers, AWaitingMessageLoopWakesForTheTimer) {
    Target t;
    t.CreateTarget();
    ASSERT_NE(SetTimer(t.m_hWnd, 1, 25), 0u);
    const DWORD start = GetTickCount();
    DWORD r = MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, TRUE);
    EXPECT_EQ(r, WAIT_OBJECT_0);
    EXPECT_LT(GetTickCount() - start, 5000u);
    KillTimer(t.m_hWnd, 1);
}

TEST(Targets, CreationCanBeMadeToFailForTests) {
    SetFailTargetCreation(true);
    Target t;
    EXPECT_FALSE(t.CreateTarget());
    SetFailTargetCreation(false);
    EXPECT_TRUE(t.CreateTarget());
    EXPECT_FALSE(t.CreateTarget()) << "already created";
}

}  // namespace
