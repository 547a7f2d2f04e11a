// CProgressWnd: the transfer progress window (dialog 1020) on the
// user-interface thread, and the view through which a transferring thread's
// CTransProgressDlg drives it: made and destroyed synchronously, updated by
// posted updates that replace each other while they wait.
//
// Cancel, Esc and Close set the owner's cancel event at once, here on the
// user-interface thread, and hide the window; the next Start shows it again.
#pragma once

#include <wx/dialog.h>

#include <memory>

#include "sync.h"
#include "transprogress.h"

class wxButton;
class wxGauge;
class wxStaticBitmap;
class wxStaticText;

// Control ids of dialog 1020.
enum ProgressControlId {
    IDC_PROGRESS_CANCEL = 2,
    IDC_PROGRESS_BYTES = 103,
    IDC_PROGRESS_TO = 104,
    IDC_PROGRESS_BAR = 106,
    IDC_PROGRESS_TIMELEFT = 107,
    IDC_PROGRESS_ANIMATION = 109,
    IDC_PROGRESS_RATE = 1020,
};

class CProgressWnd : public wxDialog {
public:
    // Made hidden and centred; keeps its own reference to the cancel event.
    explicit CProgressWnd(HANDLE cancelEvent);
    ~CProgressWnd() override;

    void ShowTexts(const ProgressTexts& texts);
    void ShowGauge(int range, int position);
    void ShowDirection(ProgressDirection direction);
    // Shows the window in front when it is hidden.
    void ShowInFront();
    // Cancel, Esc and Close: the transfer loop sees the event.
    void CancelTransfer();

private:
    void BuildControls();
    void OnClose(wxCloseEvent& event);

    HANDLE m_hCancelEvent;
    wxStaticBitmap* m_animation = nullptr;
    wxStaticText* m_bytes = nullptr;
    wxStaticText* m_to = nullptr;
    wxGauge* m_progress = nullptr;
    wxButton* m_cancel = nullptr;
    wxStaticText* m_timeLeft = nullptr;
    wxStaticText* m_rate = nullptr;
};

// A view of a CProgressWnd for the calling thread; inert when no
// user-interface thread serves calls.
std::unique_ptr<IProgressView> MakeProgressWindowView(HANDLE cancelEvent);
// A CTransProgressDlg of the calling thread with a real window.
std::unique_ptr<CTransProgressDlg> CreateTransProgressDlg(HANDLE cancelEvent);
// Gives every CTransProgressDlg made from now on a real window (the program
// calls it once at start).
void InstallProgressWindowFactory();
