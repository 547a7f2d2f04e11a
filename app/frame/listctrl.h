// CListCtrl: the file list's control. In the details style it is a virtual
// report whose cells the view computes when they are drawn. In the icon and
// list styles a CIconView inside it draws the rows (only those on screen) and
// answers the list calls below by row; the report underneath stays empty and
// hidden. Row i shows the view's entry i in every style. It ends the label
// edits the view starts: a rename of the row's entry, or the folder the
// "New Folder" row names.
#pragma once

#include <wx/listctrl.h>

class CFTPItem;
class CFTPList;
class CIconView;

class CListCtrl : public wxListCtrl {
public:
    CListCtrl(CFTPList* view, long style);

    // The row showing the entry; -1 when none does.
    long RowOf(const CFTPItem* entry) const;
    // Redraws the rows on screen (their cells are read again).
    void RefreshVisibleRows();
    // Opens the row's label editor, which keeps its editing keys (select
    // all, copy, paste, cut) from the window's accelerators.
    wxTextCtrl* EditLabel(long item, wxClassInfo* textControlClass = wxCLASSINFO(wxTextCtrl));
    // The drawing of the icon and list styles; null in details.
    CIconView* GetIconView() const { return m_pIcons; }

    // The list calls, by row in every style.
    int GetItemCount() const override;
    void SetItemCount(long count);
    bool DeleteAllItems();
    bool DeleteItem(long item);
    int GetItemState(long item, long stateMask) const;
    bool SetItemState(long item, long state, long stateMask);
    long GetNextItem(long item, int geometry = wxLIST_NEXT_ALL, int state = wxLIST_STATE_DONTCARE) const;
    int GetSelectedItemCount() const;
    bool EnsureVisible(long item);
    bool GetItemRect(long item, wxRect& rect, int code = wxLIST_RECT_BOUNDS) const;
    long HitTest(const wxPoint& point, int& flags, long* subItem = nullptr) const;
    long GetTopItem() const;
    int GetCountPerPage() const;
    void RefreshItem(long item);
    void RefreshItems(long from, long to);
    bool EndEditLabel(bool cancel);
    wxTextCtrl* GetEditControl() const;
    wxString GetItemText(long item, int column = 0) const;
    bool IsVirtual() const { return true; }
    bool InReportView() const { return !m_pIcons; }

    void SetFocus() override;
    void Refresh(bool eraseBackground = true, const wxRect* rect = nullptr) override;
    void Update() override;
    void SetDropTarget(wxDropTarget* target) override;
    wxDropTarget* GetDropTarget() const override;

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;

private:
    void OnBeginLabelEdit(wxListEvent& event);
    void OnEndLabelEdit(wxListEvent& event);

    CFTPList* m_pView;
    CIconView* m_pIcons = nullptr;
};
