#include "listctrl.h"

#include <wx/accel.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <iterator>

#include "corvanedoc.h"
#include "ftpitem.h"
#include "ftplist.h"

CListCtrl::CListCtrl(CFTPList* view, long style)
    : wxListCtrl(view, 1, wxDefaultPosition, wxDefaultSize, style | wxLC_EDIT_LABELS | wxBORDER_SUNKEN),
      m_pView(view) {
    Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, &CListCtrl::OnBeginLabelEdit, this);
    Bind(wxEVT_LIST_END_LABEL_EDIT, &CListCtrl::OnEndLabelEdit, this);
}

void CListCtrl::OnBeginLabelEdit(wxListEvent& event) {
    // A rename is the server's to carry out.
    CCorvaneDoc* doc = m_pView->GetDocument();
    if (!doc || !doc->IsConnected()) event.Veto();
}

void CListCtrl::OnEndLabelEdit(wxListEvent& event) {
    // The row keeps its label: the new name or folder shows once the server
    // has carried the command out and the folder is listed again.
    event.Veto();
    const long row = event.GetIndex();
    const wxString text = event.IsEditCancelled() ? wxString() : event.GetLabel();
    const CString name(text.utf8_string());
    CCorvaneDoc* doc = m_pView->GetDocument();
    if (m_pView->IsNewFolderRow(row)) {
        m_pView->RemoveNewFolderRow(row);
        if (doc && !name.IsEmpty()) doc->CreateFolder(name.c_str());
        return;
    }
    CFTPItem* entry = m_pView->RowEntry(row);
    if (!doc || !entry || name.IsEmpty() || name == entry->GetName()) return;
    doc->RenameItem(entry, name.c_str());
}

wxTextCtrl* CListCtrl::EditLabel(long item, wxClassInfo* textControlClass) {
    wxTextCtrl* edit = wxListCtrl::EditLabel(item, textControlClass);
    if (!edit) return nullptr;
    // Accelerators are looked for from the focused window up: the editor's
    // own come before the window's.
    const wxAcceleratorEntry keys[] = {
        {wxACCEL_CTRL, 'A', wxID_SELECTALL}, {wxACCEL_CTRL, 'C', wxID_COPY},     {wxACCEL_CTRL, WXK_INSERT, wxID_COPY},
        {wxACCEL_CTRL, 'V', wxID_PASTE},     {wxACCEL_SHIFT, WXK_INSERT, wxID_PASTE}, {wxACCEL_CTRL, 'X', wxID_CUT},
        {wxACCEL_SHIFT, WXK_DELETE, wxID_CUT},
    };
    edit->SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));
    edit->Bind(wxEVT_MENU, [edit](wxCommandEvent&) { edit->SelectAll(); }, wxID_SELECTALL);
    edit->Bind(wxEVT_MENU, [edit](wxCommandEvent&) { edit->Copy(); }, wxID_COPY);
    edit->Bind(wxEVT_MENU, [edit](wxCommandEvent&) { edit->Paste(); }, wxID_PASTE);
    edit->Bind(wxEVT_MENU, [edit](wxCommandEvent&) { edit->Cut(); }, wxID_CUT);
    return edit;
}

long CListCtrl::RowOf(const CFTPItem* entry) const { return m_pView->RowOf(entry); }

void CListCtrl::RefreshVisibleRows() {
    if (GetItemCount() == 0) return;
    if (!InReportView()) {
        Refresh();
        return;
    }
    const long top = GetTopItem();
    const long last = std::min<long>(GetItemCount() - 1, top + GetCountPerPage() + 1);
    RefreshItems(top, last);
}

wxString CListCtrl::OnGetItemText(long item, long column) const { return m_pView->RowText(item, column); }

int CListCtrl::OnGetItemImage(long item) const { return m_pView->RowImage(item); }
