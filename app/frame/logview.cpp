#include "logview.h"

#include "corvanedoc.h"

namespace {

// Read-only, rows wrapped instead of a horizontal scroll bar. The selection
// stays shown without the focus (the newest row may be selected). GTK's text
// view has no length limit to raise.
constexpr long kLogStyle = wxTE_MULTILINE | wxTE_READONLY | wxTE_BESTWRAP | wxTE_NOHIDESEL | wxTE_PROCESS_TAB;

}  // namespace

CLogView::CLogView(wxWindow* parent)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, kLogStyle) {
    Bind(wxEVT_KEY_DOWN, &CLogView::OnKey, this);
    Bind(wxEVT_CHAR, &CLogView::OnKey, this);
}

CLogView::~CLogView() {
    if (m_pDocument) m_pDocument->RemoveView(this);
}

void CLogView::OnUpdate(CView*, LPARAM, CFTPDir*) {}

// Tab is taken on key-down, so GTK moves no focus of its own and no character
// follows; a Tab character that comes without a key-down is taken as well.
void CLogView::OnKey(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
    }
    if (m_onTab) m_onTab();
}
