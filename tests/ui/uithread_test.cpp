// The UI thread's service: calls and updates from workers, and the UI
// thread's own queue and timers served from the wx event loop.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/toplevel.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ui_test_support.h"

namespace {

TEST(UiThread, AWorkersSynchronousCallRunsOnTheUiThreadBeforeItReturns) {
    // Plain variables are enough here, because the call has finished before this thread reads
    // them.
    bool onMainThread = false;
    DWORD ranOn = 0;
    ASSERT_TRUE(RunOnUiThread([&] {
        onMainThread = wxThread::IsMain();
        ranOn = GetCurrentThreadId();
    }));
    // Together these say that wx's main thread and the layer's UI thread are one and the same, and
    // that the test body runs on another.
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(ranOn, GetUiThreadId());
    EXPECT_NE(ranOn, GetCurrentThreadId());
}

TEST(UiThread, AnExceptionOfASynchronousCallReachesTheCallerAndTheServiceGoesOn) {
    EXPECT_THROW(RunOnUiThread([] { throw std::runtime_error("refused"); }), std::runtime_error);
    // A second call shows that the exception ended neither the UI thread nor its service of calls.
    EXPECT_TRUE(RunOnUiThread([] {}));
}

TEST(UiThread, AWorkersCallIsServedWhileTheUiThreadWaitsInTheLayerForThatWorker) {
    bool workerCallRanOnUi = false;
    DWORD joined = WAIT_FAILED;
    ASSERT_TRUE(RunOnUiThread([&] {
        // Each side waits for the other: the UI thread for the worker to end, the worker for its
        // call to run on the UI thread. Unless the layer's wait serves calls, nothing moves until
        // the 30000 ms run out and joined is WAIT_TIMEOUT.
        HANDLE worker = StartThread([&] {
            RunOnUiThread([&] { workerCallRanOnUi = wxThread::IsMain(); });
            return DWORD{0};
        });
        joined = WaitForSingleObject(worker, 30000);
        CloseHandle(worker);
    }));
    EXPECT_EQ(joined, WAIT_OBJECT_0);
    EXPECT_TRUE(workerCallRanOnUi);
}

TEST(UiThread, MessagesPostedAndSentToTheUiThreadAreHandledThere) {
    auto target = UiRecorder::Make();
    ASSERT_TRUE(target);
    std::atomic<int> threadMessages{0};
    // Adds up wParam, so the single thread message posted below, carrying 5, must bring the total
    // to exactly 5.
    RunOnUiThread([&] { SetThreadMessageHandler([&](const MSG& m) { threadMessages += static_cast<int>(m.wParam); }); });

    for (int i = 0; i < 3; ++i) EXPECT_TRUE(PostMessage(target->GetSafeHwnd(), UiRecorder::kPing, 0, 0));
    EXPECT_TRUE(PostThreadMessage(GetUiThreadId(), WM_USER + 7, 5, 0));
    // Sending waits for the handler's result, here 21 * 2 = 42, whereas the posted pings may still
    // be pending and are polled for below.
    EXPECT_EQ(SendMessage(target->GetSafeHwnd(), UiRecorder::kDouble, 0, 21), 42);

    EXPECT_TRUE(WaitFor([&] { return target->pings == 3 && threadMessages == 5; }, kDeadline));
    EXPECT_FALSE(target->offUiThread);
    // The handler refers to a local of this test, so it has to be removed before the test returns.
    RunOnUiThread([] { SetThreadMessageHandler(nullptr); });
}

TEST(UiThread, ATimerSetFromAWxEventTicksFromTheEventLoop) {
    auto target = UiRecorder::Make();
    ASSERT_TRUE(target);
    // Set outside the layer's own calls, as a window's handler would.
    wxTheApp->CallAfter([hwnd = target->GetSafeHwnd()] { SetTimer(hwnd, 1, 20); });
    EXPECT_TRUE(WaitFor([&] { return target->ticks >= 3; }, kDeadline));
    RunOnUiThread([&] { KillTimer(target->GetSafeHwnd(), 1); });
}

TEST(UiUpdates, ALaterUpdateReplacesOneOfTheSameKeyNotYetRun) {
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> held{false}, drained{false};
    std::vector<int> first, second;  // touched on the UI thread until drained
    // Hold the UI thread in a wait so that the updates pile up.
    PostToUiThread([&] {
        held = true;
        WaitForSingleObject(release, 30000);
    });
    // Until held is set the UI thread may still be running its loop, and early updates could run
    // one by one instead of piling up.
    ASSERT_TRUE(WaitFor([&] { return held.load(); }, kDeadline));
    // Its address identifies the owner and its value is never read; the numbers 1 and 2 make two
    // separate keys under it.
    const int owner = 0;
    for (int i = 1; i <= 100; ++i) {
        // i is captured by value, so the update that survives pushes its own number: 1 to 99 are
        // replaced and 100 is left.
        PostUiUpdate({&owner, 1}, [&first, i] { first.push_back(i); });
        PostUiUpdate({&owner, 2}, [&second, i] { second.push_back(i); });
    }
    // Queued behind the updates, so once drained is seen they have run and this thread may read
    // the vectors.
    PostToUiThread([&] { drained = true; });
    SetEvent(release);
    ASSERT_TRUE(WaitFor([&] { return drained.load(); }, kDeadline));
    // One element shows that a single update ran per key, and its value that it was the latest.
    EXPECT_EQ(first, std::vector<int>{100});
    EXPECT_EQ(second, std::vector<int>{100});
    CloseHandle(release);
}

// Ways a window goes; each returns the reference to the gone window.
struct GoneCase {
    const char* how;
    std::function<UiWindowHandle()> makeGone;  // runs on the UI thread
    bool waitForDeletion;
};

wxFrame* NewFrame() { return new wxFrame(nullptr, wxID_ANY, "gone"); }

const GoneCase kGoneCases[] = {
    {"a top-level window destroyed, its deletion pending",
     [] {
         wxFrame* f = NewFrame();
         auto ref = TrackWindow(f);
         // Destroying a top-level window only schedules its deletion, so the object still exists
         // when the reference is returned, yet it must already count as gone.
         f->Destroy();
         return ref;
     },
     false},
    {"a top-level window destroyed and deleted",
     [] {
         wxFrame* f = NewFrame();
         auto ref = TrackWindow(f);
         f->Destroy();
         return ref;
     },
     true},
    {"a control deleted outright",
     [] {
         auto* label = new wxStaticText(NewFrame(), wxID_ANY, "x");
         auto ref = TrackWindow(label);
         // The parent has to be read before the label is deleted. The frame is then destroyed too,
         // so that it doesn't stay on the list of top-level windows.
         wxWindow* frame = label->GetParent();
         delete label;
         frame->Destroy();
         return ref;
     },
     false},
};

TEST(UiUpdates, CallsAndUpdatesForAWindowThatHasGoneAreDropped) {
    for (const auto& c : kGoneCases) {
        SCOPED_TRACE(c.how);
        UiWindowHandle gone;
        RunOnUiThread([&] { gone = c.makeGone(); });
        if (c.waitForDeletion) {
            // Waits for the whole list to empty, so a top-level window left behind by another test
            // would make this time out.
            EXPECT_TRUE(WaitFor([] { return OnUi<bool>([] { return wxTopLevelWindows.IsEmpty(); }); }, kDeadline));
        }
        std::atomic<bool> ran{false}, marker{false};
        // The synchronous form reports the drop by returning false; the posted one below has no
        // result to check, hence the marker queued after it.
        EXPECT_FALSE(RunOnUiThread(gone, [&](wxWindow&) { ran = true; }));
        PostUiUpdate(gone, 1, [&](wxWindow&) { ran = true; });
        PostToUiThread([&] { marker = true; });  // runs after the update would have
        ASSERT_TRUE(WaitFor([&] { return marker.load(); }, kDeadline));
        EXPECT_FALSE(ran);
    }
}

}  // namespace
