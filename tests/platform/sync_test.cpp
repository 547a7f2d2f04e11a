// Events, mutexes, thread handles and the waits over them.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "sync.h"

namespace {

// Closes its handle on scope exit, also when an ASSERT leaves the test early. Thread lambdas
// capture the raw HANDLE instead of this object, so the handle has one owner.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() { CloseHandle(h); }
    operator HANDLE() const { return h; }
};

TEST(Events, AutoResetReleasesOneWaitAndManualResetStaysSet) {
    // The second argument chooses manual reset and the third the initial state, so both events
    // start set and differ only in how a wait affects them.
    Handle autoEv(CreateEvent(nullptr, FALSE, TRUE, nullptr));
    Handle manualEv(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);
    ResetEvent(manualEv);
    EXPECT_EQ(WaitForSingleObject(manualEv, 20), WAIT_TIMEOUT);
}

TEST(Events, WaitForAnyGivesTheLowestSignalledIndexAndWaitAllNeedsEvery) {
    Handle a(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    Handle b(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    Handle c(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    HANDLE hs[] = {a, b, c};
    // Only b and c are set, so the lowest signalled index is 1. All three events are manual-reset,
    // so this wait leaves b and c set for the ones below.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 10), WAIT_TIMEOUT);
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_OBJECT_0);
}

TEST(Events, SetFromAnotherThreadWakesABlockedWaiter) {
    Handle ev(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    HANDLE evh = ev;
    Handle t(StartThread([evh] {
        // The delay gives the main thread time to block first. Should the set come earlier, the
        // event stays set and the wait still succeeds.
        Sleep(20);
        SetEvent(evh);
        return DWORD(0);
    }));
    EXPECT_EQ(WaitForSingleObject(ev, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
}

TEST(Mutexes, OwnerMayReenterAndOthersWaitUntilReleased) {
    Handle m(CreateMutex(nullptr, FALSE, nullptr));
    HANDLE mh = m;
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // Each successful wait by the owner adds one level, so two waits need the two releases below
    // before another thread can get the mutex.
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // Starts at a value that is neither WAIT_OBJECT_0 nor WAIT_TIMEOUT, so a thread that never
    // stored its result is noticed.
    std::atomic<DWORD> other{0xFFFF};
    Handle t(StartThread([&other, mh] {
        other = WaitForSingleObject(mh, 30);
        return DWORD(0);
    }));
    WaitForSingleObject(t, 10000);
    EXPECT_EQ(other.load(), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m)) << "a mutex not owned cannot be released";
    Handle t2(StartThread([mh] {
        DWORD r = WaitForSingleObject(mh, 10000);
        // Released before the thread ends; otherwise the mutex would be left abandoned. The wait's
        // result travels out as the exit code.
        ReleaseMutex(mh);
        return r;
    }));
    WaitForSingleObject(t2, 10000);
    DWORD code = 1;
    GetExitCodeThread(t2, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
}

TEST(Mutexes, OneLeftHeldByAnEndedThreadIsAbandonedToTheNextWaiter) {
    Handle m(CreateMutex(nullptr, FALSE, nullptr));
    HANDLE mh = m;
    Handle t(StartThread([mh] { return WaitForSingleObject(mh, 0); }));
    // The thread must have ended before the next wait, because its end while holding the mutex is
    // what abandons it.
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m)) << "the waiter owns it now";
    // The abandoned state is reported once: after a normal release the next wait gives
    // WAIT_OBJECT_0 again.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
}

TEST(Threads, HandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
    Handle go(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    HANDLE goh = go;
    DWORD tid = 0;
    Handle t(StartThread([goh] {
        // Keeps the thread alive until go is set, so the STILL_ACTIVE and timeout checks below
        // cannot race with its end.
        WaitForSingleObject(goh, INFINITE);
        return DWORD(42);
    }, &tid));
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 42u);
}

TEST(Threads, ManyThreadsSignallingOneAutoResetEventLoseNoWakeUp) {
    Handle ev(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    Handle done(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    HANDLE evh = ev;
    std::atomic<int> taken{0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 8; ++i)
        threads.push_back(StartThread([&taken, evh] {
            for (int k = 0; k < 50; ++k) {
                if (WaitForSingleObject(evh, 10000) != WAIT_OBJECT_0) return DWORD(1);
                ++taken;
            }
            return DWORD(0);
        }));
    // Setting an auto-reset event that is already set has no further effect, so each signal waits
    // until it has been taken: with i = 0 the loop runs until taken is 1. Eight threads taking 50
    // each match the 400 signals.
    for (int i = 0; i < 400; ++i) {
        SetEvent(ev);
        while (taken.load() <= i && WaitForSingleObject(done, 0) == WAIT_TIMEOUT) Sleep(0);
    }
    for (HANDLE t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, 20000), WAIT_OBJECT_0);
        // Starts nonzero so that a failed GetExitCodeThread is not mistaken for success; a waiter
        // that timed out returns 1.
        DWORD code = 9;
        GetExitCodeThread(t, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(t);
    }
    EXPECT_EQ(taken.load(), 400);
}

TEST(TickCount, IsSteadyAndAdvances) {
    DWORD a = GetTickCount();
    Sleep(15);
    DWORD b = GetTickCount();
    // The unsigned difference also holds when the counter wraps between the two readings.
    EXPECT_GE(b - a, 15u);
}

}  // namespace
