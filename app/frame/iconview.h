// CIconView: the file list's rows drawn as large icons, small icons or a
// list, by the control itself: it keeps only the row count, the selection
// and the focus, and measures and draws only the rows on screen, reading a
// row's label and image when it draws it. Large and small icons are laid out
// in rows, left to right and then down; the list in columns, top to bottom
// and then right. It answers the list control's calls by row (states,
// rectangles, hit tests, label edits) and sends the list control's events
// (selection, activation, label edits, the start of a drag) from its parent,
// the list control it draws for.
#pragma once

#include <wx/listctrl.h>
#include <wx/scrolwin.h>
#include <wx/selstore.h>
#include <wx/timer.h>

#include <functional>

class wxImageList;
class wxTextCtrl;

class CIconView : public wxScrolledCanvas {
public:
    enum Kind { LARGE_ICONS, SMALL_ICONS, LIST };

    struct Rows {
        std::function<wxString(long row)> label;
        std::function<int(long row)> image;
    };

    // Drawn for owner (a list control, which holds the image lists and
    // passes the events on); autoArrange: the icons flow again when the
    // window's width changes (else they keep the rows they were arranged in).
    CIconView(wxWindow* owner, Kind kind, bool autoArrange, Rows rows);
    ~CIconView() override;

    Kind GetKind() const { return m_kind; }

    // The list control's calls.
    int GetItemCount() const { return static_cast<int>(m_count); }
    void SetItemCount(long count);
    void DeleteAllItems();
    bool DeleteItem(long item);
    int GetItemState(long item, long mask) const;
    // item -1: every row.
    bool SetItemState(long item, long state, long mask);
    long GetNextItem(long item, int geometry, int state) const;
    int GetSelectedItemCount() const { return static_cast<int>(m_selection.GetSelectedCount()); }
    bool EnsureVisible(long item);
    // In the owner's client coordinates.
    bool GetItemRect(long item, wxRect& rect, int code) const;
    long HitTest(const wxPoint& point, int& flags) const;
    long GetTopItem() const;
    int GetCountPerPage() const;
    void RefreshItem(long item);
    void RefreshItems(long from, long to);
    wxTextCtrl* EditLabel(long item);
    bool EndEditLabel(bool cancel);
    wxTextCtrl* GetEditControl() const { return m_edit; }
    // Lays the rows out again (Arrange Icons).
    void Arrange();

    // The layout: the size of a row's cell, and how many cells a line holds
    // (a row of icons, a column of the list).
    wxSize CellSize() const { return m_cell; }
    int PerLine() const { return m_perLine; }

    // The owner is the window the focus counts for.
    wxWindow* GetMainWindowOfCompositeControl() override { return GetParent(); }

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnFocus(wxFocusEvent& event);

    // The cell of a row in unscrolled coordinates, and what it draws.
    wxRect CellRect(long item) const;
    wxRect IconRect(const wxRect& cell) const;
    // The label's lines and their box in a cell.
    wxRect LabelRect(long item, const wxRect& cell, wxArrayString* lines, wxDC* dc) const;
    void LayOut();
    long CountLines() const;
    wxPoint ScrollOffset() const;
    void DrawItem(wxDC& dc, long item);

    // Keyboard and mouse selection.
    void MoveFocusTo(long item, bool extend, bool keepSelection);
    void SelectOnly(long item);
    void SelectRangeTo(long item, bool keepOthers);
    void ToggleItem(long item);
    void SetCurrent(long item);
    long Neighbour(long item, int keyCode) const;
    void FindByPrefix(wxChar typed);

    bool SendListEvent(wxEventType type, long item, const wxPoint& point = wxDefaultPosition);
    void FinishEdit(bool cancel);

    wxWindow* m_owner;
    Kind m_kind;
    bool m_autoArrange;
    Rows m_rows;
    long m_count = 0;
    wxSelectionStore m_selection;
    long m_current = -1;  // the focused row
    long m_anchor = -1;   // where a Shift selection starts
    long m_dropHighlight = -1;
    wxSize m_cell;
    int m_perLine = 1;
    int m_lineHeight = 0;

    // A press on a row: where, and whether it may become a drag.
    wxPoint m_pressPoint;
    long m_pressItem = -1;
    long m_selectOnRelease = -1;  // a plain click on a selected row selects it alone once released
    bool m_dragStarted = false;
    bool m_renameOnRelease = false;
    wxTimer m_renameTimer;
    long m_renameItem = -1;

    wxString m_typed;  // typed so far to find a row by its name
    wxLongLong m_typedAt = 0;

    wxTextCtrl* m_edit = nullptr;
    long m_editItem = -1;
    wxString m_editStart;
};
