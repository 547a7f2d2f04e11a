// Windows owned by a worker: made and destroyed synchronously, driven by
// coalesced updates, and signalling the worker from the UI thread.
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <string>

#include "ui_test_support.h"
#include "workerwindow.h"

namespace {

// A small transfer window: two texts, a scale and Cancel, which sets the
// worker's cancel event and hides the window.
class TransferWindow : public wxFrame {
public:
    // The window holds its own reference to the event and closes it in its destructor, apart from
    // the handle the caller closes. Either side may therefore go first.
    explicit TransferWindow(HANDLE cancel)
        : wxFrame(nullptr, wxID_ANY, "Transfer"), m_cancelEvent(DuplicateHandleRef(cancel)) {
        auto* panel = new wxPanel(this);
        bytes = new wxStaticText(panel, wxID_ANY, "");
        to = new wxStaticText(panel, wxID_ANY, "");
        scale = new wxGauge(panel, wxID_ANY, 100);
        cancel_ = new wxButton(panel, wxID_CANCEL, "Cancel");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        for (wxWindow* w : {static_cast<wxWindow*>(bytes), static_cast<wxWindow*>(to),
                            static_cast<wxWindow*>(scale), static_cast<wxWindow*>(cancel_)})
            sizer->Add(w, 0, wxEXPAND | wxALL, 4);
        panel->SetSizer(sizer);
        // The event is set before hiding, directly in the click's handler, so the worker can wake
        // without any further step on the UI thread. Capturing this is fine because the button is
        // destroyed with the window.
        cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            SetEvent(m_cancelEvent);
            Hide();
        });
    }
    ~TransferWindow() override { CloseHandle(m_cancelEvent); }

    wxStaticText* bytes;
    wxStaticText* to;
    wxGauge* scale;
    wxButton* cancel_;

private:
    HANDLE m_cancelEvent;
};

// Keys for posted updates: a newer one may replace a pending one of the same slot, while different
// slots don't displace each other.
enum Slot { kBytes, kTo, kScale };

struct Shown {
    std::string bytes, to;
    // A gauge never reports -1, so this value means nothing has been read back yet.
    int scale = -1;
};

TEST(WorkerWindow, AWindowMadeForAWorkerIsThereWhenCreateReturnsAndShowsTheWorkersTexts) {
    HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    WorkerWindow<TransferWindow> window;
    UiWindowHandle seen;  // the test's own look at the window
    // The factory runs on the UI thread and Create returns after it, so seen is set by the time
    // the test goes on.
    ASSERT_TRUE(window.Create([&] {
        auto* w = new TransferWindow(cancel);
        w->Show();
        seen = TrackWindow(w);
        return w;
    }));
    EXPECT_TRUE(OnUi<bool>([&] { return seen->Get() && seen->Get()->IsShown(); }));

    // The model stays here; the window gets what the model says.
    for (int done = 0; done <= 4000; done += 1000) {
        window.Post(kBytes, [done](TransferWindow& w) { w.bytes->SetLabel(wxString::Format("%d of 4000 bytes", done)); });
        // Scales 4000 bytes to the gauge's range of 100: 1000 / 40 = 25, 4000 / 40 = 100.
        window.Post(kScale, [done](TransferWindow& w) { w.scale->SetValue(done / 40); });
    }
    window.Post(kTo, [](TransferWindow& w) { w.to->SetLabel("To /home/user/file.bin"); });

    Shown shown;
    auto readBack = [&] {
        // Synchronous, so shown is filled before it is looked at. If the call doesn't run, shown
        // stays empty and the polling goes on.
        window.Call([&](TransferWindow& w) {
            shown = {w.bytes->GetLabel().utf8_string(), w.to->GetLabel().utf8_string(), w.scale->GetValue()};
        });
        return !shown.to.empty();  // the last update posted
    };
    ASSERT_TRUE(WaitFor(readBack, kDeadline));
    EXPECT_EQ(shown.bytes, "4000 of 4000 bytes");
    EXPECT_EQ(shown.to, "To /home/user/file.bin");
    EXPECT_EQ(shown.scale, 100);

    window.Destroy();
    EXPECT_FALSE(window.IsCreated());
    // Checked without waiting: Destroy must have made the window unreachable by the time it
    // returns, and a later Call must report false rather than run.
    EXPECT_FALSE(OnUi<bool>([&] { return seen->Get() != nullptr; }));
    EXPECT_FALSE(window.Call([](TransferWindow&) {}));
    CloseHandle(cancel);
}

TEST(WorkerWindow, CancelClickedOnTheUiThreadSetsTheBlockedWorkersEventAtOnce) {
    HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    UiWindowHandle seen;  // set and read on the UI thread
    std::atomic<bool> waiting{false};
    // Starts as WAIT_FAILED, so the final check can't pass unless the worker's wait really
    // returned.
    std::atomic<DWORD> woke{WAIT_FAILED};
    {
        Worker worker([&] {
            WorkerWindow<TransferWindow> window;
            window.Create([&] {
                auto* w = new TransferWindow(cancel);
                w->Show();
                seen = TrackWindow(w);
                return w;
            });
            // Set after Create, so seen is ready for the test. A click landing before the wait
            // begins isn't lost, because a manual-reset event stays set.
            waiting = true;
            woke = WaitForSingleObject(cancel, 30000);
            window.Destroy();
        });
        ASSERT_TRUE(WaitFor([&] { return waiting.load(); }, kDeadline));

        bool setByTheClick = false, hidden = false;
        ASSERT_TRUE(RunOnUiThread([&] {
            auto* w = static_cast<TransferWindow*>(seen->Get());
            Click(w->cancel_);
            // A zero timeout only polls, and it does so in the same UI call as the click, so the
            // handler itself must have set the event. Being manual-reset, the event isn't used up
            // by this look and still wakes the worker.
            setByTheClick = WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0;
            hidden = !w->IsShown();
        }));
        EXPECT_TRUE(setByTheClick);
        EXPECT_TRUE(hidden);
        EXPECT_TRUE(worker.Ended(kDeadline));
    }
    // Read after the scope has joined the worker, which is also when its handle to the event is no
    // longer in use and can be closed.
    EXPECT_EQ(woke, WAIT_OBJECT_0);
    CloseHandle(cancel);
}

}  // namespace
