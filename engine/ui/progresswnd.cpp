#include "progresswnd.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

#include "ownerwindow.h"
#include "workerwindow.h"

namespace {

// Caption, window menu and minimize box; the size is fixed, so the window
// menu offers neither Size nor Maximize.
constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxDIALOG_NO_PARENT;

struct DialogRect {
    int x, y, cx, cy;
};
constexpr DialogRect kDialogRect{0, 0, 250, 84};
constexpr DialogRect kAnimationRect{7, 0, 236, 25};
constexpr DialogRect kBytesRect{7, 38, 236, 10};
constexpr DialogRect kToRect{7, 48, 236, 10};
constexpr DialogRect kProgressRect{7, 63, 190, 8};
constexpr DialogRect kCancelRect{202, 63, 40, 14};
constexpr DialogRect kTimeLeftRect{7, 74, 121, 10};
constexpr DialogRect kRateRect{129, 74, 68, 10};

wxString FromUtf8(const CString& s) { return wxString::FromUTF8(s.c_str()); }

wxArtID ArtFor(ProgressDirection direction) {
    return direction == ProgressDirection::Sending ? wxART_GO_UP : wxART_GO_DOWN;
}

}  // namespace

CProgressWnd::CProgressWnd(HANDLE cancelEvent)
    : wxDialog(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, kStyle),
      m_hCancelEvent(cancelEvent ? DuplicateHandleRef(cancelEvent) : nullptr) {
    BuildControls();
    SetEscapeId(IDC_PROGRESS_CANCEL);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CancelTransfer(); }, IDC_PROGRESS_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &CProgressWnd::OnClose, this);
    Centre();
    KeepAboveOwner(*this);
}

CProgressWnd::~CProgressWnd() {
    if (m_hCancelEvent) CloseHandle(m_hCancelEvent);
}

void CProgressWnd::BuildControls() {
    SetClientSize(ConvertDialogToPixels(wxSize(kDialogRect.cx, kDialogRect.cy)));
    auto pos = [this](const DialogRect& r) { return ConvertDialogToPixels(wxPoint(r.x, r.y)); };
    auto size = [this](const DialogRect& r) { return ConvertDialogToPixels(wxSize(r.cx, r.cy)); };
    m_animation = new wxStaticBitmap(this, IDC_PROGRESS_ANIMATION, wxArtProvider::GetBitmap(wxART_GO_DOWN, wxART_OTHER),
                                     pos(kAnimationRect), size(kAnimationRect));
    constexpr long kText = wxST_NO_AUTORESIZE;
    m_bytes = new wxStaticText(this, IDC_PROGRESS_BYTES, wxEmptyString, pos(kBytesRect), size(kBytesRect),
                               kText | wxST_ELLIPSIZE_END);
    m_to = new wxStaticText(this, IDC_PROGRESS_TO, wxEmptyString, pos(kToRect), size(kToRect),
                            kText | wxST_ELLIPSIZE_MIDDLE);
    m_progress = new wxGauge(this, IDC_PROGRESS_BAR, 1, pos(kProgressRect), size(kProgressRect),
                             wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_cancel = new wxButton(this, IDC_PROGRESS_CANCEL, "Cancel", pos(kCancelRect), size(kCancelRect));
    m_cancel->SetDefault();
    m_timeLeft = new wxStaticText(this, IDC_PROGRESS_TIMELEFT, wxEmptyString, pos(kTimeLeftRect),
                                  size(kTimeLeftRect), kText);
    m_rate = new wxStaticText(this, IDC_PROGRESS_RATE, wxEmptyString, pos(kRateRect), size(kRateRect),
                              kText | wxALIGN_RIGHT);
}

void CProgressWnd::ShowTexts(const ProgressTexts& texts) {
    // SetLabelText: an "&" in a file name is shown, not taken as a mnemonic.
    m_bytes->SetLabelText(FromUtf8(texts.bytes));
    m_to->SetLabelText(FromUtf8(texts.to));
    m_timeLeft->SetLabelText(FromUtf8(texts.timeLeft));
    m_rate->SetLabelText(FromUtf8(texts.rate));
}

void CProgressWnd::ShowGauge(int range, int position) {
    // An empty range (a zero-byte job) shows as an empty bar.
    const int upper = std::max(range, 1);
    m_progress->SetRange(upper);
    m_progress->SetValue(std::clamp(position, 0, range > 0 ? upper : 0));
}

void CProgressWnd::ShowDirection(ProgressDirection direction) {
    m_animation->SetBitmap(wxArtProvider::GetBitmap(ArtFor(direction), wxART_OTHER));
    SetIcon(wxArtProvider::GetIcon(ArtFor(direction), wxART_FRAME_ICON));
}

void CProgressWnd::ShowInFront() {
    if (IsShown()) return;
    Show();
    Raise();
}

void CProgressWnd::CancelTransfer() {
    if (m_hCancelEvent) SetEvent(m_hCancelEvent);
    Hide();
}

void CProgressWnd::OnClose(wxCloseEvent& event) {
    CancelTransfer();
    if (event.CanVeto()) {
        event.Veto();
        return;
    }
    Destroy();  // the program is ending; the owner's later updates are dropped
}

namespace {

// The owning thread's side: each kind of update has its slot, so a waiting
// update is replaced by a newer one of its kind.
class CProgressWindowView : public IProgressView {
public:
    explicit CProgressWindowView(HANDLE cancelEvent) {
        m_window.Create([cancelEvent] { return new CProgressWnd(cancelEvent); });
    }
    ~CProgressWindowView() override { m_window.Destroy(); }

    void Show() override {
        m_window.Post(kVisibility, [](CProgressWnd& w) { w.ShowInFront(); });
    }
    void Hide() override {
        m_window.Post(kVisibility, [](CProgressWnd& w) { w.Hide(); });
    }
    void SetTexts(const ProgressTexts& texts) override {
        m_window.Post(kTexts, [texts](CProgressWnd& w) { w.ShowTexts(texts); });
    }
    void SetCaption(const CString& caption) override {
        m_window.Post(kCaption, [caption](CProgressWnd& w) { w.SetTitle(FromUtf8(caption)); });
    }
    // Range and position travel together, so a position never meets the
    // range of another job.
    void SetRange(int upper) override {
        m_range = upper;
        PostGauge();
    }
    void SetPosition(int position) override {
        m_position = position;
        PostGauge();
    }
    void SetDirection(ProgressDirection direction) override {
        m_window.Post(kDirection, [direction](CProgressWnd& w) { w.ShowDirection(direction); });
    }
    void Destroy() override { m_window.Destroy(); }

private:
    enum Slot { kTexts, kCaption, kGauge, kDirection, kVisibility };

    void PostGauge() {
        m_window.Post(kGauge, [range = m_range, position = m_position](CProgressWnd& w) {
            w.ShowGauge(range, position);
        });
    }

    WorkerWindow<CProgressWnd> m_window;
    int m_range = 0;
    int m_position = 0;
};

}  // namespace

std::unique_ptr<IProgressView> MakeProgressWindowView(HANDLE cancelEvent) {
    return std::make_unique<CProgressWindowView>(cancelEvent);
}

std::unique_ptr<CTransProgressDlg> CreateTransProgressDlg(HANDLE cancelEvent) {
    return std::make_unique<CTransProgressDlg>(cancelEvent, MakeProgressWindowView(cancelEvent));
}

void InstallProgressWindowFactory() { SetProgressViewFactory(MakeProgressWindowView); }
