// The transfer progress window of a worker's CTransProgressDlg: made hidden
// for the worker, showing the model's texts, cancelled from the UI thread
// while the worker is blocked, shown again by the next Start, gone when the
// worker destroys the dialog.
#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <string>

#include "progresswnd.h"
#include "transjob.h"
#include "ui_test_support.h"

namespace {

// Lets a worker thread own the dialog and take it through its life while the test looks at the
// window through the UI thread. Events pass control between the two: the worker sets one when it
// reaches a point and waits on another before going on, so the test knows which stage it is
// looking at. The texts reach the window by posted updates, so they are polled for and not read
// once. The dialog lives inside the worker's lambda, and its window must be gone once that lambda
// has ended.
constexpr DWORD kWorkerWait = 20000;  // a worker waits no longer for the test
// The ull keeps the product in 64 bits; the sizes used below do not fit in 32.
constexpr ULONGLONG kGiB = 1024ull * 1024 * 1024;

// Manual reset and unset at first: once set it stays set, so a Wait that comes after Set returns
// at once and neither thread has to arrive first.
struct Event {
    HANDLE h = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(h); }
    bool Wait() const { return WaitForSingleObject(h, kWorkerWait) == WAIT_OBJECT_0; }
    void Set() const { SetEvent(h); }
};

// Fills in what the window shows: name, target, direction and size. No transfer runs and the
// target path is never opened, so sizes of several gigabytes cost nothing.
std::unique_ptr<CTransJob> MakeJob(const char* name, ULONGLONG size, bool upload) {
    auto job = std::make_unique<CTransJob>("/");
    job->m_bMarker = FALSE;
    job->m_strName = name;
    job->m_strTo = CString("/home/me/") + name;
    job->m_bUpload = upload ? TRUE : FALSE;
    job->m_dwSize = size;
    return job;
}

// The progress window there now (UI thread): not one being destroyed.
CProgressWnd* FindProgressWnd() {
    for (wxWindow* w : wxTopLevelWindows) {
        auto* p = dynamic_cast<CProgressWnd*>(w);
        // Destroying a top-level window in wx is deferred, and until then it stays in
        // wxTopLevelWindows. Without these checks a window already given up would still count as
        // there.
        if (p && !p->IsBeingDeleted() && !wxTheApp->IsScheduledForDestruction(p)) return p;
    }
    return nullptr;
}

// Plain copies of what the window holds, so the test thread can compare them without touching wx
// objects. A gauge that was not found leaves -1, which no real gauge reports.
struct Shown {
    bool exists = false;
    bool visible = false;
    std::string title, bytes, to, timeLeft, rate;
    int range = -1, value = -1;
    long style = 0;
};

// GetLabelText undoes mnemonics, so a label set as "big && small" reads "big & small", as the user
// sees it; a name set without the doubling would lose its ampersand. "<missing>" tells an absent
// control from an empty text.
std::string TextOf(wxWindow& w, int id) {
    auto* text = dynamic_cast<wxStaticText*>(w.FindWindow(id));
    return text ? text->GetLabelText().utf8_string() : "<missing>";
}

// Reads all in one visit to the UI thread, so no posted update can fall between two fields.
// Without a window the defaults come back, with exists false.
Shown ReadWindow() {
    return OnUi<Shown>([] {
        Shown s;
        CProgressWnd* w = FindProgressWnd();
        if (!w) return s;
        s.exists = true;
        s.visible = w->IsShown();
        s.title = w->GetTitle().utf8_string();
        s.bytes = TextOf(*w, IDC_PROGRESS_BYTES);
        s.to = TextOf(*w, IDC_PROGRESS_TO);
        s.timeLeft = TextOf(*w, IDC_PROGRESS_TIMELEFT);
        s.rate = TextOf(*w, IDC_PROGRESS_RATE);
        if (auto* gauge = dynamic_cast<wxGauge*>(w->FindWindow(IDC_PROGRESS_BAR))) {
            s.range = gauge->GetRange();
            s.value = gauge->GetValue();
        }
        s.style = w->GetWindowStyleFlag();
        return s;
    });
}

// Updates are posted, so the window catches up with its model a little later:
// reads it until cond holds or the deadline passes, and returns the last read.
Shown ReadWindowWhen(const std::function<bool(const Shown&)>& cond) {
    Shown s;
    WaitFor(
        [&] {
            s = ReadWindow();
            return cond(s);
        },
        kDeadline);
    return s;
}

TEST(ProgressWindow, AWorkersWindowIsMadeHiddenShowsTheModelsTextsAndGoesWithTheDialog) {
    // Declared before the worker, and so destroyed after it: its lambda uses them by reference.
    Event cancel, made, go, shown, finish;
    Worker worker([&] {
        auto dlg = CreateTransProgressDlg(cancel.h);
        DWORD now = 1000;
        // The dialog takes its time from this variable, so rate and time left come out exact
        // however slow the machine is.
        dlg->SetClock([&now] { return now; });
        made.Set();
        go.Wait();
        auto job = MakeJob("big & small.iso", 5 * kGiB, false);
        dlg->Start(job.get());
        // 2 GiB in 4000 ms is 536870912 bytes a second. The remaining 3 GiB take 6 seconds at that
        // rate, and 2 of 5 is the 40% in the title.
        now += 4000;
        dlg->SetProgress(2 * kGiB);
        dlg->OnTimer();
        shown.Set();
        finish.Wait();
        dlg->StopTimer();
    });

    ASSERT_TRUE(made.Wait());
    Shown s = ReadWindow();
    EXPECT_TRUE(s.exists) << "the window is there when the constructor returns";
    EXPECT_FALSE(s.visible) << "and hidden until Start";
    go.Set();

    ASSERT_TRUE(shown.Wait());
    s = ReadWindowWhen([](const Shown& s) { return s.visible && !s.rate.empty() && s.value != 0; });
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.title, "40% Receiving big & small.iso");
    EXPECT_EQ(s.bytes, "big & small.iso (2147483648 of 5368709120 bytes transferred)");
    EXPECT_EQ(s.to, "To /home/me/big & small.iso");
    EXPECT_EQ(s.timeLeft, "6 seconds remaining");
    EXPECT_EQ(s.rate, "536870912 bytes/sec");
    // 5 GiB is too much for the gauge's int range, so the bar runs in steps: 5368709120 / 40960 is
    // 131072 bytes a step, and 2 GiB are 16384 of them.
    EXPECT_EQ(s.range, 40960);
    EXPECT_EQ(s.value, 16384);
    EXPECT_FALSE(s.style & wxRESIZE_BORDER) << "no Size in the window menu";
    EXPECT_FALSE(s.style & wxMAXIMIZE_BOX) << "no Maximize";
    EXPECT_TRUE(s.style & wxMINIMIZE_BOX);

    finish.Set();
    // The dialog is destroyed as the lambda returns, so the thread must have ended before the
    // window is looked for.
    ASSERT_TRUE(worker.Ended(kDeadline));
    EXPECT_FALSE(ReadWindow().exists) << "destroying the dialog destroyed the window";
}

struct CancelWay {
    const char* name;
    void (*act)(CProgressWnd&);
};

// GoogleTest finds this by argument lookup and prints the name in its messages; otherwise it would
// dump the struct's bytes.
void PrintTo(const CancelWay& way, std::ostream* os) { *os << way.name; }

class ProgressWindowCancel : public ::testing::TestWithParam<CancelWay> {};

TEST_P(ProgressWindowCancel, SetsTheEventWhileTheWorkerIsBlockedAndHidesUntilTheNextStart) {
    Event cancel, started, woke, go, restarted, finish;
    std::atomic<bool> wokeByCancel{false};
    Worker worker([&] {
        auto dlg = CreateTransProgressDlg(cancel.h);
        auto first = MakeJob("first.bin", 1000, true);
        dlg->Start(first.get());
        started.Set();
        // The worker sits in this wait and runs no window code, so only the UI thread can set the
        // event. After kWorkerWait it gives up, and wokeByCancel stays false.
        wokeByCancel = WaitForSingleObject(dlg->GetCancelEvent(), kWorkerWait) == WAIT_OBJECT_0;
        woke.Set();
        go.Wait();
        dlg->StopTimer();
        // A cancel stays set on a manual-reset event, so without this the second job would look
        // cancelled from its start.
        ResetEvent(dlg->GetCancelEvent());  // as the connection thread does before reuse
        auto second = MakeJob("second.bin", 2000, false);
        dlg->Start(second.get());
        restarted.Set();
        finish.Wait();
        dlg->StopTimer();
    });

    ASSERT_TRUE(started.Wait());
    ASSERT_TRUE(ReadWindowWhen([](const Shown& s) { return s.visible; }).visible);
    bool hidden = false;
    ASSERT_TRUE(RunOnUiThread([&] {
        CProgressWnd* w = FindProgressWnd();
        // This ASSERT leaves only the lambda. hidden is then still false, so the test fails below
        // as well.
        ASSERT_NE(w, nullptr);
        GetParam().act(*w);
        // Read in the same visit as the act: the window must be hidden at once, not by a later
        // posted update.
        hidden = !w->IsShown();
    }));
    EXPECT_TRUE(hidden);
    ASSERT_TRUE(woke.Wait());
    EXPECT_TRUE(wokeByCancel) << "the event was set on the UI thread, not by the blocked worker";

    go.Set();
    ASSERT_TRUE(restarted.Wait());
    // The window may first appear with the old texts, so visibility alone is not enough to wait
    // for.
    const Shown s = ReadWindowWhen([](const Shown& s) { return s.visible && s.bytes.find("second") == 0; });
    EXPECT_TRUE(s.visible) << "the next Start shows the window again";
    // No percentage while nothing has been transferred, and Receiving now because the second job
    // is a download.
    EXPECT_EQ(s.title, "Receiving second.bin");
    EXPECT_EQ(s.bytes, "second.bin (0 of 2000 bytes transferred)");
    finish.Set();
    ASSERT_TRUE(worker.Ended(kDeadline));
}

void PressCancel(CProgressWnd& w) { Click(w.FindWindow(IDC_PROGRESS_CANCEL)); }

void PressEscape(CProgressWnd& w) {
    // wx offers keys to a window as wxEVT_CHAR_HOOK before normal handling. Sending that event
    // directly makes the test independent of the keyboard focus.
    wxKeyEvent esc(wxEVT_CHAR_HOOK);
    esc.m_keyCode = WXK_ESCAPE;
    esc.SetEventObject(&w);
    w.GetEventHandler()->ProcessEvent(esc);
}

// Close without force only sends a close event, which the window may refuse and hide instead.
void CloseWindow(CProgressWnd& w) { w.Close(); }

INSTANTIATE_TEST_SUITE_P(ByEveryWay, ProgressWindowCancel,
                         ::testing::Values(CancelWay{"CancelButton", PressCancel}, CancelWay{"Escape", PressEscape},
                                           CancelWay{"Close", CloseWindow}),
                         [](const ::testing::TestParamInfo<CancelWay>& info) { return std::string(info.param.name); });

}  // namespace
