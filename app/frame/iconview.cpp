#include "iconview.h"

#include <wx/app.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/imaglist.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

constexpr int kLargeImage = 32;
constexpr int kSmallImage = 16;
constexpr int kTypedPauseMs = 1000;  // typing after a longer pause starts a new name

bool IsNavigationKey(int key) {
    switch (key) {
    case WXK_LEFT: case WXK_RIGHT: case WXK_UP: case WXK_DOWN:
    case WXK_HOME: case WXK_END: case WXK_PAGEUP: case WXK_PAGEDOWN:
    case WXK_NUMPAD_LEFT: case WXK_NUMPAD_RIGHT: case WXK_NUMPAD_UP: case WXK_NUMPAD_DOWN:
    case WXK_NUMPAD_HOME: case WXK_NUMPAD_END: case WXK_NUMPAD_PAGEUP: case WXK_NUMPAD_PAGEDOWN: return true;
    default: return false;
    }
}

int PlainKey(int key) {
    switch (key) {
    case WXK_NUMPAD_LEFT: return WXK_LEFT;
    case WXK_NUMPAD_RIGHT: return WXK_RIGHT;
    case WXK_NUMPAD_UP: return WXK_UP;
    case WXK_NUMPAD_DOWN: return WXK_DOWN;
    case WXK_NUMPAD_HOME: return WXK_HOME;
    case WXK_NUMPAD_END: return WXK_END;
    case WXK_NUMPAD_PAGEUP: return WXK_PAGEUP;
    case WXK_NUMPAD_PAGEDOWN: return WXK_PAGEDOWN;
    default: return key;
    }
}

int DragThreshold(wxSystemMetric metric, wxWindow* window) {
    const int value = wxSystemSettings::GetMetric(metric, window);
    return value > 0 ? value : 4;
}

}  // namespace

CIconView::CIconView(wxWindow* owner, Kind kind, bool autoArrange, Rows rows)
    : wxScrolledCanvas(owner, wxID_ANY, wxPoint(0, 0), owner->GetClientSize(),
                       wxHSCROLL | wxVSCROLL | wxWANTS_CHARS | wxBORDER_NONE),
      m_owner(owner), m_kind(kind), m_autoArrange(autoArrange), m_rows(std::move(rows)), m_renameTimer(this) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT));
    EnableScrolling(true, true);
    // Auto-arranged icons always fit the width; the list scrolls only sideways.
    ShowScrollbars(kind != LIST && autoArrange ? wxSHOW_SB_NEVER : wxSHOW_SB_DEFAULT,
                   kind == LIST ? wxSHOW_SB_NEVER : wxSHOW_SB_DEFAULT);

    const int charHeight = GetCharHeight();
    const int charWidth = GetCharWidth();
    m_lineHeight = charHeight;
    switch (kind) {
    case LARGE_ICONS: m_cell = wxSize(std::max(80, 13 * charWidth), 4 + kLargeImage + 4 + 2 * charHeight + 8); break;
    case SMALL_ICONS: m_cell = wxSize(kSmallImage + 8 + 20 * charWidth, std::max(kSmallImage, charHeight) + 6); break;
    case LIST: m_cell = wxSize(kSmallImage + 8 + 26 * charWidth, std::max(kSmallImage, charHeight) + 6); break;
    }
    SetScrollRate(m_cell.x, m_cell.y);
    m_perLine = 0;
    LayOut();

    Bind(wxEVT_PAINT, &CIconView::OnPaint, this);
    Bind(wxEVT_SIZE, &CIconView::OnSize, this);
    Bind(wxEVT_KEY_DOWN, &CIconView::OnKeyDown, this);
    Bind(wxEVT_CHAR, &CIconView::OnChar, this);
    Bind(wxEVT_LEFT_DOWN, &CIconView::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &CIconView::OnMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &CIconView::OnMouse, this);
    Bind(wxEVT_RIGHT_DOWN, &CIconView::OnMouse, this);
    Bind(wxEVT_MOTION, &CIconView::OnMouse, this);
    Bind(wxEVT_MOUSEWHEEL, &CIconView::OnMouse, this);
    Bind(wxEVT_SET_FOCUS, &CIconView::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CIconView::OnFocus, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_renameItem >= 0 && m_renameItem == m_current && m_selection.IsSelected(m_renameItem) && !m_edit)
            EditLabel(m_renameItem);
        m_renameItem = -1;
    });
}

CIconView::~CIconView() { m_renameTimer.Stop(); }

// --- Layout ---

long CIconView::CountLines() const { return m_count == 0 ? 0 : (m_count + m_perLine - 1) / m_perLine; }

void CIconView::LayOut() {
    const wxSize client = GetClientSize();
    if (m_kind == LIST) m_perLine = std::max(1, client.y / m_cell.y);
    else if (m_autoArrange || m_perLine <= 0) m_perLine = std::max(1, client.x / m_cell.x);
    const long lines = CountLines();
    const long along = static_cast<long>(m_perLine);
    if (m_kind == LIST) SetVirtualSize(static_cast<int>(lines * m_cell.x), static_cast<int>(along * m_cell.y));
    else SetVirtualSize(static_cast<int>(along * m_cell.x), static_cast<int>(lines * m_cell.y));
}

void CIconView::Arrange() {
    if (m_kind != LIST) m_perLine = std::max(1, GetClientSize().x / m_cell.x);
    LayOut();
    Refresh();
}

void CIconView::OnSize(wxSizeEvent& event) {
    const int before = m_perLine;
    LayOut();
    if (m_perLine != before) Refresh();
    event.Skip();
}

wxRect CIconView::CellRect(long item) const {
    const long line = item / m_perLine;
    const long place = item % m_perLine;
    if (m_kind == LIST)
        return wxRect(static_cast<int>(line * m_cell.x), static_cast<int>(place * m_cell.y), m_cell.x, m_cell.y);
    return wxRect(static_cast<int>(place * m_cell.x), static_cast<int>(line * m_cell.y), m_cell.x, m_cell.y);
}

wxRect CIconView::IconRect(const wxRect& cell) const {
    if (m_kind == LARGE_ICONS)
        return wxRect(cell.x + (cell.width - kLargeImage) / 2, cell.y + 4, kLargeImage, kLargeImage);
    return wxRect(cell.x + 2, cell.y + (cell.height - kSmallImage) / 2, kSmallImage, kSmallImage);
}

wxRect CIconView::LabelRect(long item, const wxRect& cell, wxArrayString* lines, wxDC* dc) const {
    std::unique_ptr<wxClientDC> own;
    if (!dc) {
        own = std::make_unique<wxClientDC>(const_cast<CIconView*>(this));
        own->SetFont(GetFont());
        dc = own.get();
    }
    const wxString label = m_rows.label ? m_rows.label(item) : wxString();
    wxArrayString out;
    int widest = 0;
    if (m_kind == LARGE_ICONS) {
        // Two lines at most, broken after a separator where one is near the
        // end of the first, the second cut with an ellipsis.
        const int room = cell.width - 6;
        wxString rest = label;
        for (int line = 0; line < 2 && !rest.empty(); ++line) {
            if (line == 1 || dc->GetTextExtent(rest).x <= room) {
                out.push_back(
                    dc->GetTextExtent(rest).x <= room ? rest : wxControl::Ellipsize(rest, *dc, wxELLIPSIZE_END, room));
                break;
            }
            wxArrayInt widths;
            dc->GetPartialTextExtents(rest, widths);
            size_t fit = 0;
            while (fit < widths.size() && widths[fit] <= room) ++fit;
            fit = std::max<size_t>(fit, 1);
            size_t cut = fit;
            for (size_t at = fit; at > fit / 2; --at) {
                const wxUniChar c = rest[at - 1];
                if (c == ' ' || c == '-' || c == '_' || c == '.') {
                    cut = at;
                    break;
                }
            }
            out.push_back(rest.Left(cut));
            rest = rest.Mid(cut);
        }
        for (const wxString& text : out) widest = std::max(widest, dc->GetTextExtent(text).x);
        const int height = static_cast<int>(std::max<size_t>(out.size(), 1)) * m_lineHeight + 2;
        const int width = std::max(widest, 8) + 4;
        const wxRect icon = IconRect(cell);
        if (lines) *lines = out;
        return wxRect(cell.x + (cell.width - width) / 2, icon.GetBottom() + 3, width, height);
    }
    const wxRect icon = IconRect(cell);
    const int left = icon.GetRight() + 4;
    const int room = cell.GetRight() - left - 4;
    const int full = dc->GetTextExtent(label).x;
    const wxString shown = full <= room ? label : wxControl::Ellipsize(label, *dc, wxELLIPSIZE_END, room);
    widest = full <= room ? full : dc->GetTextExtent(shown).x;
    out.push_back(shown);
    if (lines) *lines = out;
    return wxRect(left, cell.y + (cell.height - m_lineHeight - 2) / 2, std::max(widest, 8) + 4, m_lineHeight + 2);
}

// --- Painting ---

void CIconView::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    DoPrepareDC(dc);
    dc.SetFont(GetFont());
    wxRect box = GetUpdateRegion().GetBox();
    box.SetPosition(CalcUnscrolledPosition(box.GetPosition()));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(box);
    if (m_count == 0) return;
    const long firstX = std::max(0, box.x / m_cell.x), lastX = std::max(0, box.GetRight() / m_cell.x);
    const long firstY = std::max(0, box.y / m_cell.y), lastY = std::max(0, box.GetBottom() / m_cell.y);
    // Lines and places along them of the cells the box touches.
    const bool list = m_kind == LIST;
    const long lineFrom = list ? firstX : firstY, lineTo = std::min(list ? lastX : lastY, CountLines() - 1);
    const long placeFrom = list ? firstY : firstX;
    const long placeTo = std::min<long>(list ? lastY : lastX, m_perLine - 1);
    for (long line = lineFrom; line <= lineTo; ++line)
        for (long place = placeFrom; place <= placeTo; ++place) {
            const long item = line * m_perLine + place;
            if (item < m_count) DrawItem(dc, item);
        }
}

void CIconView::DrawItem(wxDC& dc, long item) {
    const wxRect cell = CellRect(item);
    const wxRect icon = IconRect(cell);
    wxArrayString lines;
    const wxRect label = LabelRect(item, cell, &lines, &dc);
    const bool focused = HasFocus();
    const bool marked = m_selection.IsSelected(static_cast<unsigned>(item)) || item == m_dropHighlight;

    wxImageList* images = nullptr;
    if (auto* list = dynamic_cast<wxListCtrl*>(m_owner))
        images = list->GetImageList(m_kind == LARGE_ICONS ? wxIMAGE_LIST_NORMAL : wxIMAGE_LIST_SMALL);
    const int image = m_rows.image ? m_rows.image(item) : -1;
    if (images && image >= 0 && image < images->GetImageCount())
        images->Draw(image, dc, icon.x, icon.y, wxIMAGELIST_DRAW_TRANSPARENT);

    if (item == m_editItem) return;  // the editor covers the label
    wxColour text = GetForegroundColour();
    if (marked) {
        const wxColour back = focused || item == m_dropHighlight
                                  ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)
                                  : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(back));
        dc.DrawRectangle(label);
        if (m_kind == LARGE_ICONS) {
            // The icon is tinted as well, so a selection shows on it.
            dc.SetBrush(wxBrush(wxColour(back.Red(), back.Green(), back.Blue(), 72)));
            dc.DrawRectangle(icon);
        }
        text = focused || item == m_dropHighlight ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                                                  : GetForegroundColour();
    }
    dc.SetTextForeground(text);
    int y = label.y + 1;
    for (const wxString& line : lines) {
        const int width = dc.GetTextExtent(line).x;
        const int x = m_kind == LARGE_ICONS ? label.x + (label.width - width) / 2 : label.x + 2;
        dc.DrawText(line, x, y);
        y += m_lineHeight;
    }
    if (item == m_current && focused) {
        // Dotted in the text's colour, so it shows on a selection too.
        dc.SetPen(wxPen(text, 1, wxPENSTYLE_DOT));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(label);
    }
}

void CIconView::OnFocus(wxFocusEvent& event) {
    // Selections change colour with the focus.
    if (m_selection.GetSelectedCount() > 0 || m_current >= 0) Refresh();
    event.Skip();
}

// --- States ---

void CIconView::SetItemCount(long count) {
    if (m_edit && m_editItem >= count) FinishEdit(true);
    m_count = std::max(0L, count);
    m_selection.SetItemCount(static_cast<unsigned>(m_count));
    if (m_current >= m_count) m_current = -1;
    if (m_anchor >= m_count) m_anchor = -1;
    if (m_dropHighlight >= m_count) m_dropHighlight = -1;
    Arrange();
}

void CIconView::DeleteAllItems() {
    if (m_edit) FinishEdit(true);
    m_count = 0;
    m_selection.Clear();
    m_current = m_anchor = m_dropHighlight = -1;
    m_pressItem = m_selectOnRelease = m_renameItem = -1;
    LayOut();
    Scroll(0, 0);
    Refresh();
}

bool CIconView::DeleteItem(long item) {
    if (item < 0 || item >= m_count) return false;
    if (m_edit && m_editItem == item) FinishEdit(true);
    if (m_editItem > item) --m_editItem;
    m_selection.OnItemDelete(static_cast<unsigned>(item));
    --m_count;
    auto shift = [item](long& row) {
        if (row == item) row = -1;
        else if (row > item) --row;
    };
    shift(m_current);
    shift(m_anchor);
    shift(m_dropHighlight);
    LayOut();
    Refresh();
    return true;
}

int CIconView::GetItemState(long item, long mask) const {
    if (item < 0 || item >= m_count) return 0;
    int state = 0;
    if (m_selection.IsSelected(static_cast<unsigned>(item))) state |= wxLIST_STATE_SELECTED;
    if (item == m_current) state |= wxLIST_STATE_FOCUSED;
    if (item == m_dropHighlight) state |= wxLIST_STATE_DROPHILITED;
    return state & static_cast<int>(mask);
}

bool CIconView::SetItemState(long item, long state, long mask) {
    if (item == -1) {
        if ((mask & wxLIST_STATE_SELECTED) && m_count > 0) {
            m_selection.SelectRange(0, static_cast<unsigned>(m_count - 1), (state & wxLIST_STATE_SELECTED) != 0);
            Refresh();
        }
        if ((mask & wxLIST_STATE_FOCUSED) && !(state & wxLIST_STATE_FOCUSED)) SetCurrent(-1);
        if ((mask & wxLIST_STATE_DROPHILITED) && !(state & wxLIST_STATE_DROPHILITED) && m_dropHighlight >= 0) {
            RefreshItem(m_dropHighlight);
            m_dropHighlight = -1;
        }
        return true;
    }
    if (item < 0 || item >= m_count) return false;
    if (mask & wxLIST_STATE_SELECTED)
        if (m_selection.SelectItem(static_cast<unsigned>(item), (state & wxLIST_STATE_SELECTED) != 0))
            RefreshItem(item);
    if (mask & wxLIST_STATE_FOCUSED) {
        if (state & wxLIST_STATE_FOCUSED) {
            SetCurrent(item);
            m_anchor = item;
        } else if (m_current == item) {
            SetCurrent(-1);
        }
    }
    if (mask & wxLIST_STATE_DROPHILITED) {
        const long before = m_dropHighlight;
        if (state & wxLIST_STATE_DROPHILITED) m_dropHighlight = item;
        else if (m_dropHighlight == item) m_dropHighlight = -1;
        RefreshItem(before);
        RefreshItem(item);
    }
    return true;
}

long CIconView::GetNextItem(long item, int geometry, int state) const {
    if (m_count == 0) return -1;
    if (geometry != wxLIST_NEXT_ALL) {
        if (item < 0 || item >= m_count) return -1;
        const int key = geometry == wxLIST_NEXT_ABOVE   ? WXK_UP
                        : geometry == wxLIST_NEXT_BELOW ? WXK_DOWN
                        : geometry == wxLIST_NEXT_LEFT  ? WXK_LEFT
                                                        : WXK_RIGHT;
        const long next = Neighbour(item, key);
        return next == item ? -1 : next;
    }
    const long start = std::max(0L, item + 1);
    if (start >= m_count) return -1;
    if (state == wxLIST_STATE_DONTCARE) return start;
    const bool selected = (state & wxLIST_STATE_SELECTED) != 0;
    long best = -1;
    if ((state & wxLIST_STATE_FOCUSED) && m_current >= start) best = m_current;
    if ((state & wxLIST_STATE_DROPHILITED) && m_dropHighlight >= start && (best < 0 || m_dropHighlight < best))
        best = m_dropHighlight;
    if (selected && m_selection.GetSelectedCount() > 0) {
        const long end = best >= 0 ? best : m_count;
        for (long row = start; row < end; ++row)
            if (m_selection.IsSelected(static_cast<unsigned>(row))) return row;
    }
    return best;
}

void CIconView::SetCurrent(long item) {
    if (item == m_current) return;
    const long before = m_current;
    m_current = item;
    RefreshItem(before);
    RefreshItem(item);
}

void CIconView::SelectOnly(long item) {
    if (m_selection.GetSelectedCount() > 0 &&
        !(m_selection.GetSelectedCount() == 1 && m_selection.IsSelected(static_cast<unsigned>(item)))) {
        m_selection.SelectRange(0, static_cast<unsigned>(m_count - 1), false);
        Refresh();
    }
    if (item >= 0 && m_selection.SelectItem(static_cast<unsigned>(item))) RefreshItem(item);
}

void CIconView::SelectRangeTo(long item, bool keepOthers) {
    const long from = m_anchor >= 0 ? m_anchor : item;
    if (!keepOthers && m_selection.GetSelectedCount() > 0)
        m_selection.SelectRange(0, static_cast<unsigned>(m_count - 1), false);
    m_selection.SelectRange(static_cast<unsigned>(std::min(from, item)), static_cast<unsigned>(std::max(from, item)));
    Refresh();
}

void CIconView::ToggleItem(long item) {
    m_selection.SelectItem(static_cast<unsigned>(item), !m_selection.IsSelected(static_cast<unsigned>(item)));
    RefreshItem(item);
}

// --- Geometry ---

wxPoint CIconView::ScrollOffset() const { return CalcUnscrolledPosition(wxPoint(0, 0)); }

bool CIconView::GetItemRect(long item, wxRect& rect, int code) const {
    if (item < 0 || item >= m_count) return false;
    const wxRect cell = CellRect(item);
    const wxRect icon = IconRect(cell);
    switch (code) {
    case wxLIST_RECT_ICON: rect = icon; break;
    case wxLIST_RECT_LABEL: rect = LabelRect(item, cell, nullptr, nullptr); break;
    default: rect = icon.Union(LabelRect(item, cell, nullptr, nullptr)); break;
    }
    rect.Offset(-ScrollOffset());
    return true;
}

long CIconView::HitTest(const wxPoint& point, int& flags) const {
    flags = wxLIST_HITTEST_NOWHERE;
    const wxPoint at = point + ScrollOffset();
    if (at.x < 0 || at.y < 0 || m_count == 0) return -1;
    const long x = at.x / m_cell.x, y = at.y / m_cell.y;
    const long place = m_kind == LIST ? y : x;
    const long line = m_kind == LIST ? x : y;
    if (place >= m_perLine) return -1;
    const long item = line * m_perLine + place;
    if (item >= m_count) return -1;
    const wxRect cell = CellRect(item);
    if (IconRect(cell).Contains(at)) {
        flags = wxLIST_HITTEST_ONITEMICON;
        return item;
    }
    if (LabelRect(item, cell, nullptr, nullptr).Contains(at)) {
        flags = wxLIST_HITTEST_ONITEMLABEL;
        return item;
    }
    return -1;
}

long CIconView::GetTopItem() const {
    if (m_count == 0) return -1;
    int x = 0, y = 0;
    GetViewStart(&x, &y);
    return std::min<long>(m_count - 1, static_cast<long>(m_kind == LIST ? x : y) * m_perLine);
}

int CIconView::GetCountPerPage() const {
    const wxSize client = GetClientSize();
    const int lines = m_kind == LIST ? client.x / m_cell.x : client.y / m_cell.y;
    return std::max(1, lines) * m_perLine;
}

bool CIconView::EnsureVisible(long item) {
    if (item < 0 || item >= m_count) return false;
    const wxSize client = GetClientSize();
    int x = 0, y = 0;
    GetViewStart(&x, &y);
    const long line = item / m_perLine;
    const long place = item % m_perLine;
    auto into = [](long at, int start, int shown) {
        shown = std::max(1, shown);
        if (at < start) return static_cast<int>(at);
        if (at >= start + shown) return static_cast<int>(at - shown + 1);
        return start;
    };
    if (m_kind == LIST) {
        x = into(line, x, client.x / m_cell.x);
        y = into(place, y, client.y / m_cell.y);
    } else {
        x = into(place, x, client.x / m_cell.x);
        y = into(line, y, client.y / m_cell.y);
    }
    Scroll(x, y);
    return true;
}

void CIconView::RefreshItem(long item) {
    if (item < 0 || item >= m_count) return;
    wxRect cell = CellRect(item);
    cell.Offset(-ScrollOffset());
    RefreshRect(cell, false);
}

void CIconView::RefreshItems(long, long) { Refresh(); }

// --- Keyboard ---

long CIconView::Neighbour(long item, int keyCode) const {
    if (m_count == 0) return -1;
    const long last = m_count - 1;
    if (item < 0 || item > last) return keyCode == WXK_END ? last : 0;
    const long step = m_perLine;
    const bool list = m_kind == LIST;
    // Across lines: a row of icons down, a column of the list to the right.
    auto across = [&](long by) {
        const long to = item + by;
        return to < 0 || to > last ? item : to;
    };
    auto along = [&](long by) { return std::clamp(item + by, 0L, last); };
    const long page = GetCountPerPage();
    switch (keyCode) {
    case WXK_HOME: return 0;
    case WXK_END: return last;
    case WXK_LEFT: return list ? across(-step) : along(-1);
    case WXK_RIGHT: return list ? across(step) : along(1);
    case WXK_UP: return list ? along(-1) : across(-step);
    case WXK_DOWN: return list ? along(1) : across(step);
    case WXK_PAGEUP: return std::max(0L, item - page);
    case WXK_PAGEDOWN: return std::min(last, item + page);
    default: return item;
    }
}

void CIconView::MoveFocusTo(long item, bool extend, bool keepSelection) {
    if (item < 0) return;
    if (extend) {
        if (m_anchor < 0) m_anchor = m_current >= 0 ? m_current : item;
        SelectRangeTo(item, keepSelection);
    } else if (!keepSelection) {
        SelectOnly(item);
        m_anchor = item;
    }
    SetCurrent(item);
    EnsureVisible(item);
    SendListEvent(wxEVT_LIST_ITEM_FOCUSED, item);
    if (!extend && !keepSelection) SendListEvent(wxEVT_LIST_ITEM_SELECTED, item);
}

void CIconView::OnKeyDown(wxKeyEvent& event) {
    // The list control's own handlers come first (the view's keys).
    wxKeyEvent forwarded(event);
    forwarded.SetEventObject(m_owner);
    forwarded.SetId(m_owner->GetId());
    if (m_owner->GetEventHandler()->ProcessEvent(forwarded)) return;
    const int key = PlainKey(event.GetKeyCode());
    if (m_count == 0) {
        event.Skip();
        return;
    }
    if (IsNavigationKey(key)) {
        m_typed.clear();
        MoveFocusTo(Neighbour(m_current, key), event.ShiftDown(), event.ControlDown());
        return;
    }
    switch (key) {
    case WXK_SPACE:
        if (m_current < 0) break;
        if (event.ControlDown()) ToggleItem(m_current);
        else if (!m_selection.IsSelected(static_cast<unsigned>(m_current))) SelectOnly(m_current);
        m_anchor = m_current;
        return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        if (m_current >= 0) SendListEvent(wxEVT_LIST_ITEM_ACTIVATED, m_current);
        return;
    case WXK_F2:
        if (m_current >= 0 && m_owner->HasFlag(wxLC_EDIT_LABELS)) EditLabel(m_current);
        return;
    default: break;
    }
    event.Skip();
}

void CIconView::OnChar(wxKeyEvent& event) {
    const wxChar typed = event.GetUnicodeKey();
    if (typed == WXK_NONE || typed < ' ' || typed == WXK_DELETE || event.ControlDown() || event.AltDown() ||
        m_count == 0) {
        event.Skip();
        return;
    }
    FindByPrefix(typed);
}

void CIconView::FindByPrefix(wxChar typed) {
    const wxLongLong now = wxGetLocalTimeMillis();
    if (now - m_typedAt > kTypedPauseMs) m_typed.clear();
    m_typedAt = now;
    // The same letter again goes on to the next name with it.
    bool repeated = !m_typed.empty();
    for (const wxUniChar c : m_typed) repeated = repeated && wxString(c).IsSameAs(wxString(typed), false);
    m_typed += typed;
    const wxString prefix = repeated ? wxString(typed) : m_typed;
    const long start = repeated || m_typed.length() == 1 ? m_current + 1 : std::max(0L, m_current);
    for (long n = 0; n < m_count; ++n) {
        const long row = (start + n + m_count) % m_count;
        const wxString label = m_rows.label ? m_rows.label(row) : wxString();
        if (label.length() >= prefix.length() && label.Left(prefix.length()).IsSameAs(prefix, false)) {
            MoveFocusTo(row, false, false);
            return;
        }
    }
}

// --- Mouse ---

void CIconView::OnMouse(wxMouseEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_MOUSEWHEEL) {
        // The list scrolls sideways, a column a notch.
        if (m_kind != LIST || event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) return event.Skip();
        int x = 0, y = 0;
        GetViewStart(&x, &y);
        Scroll(std::max(0, x - (event.GetWheelRotation() > 0 ? 1 : -1)), y);
        return;
    }
    int flags = 0;
    const long hit = HitTest(event.GetPosition(), flags);
    if (type == wxEVT_MOTION) {
        if (event.LeftIsDown() && m_pressItem >= 0 && !m_dragStarted) {
            const wxPoint moved = event.GetPosition() - m_pressPoint;
            if (std::abs(moved.x) > DragThreshold(wxSYS_DRAG_X, this) ||
                std::abs(moved.y) > DragThreshold(wxSYS_DRAG_Y, this)) {
                m_dragStarted = true;
                m_selectOnRelease = -1;
                m_renameOnRelease = false;
                const long item = m_pressItem;
                m_pressItem = -1;
                SendListEvent(wxEVT_LIST_BEGIN_DRAG, item, m_pressPoint);
            }
        }
        event.Skip();
        return;
    }
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN) {
        m_typed.clear();
        if (m_edit) FinishEdit(false);
        SetFocus();
        m_renameTimer.Stop();
        m_renameItem = -1;
    }
    if (type == wxEVT_LEFT_DOWN) {
        const bool wasAlone = hit >= 0 && hit == m_current && m_selection.GetSelectedCount() == 1 &&
                              m_selection.IsSelected(static_cast<unsigned>(hit));
        m_pressPoint = event.GetPosition();
        m_pressItem = -1;
        m_selectOnRelease = -1;
        m_dragStarted = false;
        m_renameOnRelease = false;
        if (hit < 0) {
            if (!event.ControlDown() && !event.ShiftDown() && m_selection.GetSelectedCount() > 0) {
                m_selection.SelectRange(0, static_cast<unsigned>(m_count - 1), false);
                Refresh();
            }
            event.Skip();
            return;
        }
        if (event.ShiftDown()) {
            SelectRangeTo(hit, event.ControlDown());
        } else if (event.ControlDown()) {
            ToggleItem(hit);
            m_anchor = hit;
        } else {
            if (m_selection.IsSelected(static_cast<unsigned>(hit))) m_selectOnRelease = hit;
            else SelectOnly(hit);
            m_anchor = hit;
            m_renameOnRelease = wasAlone && flags == wxLIST_HITTEST_ONITEMLABEL;
        }
        SetCurrent(hit);
        if (m_selection.IsSelected(static_cast<unsigned>(hit))) m_pressItem = hit;
        SendListEvent(wxEVT_LIST_ITEM_FOCUSED, hit);
        event.Skip();
        return;
    }
    if (type == wxEVT_LEFT_UP) {
        if (!m_dragStarted && m_selectOnRelease >= 0 && m_selectOnRelease < m_count) SelectOnly(m_selectOnRelease);
        if (!m_dragStarted && m_renameOnRelease && hit >= 0 && hit == m_current && m_owner->HasFlag(wxLC_EDIT_LABELS)) {
            // A slow second click on the label of the one selected row renames it.
            m_renameItem = hit;
            const int wait = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
            m_renameTimer.StartOnce(wait > 0 ? wait : 500);
        }
        m_pressItem = m_selectOnRelease = -1;
        m_renameOnRelease = m_dragStarted = false;
        event.Skip();
        return;
    }
    if (type == wxEVT_LEFT_DCLICK) {
        m_renameTimer.Stop();
        m_renameItem = -1;
        if (hit >= 0) SendListEvent(wxEVT_LIST_ITEM_ACTIVATED, hit);
        return;
    }
    if (type == wxEVT_RIGHT_DOWN) {
        if (hit >= 0) {
            if (!m_selection.IsSelected(static_cast<unsigned>(hit))) {
                SelectOnly(hit);
                m_anchor = hit;
            }
            SetCurrent(hit);
            SendListEvent(wxEVT_LIST_ITEM_RIGHT_CLICK, hit, event.GetPosition());
        }
        event.Skip();  // the context menu follows
        return;
    }
    event.Skip();
}

// --- Events and label edits ---

bool CIconView::SendListEvent(wxEventType type, long item, const wxPoint& point) {
    wxListEvent event(type, m_owner->GetId());
    event.SetEventObject(m_owner);
    event.m_itemIndex = item;
    event.m_item.m_itemId = item;
    if (point != wxDefaultPosition) event.m_pointDrag = point;
    m_owner->GetEventHandler()->ProcessEvent(event);
    return event.IsAllowed();
}

wxTextCtrl* CIconView::EditLabel(long item) {
    if (item < 0 || item >= m_count) return nullptr;
    if (m_edit) FinishEdit(false);
    m_renameTimer.Stop();
    EnsureVisible(item);
    const wxString text = m_rows.label ? m_rows.label(item) : wxString();
    wxListEvent begin(wxEVT_LIST_BEGIN_LABEL_EDIT, m_owner->GetId());
    begin.SetEventObject(m_owner);
    begin.m_itemIndex = item;
    begin.m_item.m_itemId = item;
    begin.m_item.m_text = text;
    m_owner->GetEventHandler()->ProcessEvent(begin);
    if (!begin.IsAllowed() || item >= m_count) return nullptr;

    const wxRect cell = CellRect(item);
    const wxRect label = LabelRect(item, cell, nullptr, nullptr);
    const int height = m_lineHeight + 10;
    wxRect place = m_kind == LARGE_ICONS ? wxRect(cell.x + 1, label.y - 2, cell.width - 2, height)
                                         : wxRect(label.x - 2, cell.y + (cell.height - height) / 2,
                                                  std::max(cell.GetRight() - label.x + 2, label.width + 8), height);
    place.Offset(-ScrollOffset());
    m_editItem = item;
    m_editStart = text;
    auto* edit = new wxTextCtrl(this, wxID_ANY, text, place.GetPosition(), place.GetSize(), wxTE_PROCESS_ENTER);
    m_edit = edit;
    edit->Bind(wxEVT_TEXT_ENTER, [this, edit](wxCommandEvent&) {
        if (m_edit == edit) FinishEdit(false);
    });
    edit->Bind(wxEVT_KEY_DOWN, [this, edit](wxKeyEvent& event) {
        if (m_edit == edit && event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers()) FinishEdit(true);
        else event.Skip();
    });
    edit->Bind(wxEVT_KILL_FOCUS, [this, edit](wxFocusEvent& event) {
        event.Skip();
        // Clicking elsewhere takes the name; not from inside the focus change.
        CallAfter([this, edit] {
            if (m_edit == edit && !edit->HasFocus()) FinishEdit(false);
        });
    });
    RefreshItem(item);
    edit->SetFocus();
    edit->SelectAll();
    return edit;
}

bool CIconView::EndEditLabel(bool cancel) {
    if (!m_edit) return false;
    FinishEdit(cancel);
    return true;
}

void CIconView::FinishEdit(bool cancel) {
    wxTextCtrl* edit = m_edit;
    if (!edit) return;
    const long item = m_editItem;
    const wxString text = edit->GetValue();
    m_edit = nullptr;
    m_editItem = -1;
    if (edit->HasFocus()) SetFocus();
    edit->Hide();
    // Not from inside the editor's own handlers.
    wxTheApp->ScheduleForDestruction(edit);
    wxListEvent end(wxEVT_LIST_END_LABEL_EDIT, m_owner->GetId());
    end.SetEventObject(m_owner);
    end.m_itemIndex = item;
    end.m_item.m_itemId = item;
    end.m_item.m_text = cancel ? m_editStart : text;
    end.SetEditCanceled(cancel);
    m_owner->GetEventHandler()->ProcessEvent(end);
    RefreshItem(item);
}
