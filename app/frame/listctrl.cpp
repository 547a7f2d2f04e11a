#include "listctrl.h"

#include <wx/accel.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <iterator>

#include "corvanedoc.h"
#include "ftpitem.h"
#include "ftplist.h"
#include "iconview.h"

namespace {

// The icon and list styles keep an empty report under their own drawing.
long BaseStyle(long style) {
    const long flags = style | wxLC_EDIT_LABELS | wxBORDER_SUNKEN;
    if (flags & wxLC_REPORT) return flags;
    return (flags & ~(wxLC_ICON | wxLC_SMALL_ICON | wxLC_LIST | wxLC_AUTOARRANGE | wxLC_ALIGN_LEFT)) | wxLC_REPORT |
           wxLC_VIRTUAL | wxLC_NO_HEADER;
}

}  // namespace

CListCtrl::CListCtrl(CFTPList* view, long style)
    : wxListCtrl(view, 1, wxDefaultPosition, wxDefaultSize, BaseStyle(style)), m_pView(view) {
    Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, &CListCtrl::OnBeginLabelEdit, this);
    Bind(wxEVT_LIST_END_LABEL_EDIT, &CListCtrl::OnEndLabelEdit, this);
    if (style & wxLC_REPORT) return;
    const CIconView::Kind kind = (style & wxLC_LIST)         ? CIconView::LIST
                                 : (style & wxLC_SMALL_ICON) ? CIconView::SMALL_ICONS
                                                             : CIconView::LARGE_ICONS;
    for (wxWindow* child : GetChildren()) child->Hide();
    m_pIcons = new CIconView(this, kind, (style & wxLC_AUTOARRANGE) != 0,
                             {[view](long row) { return view->RowText(row, COL_NAME); },
                              [view](long row) { return view->RowImage(row); }});
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        m_pIcons->SetSize(wxRect(wxPoint(0, 0), GetClientSize()));
    });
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
    // A cancelled edit becomes an empty name, which both cases below take as nothing to send.
    const wxString text = event.IsEditCancelled() ? wxString() : event.GetLabel();
    const CString name(text.utf8_string());
    CCorvaneDoc* doc = m_pView->GetDocument();
    if (m_pView->IsNewFolderRow(row)) {
        // The temporary row goes even when no folder is to be created.
        m_pView->RemoveNewFolderRow(row);
        if (doc && !name.IsEmpty()) doc->CreateFolder(name.c_str());
        return;
    }
    CFTPItem* entry = m_pView->RowEntry(row);
    if (!doc || !entry || name.IsEmpty() || name == entry->GetName()) return;
    doc->RenameItem(entry, name.c_str());
}

wxTextCtrl* CListCtrl::EditLabel(long item, wxClassInfo* textControlClass) {
    wxTextCtrl* edit = m_pIcons ? m_pIcons->EditLabel(item) : wxListCtrl::EditLabel(item, textControlClass);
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
    if (m_pIcons) {
        m_pIcons->Refresh();
        return;
    }
    const long top = GetTopItem();
    const long last = std::min<long>(GetItemCount() - 1, top + GetCountPerPage() + 1);
    RefreshItems(top, last);
}

// --- The list calls, by style ---

int CListCtrl::GetItemCount() const { return m_pIcons ? m_pIcons->GetItemCount() : wxListCtrl::GetItemCount(); }

void CListCtrl::SetItemCount(long count) {
    if (m_pIcons) m_pIcons->SetItemCount(count);
    else wxListCtrl::SetItemCount(count);
}

bool CListCtrl::DeleteAllItems() {
    if (!m_pIcons) return wxListCtrl::DeleteAllItems();
    m_pIcons->DeleteAllItems();
    return true;
}

bool CListCtrl::DeleteItem(long item) { return m_pIcons ? m_pIcons->DeleteItem(item) : wxListCtrl::DeleteItem(item); }

int CListCtrl::GetItemState(long item, long stateMask) const {
    return m_pIcons ? m_pIcons->GetItemState(item, stateMask) : wxListCtrl::GetItemState(item, stateMask);
}

bool CListCtrl::SetItemState(long item, long state, long stateMask) {
    return m_pIcons ? m_pIcons->SetItemState(item, state, stateMask) : wxListCtrl::SetItemState(item, state, stateMask);
}

long CListCtrl::GetNextItem(long item, int geometry, int state) const {
    return m_pIcons ? m_pIcons->GetNextItem(item, geometry, state) : wxListCtrl::GetNextItem(item, geometry, state);
}

int CListCtrl::GetSelectedItemCount() const {
    return m_pIcons ? m_pIcons->GetSelectedItemCount() : wxListCtrl::GetSelectedItemCount();
}

bool CListCtrl::EnsureVisible(long item) {
    return m_pIcons ? m_pIcons->EnsureVisible(item) : wxListCtrl::EnsureVisible(item);
}

bool CListCtrl::GetItemRect(long item, wxRect& rect, int code) const {
    return m_pIcons ? m_pIcons->GetItemRect(item, rect, code) : wxListCtrl::GetItemRect(item, rect, code);
}

long CListCtrl::HitTest(const wxPoint& point, int& flags, long* subItem) const {
    if (!m_pIcons) return wxListCtrl::HitTest(point, flags, subItem);
    if (subItem) *subItem = 0;
    return m_pIcons->HitTest(point, flags);
}

long CListCtrl::GetTopItem() const { return m_pIcons ? m_pIcons->GetTopItem() : wxListCtrl::GetTopItem(); }

int CListCtrl::GetCountPerPage() const {
    return m_pIcons ? m_pIcons->GetCountPerPage() : wxListCtrl::GetCountPerPage();
}

void CListCtrl::RefreshItem(long item) {
    if (m_pIcons) m_pIcons->RefreshItem(item);
    else wxListCtrl::RefreshItem(item);
}

void CListCtrl::RefreshItems(long from, long to) {
    if (m_pIcons) m_pIcons->RefreshItems(from, to);
    else wxListCtrl::RefreshItems(from, to);
}

bool CListCtrl::EndEditLabel(bool cancel) {
    return m_pIcons ? m_pIcons->EndEditLabel(cancel) : wxListCtrl::EndEditLabel(cancel);
}

wxTextCtrl* CListCtrl::GetEditControl() const {
    return m_pIcons ? m_pIcons->GetEditControl() : wxListCtrl::GetEditControl();
}

wxString CListCtrl::GetItemText(long item, int column) const {
    if (!m_pIcons) return wxListCtrl::GetItemText(item, column);
    return item >= 0 && item < GetItemCount() ? m_pView->RowText(item, column) : wxString();
}

void CListCtrl::SetFocus() {
    if (m_pIcons) m_pIcons->SetFocus();
    else wxListCtrl::SetFocus();
}

void CListCtrl::Refresh(bool eraseBackground, const wxRect* rect) {
    wxListCtrl::Refresh(eraseBackground, rect);
    if (m_pIcons) m_pIcons->Refresh(eraseBackground, rect);
}

void CListCtrl::Update() {
    if (m_pIcons) m_pIcons->Update();
    else wxListCtrl::Update();
}

void CListCtrl::SetDropTarget(wxDropTarget* target) {
    if (m_pIcons) m_pIcons->SetDropTarget(target);
    else wxListCtrl::SetDropTarget(target);
}

wxDropTarget* CListCtrl::GetDropTarget() const {
    return m_pIcons ? m_pIcons->GetDropTarget() : wxListCtrl::GetDropTarget();
}

wxString CListCtrl::OnGetItemText(long item, long column) const { return m_pView->RowText(item, column); }

int CListCtrl::OnGetItemImage(long item) const { return m_pView->RowImage(item); }
