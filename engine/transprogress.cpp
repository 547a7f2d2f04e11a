/*
 * Turns the byte counts of one running transfer into texts, a position, a percent and a rate, and
 * passes them to the job, an optional view and a notify window. Start prepares a job, SetProgress
 * records counts and publishes at a limited pace, and a window timer works out rate and time left.
 * StopTimer, another Start or destruction publishes a last time and drops the job. The dialog's
 * fields have no lock, so these calls belong on one thread, which must also pump messages for the
 * timer to run.
 */
#include "transprogress.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

#include "strtable.h"
#include "transjob.h"

namespace {

constexpr UINT IDS_TRANSFER_BYTES = 61667;
constexpr UINT IDS_SENDING_PERCENT = 61668;
constexpr UINT IDS_RECEIVING_PERCENT = 61669;
constexpr UINT IDS_ONE_MINUTE_LEFT = 61670;
constexpr UINT IDS_MINUTES_LEFT = 61671;
constexpr UINT IDS_ONE_SECOND_LEFT = 61672;
constexpr UINT IDS_SECONDS_LEFT = 61673;
constexpr UINT IDS_BYTES_PER_SEC = 61674;
constexpr UINT IDS_TRANSFER_TO = 61675;
constexpr UINT IDS_SENDING = 61676;
constexpr UINT IDS_RECEIVING = 61677;

constexpr UINT kRateTimer = 0;
constexpr UINT kRatePeriod = 2000;
constexpr ULONGLONG kMaxPosition = 65535;
// The view and the Transfer Manager are told at most this often (ms); a data
// loop reports every block, far more often than anyone can read.
constexpr DWORD kPublishInterval = 100;

std::mutex g_factoryLock;
ProgressViewFactory g_factory;
std::atomic<HWND> g_transfersChanged{nullptr};

// The format is loaded at run time, so the arguments must match its placeholders in order and
// type; the compiler cannot check them.
template <typename... Args>
CString FormatId(UINT id, const Args&... args) {
    CString s;
    s.Format(LoadStringText(id), args...);
    return s;
}

// Minutes are rounded down: 119 seconds reads as one minute, 125 as 2 minutes. Zero seconds takes
// the plural text.
CString TimeLeftText(ULONGLONG seconds) {
    if (seconds >= 60) {
        const ULONGLONG minutes = seconds / 60;
        if (minutes == 1) return LoadStringText(IDS_ONE_MINUTE_LEFT);
        return FormatId(IDS_MINUTES_LEFT, static_cast<int>(std::min<ULONGLONG>(minutes, INT_MAX)));
    }
    if (seconds == 1) return LoadStringText(IDS_ONE_SECOND_LEFT);
    return FormatId(IDS_SECONDS_LEFT, static_cast<int>(seconds));
}

// Doubles the divisor until the size fits the position range: 1,000,000 bytes gives 16, thus
// 62,500 positions. The result is at least 1, also for size 0, so dividing by it is possible.
ULONGLONG ScaleFor(ULONGLONG size) {
    ULONGLONG scale = 1;
    while (size / scale > kMaxPosition) scale *= 2;
    return scale;
}

double PercentOf(ULONGLONG done, ULONGLONG size) {
    // Avoids dividing by zero; an empty file therefore stays at 0 percent.
    if (size == 0) return 0.0;
    const double p = static_cast<double>(done) / static_cast<double>(size) * 100.0;
    return std::clamp(p, 0.0, 100.0);
}

}  // namespace

void SetProgressViewFactory(ProgressViewFactory factory) {
    std::lock_guard<std::mutex> g(g_factoryLock);
    g_factory = std::move(factory);
}

void SetTransfersChangedTarget(HWND hwnd) { g_transfersChanged.store(hwnd); }
HWND GetTransfersChangedTarget() { return g_transfersChanged.load(); }

// The rate timer's message target on the owning thread; its WM_TIMER is
// served by that thread's message pumping inside the transfer loops.
class CTransProgressDlg::CTimerTarget : public CWnd {
public:
    explicit CTimerTarget(CTransProgressDlg& dlg) : m_dlg(dlg) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TIMER && wParam == kRateTimer) {
            m_dlg.OnTimer();
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

private:
    CTransProgressDlg& m_dlg;
};

static std::unique_ptr<IProgressView> MakeInstalledView(HANDLE cancelEvent) {
    ProgressViewFactory factory;
    {
        std::lock_guard<std::mutex> g(g_factoryLock);
        // Copied under the lock but called outside it, so a factory may itself take time or
        // install another one without blocking on this mutex.
        factory = g_factory;
    }
    return factory ? factory(cancelEvent) : nullptr;
}

CTransProgressDlg::CTransProgressDlg(HANDLE cancelEvent, CWnd*)
    : CTransProgressDlg(cancelEvent, MakeInstalledView(cancelEvent)) {}

CTransProgressDlg::CTransProgressDlg(HANDLE cancelEvent, std::unique_ptr<IProgressView> view)
    : m_hCancelEvent(cancelEvent),
      m_view(std::move(view)),
      m_timer(std::make_unique<CTimerTarget>(*this)),
      m_clock(GetTickCount),
      m_hNotify(GetTransfersChangedTarget()) {
    m_timer->CreateTarget();  // without it there is no rate, nothing worse
}

CTransProgressDlg::~CTransProgressDlg() {
    // Goes first, because its last Publish still needs the view.
    ReleaseJob();
    if (m_view) m_view->Destroy();
}

void CTransProgressDlg::Start(CTransJob* job) {
    // Publishes the old job's last state before the fields below are overwritten.
    ReleaseJob();
    if (!job) return;
    m_pJob = job;
    m_nBytesDone = 0;
    // BytesText reads m_pJob and m_nBytesDone, so both are set above.
    m_strBytes = BytesText();
    m_strTo = FormatId(IDS_TRANSFER_TO, job->m_strTo);
    m_strCaption = FormatId(job->m_bUpload ? IDS_SENDING : IDS_RECEIVING, job->m_strName);
    m_nScale = ScaleFor(job->m_dwSize);
    m_strTimeLeft.Empty();
    m_strRate.Empty();
    // Lets the first SetProgress publish without waiting for the interval.
    m_bPublished = false;
    if (m_view) {
        m_view->SetDirection(job->m_bUpload ? ProgressDirection::Sending : ProgressDirection::Receiving);
        m_view->SetCaption(m_strCaption);
        // The same divisor as in Position(), so a complete file lands exactly on the upper end.
        m_view->SetRange(static_cast<int>(job->m_dwSize / m_nScale));
        m_view->SetPosition(0);
        m_view->SetTexts({m_strBytes, m_strTo, m_strTimeLeft, m_strRate});
    }
    // With a null window SetTimer would create a timer that the target never receives, hence the
    // check.
    if (m_timer->GetSafeHwnd()) SetTimer(m_timer->GetSafeHwnd(), kRateTimer, kRatePeriod);
    m_dwStartTick = m_clock();
    if (m_view) m_view->Show();
}

void CTransProgressDlg::SetProgress(ULONGLONG bytesDone) {
    if (!m_pJob) return;
    // The cap keeps the subtraction in UpdateRateTexts from wrapping when more bytes arrive than
    // the job's size.
    m_nBytesDone = std::min(bytesDone, m_pJob->m_dwSize);
    m_strBytes = BytesText();
    const double percent = PercentOf(m_nBytesDone, m_pJob->m_dwSize);
    m_pJob->m_dPercent.store(percent);
    m_strCaption = ProgressCaption(percent);
    PublishWhenDue();
}

void CTransProgressDlg::StopTimer() { ReleaseJob(); }

void CTransProgressDlg::OnTimer() {
    if (!m_pJob) return;
    const ULONGLONG offset = m_pJob->m_dwStartOffset.load();
    // Only bytes moved in this run count. With 10,000,000 bytes, offset 4,000,000 and 6,000,000
    // done after 4 seconds, the rate is 500,000 and 8 seconds remain.
    const ULONGLONG run = m_nBytesDone > offset ? m_nBytesDone - offset : 0;
    // Unsigned subtraction stays right when the tick count wraps. Less than a full second gives 0,
    // which cannot be divided by.
    const DWORD elapsed = (m_clock() - m_dwStartTick) / 1000;
    if (elapsed == 0) return;
    const ULONGLONG rate = run / elapsed;
    m_pJob->m_dwBytesPerSec.store(rate);
    // A zero rate keeps the earlier texts and avoids a division by zero.
    if (rate != 0) UpdateRateTexts(rate);
    Publish();
}

// Ends the timer and shows the last state once more, then forgets the job.
void CTransProgressDlg::ReleaseJob() {
    // A timer message already queued can still arrive after this; OnTimer then returns because the
    // job is null.
    if (m_timer->GetSafeHwnd()) KillTimer(m_timer->GetSafeHwnd(), kRateTimer);
    if (!m_pJob) return;
    // Ignores the interval, so counts that PublishWhenDue held back still reach the view.
    Publish();
    m_pJob = nullptr;
}

CString CTransProgressDlg::BytesText() const {
    return FormatId(IDS_TRANSFER_BYTES, m_pJob->m_strName, static_cast<unsigned long long>(m_nBytesDone),
                    static_cast<unsigned long long>(m_pJob->m_dwSize));
}

CString CTransProgressDlg::ProgressCaption(double percent) const {
    return FormatId(m_pJob->m_bUpload ? IDS_SENDING_PERCENT : IDS_RECEIVING_PERCENT, percent, "%",
                    m_pJob->m_strName);
}

void CTransProgressDlg::UpdateRateTexts(ULONGLONG rate) {
    m_strTimeLeft = TimeLeftText((m_pJob->m_dwSize - m_nBytesDone) / rate);
    m_strRate = FormatId(IDS_BYTES_PER_SEC, static_cast<unsigned long long>(rate));
}

void CTransProgressDlg::PublishWhenDue() {
    // Skipped updates are not lost: the fields hold the newest values for the next Publish.
    if (m_bPublished && m_clock() - m_dwLastPublish < kPublishInterval) return;
    Publish();
}

void CTransProgressDlg::Publish() {
    m_dwLastPublish = m_clock();
    m_bPublished = true;
    if (m_view) {
        m_view->SetPosition(Position());
        m_view->SetTexts({m_strBytes, m_strTo, m_strTimeLeft, m_strRate});
        m_view->SetCaption(m_strCaption);
    }
    PostTransfersChanged();
}

void CTransProgressDlg::PostTransfersChanged() const {
    // Posting does not wait for the receiving thread, so the transfer is not held up.
    if (m_hNotify) PostMessage(m_hNotify, WM_COMMAND, ID_TRANSFERS_CHANGED, 0);
}
