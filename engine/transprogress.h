// CTransProgressDlg: the progress of one file transfer at a time, kept by the
// thread that transfers: the bytes, destination and caption texts, the scale
// from byte counts to progress positions, the 2-second rate timer, the job's
// percent and rate, and the ID_TRANSFERS_CHANGED notices to the
// user-interface thread.
//
// The window itself lives on the user-interface thread behind IProgressView
// (engine/ui/progresswnd.h); without a view the model runs headless. Cancel
// and Close in the window set the cancel event there and hide the window; the
// transfer loop sees the event.
#pragma once

#include <functional>
#include <memory>

#include "cstring.h"
#include "msgqueue.h"
#include "sync.h"

class CTransJob;

// Posted (WM_COMMAND, lParam 0) to the user-interface thread when a job's
// percent or rate changed; the Transfer Manager refreshes on it.
constexpr UINT ID_TRANSFERS_CHANGED = 111;

enum class ProgressDirection { Sending, Receiving };

struct ProgressTexts {
    CString bytes;
    CString to;
    CString timeLeft;
    CString rate;
};

// What the model shows. Called on the owning thread only; an implementation
// on another thread carries the calls over itself.
class IProgressView {
public:
    virtual ~IProgressView() = default;
    // Shows the window in front when it is hidden.
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void SetTexts(const ProgressTexts& texts) = 0;
    virtual void SetCaption(const CString& caption) = 0;
    virtual void SetRange(int upper) = 0;
    virtual void SetPosition(int position) = 0;
    // The animation and the window icon.
    virtual void SetDirection(ProgressDirection direction) = 0;
    // Removes the window; returns when it is gone.
    virtual void Destroy() = 0;
};

// Makes the view of a new dialog; the window sets cancelEvent on Cancel.
using ProgressViewFactory = std::function<std::unique_ptr<IProgressView>(HANDLE cancelEvent)>;
// The factory the two-argument constructor uses (none: headless dialogs).
void SetProgressViewFactory(ProgressViewFactory factory);

// The default target of ID_TRANSFERS_CHANGED for new dialogs (the main
// frame's, on the user-interface thread); NULL posts nothing.
void SetTransfersChangedTarget(HWND hwnd);
HWND GetTransfersChangedTarget();

class CTransProgressDlg {
public:
    // The parent is not used. The view comes from the installed factory.
    CTransProgressDlg(HANDLE cancelEvent, CWnd* parent);
    // With the given view (null: headless).
    CTransProgressDlg(HANDLE cancelEvent, std::unique_ptr<IProgressView> view);
    // Destroys the window; the cancel event stays the creator's.
    ~CTransProgressDlg();
    CTransProgressDlg(const CTransProgressDlg&) = delete;
    CTransProgressDlg& operator=(const CTransProgressDlg&) = delete;

    // Shows the dialog for one transfer (replacing the job shown before).
    void Start(CTransJob* job);
    // The running byte count of the file, resumed part included.
    void SetProgress(ULONGLONG bytesDone);
    // Stops the rate timer and lets go of the job: nothing later touches it.
    void StopTimer();
    HANDLE GetCancelEvent() const { return m_hCancelEvent; }

    // Where ID_TRANSFERS_CHANGED goes (NULL: nowhere).
    void SetNotifyTarget(HWND hwnd) { m_hNotify = hwnd; }
    // Test seam: the millisecond clock (GetTickCount by default).
    void SetClock(std::function<DWORD()> clock) { m_clock = std::move(clock); }
    // Timer 0, every 2 seconds while a transfer runs: rate and time left.
    void OnTimer();

    CString m_strTimeLeft;
    CString m_strBytes;
    CString m_strTo;
    CString m_strRate;
    CString m_strCaption;
    ULONGLONG m_nScale = 1;         // byte counts ÷ this = progress positions
    HANDLE m_hCancelEvent;          // not owned
    CTransJob* m_pJob = nullptr;    // not owned; NULL once the transfer ended
    DWORD m_dwStartTick = 0;
    ULONGLONG m_nBytesDone = 0;     // never above the job's size

private:
    class CTimerTarget;

    void ReleaseJob();
    CString BytesText() const;
    CString ProgressCaption(double percent) const;
    void UpdateRateTexts(ULONGLONG rate);
    void PublishWhenDue();
    void Publish();
    void PostTransfersChanged() const;
    int Position() const { return static_cast<int>(m_nBytesDone / m_nScale); }

    std::unique_ptr<IProgressView> m_view;
    std::unique_ptr<CTimerTarget> m_timer;
    std::function<DWORD()> m_clock;
    HWND m_hNotify;
    DWORD m_dwLastPublish = 0;
    bool m_bPublished = false;  // since Start
};
