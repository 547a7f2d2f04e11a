// The drawn icon and list styles under Xvfb on a window of their own: where
// the rows lie and which row a point hits, keyboard moves at the edges of the
// layout, selection by clicks, typing a name, the start of a drag, the row
// states after a row goes, and label edits.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "iconview.h"
#include "ui_test_support.h"

namespace {

const CIconView::Kind kKinds[] = {CIconView::LARGE_ICONS, CIconView::SMALL_ICONS, CIconView::LIST};
const char* KindName(CIconView::Kind kind) {
    return kind == CIconView::LARGE_ICONS ? "large icons" : kind == CIconView::SMALL_ICONS ? "small icons" : "list";
}

wxPoint Centre(const wxRect& rect) { return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2); }

// A view of rows named by labels in a frame; lines of 4 cells unless told.
class IconViewTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!m_frame) return;
        RunOnUiThread([&] { m_frame->Destroy(); });
        WaitDestroyed(m_handle, m_frame, kDeadline);
    }
    void Make(CIconView::Kind kind, std::vector<std::string> labels, int perLine = 4, int lines = 3,
              bool autoArrange = true) {
        if (m_frame) TearDown();
        m_labels = std::move(labels);
        m_events.clear();
        ASSERT_TRUE(RunOnUiThread([&] {
            m_frame = new wxFrame(nullptr, wxID_ANY, "icons", wxDefaultPosition, wxSize(900, 700));
            m_owner = new wxPanel(m_frame, wxID_ANY);
            m_owner->SetWindowStyleFlag(m_owner->GetWindowStyleFlag() | wxLC_EDIT_LABELS);
            m_view = new CIconView(m_owner, kind, autoArrange,
                                   {[this](long row) { return wxString::FromUTF8(m_labels[static_cast<size_t>(row)]); },
                                    [](long) { return -1; }});
            const wxSize cell = m_view->CellSize();
            // Room for exactly perLine cells along a line (and a scroll bar), and lines of them across.
            auto spare = [](int size) { return std::clamp(size / 2, 20, size - 1); };
            const wxSize client = kind == CIconView::LIST
                                      ? wxSize(cell.x * lines + cell.x / 2, cell.y * perLine + spare(cell.y))
                                      : wxSize(cell.x * perLine + spare(cell.x), cell.y * lines + cell.y / 2);
            m_view->SetClientSize(client);
            auto seen = [this](wxListEvent& event) {
                m_events.push_back(
                    {event.GetEventType(), event.GetIndex(), event.GetLabel().utf8_string(), event.IsEditCancelled()});
                if (event.GetEventType() == wxEVT_LIST_BEGIN_LABEL_EDIT && m_vetoEdit) event.Veto();
            };
            m_owner->Bind(wxEVT_LIST_BEGIN_DRAG, seen);
            m_owner->Bind(wxEVT_LIST_ITEM_ACTIVATED, seen);
            m_owner->Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, seen);
            m_owner->Bind(wxEVT_LIST_END_LABEL_EDIT, seen);
            m_frame->Show();
            m_view->SetItemCount(static_cast<long>(m_labels.size()));
            m_handle = TrackWindow(m_frame);
        }));
    }
    std::vector<std::string> Rows(int count) {
        std::vector<std::string> rows;
        for (int i = 0; i < count; ++i) rows.push_back("row " + std::to_string(i));
        return rows;
    }
    std::set<long> Selected() {
        std::set<long> rows;
        for (long row = m_view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
             row = m_view->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            rows.insert(row);
        return rows;
    }
    long Focused() { return m_view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED); }
    void Key(int code, bool shift = false, bool ctrl = false) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = code;
        key.SetShiftDown(shift);
        key.SetControlDown(ctrl);
        key.SetEventObject(m_view);
        m_view->GetEventHandler()->ProcessEvent(key);
    }
    void Char(wxChar typed) {
        wxKeyEvent key(wxEVT_CHAR);
        key.m_keyCode = typed;
        key.m_uniChar = typed;
        key.SetEventObject(m_view);
        m_view->GetEventHandler()->ProcessEvent(key);
    }
    void Mouse(wxEventType type, const wxPoint& at, bool ctrl = false, bool shift = false) {
        wxMouseEvent mouse(type);
        mouse.SetPosition(at);
        mouse.SetControlDown(ctrl);
        mouse.SetShiftDown(shift);
        mouse.SetLeftDown(type == wxEVT_LEFT_DOWN || type == wxEVT_MOTION);
        mouse.SetEventObject(m_view);
        m_view->GetEventHandler()->ProcessEvent(mouse);
    }
    wxPoint IconOf(long row) {
        wxRect rect;
        EXPECT_TRUE(m_view->GetItemRect(row, rect, wxLIST_RECT_ICON)) << row;
        return Centre(rect);
    }
    void Click(long row, bool ctrl = false, bool shift = false) {
        const wxPoint at =
            row >= 0 ? IconOf(row) : wxPoint(m_view->GetClientSize().x - 2, m_view->GetClientSize().y - 2);
        Mouse(wxEVT_LEFT_DOWN, at, ctrl, shift);
        Mouse(wxEVT_LEFT_UP, at, ctrl, shift);
    }
    std::vector<wxEventType> EventTypes() {
        std::vector<wxEventType> types;
        for (const auto& e : m_events) types.push_back(e.type);
        return types;
    }

    struct Seen {
        wxEventType type;
        long index;
        std::string label;
        bool cancelled;
    };
    wxFrame* m_frame = nullptr;
    wxPanel* m_owner = nullptr;
    CIconView* m_view = nullptr;
    UiWindowHandle m_handle;
    std::vector<std::string> m_labels;
    std::vector<Seen> m_events;
    bool m_vetoEdit = false;
};

TEST_F(IconViewTest, RowsFlowAlongTheirLinesAndAPointHitsTheRowDrawnThere) {
    for (CIconView::Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        Make(kind, Rows(30));
        RunOnUiThread([&] {
            ASSERT_EQ(m_view->PerLine(), 4);
            const wxPoint first = IconOf(0), next = IconOf(1), across = IconOf(4);
            // Icons fill rows left to right; the list fills columns top to bottom.
            if (kind == CIconView::LIST) {
                EXPECT_EQ(next.x, first.x);
                EXPECT_GT(next.y, first.y);
                EXPECT_EQ(across.y, first.y);
                EXPECT_GT(across.x, first.x);
            } else {
                EXPECT_EQ(next.y, first.y);
                EXPECT_GT(next.x, first.x);
                EXPECT_EQ(across.x, first.x);
                EXPECT_GT(across.y, first.y);
            }
            int flags = 0;
            for (long row : {0L, 1L, 3L, 4L, 29L}) {
                // The last row is off screen until shown; hits count what is on screen.
                m_view->EnsureVisible(row);
                EXPECT_EQ(m_view->HitTest(IconOf(row), flags), row);
                EXPECT_EQ(flags, wxLIST_HITTEST_ONITEMICON) << row;
                wxRect label;
                ASSERT_TRUE(m_view->GetItemRect(row, label, wxLIST_RECT_LABEL));
                EXPECT_EQ(m_view->HitTest(Centre(label), flags), row);
                EXPECT_EQ(flags, wxLIST_HITTEST_ONITEMLABEL) << row;
            }
            EXPECT_GT(m_view->GetTopItem(), 0) << "scrolled to the last row";
            // Past the last row of the last line there is no row.
            const wxSize step =
                kind == CIconView::LIST ? wxSize(0, m_view->CellSize().y) : wxSize(m_view->CellSize().x, 0);
            EXPECT_EQ(m_view->HitTest(IconOf(29) + step, flags), -1);
            EXPECT_EQ(flags, wxLIST_HITTEST_NOWHERE);
            // Beyond the cells of a line (room for half a cell is left).
            const wxPoint beyond = kind == CIconView::LIST ? wxPoint(IconOf(29).x, m_view->GetClientSize().y - 2)
                                                           : wxPoint(m_view->GetClientSize().x - 2, IconOf(29).y);
            EXPECT_EQ(m_view->HitTest(beyond, flags), -1);
            m_view->EnsureVisible(0);
            EXPECT_EQ(m_view->GetTopItem(), 0);
            EXPECT_EQ(m_view->HitTest(IconOf(0), flags), 0);
        });
    }
}

TEST_F(IconViewTest, AutoArrangedIconsFlowWithTheWidthOthersKeepTheirRowsUntilArranged) {
    struct Case {
        CIconView::Kind kind;
        bool autoArrange;
        int resized;   // cells along a line once the window grows by two
        int arranged;  // ... once arranged
    } cases[] = {
        {CIconView::LARGE_ICONS, true, 6, 6},
        {CIconView::LARGE_ICONS, false, 4, 6},
        {CIconView::SMALL_ICONS, false, 4, 6},
        {CIconView::LIST, false, 6, 6},  // a list's columns always fill the height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(KindName(c.kind)) + (c.autoArrange ? ", auto arranged" : ""));
        Make(c.kind, Rows(30), 4, 3, c.autoArrange);
        RunOnUiThread([&] {
            ASSERT_EQ(m_view->PerLine(), 4);
            const wxSize cell = m_view->CellSize();
            const wxSize grow = c.kind == CIconView::LIST ? wxSize(0, 2 * cell.y) : wxSize(2 * cell.x, 0);
            m_view->SetClientSize(m_view->GetClientSize() + grow);
            m_view->SendSizeEvent();
            EXPECT_EQ(m_view->PerLine(), c.resized);
            int flags = 0;
            EXPECT_EQ(m_view->HitTest(IconOf(5), flags), 5) << "hits follow the layout";
            m_view->Arrange();
            EXPECT_EQ(m_view->PerLine(), c.arranged);
        });
    }
}

TEST_F(IconViewTest, ArrowsMoveAlongAndAcrossLinesAndStopAtTheEdges) {
    // Ten rows in lines of four: 0-3, 4-7, 8-9.
    struct Case {
        long from;
        int key;
        long icons;  // the focused row afterwards in the icon styles
        long list;   // ... and in the list
    } cases[] = {
        {0, WXK_LEFT, 0, 0},      {0, WXK_UP, 0, 0},          {1, WXK_UP, 1, 0},       {5, WXK_UP, 1, 4},
        {5, WXK_DOWN, 9, 6},      {6, WXK_DOWN, 6, 7},        {9, WXK_DOWN, 9, 9},     {9, WXK_RIGHT, 9, 9},
        {3, WXK_RIGHT, 4, 7},     {4, WXK_LEFT, 3, 0},        {6, WXK_RIGHT, 7, 6},    {1, WXK_RIGHT, 2, 5},
        {5, WXK_HOME, 0, 0},      {5, WXK_END, 9, 9},         {2, WXK_PAGEDOWN, 9, 9}, {7, WXK_PAGEUP, 0, 0},
        {-1, WXK_DOWN, 0, 0},     {-1, WXK_END, 9, 9},        {2, WXK_NUMPAD_DOWN, 6, 3},
    };
    for (CIconView::Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        Make(kind, Rows(10));
        for (const Case& c : cases) {
            const long want = kind == CIconView::LIST ? c.list : c.icons;
            RunOnUiThread([&] {
                m_view->SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
                if (c.from >= 0)
                    m_view->SetItemState(c.from, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
                Key(c.key);
                EXPECT_EQ(Focused(), want) << "from " << c.from << " key " << c.key;
                EXPECT_EQ(Selected(), std::set<long>{want}) << "from " << c.from << " key " << c.key;
            });
        }
    }
}

TEST_F(IconViewTest, ShiftExtendsFromTheAnchorAndControlMovesOnlyTheFocus) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> keys;  // key, 1 shift / 2 ctrl / 3 both
        long focused;
        std::set<long> selected;
    } cases[] = {
        {"shift+down", {{WXK_DOWN, 1}}, 5, {1, 2, 3, 4, 5}},
        {"shift+down, shift+up", {{WXK_DOWN, 1}, {WXK_UP, 1}}, 1, {1}},
        {"shift+left past the anchor", {{WXK_LEFT, 1}}, 0, {0, 1}},
        {"ctrl+right", {{WXK_RIGHT, 2}}, 2, {1}},
        {"ctrl+right, ctrl+space", {{WXK_RIGHT, 2}, {WXK_SPACE, 2}}, 2, {1, 2}},
        {"ctrl+space twice", {{WXK_SPACE, 2}, {WXK_SPACE, 2}}, 1, {1}},
        {"ctrl+right, shift+ctrl+end", {{WXK_RIGHT, 2}, {WXK_END, 3}}, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"shift+end, then a plain move", {{WXK_END, 1}, {WXK_HOME, 0}}, 0, {0}},
    };
    Make(CIconView::SMALL_ICONS, Rows(10));
    for (const Case& c : cases) {
        RunOnUiThread([&] {
            m_view->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
            m_view->SetItemState(1, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            for (const auto& [key, mods] : c.keys) Key(key, (mods & 1) != 0, (mods & 2) != 0);
            EXPECT_EQ(Focused(), c.focused) << c.what;
            EXPECT_EQ(Selected(), c.selected) << c.what;
            EXPECT_EQ(m_view->GetSelectedItemCount(), static_cast<int>(c.selected.size())) << c.what;
        });
    }
}

TEST_F(IconViewTest, ClicksSelectToggleAndExtend) {
    struct Click {
        long row;  // -1: where no row is
        bool ctrl, shift;
    };
    struct Case {
        const char* what;
        bool allFirst;  // every row selected before the clicks
        std::vector<Click> clicks;
        std::set<long> selected;
        long focused;
    } cases[] = {
        {"one click", false, {{2, false, false}}, {2}, 2},
        {"a click, a ctrl click", false, {{2, false, false}, {5, true, false}}, {2, 5}, 5},
        {"ctrl click on a selected row", false, {{2, false, false}, {5, true, false}, {2, true, false}}, {5}, 2},
        {"a click, a shift click", false, {{1, false, false}, {4, false, true}}, {1, 2, 3, 4}, 4},
        {"shift click backwards", false, {{6, false, false}, {3, false, true}}, {3, 4, 5, 6}, 3},
        {"shift click from a ctrl click", false, {{1, false, false}, {7, true, false}, {5, false, true}}, {5, 6, 7}, 5},
        {"ctrl+shift click adds", false, {{0, false, false}, {7, true, false}, {5, true, true}}, {0, 5, 6, 7}, 5},
        {"a click where no row is", false, {{3, false, false}, {-1, false, false}}, {}, 3},
        {"a click on one of many selected", true, {{4, false, false}}, {4}, 4},
    };
    for (CIconView::Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        Make(kind, Rows(10));
        for (const Case& c : cases) {
            RunOnUiThread([&] {
                m_view->SetItemState(-1, c.allFirst ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
                m_view->SetItemState(-1, 0, wxLIST_STATE_FOCUSED);
                for (const Click& click : c.clicks) this->Click(click.row, click.ctrl, click.shift);
                EXPECT_EQ(Selected(), c.selected) << c.what;
                EXPECT_EQ(Focused(), c.focused) << c.what;
            });
        }
    }
}

TEST_F(IconViewTest, DraggingASelectedRowStartsADragOfTheSelection) {
    struct Case {
        const char* what;
        long pressed;  // -1: where no row is
        int moved;     // pixels, right and down
        bool drag;
        std::set<long> selected;  // afterwards; rows 2, 3 and 4 were selected
    } cases[] = {
        {"a press on a selected row moved far", 3, 20, true, {2, 3, 4}},
        {"a press on a selected row barely moved", 3, 1, false, {3}},
        {"a press on an unselected row moved far", 6, 20, true, {6}},
        {"a press where no row is moved far", -1, -20, false, {}},
    };
    for (CIconView::Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        Make(kind, Rows(10));
        for (const Case& c : cases) {
            RunOnUiThread([&] {
                m_events.clear();
                m_view->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
                for (long row : {2L, 3L, 4L}) m_view->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                const wxPoint at = c.pressed >= 0
                                       ? IconOf(c.pressed)
                                       : wxPoint(m_view->GetClientSize().x - 25, m_view->GetClientSize().y - 25);
                Mouse(wxEVT_LEFT_DOWN, at);
                for (int step = 1; step <= 3; ++step)
                    Mouse(wxEVT_MOTION, at + wxSize(c.moved * step / 3, c.moved * step / 3));
                Mouse(wxEVT_LEFT_UP, at + wxSize(c.moved, c.moved));
                std::vector<long> drags;
                for (const Seen& e : m_events)
                    if (e.type == wxEVT_LIST_BEGIN_DRAG) drags.push_back(e.index);
                EXPECT_EQ(drags, c.drag ? std::vector<long>{c.pressed} : std::vector<long>{}) << c.what;
                EXPECT_EQ(Selected(), c.selected) << c.what;
            });
        }
    }
}

TEST_F(IconViewTest, TypingGoesToTheNextNameStartingWithIt) {
    Make(CIconView::LARGE_ICONS, {"apple", "Banana", "blueberry", "cherry", "apricot"});
    struct Case {
        long from;
        wxChar typed;
        long focused;
    } cases[] = {
        {0, 'b', 1}, {1, 'b', 2}, {2, 'B', 1}, {0, 'c', 3}, {3, 'a', 4}, {4, 'a', 0}, {2, 'x', 2},
    };
    for (const Case& c : cases) {
        RunOnUiThread([&] {
            m_view->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
            m_view->SetItemState(c.from, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            Char(c.typed);
            EXPECT_EQ(Focused(), c.focused) << "from " << c.from << " typed " << static_cast<char>(c.typed);
            EXPECT_EQ(Selected(), std::set<long>{c.focused});
        });
        // A move by key starts the next name afresh.
        RunOnUiThread([&] { Key(WXK_HOME); });
    }
}

TEST_F(IconViewTest, StatesFollowTheirRowsWhenARowGoes) {
    Make(CIconView::LIST, Rows(10));
    RunOnUiThread([&] {
        for (long row : {2L, 5L, 8L}) m_view->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        m_view->SetItemState(5, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
        m_view->SetItemState(8, wxLIST_STATE_DROPHILITED, wxLIST_STATE_DROPHILITED);
        EXPECT_EQ(m_view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_DROPHILITED), 8);
        EXPECT_EQ(m_view->GetNextItem(5, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), -1) << "only after the row";
        EXPECT_EQ(m_view->GetNextItem(2, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 5);

        ASSERT_TRUE(m_view->DeleteItem(3));
        EXPECT_EQ(m_view->GetItemCount(), 9);
        EXPECT_EQ(Selected(), (std::set<long>{2, 4, 7}));
        EXPECT_EQ(Focused(), 4);
        EXPECT_EQ(m_view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_DROPHILITED), 7);

        ASSERT_TRUE(m_view->DeleteItem(4));  // the focused row
        EXPECT_EQ(Selected(), (std::set<long>{2, 6}));
        EXPECT_EQ(Focused(), -1);
        EXPECT_FALSE(m_view->DeleteItem(8)) << "past the end";
        EXPECT_FALSE(m_view->SetItemState(8, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED));

        m_view->SetItemCount(3);
        EXPECT_EQ(Selected(), (std::set<long>{2}));
        EXPECT_EQ(m_view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_DROPHILITED), -1);
        m_view->DeleteAllItems();
        EXPECT_EQ(m_view->GetSelectedItemCount(), 0);
        EXPECT_EQ(m_view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_DONTCARE), -1);
        Key(WXK_DOWN);  // nothing to move to
        EXPECT_EQ(Focused(), -1);
    });
}

TEST_F(IconViewTest, ALabelEditTellsItsBeginAndItsEndWithTheTextOrCancelled) {
    struct Case {
        const char* what;
        bool veto;
        const char* typed;
        int end;  // 0 EndEditLabel(false), 1 EndEditLabel(true), 2 the row deleted, 3 another edit begun
        bool cancelled;
        const char* label;
    } cases[] = {
        {"taken", false, "new name", 0, false, "new name"},
        {"cancelled", false, "new name", 1, true, "row 2"},
        {"its row deleted", false, "new name", 2, true, "row 2"},
        {"another edit begun", false, "new name", 3, false, "new name"},
        {"vetoed", true, "", 0, false, ""},
    };
    for (CIconView::Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        Make(kind, Rows(10));
        for (const Case& c : cases) {
            RunOnUiThread([&] {
                m_events.clear();
                m_vetoEdit = c.veto;
                wxTextCtrl* edit = m_view->EditLabel(2);
                ASSERT_EQ(edit != nullptr, !c.veto) << c.what;
                ASSERT_FALSE(m_events.empty());
                EXPECT_EQ(m_events[0].type, wxEVT_LIST_BEGIN_LABEL_EDIT);
                EXPECT_EQ(m_events[0].index, 2);
                EXPECT_EQ(m_events[0].label, "row 2");
                if (c.veto) {
                    EXPECT_EQ(m_view->GetEditControl(), nullptr);
                    EXPECT_EQ(m_events.size(), 1u) << "no end without a begin";
                    return;
                }
                EXPECT_EQ(m_view->GetEditControl(), edit);
                EXPECT_EQ(edit->GetValue(), "row 2");
                wxRect label;
                m_view->GetItemRect(2, label, wxLIST_RECT_LABEL);
                EXPECT_TRUE(edit->GetRect().Intersects(label)) << "over the row's label";
                edit->SetValue(c.typed);
                switch (c.end) {
                case 0: EXPECT_TRUE(m_view->EndEditLabel(false)); break;
                case 1: EXPECT_TRUE(m_view->EndEditLabel(true)); break;
                case 2: m_view->DeleteItem(2); break;
                case 3: m_view->EditLabel(6); break;
                }
                ASSERT_GE(m_events.size(), 2u) << c.what;
                EXPECT_EQ(m_events[1].type, wxEVT_LIST_END_LABEL_EDIT) << c.what;
                EXPECT_EQ(m_events[1].index, 2) << c.what;
                EXPECT_EQ(m_events[1].label, c.label) << c.what;
                EXPECT_EQ(m_events[1].cancelled, c.cancelled) << c.what;
                if (c.end == 3) {
                    EXPECT_NE(m_view->GetEditControl(), nullptr);
                    m_view->EndEditLabel(true);
                }
                EXPECT_EQ(m_view->GetEditControl(), nullptr) << c.what;
                EXPECT_FALSE(m_view->EndEditLabel(false)) << "nothing left to end";
            });
        }
        m_vetoEdit = false;
    }
}

}  // namespace
