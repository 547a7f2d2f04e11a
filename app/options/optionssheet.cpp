#include "optionssheet.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>

#include "conoptpage.h"
#include "fwpage.h"
#include "genpage.h"
#include "pathspage.h"
#include "transpage.h"
#include "typespage.h"

COptionsSheet::COptionsSheet(wxWindow* owner, CTempFolder* temp, int page)
    : wxDialog(owner, wxID_ANY, "Options", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_layout(this),
      m_pOwner(owner) {
    m_pNotebook = new wxNotebook(this, wxID_ANY);
    COptionsPage* pages[kPageCount] = {
        new CGenPage(m_pNotebook),       new CPathsPage(m_pNotebook, temp), new CConOptPage(m_pNotebook),
        new CTransPage(m_pNotebook),     new CFwPage(m_pNotebook),          new CTypesPage(m_pNotebook),
    };
    if (page < 0 || page >= kPageCount) page = kGeneral;
    for (int i = 0; i < kPageCount; ++i) m_pNotebook->AddPage(pages[i], pages[i]->GetTitle(), i == page);
    // Wide enough for every tab without scrolling them.
    int tabs = 0;
    for (COptionsPage* p : pages) tabs += m_pNotebook->GetTextExtent(p->GetTitle()).x + m_layout.DluX(20);
    m_pNotebook->SetMinSize(wxSize(tabs, -1));

    auto* buttons = m_layout.Buttons(this);
    auto* apply = new wxButton(this, IDC_APPLY, "&Apply", wxDefaultPosition, m_layout.Dlu(50, 14));
    apply->Disable();  // no page reports its changes to the sheet
    buttons->Add(apply, 0, wxLEFT, m_layout.Gap());

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(m_pNotebook, 1, wxEXPAND);
    body->Add(buttons, 0, wxEXPAND | wxTOP, m_layout.DluY(7));
    m_layout.Finish(body);
    if (owner) CentreOnParent();

    m_pNotebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, &COptionsSheet::OnPageChanging, this);
    m_pNotebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &COptionsSheet::OnPageChanged, this);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(); }, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Finish(); });
    GetActivePage()->Activate();
}

COptionsSheet::~COptionsSheet() {
    if (m_pOwner && !m_bFinished) m_pOwner->Enable();
    // After the deletion: the owner's queue drops it should the owner go first.
    if (m_onClosed && m_pOwner) m_pOwner->CallAfter(m_onClosed);
    else if (m_onClosed && wxTheApp) wxTheApp->CallAfter(m_onClosed);
}

void COptionsSheet::Open() {
    if (m_pOwner) m_pOwner->Disable();
    Show();
    Raise();
}

COptionsPage* COptionsSheet::GetPage(int index) const {
    if (index < 0 || index >= static_cast<int>(m_pNotebook->GetPageCount())) return nullptr;
    return static_cast<COptionsPage*>(m_pNotebook->GetPage(static_cast<size_t>(index)));
}

bool COptionsSheet::SelectPage(int index) {
    if (index == GetActiveIndex()) return true;
    if (COptionsPage* leaving = GetActivePage(); leaving && !leaving->Leave()) return false;
    m_pNotebook->ChangeSelection(static_cast<size_t>(index));
    GetActivePage()->Activate();
    return true;
}

void COptionsSheet::OnPageChanging(wxBookCtrlEvent& event) {
    COptionsPage* leaving = GetPage(event.GetOldSelection());
    if (leaving && !leaving->Leave()) {
        event.Veto();
        m_nRefused = event.GetOldSelection();
    }
}

void COptionsSheet::OnPageChanged(wxBookCtrlEvent& event) {
    if (m_nRefused >= 0) {
        // The toolkit switched in spite of the veto: back to the page that
        // refused, with the focus where its check put it.
        const int back = m_nRefused;
        m_nRefused = -1;
        wxWindow* focus = FindFocus();
        CallAfter([this, back, focus] {
            m_pNotebook->ChangeSelection(static_cast<size_t>(back));
            if (focus && GetPage(back)->IsDescendant(focus)) focus->SetFocus();
        });
        return;
    }
    if (COptionsPage* entered = GetPage(event.GetSelection())) entered->Activate();
}

void COptionsSheet::OnOK() {
    if (COptionsPage* active = GetActivePage(); active && !active->Leave()) return;
    Finish();
}

void COptionsSheet::Finish() {
    if (m_bFinished) return;
    m_bFinished = true;
    if (m_pOwner) m_pOwner->Enable();
    Hide();
    Destroy();
}
