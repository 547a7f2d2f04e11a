#include "copypage.h"

#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "setupwizard.h"
#include "uiquestion.h"

// What the page and its copy thread share; it outlives both.
struct CopyPage::Shared {
    std::atomic<bool> cancel{false};
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);  // the page is going
    ~Shared() { CloseHandle(stop); }
};

namespace {

enum UpdateSlot { kRangeSlot, kPositionSlot, kFileSlot, kEndSlot };

// The copy thread's side: every text and number is handed over by value in
// the update; an update for a page that has gone is dropped.
class PageProgress : public CopyProgress {
public:
    PageProgress(UiWindowHandle page, std::atomic<bool>& cancel, HANDLE stop)
        : m_page(std::move(page)), m_cancel(cancel), m_stop(stop) {}

    void SetRange(int upper) override {
        RunOnUiThread(m_page, [upper](wxWindow& page) {
            static_cast<wxGauge*>(page.FindWindow(IDC_PROGRESS))->SetRange(std::max(upper, 1));
        });
    }
    void SetPosition(int position) override {
        PostUiUpdate(m_page, kPositionSlot, [position](wxWindow& page) {
            auto* gauge = static_cast<wxGauge*>(page.FindWindow(IDC_PROGRESS));
            gauge->SetValue(std::min(position, gauge->GetRange()));
        });
    }
    void ShowFile(const CString& copying, const CString& to) override {
        PostUiUpdate(m_page, kFileSlot, [copying, to](wxWindow& page) {
            page.FindWindow(IDC_COPYING)->SetLabel(wxString::FromUTF8(copying.c_str()));
            page.FindWindow(IDC_TO)->SetLabel(wxString::FromUTF8(to.c_str()));
        });
    }
    void ShowError(const CString& text) override {
        AskOnUiThread({text, kSetupTitle, MB_OK | MB_ICONSTOP}, {m_stop});
    }
    bool CancelRequested() override { return m_cancel || WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0; }

private:
    UiWindowHandle m_page;
    std::atomic<bool>& m_cancel;
    HANDLE m_stop;
};

}  // namespace

CopyPage::CopyPage(SetupWizard* wizard, const SetupPaths& paths, CString& installDir)
    : wxWizardPageSimple(wizard), m_wizard(wizard), m_paths(paths), m_installDir(installDir),
      m_shared(std::make_shared<Shared>()) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const int gap = ConvertDialogToPixels(wxSize(0, 8)).y;
    sizer->Add(new wxStaticText(this, wxID_ANY, "Setup is copying files to the destination directory."), 0,
               wxBOTTOM, gap);
    auto* grid = new wxFlexGridSizer(2, gap / 2, gap);
    grid->AddGrowableCol(1);
    grid->Add(new wxStaticText(this, wxID_ANY, "Copying:"));
    m_copying = new wxStaticText(this, IDC_COPYING, "", wxDefaultPosition, wxDefaultSize,
                                 wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    grid->Add(m_copying, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, wxID_ANY, "To:"));
    m_to = new wxStaticText(this, IDC_TO, "", wxDefaultPosition, wxDefaultSize,
                            wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    grid->Add(m_to, 1, wxEXPAND);
    sizer->Add(grid, 0, wxEXPAND | wxBOTTOM, gap);
    m_progress = new wxGauge(this, IDC_PROGRESS, 1);
    sizer->Add(m_progress, 0, wxEXPAND);
    sizer->SetMinSize(ConvertDialogToPixels(wxSize(190, 0)).x, -1);
    SetSizer(sizer);
    m_self = TrackWindow(this);

    Bind(wxEVT_WIZARD_PAGE_CHANGED, [this](wxWizardEvent& event) {
        event.Skip();
        if (event.GetPage() == this) OnChanged(event);
    });
    Bind(wxEVT_WIZARD_CANCEL, [this](wxWizardEvent& event) {
        if (event.GetPage() == this) OnCancel(event);
        else event.Skip();
    });
}

CopyPage::~CopyPage() {
    m_self->Clear();
    m_shared->cancel = true;
    SetEvent(m_shared->stop);
    Join();
}

bool CopyPage::IsCancelHeld() const { return m_shared->cancel && m_thread; }

void CopyPage::OnChanged(wxWizardEvent&) {
    m_wizard->SetLabel("Installing Files");
    m_wizard->SetButtons(false, false);
    if (!m_done && !m_thread) StartCopy();
}

void CopyPage::OnCancel(wxWizardEvent& event) {
    if (!m_thread) return;  // nothing runs: the wizard may end
    m_shared->cancel = true;
    event.Veto();
}

void CopyPage::StartCopy() {
    const SetupPaths paths = m_paths;
    const CString installDir = m_installDir;
    UiWindowHandle self = m_self;
    std::shared_ptr<Shared> shared = m_shared;
    m_thread = StartThread([paths, installDir, self, shared]() -> DWORD {
        PageProgress progress(self, shared->cancel, shared->stop);
        CString dir = installDir;
        const CopyResult result = CopyInstallFiles(paths.sourceDir, dir, paths.systemDir, progress);
        PostUiUpdate(self, kEndSlot,
                     [result, dir](wxWindow& page) { static_cast<CopyPage&>(page).OnCopyEnded(result, dir); });
        return 0;
    });
    if (!m_thread) OnCopyEnded(CopyResult::CopyFailed, m_installDir);
}

void CopyPage::Join() {
    if (!m_thread) return;
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

void CopyPage::OnCopyEnded(CopyResult result, const CString& installDir) {
    Join();
    m_done = true;
    m_installDir = installDir;
    m_succeeded = result == CopyResult::Succeeded && !m_shared->cancel;
    m_wizard->PressButton(m_succeeded ? wxID_FORWARD : wxID_CANCEL);
}
