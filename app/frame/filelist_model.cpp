// The folder model in the file list: a folder fills the list with its
// entries, an entry looks up its type and adds its row, and rows show new
// descriptions. The rows' cells are read from the entries when drawn.
#include "ftpdir.h"
#include "ftpitem.h"
#include "ftplist.h"
#include "helpers.h"
#include "listctrl.h"

#include <mutex>

void CFTPDir::FillListView(CFTPList* view) {
    const std::shared_ptr<const CFTPEntries> entries = GetEntries();
    view->KeepEntries(entries);
    const unsigned generation = view->FillGeneration();
    const std::weak_ptr<const void> life = view->LifeToken();
    int added = 0;
    for (CFTPItem* entry : entries->m_items) {
        entry->AddToList(view);
        if (++added % 21 == 0) {
            PumpMessages(0);
            view->ServeUi();
            // This folder may be gone too: only the snapshot is used from here.
            if (life.expired() || view->FillGeneration() != generation) return;
        }
    }
}

void CFTPDir::UpdateListItems(CListCtrl* list) {
    // Every row reads its description when drawn: the rows on screen are
    // drawn again; selection and scroll position stay.
    if (list) list->RefreshVisibleRows();
}

void CFTPItem::AddToList(CFTPList* view) {
    if (m_nIcon == -1) {
        const CString path = m_pLinkItem ? m_pLinkItem->GetFullPath() : GetFullPath();
        CString type = GetTypeText();
        const int icon = view->GetTypeIcon(GetPathExt(path), type);
        std::unique_lock<std::shared_mutex> guard(TextLock());
        m_strType = type;
        m_nIcon = icon;
    }
    view->AppendRow(this);
}

void CFTPItem::UpdateDescriptionInList(CListCtrl* list) {
    if (!list) return;
    const long row = list->RowOf(this);
    if (row >= 0 && list->IsVirtual()) list->RefreshItem(row);
}
