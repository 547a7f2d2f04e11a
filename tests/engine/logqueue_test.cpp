// The log queue: order, intact texts, and the consumer's wake-ups.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "logqueue.h"

namespace {

// Exercises CLogQueue first from one thread, then with six writers and one reader. Push adds a
// text and signals m_hEvent, and Pop takes the oldest text or returns false, so a consumer pops
// until that fails and only then waits on the event. The tests share nothing, as each has a queue
// of its own.
TEST(LogQueue, PopOnAnEmptyQueueFailsAndLeavesTheArgument) {
    CLogQueue q;
    CString text("unchanged");
    EXPECT_FALSE(q.Pop(text));
    EXPECT_EQ(text, "unchanged");
}

TEST(LogQueue, TextsComeOutWholeAndUnchangedInPushOrder) {
    CLogQueue q;
    const char* texts[] = {"220-Welcome\r\n220 Ready\r\n", "no line end", "", "USER anonymous\r\n"};
    for (const char* t : texts) q.Push(t);
    // Two pushes before the consumer wakes: one wake-up, both delivered.
    EXPECT_EQ(WaitForSingleObject(q.m_hEvent, 0), WAIT_OBJECT_0);
    // The first wait took the signal, however many texts were pushed. A consumer that popped once
    // per wake-up would leave texts behind.
    EXPECT_EQ(WaitForSingleObject(q.m_hEvent, 0), WAIT_TIMEOUT);
    CString out;
    for (const char* t : texts) {
        ASSERT_TRUE(q.Pop(out));
        EXPECT_EQ(out, t);
    }
    EXPECT_FALSE(q.Pop(out));
}

TEST(LogQueue, PushesFromSeveralThreadsKeepEachThreadsOrderAndLoseNothing) {
    CLogQueue q;
    constexpr int kThreads = 6, kEach = 500;
    std::vector<HANDLE> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.push_back(StartThread([&q, t] {
            for (int i = 0; i < kEach; ++i) {
                CString s;
                s.Format("%d:%d line with text\r\n", t, i);
                q.Push(s);
            }
            return DWORD(0);
        }));
    // The consumer drains while the writers push, as the log writer does.
    std::map<int, int> next;
    // next holds the number due from each writer, 0 for one not seen yet. Writers may interleave,
    // since order is checked per thread only.
    int total = 0;
    CString s;
    while (total < kThreads * kEach) {
        while (q.Pop(s)) {
            int t = 0, i = 0;
            ASSERT_EQ(sscanf(s.c_str(), "%d:%d", &t, &i), 2);
            EXPECT_EQ(i, next[t]) << "thread " << t;
            next[t] = i + 1;
            CString expect;
            expect.Format("%d:%d line with text\r\n", t, i);
            EXPECT_EQ(s, expect);
            ++total;
        }
        WaitForSingleObject(q.m_hEvent, 100);
    }
    for (HANDLE h : threads) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    EXPECT_EQ(total, kThreads * kEach);
}

}  // namespace
