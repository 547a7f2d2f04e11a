#include "listctrl.h"

#include <algorithm>

#include "ftplist.h"

CListCtrl::CListCtrl(CFTPList* view, long style)
    : wxListCtrl(view, 1, wxDefaultPosition, wxDefaultSize, style | wxLC_EDIT_LABELS | wxBORDER_SUNKEN),
      m_pView(view) {}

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
