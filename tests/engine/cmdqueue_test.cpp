// The command queue: order, empty takes, clearing, destruction and two
// producers at once.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "cmdqueue.h"

namespace {

// Drives the command queue through Post, Take and Clear on one thread, then with two producers and
// a consumer. TakeInto unpacks a record into a Taken, whose fields start as sentinels so that a
// failed take can be seen to write nothing. Signalled polls an event without waiting; on an
// automatic-reset event such as the queue's m_hEvent a successful poll also uses up the signal, so
// the order of those checks matters.
struct Taken {
    int command = -1;
    CObject* object = reinterpret_cast<CObject*>(0x1);
    CString text = "untouched";
    HANDLE done = reinterpret_cast<HANDLE>(0x2);
    std::shared_ptr<void> keep;
};

BOOL TakeInto(CCommandQueue& queue, Taken& t) { return queue.Take(t.command, t.object, t.text, t.done, t.keep); }

bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

TEST(CommandQueue, TakeOnAnEmptyQueueFailsAndLeavesTheOutParameters) {
    CCommandQueue queue;
    Taken t;
    EXPECT_FALSE(TakeInto(queue, t));
    EXPECT_EQ(t.command, -1);
    EXPECT_EQ(t.object, reinterpret_cast<CObject*>(0x1));
    EXPECT_EQ(t.text, "untouched");
    EXPECT_EQ(t.done, reinterpret_cast<HANDLE>(0x2));
    EXPECT_FALSE(Signalled(queue.m_hEvent)) << "created non-signalled";
}

TEST(CommandQueue, CommandsComeOutInPostOrderWithTheirFields) {
    CCommandQueue queue;
    // A made-up address that is only compared, so it must never be dereferenced.
    CObject* target = reinterpret_cast<CObject*>(0x1234);
    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    auto keep = std::make_shared<int>(7);
    EXPECT_TRUE(queue.Post(2, target, "/pub/", nullptr));
    EXPECT_TRUE(queue.Post(12, nullptr, nullptr, done, keep));
    EXPECT_TRUE(Signalled(queue.m_hEvent));
    EXPECT_FALSE(Signalled(queue.m_hEvent)) << "automatic reset: one wake-up for both posts";

    Taken a, b, c;
    ASSERT_TRUE(TakeInto(queue, a));
    EXPECT_EQ(a.command, 2);
    EXPECT_EQ(a.object, target);
    EXPECT_EQ(a.text, "/pub/");
    EXPECT_EQ(a.done, nullptr);
    EXPECT_EQ(a.keep, nullptr);
    ASSERT_TRUE(TakeInto(queue, b));
    EXPECT_EQ(b.command, 12);
    EXPECT_EQ(b.object, nullptr);
    EXPECT_EQ(b.text, "") << "a NULL text comes out empty";
    EXPECT_EQ(b.done, done);
    EXPECT_EQ(b.keep, keep);
    EXPECT_FALSE(TakeInto(queue, c));
    EXPECT_FALSE(Signalled(done)) << "the queue never sets a done event";
    CloseHandle(done);
}

TEST(CommandQueue, ClearDropsEverythingButMayLeaveTheEventSet) {
    CCommandQueue queue;
    // Manual reset, so a signal given at any earlier moment would still show at the check below.
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    auto keep = std::make_shared<int>(1);
    std::weak_ptr<int> watch = keep;
    // Moving keep into Post leaves the queue's record as the last owner, so watch expires as soon
    // as that record is destroyed.
    queue.Post(3, nullptr, "/a", done, std::move(keep));
    queue.Post(6, nullptr, "/b", nullptr);
    queue.Clear();
    EXPECT_TRUE(watch.expired()) << "the dropped record let go of what it kept";
    Taken t;
    EXPECT_FALSE(TakeInto(queue, t));
    // A consumer can therefore wake to an empty queue and has to accept a failed Take.
    EXPECT_EQ(WaitForSingleObject(queue.m_hEvent, 1000), WAIT_OBJECT_0) << "set by the last post";
    EXPECT_FALSE(Signalled(done));
    CloseHandle(done);
}

TEST(CommandQueue, DestroyingAQueueWithCommandsFreesThemAndSetsNoDoneEvent) {
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    auto retrieval = std::make_shared<CRetrieval>();
    std::weak_ptr<CRetrieval> watch = retrieval;
    {
        CCommandQueue queue;
        queue.Post(3, nullptr, "/index", done, std::move(retrieval));
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(Signalled(done));
    CloseHandle(done);
}

TEST(CommandQueue, PostsFromTwoThreadsAtOnceEachArriveOnce) {
    constexpr int kEach = 2000;
    CCommandQueue queue;
    // Manual reset, so one SetEvent releases both producers; an automatic-reset event would let
    // one through.
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    auto producer = [&](int first) {
        return StartThread([&queue, go, first] {
            WaitForSingleObject(go, INFINITE);
            for (int i = 0; i < kEach; ++i) queue.Post(first + i, nullptr, "x", nullptr);
            return DWORD(0);
        });
    };
    // The ranges are 0 to 1999 and 2000 to 3999, so dividing by kEach names the producer: 2500 /
    // 2000 is 1.
    HANDLE p1 = producer(0), p2 = producer(kEach);
    SetEvent(go);
    // The consumer drains as the connection thread does, while the posts arrive.
    std::vector<int> got;
    std::vector<int> lastOf(2, -1);
    bool ordered = true;
    while (got.size() < 2 * kEach) {
        // Several posts may share one wake-up, so the inner loop empties the queue before waiting
        // again. The timeout turns a lost wake-up into a failed size check instead of a hang.
        if (WaitForSingleObject(queue.m_hEvent, 10000) != WAIT_OBJECT_0) break;
        Taken t;
        while (TakeInto(queue, t)) {
            const int from = t.command / kEach;
            ordered = ordered && t.command > lastOf[from];
            lastOf[from] = t.command;
            got.push_back(t.command);
        }
    }
    // Both producers use go and a reference to queue, so they must end before either goes away.
    WaitForSingleObject(p1, INFINITE);
    WaitForSingleObject(p2, INFINITE);
    CloseHandle(p1);
    CloseHandle(p2);
    CloseHandle(go);
    ASSERT_EQ(got.size(), 2u * kEach);
    EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), 2u * kEach) << "each exactly once";
    EXPECT_TRUE(ordered) << "each producer's commands in its own order";
}

}  // namespace
