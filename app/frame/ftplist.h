// CFTPList: the file list pane: the entries of the current folder, a ".."
// row first; entering a folder row makes that folder current.
#pragma once

#include <wx/listctrl.h>

#include <functional>
#include <memory>

#include "view.h"

class CFTPEntries;
class CFTPItem;

class CFTPList : public wxListCtrl, public CView {
public:
    explicit CFTPList(wxWindow* parent);
    ~CFTPList() override;

    void OnUpdate(CView* sender, LPARAM hint, CFTPDir* folder) override;

    // The rows shown: ".." (when the folder has a parent) and the entries.
    long RowCount() const { return GetItemCount(); }
    wxString RowText(long row, long column) const { return OnGetItemText(row, column); }
    // Enters the row's folder (as a double click does).
    void EnterRow(long row);

    std::function<void()> m_onTab;  // Tab: the log pane takes the focus

protected:
    wxString OnGetItemText(long item, long column) const override;

private:
    void Show(CFTPDir* folder);
    void Clear();
    const CFTPItem* EntryAt(long row) const;
    bool HasUpRow() const;
    void OnActivated(wxListEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    CFTPDir* m_pFolder = nullptr;
    std::shared_ptr<const CFTPEntries> m_entries;
};
