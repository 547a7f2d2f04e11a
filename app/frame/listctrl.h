// CListCtrl: the file list's control. In the details style it is a virtual
// report whose cells the view computes when they are drawn; the icon and list
// styles hold real items (the toolkit lays out only those), inserted by the
// view in row order. Row i shows the view's entry i in every style. It ends
// the label edits the view starts: a rename of the row's entry, or the
// folder the "New Folder" row names.
#pragma once

#include <wx/listctrl.h>

class CFTPItem;
class CFTPList;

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

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;

private:
    void OnBeginLabelEdit(wxListEvent& event);
    void OnEndLabelEdit(wxListEvent& event);

    CFTPList* m_pView;
};
