#include "ftplist.h"

#include "corvanedoc.h"
#include "ftpdir.h"
#include "ftpitem.h"

namespace {

enum Column { COL_NAME, COL_SIZE, COL_MODIFIED, COL_DESCRIPTION };

}  // namespace

CFTPList::CFTPList(wxWindow* parent)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL) {
    AppendColumn("Name", wxLIST_FORMAT_LEFT, 220);
    AppendColumn("Size", wxLIST_FORMAT_RIGHT, 90);
    AppendColumn("Modified", wxLIST_FORMAT_LEFT, 150);
    AppendColumn("Description", wxLIST_FORMAT_LEFT, 260);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &CFTPList::OnActivated, this);
    Bind(wxEVT_KEY_DOWN, &CFTPList::OnKeyDown, this);
}

CFTPList::~CFTPList() {
    if (m_pDocument) m_pDocument->RemoveView(this);
}

void CFTPList::Clear() {
    SetItemCount(0);
    m_pFolder = nullptr;
    m_entries.reset();
    Refresh();
}

void CFTPList::Show(CFTPDir* folder) {
    m_pFolder = folder;
    m_entries = folder ? folder->GetEntries() : nullptr;
    const long entries = m_entries ? static_cast<long>(m_entries->m_items.size()) : 0;
    SetItemCount(entries + (HasUpRow() ? 1 : 0));
    Refresh();
}

bool CFTPList::HasUpRow() const { return m_pFolder && m_pFolder->GetPath() != "/"; }

const CFTPItem* CFTPList::EntryAt(long row) const {
    if (HasUpRow()) --row;
    if (!m_entries || row < 0 || row >= static_cast<long>(m_entries->m_items.size())) return nullptr;
    return m_entries->m_items[static_cast<size_t>(row)];
}

void CFTPList::OnUpdate(CView*, LPARAM hint, CFTPDir* folder) {
    CFTPDir* current = m_pDocument ? m_pDocument->m_pCurrentDir : nullptr;
    switch (hint) {
    case HINT_FOLDER:
        if (!folder) Clear();
        else if (folder == current) Show(folder);
        break;
    case HINT_CURRENT:
        Show(folder);
        break;
    case HINT_DESCRIPTIONS:
        Refresh();
        break;
    case HINT_EMPTY_LIST:
        Clear();
        break;
    default:
        break;
    }
}

wxString CFTPList::OnGetItemText(long item, long column) const {
    if (HasUpRow() && item == 0) return column == COL_NAME ? wxString("..") : wxString();
    const CFTPItem* entry = EntryAt(item);
    if (!entry) return {};
    switch (column) {
    case COL_NAME:
        return wxString::FromUTF8(entry->GetName().str());
    case COL_SIZE:
        return entry->IsFolder() ? wxString() : wxString::Format("%llu", static_cast<unsigned long long>(entry->GetSize()));
    case COL_MODIFIED:
        return wxString::FromUTF8(entry->GetDateText().str());
    case COL_DESCRIPTION:
        return wxString::FromUTF8(entry->GetDescription().str());
    default:
        return {};
    }
}

void CFTPList::EnterRow(long row) {
    if (!m_pDocument || !m_pFolder) return;
    if (HasUpRow() && row == 0) {
        // The parent of "/pub/incoming/" is "/pub/".
        const std::string path = m_pFolder->GetPath().str();
        const auto cut = path.find_last_of('/', path.size() >= 2 ? path.size() - 2 : 0);
        if (cut != std::string::npos) m_pDocument->GoToFolder(path.substr(0, cut + 1).c_str(), this);
        return;
    }
    const CFTPItem* entry = EntryAt(row);
    if (!entry) return;
    const CFTPItem* target = entry->IsLink() && entry->GetLinkItem() ? entry->GetLinkItem() : entry;
    if (target->IsFolder() || (entry->IsLink() && !entry->GetLinkItem()))
        m_pDocument->GoToFolder((entry->GetFullPath() + "/").c_str(), this);
}

void CFTPList::OnActivated(wxListEvent& event) { EnterRow(event.GetIndex()); }

void CFTPList::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_TAB && !event.HasModifiers() && m_onTab) {
        m_onTab();
        return;
    }
    event.Skip();
}
