// PumpMessages: one pass for 0, the quit rule, and serving while it waits.
#include <gtest/gtest.h>

#include <vector>

#include "msgqueue.h"
#include "pump.h"

namespace {

// Pumps on the test's own thread and looks at what reached a window there. Counter notes the
// number of each message its WindowProc gets, in order, so a test calls CreateTarget, posts to
// m_hWnd, pumps and compares seen.
class Counter : public CWnd {
public:
    std::vector<UINT> seen;
    LRESULT WindowProc(UINT m, WPARAM, LPARAM) override {
        seen.push_back(m);
        return 0;
    }
};

TEST(PumpMessages, ZeroMakesOnePassOverEverythingWaiting) {
    Counter c;
    c.CreateTarget();
    PumpMessages(0);  // returns with nothing waiting
    for (UINT i = 0; i < 3; ++i) PostMessage(c.m_hWnd, WM_USER + i, 0, 0);
    PumpMessages(0);
    EXPECT_EQ(c.seen, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2}));
}

TEST(PumpMessages, ConsumesAQuitMessageWithoutStopping) {
    Counter c;
    c.CreateTarget();
    PostQuitMessage(0);
    PostMessage(c.m_hWnd, WM_USER, 0, 0);
    PumpMessages(0);
    EXPECT_EQ(c.seen, std::vector<UINT>{WM_USER}) << "messages after WM_QUIT are still served";
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT was taken from the queue";
}

TEST(PumpMessages, ServesMessagesThatArriveWhileItWaits) {
    Counter c;
    c.CreateTarget();
    HWND h = c.m_hWnd;
    // The thread gets a copy of the handle and never touches c, whose seen is used without a lock.
    HANDLE t = StartThread([h] {
        Sleep(20);
        PostMessage(h, WM_USER + 9, 0, 0);
        return DWORD(0);
    });
    // The unsigned difference stays right when the tick count wraps. After 10 seconds the loop
    // gives up, so a lost message fails the check below instead of hanging the run.
    const DWORD start = GetTickCount();
    while (c.seen.empty() && GetTickCount() - start < 10000) PumpMessages(50);
    EXPECT_EQ(c.seen, std::vector<UINT>{WM_USER + 9});
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

TEST(PumpMessages, WaitsTheGivenTimeAtLeast) {
    const DWORD start = GetTickCount();
    PumpMessages(30);
    EXPECT_GE(GetTickCount() - start, 30u);
}

}  // namespace
