// CTransProgressDlg's model, headless: scale, clamping, texts, the rate timer,
// the thinned ID_TRANSFERS_CHANGED notices and letting go of the job.
#include "transprogress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "pump.h"
#include "sandbox.h"
#include "transjob.h"

namespace {

// Drives a CTransProgressDlg without a real window. RecordingView copies what the dialog would
// display into a ViewState, NoticeCounter receives its change notices, and m_now stands in for the
// tick count. The fixture connects these before each test; a test then starts a job, moves m_now,
// reports bytes with SetProgress, calls OnTimer by hand and compares the view, the job and the
// notice count. A test that loops over cases keeps one dialog and one view, so its counters run on
// from case to case. The factory test builds its dialogs itself.
constexpr ULONGLONG kGiB = 1024ull * 1024 * 1024;

// Keeps what the window would show.
struct ViewState {
    // Starts at -1 because 0 is a real range and position: a test that expects 0 then fails if the
    // dialog made no call.
    int range = -1;
    int position = -1;
    int positionCalls = 0;
    ProgressTexts texts;
    CString caption;
    ProgressDirection direction = ProgressDirection::Receiving;
    int shown = 0;
    // Grows with each view call except Destroy, so an unchanged value shows that the dialog left
    // the window alone.
    int calls = 0;
    bool destroyed = false;
    HANDLE cancelEvent = nullptr;
};

class RecordingView : public IProgressView {
public:
    // The dialog owns and destroys the view, so the recorded state lives outside it and can still
    // be read afterwards.
    explicit RecordingView(ViewState& s) : m_s(s) {}
    void Show() override { ++m_s.shown, ++m_s.calls; }
    void Hide() override { ++m_s.calls; }
    void SetTexts(const ProgressTexts& t) override { m_s.texts = t, ++m_s.calls; }
    void SetCaption(const CString& c) override { m_s.caption = c, ++m_s.calls; }
    void SetRange(int upper) override { m_s.range = upper, ++m_s.calls; }
    void SetPosition(int p) override { m_s.position = p, ++m_s.positionCalls, ++m_s.calls; }
    void SetDirection(ProgressDirection d) override { m_s.direction = d, ++m_s.calls; }
    void Destroy() override { m_s.destroyed = true; }

private:
    ViewState& m_s;
};

// Counts the ID_TRANSFERS_CHANGED commands that reach it.
class NoticeCounter : public CWnd {
public:
    int notices = 0;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        // Comparing the whole WPARAM also requires its high word, the notification code, to be 0.
        if (m == WM_COMMAND && w == ID_TRANSFERS_CHANGED && l == 0) ++notices;
        return 0;
    }
    // Dispatches what is waiting, then returns the running total. It does not reset the count, so
    // callers subtract an earlier value.
    int Drain() {
        PumpMessages(0);
        return notices;
    }
};

std::unique_ptr<CTransJob> MakeJob(ULONGLONG size, bool upload = false, ULONGLONG offset = 0) {
    auto job = std::make_unique<CTransJob>("/");
    job->m_bMarker = FALSE;
    job->m_strName = "report.bin";
    // An upload names the remote folder and a download the full local file; the "To ..." text is
    // expected to show either one unchanged.
    job->m_strTo = upload ? "/pub/incoming/" : "/home/me/Downloads/report.bin";
    job->m_bUpload = upload ? TRUE : FALSE;
    job->m_dwSize = size;
    job->m_dwStartOffset = offset;
    return job;
}

class TransProgress : public ::testing::Test {
protected:
    // The order matters: the target window must exist before its handle is registered, and the
    // cancel event before the dialog takes it.
    void SetUp() override {
        m_counter.CreateTarget();
        SetTransfersChangedTarget(m_counter.GetSafeHwnd());
        m_cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_dlg = std::make_unique<CTransProgressDlg>(m_cancel, std::make_unique<RecordingView>(m_view));
        // The lambda reads m_now through this at each call, so a test moves time simply by adding
        // to m_now.
        m_dlg->SetClock([this] { return m_now; });
    }
    // The dialog goes first, while the notice target, the event and the job still exist. The
    // target is cleared before the fixture destroys m_counter.
    void TearDown() override {
        m_dlg.reset();
        SetTransfersChangedTarget(nullptr);
        CloseHandle(m_cancel);
    }
    // Starts a job at the time given and keeps it.
    CTransJob& StartJob(ULONGLONG size, bool upload = false, ULONGLONG offset = 0) {
        // On a second call this frees the previous job while the dialog has not yet been given the
        // new one, so Start must not read the old job.
        m_job = MakeJob(size, upload, offset);
        m_dlg->Start(m_job.get());
        return *m_job;
    }

    // This is 4096 ms before the 32-bit wrap. Adding 10000 gives 5904, and the unsigned difference
    // 5904 - 0xFFFFF000 is still 10000.
    DWORD m_now = 0xFFFFF000u;  // the tick count wraps during the tests
    ViewState m_view;
    NoticeCounter m_counter;
    HANDLE m_cancel = nullptr;
    std::unique_ptr<CTransJob> m_job;
    std::unique_ptr<CTransProgressDlg> m_dlg;
};

TEST_F(TransProgress, StartShowsTheJobsTextsAndDirection) {
    struct Case {
        bool upload;
        const char* caption;
        const char* to;
        ProgressDirection direction;
    };
    const Case cases[] = {
        {true, "Sending report.bin", "To /pub/incoming/", ProgressDirection::Sending},
        {false, "Receiving report.bin", "To /home/me/Downloads/report.bin", ProgressDirection::Receiving},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        // One view serves both cases, so the number of Show calls is compared with its value
        // before this start.
        const int shownBefore = m_view.shown;
        StartJob(4096, c.upload);
        EXPECT_EQ(m_dlg->m_strBytes, "report.bin (0 of 4096 bytes transferred)");
        EXPECT_EQ(m_view.texts.bytes, "report.bin (0 of 4096 bytes transferred)");
        EXPECT_EQ(m_view.texts.to, c.to);
        EXPECT_EQ(m_view.texts.timeLeft, "");
        EXPECT_EQ(m_view.texts.rate, "");
        EXPECT_EQ(m_view.caption, c.caption);
        EXPECT_EQ(m_view.direction, c.direction);
        EXPECT_EQ(m_view.position, 0);
        EXPECT_EQ(m_view.shown, shownBefore + 1);
        EXPECT_EQ(m_dlg->GetCancelEvent(), m_cancel);
    }
}

TEST_F(TransProgress, ScaleKeepsProgressPositionsWithinSixteenBits) {
    struct Case {
        ULONGLONG size;
        ULONGLONG scale;
        int range;
        const char* doneText;
    };
    // Each expected scale is the smallest power of two that brings size / scale down to 65535 or
    // less. For 5 GiB, 65536 would still give 81920, so 131072 is needed and gives 40960. An empty
    // file keeps scale 1, which avoids a division by zero.
    const Case cases[] = {
        {0, 1, 0, "report.bin (0 of 0 bytes transferred)"},
        {65535, 1, 65535, "report.bin (65535 of 65535 bytes transferred)"},
        {65536, 2, 32768, "report.bin (65536 of 65536 bytes transferred)"},
        {100000, 2, 50000, "report.bin (100000 of 100000 bytes transferred)"},
        {5 * kGiB, 131072, 40960, "report.bin (5368709120 of 5368709120 bytes transferred)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        StartJob(c.size);
        EXPECT_EQ(m_dlg->m_nScale, c.scale);
        EXPECT_EQ(m_view.range, c.range);
        m_now += 1000;  // past the thinning interval: this report is shown
        m_dlg->SetProgress(c.size);
        EXPECT_EQ(m_view.position, c.range) << "a finished transfer fills the bar";
        EXPECT_EQ(m_view.texts.bytes, c.doneText);
    }
}

TEST_F(TransProgress, ReportsBeyondTheSizeAreShownAsTheSize) {
    CTransJob& job = StartJob(100);
    // The clock has not moved since Start, so this also requires a report made at the same instant
    // to reach the view.
    m_dlg->SetProgress(120);
    EXPECT_EQ(m_dlg->m_nBytesDone, 100u);
    EXPECT_EQ(m_view.texts.bytes, "report.bin (100 of 100 bytes transferred)");
    EXPECT_EQ(m_view.position, 100);
    EXPECT_DOUBLE_EQ(job.m_dPercent.load(), 100.0);
    EXPECT_EQ(m_view.caption, "100% Receiving report.bin");
}

// The job receives the exact percentage and the caption a whole number: 1 of 3 GiB is stored as
// 33.33... and shown as 33%. With size 0 the result must be 0 even if bytes are reported, not the
// NaN or infinity of a floating-point division by zero.
TEST_F(TransProgress, PercentGoesIntoTheJobAndTheCaption) {
    struct Case {
        bool upload;
        ULONGLONG size, done;
        double percent;
        const char* caption;
    };
    const Case cases[] = {
        {true, 1000, 250, 25.0, "25% Sending report.bin"},
        {false, 3 * kGiB, kGiB, 100.0 / 3, "33% Receiving report.bin"},
        {false, 0, 0, 0.0, "0% Receiving report.bin"},  // a zero-byte job
        {false, 0, 512, 0.0, "0% Receiving report.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        CTransJob& job = StartJob(c.size, c.upload);
        m_now += 1000;
        m_dlg->SetProgress(c.done);
        EXPECT_DOUBLE_EQ(job.m_dPercent.load(), c.percent);
        EXPECT_EQ(m_view.caption, c.caption);
    }
}

// Rate 10000 bytes/sec after 10 s; the size leaves the given seconds to go.
TEST_F(TransProgress, TimeLeftIsShownInMinutesFromAMinuteOnAndInSecondsBelow) {
    struct Case {
        ULONGLONG secondsLeft;
        const char* text;
    };
    // Whole minutes are cut off, not rounded: 119 / 60 gives 1 and 200 / 60 gives 3. The values 60
    // and 59 sit on either side of the switch to seconds, and 1 checks the singular in both units.
    const Case cases[] = {
        {200, "3 minutes remaining"}, {120, "2 minutes remaining"}, {119, "1 minute remaining"},
        {90, "1 minute remaining"},   {60, "1 minute remaining"},   {59, "59 seconds remaining"},
        {2, "2 seconds remaining"},   {1, "1 second remaining"},    {0, "0 seconds remaining"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsLeft);
        // For 200 seconds the size is 2,100,000. After 100,000 bytes in 10 s the rate is 10,000,
        // and the remaining 2,000,000 bytes take 200 s.
        CTransJob& job = StartJob(100000 + c.secondsLeft * 10000);
        m_now += 10000;
        m_dlg->SetProgress(100000);
        m_dlg->OnTimer();
        EXPECT_EQ(job.m_dwBytesPerSec.load(), 10000u);
        EXPECT_EQ(m_view.texts.timeLeft, c.text);
        EXPECT_EQ(m_view.texts.rate, "10000 bytes/sec");
    }
}

TEST_F(TransProgress, RateOfAResumedTransferCountsOnlyTheBytesOfThisRun) {
    CTransJob& job = StartJob(2000000, false, 1000000);
    m_now += 4000;
    // Only 1,040,000 - 1,000,000 = 40,000 bytes belong to this run, and over 4 s that is 10,000
    // per second. Counting the resumed part would give 260,000.
    m_dlg->SetProgress(1040000);
    m_dlg->OnTimer();
    EXPECT_EQ(job.m_dwBytesPerSec.load(), 10000u);
    EXPECT_EQ(m_dlg->m_strRate, "10000 bytes/sec");
    EXPECT_EQ(m_dlg->m_strTimeLeft, "1 minute remaining");  // 960,000 bytes in 96 s
}

TEST_F(TransProgress, NoRateIsComputedBeforeASecondNorFromBytesBeforeTheResumeOffset) {
    struct Case {
        DWORD elapsed;
        ULONGLONG done;
        bool notice;
    };
    // The last row reports 4000 bytes with an offset of 5000. An unguarded unsigned subtraction
    // would wrap to a huge number there, so a rate of 0 is required.
    const Case cases[] = {
        {999, 50000, false},  // before the first whole second: nothing at all
        {2000, 0, true},      // a stalled transfer: rate 0, texts kept
        {2000, 4000, true},   // still below the resume offset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        CTransJob& job = StartJob(100000, false, 5000);
        m_dlg->SetProgress(c.done);
        // Taken after SetProgress, so a notice raised by the report is already counted and the
        // later difference belongs to OnTimer alone.
        const int notices = m_counter.Drain();
        m_now += c.elapsed;
        m_dlg->OnTimer();
        EXPECT_EQ(job.m_dwBytesPerSec.load(), 0u);
        EXPECT_EQ(m_dlg->m_strTimeLeft, "");
        EXPECT_EQ(m_dlg->m_strRate, "");
        EXPECT_EQ(m_counter.Drain(), notices + (c.notice ? 1 : 0));
    }
}

TEST_F(TransProgress, ManyReportsReachTheTransferManagerAsAFewNoticesAndTheLastStateAtTheEnd) {
    struct Case {
        DWORD msPerReport;
        int maxNotices;  // before StopTimer
    };
    const Case cases[] = {
        {0, 1},       // all within one instant
        {1, 1001},    // 100 s of reports: one notice per 100 ms at most
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msPerReport);
        const int before = m_counter.Drain();
        CTransJob& job = StartJob(100000ull * 4096);
        for (ULONGLONG i = 1; i <= 100000; ++i) {
            m_now += c.msPerReport;
            m_dlg->SetProgress(i * 4096);
        }
        const int during = m_counter.Drain() - before;
        EXPECT_GE(during, 1);
        // At 1 ms per report the loop covers 100,000 ms, which is 1000 intervals of 100 ms plus
        // the first notice: 1001.
        EXPECT_LE(during, c.maxNotices);
        // The extra call allowed is the position 0 that Start sets.
        EXPECT_LE(m_view.positionCalls, c.maxNotices + 1) << "the window is thinned alike";
        // Thinning may have held back the last report, so StopTimer must deliver it to the window
        // and send exactly one more notice.
        m_dlg->StopTimer();
        EXPECT_EQ(m_counter.Drain() - before, during + 1);
        EXPECT_EQ(m_view.position, m_view.range) << "the window shows the last report";
        EXPECT_EQ(m_view.texts.bytes, "report.bin (409600000 of 409600000 bytes transferred)");
        EXPECT_DOUBLE_EQ(job.m_dPercent.load(), 100.0);
        m_view.positionCalls = 0;
    }
}

TEST_F(TransProgress, NothingTouchesTheJobOnceItsTransferEnded) {
    StartJob(100000);
    m_dlg->SetProgress(5000);
    m_dlg->StopTimer();
    EXPECT_EQ(m_dlg->m_pJob, nullptr);
    m_job.reset();  // the worker frees the job; ASan reports any later use
    const int calls = m_view.calls;
    const int notices = m_counter.Drain();
    // Four seconds pass both the thinning interval and the first whole second, so only the missing
    // job can explain the silence that follows.
    m_now += 4000;
    m_dlg->SetProgress(6000);
    m_dlg->OnTimer();
    m_dlg->StopTimer();
    EXPECT_EQ(m_view.calls, calls);
    EXPECT_EQ(m_counter.Drain(), notices);
}

TEST_F(TransProgress, StartReplacesTheJobAndLetsGoOfTheOldOne) {
    auto first = MakeJob(1000);
    m_dlg->Start(first.get());
    CTransJob& second = StartJob(2000, true);
    // No StopTimer came between the two starts. Start alone must drop the first job, or the calls
    // below would use freed memory.
    first.reset();
    m_now += 2000;
    m_dlg->SetProgress(1000);
    m_dlg->OnTimer();
    EXPECT_DOUBLE_EQ(second.m_dPercent.load(), 50.0);
    EXPECT_EQ(second.m_dwBytesPerSec.load(), 500u);
    EXPECT_EQ(m_view.caption, "50% Sending report.bin");
}

TEST_F(TransProgress, RateTimerRunsInTheOwningThreadsMessagePump) {
    CTransJob& job = StartJob(1000000);
    // Only the timer is real here; elapsed time still comes from m_now. The rate is therefore
    // 40,000 / 4 = 10,000 however long the pump takes to fire it.
    m_now += 4000;
    m_dlg->SetProgress(40000);
    EXPECT_TRUE(WaitFor(
        [&] {
            PumpMessages(50);
            return job.m_dwBytesPerSec.load() != 0;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(job.m_dwBytesPerSec.load(), 10000u);
    m_dlg->StopTimer();
}

TEST(TransProgressFactory, DialogsGetTheInstalledViewAndDestroyItWithThemselves) {
    ViewState state;
    SetProgressViewFactory([&state](HANDLE cancel) {
        state.cancelEvent = cancel;
        return std::make_unique<RecordingView>(state);
    });
    HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
        // A null view makes the dialog ask the installed factory, which is handed the same cancel
        // event.
        CTransProgressDlg dlg(cancel, nullptr);
        EXPECT_EQ(state.cancelEvent, cancel);
        auto job = MakeJob(10);
        dlg.Start(job.get());
        EXPECT_EQ(state.shown, 1);
        // The job is declared after dlg and so is freed before it; StopTimer makes the dialog let
        // go of the pointer first.
        dlg.StopTimer();
        EXPECT_FALSE(state.destroyed);
    }
    EXPECT_TRUE(state.destroyed);
    // The factory is global and its lambda refers to the local state, so it is removed before that
    // goes out of scope. The next dialog then has no view at all.
    SetProgressViewFactory(nullptr);
    CTransProgressDlg headless(cancel, nullptr);
    auto job = MakeJob(10);
    headless.Start(job.get());  // no view: nothing to show, nothing breaks
    headless.SetProgress(5);
    headless.StopTimer();
    CloseHandle(cancel);
}

}  // namespace
