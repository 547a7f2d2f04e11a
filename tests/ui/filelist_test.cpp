// The file list pane under Xvfb: sorting, view styles, cells, types, the
// description bar, the context menu's keyboard position and the desktop
// shortcut on a pane of its own; deleting and double clicks in the main
// window against a real server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/menuitem.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commandline.h"
#include "confirmdeletedlg.h"
#include "conprofile.h"
#include "corvanedoc.h"
#include "desktoptypes.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "ftplist.h"
#include "itemgenpage.h"
#include "iconview.h"
#include "listctrl.h"
#include "mainframe.h"
#include "msgbox.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "transfer_helpers.h"
#include "frame_test_support.h"
#include "ui_test_support.h"
#include "uiquestion.h"

namespace {

namespace fs = std::filesystem;

// Questions asked through the engine's message box, answered with answer.
class Questions {
public:
    Questions() {
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_asked.emplace_back(text.str(), flags);
            return m_answer;
        });
    }
    ~Questions() { SetEngineMessageBoxHandler(nullptr); }
    void Answer(int answer) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answer = answer;
    }
    std::vector<std::pair<std::string, UINT>> Asked() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_asked;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, UINT>> m_asked;
    int m_answer = IDYES;
};

// New entries from listing lines for the folder.
void SetListing(CFTPDir& folder, const std::vector<std::string>& lines) {
    auto entries = std::make_shared<CFTPEntries>();
    int type = SERVER_UNIX_SVR4;
    for (const std::string& line : lines) folder.AddListingLine(*entries, line, &type);
    folder.SetEntries(entries);
    folder.m_bNotListed = FALSE;
}

std::unique_ptr<CFTPDir> MakeFolder(const char* path, const std::vector<std::string>& lines) {
    auto folder = std::make_unique<CFTPDir>(nullptr, path);
    SetListing(*folder, lines);
    return folder;
}

std::string FileLine(const std::string& name, unsigned long long size, const char* date = "Jan 01  2020",
                     const char* owner = "owner") {
    return "-rw-r--r--   1 " + std::string(owner) + " group " + std::to_string(size) + " " + date + " " + name;
}
std::string FolderLine(const std::string& name, const char* date = "Jan 01  2020", const char* owner = "owner") {
    return "drwxr-xr-x   2 " + std::string(owner) + " group 4096 " + std::string(date) + " " + name;
}

// A pane of its own in a frame, without a document.
class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RunOnUiThread([&] {
            m_frame = new wxFrame(nullptr, wxID_ANY, "list", wxDefaultPosition, wxSize(800, 600));
            m_list = new CFTPList(m_frame);
            m_frame->Show();
            m_handle = TrackWindow(m_frame);
        }));
        ASSERT_TRUE(WaitFor([&] { return OnUi<bool>([&] { return m_list->GetListCtrl()->GetSize().y > 100; }); },
                            kDeadline));
    }
    void TearDown() override {
        RunOnUiThread([&] { m_frame->Destroy(); });
        WaitDestroyed(m_handle, m_frame, kDeadline);
    }
    void Show(CFTPDir* folder) {
        RunOnUiThread([&] { m_list->OnUpdate(nullptr, HINT_CURRENT, folder); });
    }
    // The name column, row by row.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        RunOnUiThread([&] {
            for (long row = 0; row < m_list->RowCount(); ++row)
                names.push_back(m_list->RowText(row, COL_NAME).utf8_string());
        });
        return names;
    }
    // Recreates the pane (the settings are read again).
    void Remake() {
        RunOnUiThread([&] {
            m_list->Destroy();
            m_list = new CFTPList(m_frame);
            m_frame->SendSizeEvent();
        });
    }

    RegistrySandbox m_registry;
    wxFrame* m_frame = nullptr;
    CFTPList* m_list = nullptr;
    UiWindowHandle m_handle;
};

TEST_F(FileListTest, ColumnClicksSortAscendingThenDescendingWithFoldersPlacedByColumn) {
    auto folder = MakeFolder("/pub/", {FileLine("c.txt", 10, "Mar 03  2020", "carol"),
                                       FileLine("a.TXT", 2048, "Jan 01  2020", "alice"),
                                       FolderLine("zdir", "Feb 02  2020", "adam"),
                                       FileLine("B.bin", 0, "Feb 02  2021", "bob"),
                                       FolderLine("Adir", "Dec 12  2019", "zed")});
    Show(folder.get());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Adir", "zdir", "a.TXT", "B.bin", "c.txt"})) << "sort 0";
    struct Case {
        int column;
        int code;  // after the click
        std::vector<std::string> names;
    } cases[] = {
        // Descending reverses the whole order: folders come last.
        {COL_NAME, 8, {"c.txt", "B.bin", "a.TXT", "zdir", "Adir"}},
        {COL_NAME, 0, {"Adir", "zdir", "a.TXT", "B.bin", "c.txt"}},  // a third click: ascending again
        {COL_SIZE, 2, {"Adir", "zdir", "B.bin", "c.txt", "a.TXT"}},
        {COL_SIZE, 10, {"a.TXT", "c.txt", "B.bin", "zdir", "Adir"}},
        {COL_DATE, 4, {"Adir", "zdir", "a.TXT", "c.txt", "B.bin"}},
        {COL_DATE, 12, {"B.bin", "c.txt", "a.TXT", "zdir", "Adir"}},
        {COL_OWNER, 6, {"a.TXT", "B.bin", "c.txt", "zdir", "Adir"}},  // above the date: folders last
    };
    for (const Case& c : cases) {
        RunOnUiThread([&] { m_list->ClickColumn(c.column); });
        EXPECT_EQ(OnUi<int>([&] { return m_list->GetSort(); }), c.code) << "column " << c.column;
        EXPECT_EQ(Names(), c.names) << "column " << c.column << " code " << c.code;
        EXPECT_TRUE(OnUi<bool>([&] {
            for (long row = 1; row < m_list->RowCount(); ++row)
                if (m_list->RowEntry(row - 1)->Compare(m_list->RowEntry(row), c.code) > 0) return false;
            return true;
        })) << "in the entries' own order, code " << c.code;
    }
    RunOnUiThread([&] { m_list->ArrangeBy(COL_NAME); });
    EXPECT_EQ(OnUi<int>([&] { return m_list->GetSort(); }), 0);

    // The order is kept for the next pane.
    RunOnUiThread([&] { m_list->ClickColumn(COL_NAME); });
    Remake();
    EXPECT_EQ(ReadSetting(settings::kSort), 8u);
    Show(folder.get());
    EXPECT_EQ(OnUi<int>([&] { return m_list->GetSort(); }), 8);
    EXPECT_EQ(Names().back(), "Adir");
}

TEST_F(FileListTest, SortKeepsTheSelectedEntries) {
    auto folder = MakeFolder("/", {FileLine("a", 3), FileLine("b", 2), FileLine("c", 1)});
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());
    RunOnUiThread([&] {
        CListCtrl* list = m_list->GetListCtrl();
        list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
        list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // "a"
        m_list->ClickColumn(COL_SIZE);
    });
    EXPECT_EQ(Names(), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(OnUi<std::string>([&] {
                  auto selected = m_list->SelectedEntries();
                  return selected.size() == 1 ? selected[0]->GetName().str() : std::string("?");
              }),
              "a");
}

TEST_F(FileListTest, StylesKeepTheWidthsLeftInDetailsAndEveryStyleShowsTheRows) {
    auto folder = MakeFolder("/", {FileLine("one.txt", 1), FolderLine("two")});
    Show(folder.get());
    EXPECT_EQ(OnUi<int>([&] { return m_list->GetListStyle(); }), STYLE_LARGE_ICONS);
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_SMALL_ICONS); });
    EXPECT_EQ(GetProfileInt("Settings", "ColNameWidth", -1), static_cast<UINT>(-1)) << "no widths from icons";
    EXPECT_EQ(ReadSetting(settings::kListStyle), 2u);
    EXPECT_TRUE(OnUi<bool>([&] {
        CListCtrl* list = m_list->GetListCtrl();
        return list->GetIconView() && list->GetItemCount() == 2 && list->GetItemText(0) == "two";
    }));

    RunOnUiThread([&] {
        m_list->SetListStyle(STYLE_DETAILS);
        m_list->GetListCtrl()->SetColumnWidth(COL_NAME, 201);
        m_list->GetListCtrl()->SetColumnWidth(COL_GROUP, 33);
        m_list->SetListStyle(STYLE_LIST);
    });
    EXPECT_EQ(ReadSetting(settings::kColNameWidth), 201u);
    EXPECT_EQ(ReadSetting(settings::kColGroupWidth), 33u);
    EXPECT_EQ(ReadSetting(settings::kColSizeWidth), 70u);
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    EXPECT_TRUE(OnUi<bool>([&] {
        CListCtrl* list = m_list->GetListCtrl();
        return !list->GetIconView() && list->GetItemCount() == 2 && list->GetColumnCount() == COL_COUNT &&
               list->GetColumnWidth(COL_NAME) == 201 && list->GetColumnWidth(COL_GROUP) == 33;
    }));
    EXPECT_EQ(Names(), (std::vector<std::string>{"two", "one.txt"}));

    // View/List from the pop-up menu.
    RunOnUiThread([&] {
        wxCommandEvent command(wxEVT_MENU, WxCommandId(32776));
        m_list->GetEventHandler()->ProcessEvent(command);
    });
    EXPECT_TRUE(WaitFor([&] { return OnUi<int>([&] { return m_list->GetListStyle(); }) == STYLE_LIST; }, kDeadline));

    // An unknown stored style leaves the style the control starts with.
    WriteSetting(settings::kListStyle, 7);
    Remake();
    EXPECT_EQ(OnUi<int>([&] { return m_list->GetListStyle(); }), STYLE_LARGE_ICONS);
    EXPECT_EQ(ReadSetting(settings::kListStyle), 7u);
}

// Without stored widths the columns start wide enough, in the control's own
// font, for their headers and for a date with its time; the widths left as
// they were are not stored.
TEST_F(FileListTest, DefaultWidthsFitTheHeadersAndADateWithItsTimeAndStayUnstored) {
    auto folder = MakeFolder("/", {FileLine("a.txt", 1, "Dec 28 23:58")});
    Show(folder.get());
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    constexpr int kHeaderPadding = 2 * 5;  // the header's margin on each side
    constexpr int kCellPadding = 2 * 4;    // the cell's
    RunOnUiThread([&] {
        CListCtrl* list = m_list->GetListCtrl();
        ASSERT_EQ(list->GetColumnCount(), COL_COUNT);
        for (int c = 0; c < COL_COUNT; ++c) {
            wxListItem column;
            column.SetMask(wxLIST_MASK_TEXT);
            ASSERT_TRUE(list->GetColumn(c, column));
            SCOPED_TRACE(column.GetText().utf8_string());
            EXPECT_LE(list->GetTextExtent(column.GetText()).x + kHeaderPadding, list->GetColumnWidth(c));
        }
        const wxString date = m_list->RowText(0, COL_DATE);
        ASSERT_NE(date.Find(':'), wxNOT_FOUND) << date.utf8_string() << ": the date has its time";
        EXPECT_LE(list->GetTextExtent(date).x + kCellPadding, list->GetColumnWidth(COL_DATE)) << date.utf8_string();
    });

    // Closed in Details, then Details left for List.
    for (const std::function<void()>& leave : std::vector<std::function<void()>>{
             [&] { Remake(); }, [&] { RunOnUiThread([&] { m_list->SetListStyle(STYLE_LIST); }); }}) {
        ASSERT_EQ(OnUi<int>([&] { return m_list->GetListStyle(); }), STYLE_DETAILS);
        leave();
        for (const IntSetting* setting : {&settings::kColNameWidth, &settings::kColDateWidth,
                                          &settings::kColPermWidth, &settings::kColGroupWidth})
            EXPECT_EQ(GetProfileInt(setting->section, setting->key, -1), static_cast<UINT>(-1)) << setting->key;
    }
}

// Stored widths are shown as they stand, wider or narrower than the
// defaults, and go back unchanged; a default the user resizes is stored.
TEST_F(FileListTest, StoredWidthsAreUsedAsTheyStandAndComeBackAfterTheListStyle) {
    const struct {
        int column;
        const IntSetting* setting;
        int stored;  // -1: none
    } cases[] = {
        {COL_NAME, &settings::kColNameWidth, 40},  {COL_DATE, &settings::kColDateWidth, 120},
        {COL_SIZE, &settings::kColSizeWidth, 0},   {COL_PERMISSIONS, &settings::kColPermWidth, 400},
        {COL_TYPE, &settings::kColTypeWidth, -1},  {COL_OWNER, &settings::kColOwnerWidth, -1},
    };
    for (const auto& c : cases)
        if (c.stored >= 0) WriteSetting(*c.setting, c.stored);
    Remake();
    auto folder = MakeFolder("/", {FileLine("a.txt", 1)});
    Show(folder.get());
    const auto widths = [&] {
        return OnUi<std::vector<int>>([&] {
            std::vector<int> shown;
            for (int c = 0; c < COL_COUNT; ++c) shown.push_back(m_list->GetListCtrl()->GetColumnWidth(c));
            return shown;
        });
    };
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    const std::vector<int> first = widths();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting->key);
        if (c.stored >= 0) EXPECT_EQ(first[c.column], c.stored);
    }

    RunOnUiThread([&] {
        m_list->GetListCtrl()->SetColumnWidth(COL_OWNER, first[COL_OWNER] + 7);
        m_list->SetListStyle(STYLE_LIST);
        m_list->SetListStyle(STYLE_DETAILS);
    });
    std::vector<int> expected = first;
    expected[COL_OWNER] += 7;
    EXPECT_EQ(widths(), expected);
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_LIST); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting->key);
        const int stored = c.column == COL_OWNER ? expected[COL_OWNER] : c.stored;
        EXPECT_EQ(GetProfileInt(c.setting->section, c.setting->key, -1), static_cast<UINT>(stored));
    }
}

// A control made anew for a style or for Auto Arrange lays its icons out
// for the width it is shown at, not the width it was created with.
TEST_F(FileListTest, IconsMadeAnewAreArrangedForTheShownWidth) {
    std::vector<std::string> lines;
    for (int i = 0; i < 60; ++i) lines.push_back(FileLine("file" + std::to_string(i) + ".txt", 1));
    auto folder = MakeFolder("/", lines);
    Show(folder.get());
    struct Step {
        const char* what;
        std::function<void()> act;
    } steps[] = {
        {"auto arrange off", [&] { m_list->ToggleAutoArrange(); }},
        {"small icons", [&] { m_list->SetListStyle(STYLE_SMALL_ICONS); }},
        {"large icons", [&] { m_list->SetListStyle(STYLE_LARGE_ICONS); }},
        {"auto arrange on", [&] { m_list->ToggleAutoArrange(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        RunOnUiThread([&] {
            step.act();
            CIconView* view = m_list->GetListCtrl()->GetIconView();
            ASSERT_NE(view, nullptr);
            const int width = m_list->GetListCtrl()->GetClientSize().x;
            ASSERT_GT(width, 3 * view->CellSize().x);
            EXPECT_EQ(view->PerLine(), width / view->CellSize().x);
        });
    }
}

TEST_F(FileListTest, SizeCellsCountWholeKilobytesRoundedUp) {
    struct Case {
        unsigned long long bytes;
        const char* text;
    } cases[] = {{0, "0KB"},          {1, "1KB"},           {1024, "1KB"},
                 {1025, "2KB"},       {4294967296ULL, "4194304KB"}, {4294967297ULL, "4194305KB"}};
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        EXPECT_EQ(SizeText(c.bytes).utf8_string(), c.text) << c.bytes;
        lines.push_back(FileLine("f" + std::to_string(c.bytes), c.bytes));
    }
    lines.push_back(FolderLine("dir"));
    auto folder = MakeFolder("/", lines);
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());
    const std::vector<std::string> names = Names();
    for (size_t row = 0; row < names.size(); ++row) {
        const std::string size = OnUi<std::string>([&] { return m_list->RowText(row, COL_SIZE).utf8_string(); });
        if (names[row] == "dir") {
            EXPECT_EQ(size, "") << "folders have no size";
            continue;
        }
        for (const Case& c : cases)
            if (names[row] == "f" + std::to_string(c.bytes)) EXPECT_EQ(size, c.text) << names[row];
    }
}

TEST_F(FileListTest, TypesComeFromTheDesktopCachedByLowerCasedExtension) {
    struct Result {
        int image = -1;
        std::string text;
    };
    auto lookUp = [&](const char* ext, const char* given = "") {
        return OnUi<Result>([&] {
            CString text(given);
            Result r;
            r.image = m_list->GetTypeIcon(ext, text);
            r.text = text.str();
            return r;
        });
    };
    const Result none = lookUp("");
    EXPECT_EQ(none.image, 1);
    EXPECT_EQ(none.text, "File");
    const Result unknown = lookUp(".zzqqx");
    EXPECT_EQ(unknown.image, 1);
    EXPECT_EQ(unknown.text, "ZZQQX File");
    EXPECT_EQ(lookUp(".ZzQqX").text, "ZZQQX File");

    const Result text = lookUp(".txt");
    if (text.image < 2) GTEST_SKIP() << "the desktop has no picture for plain text here";
    EXPECT_NE(text.text, "TXT File") << "the desktop's name of the type";
    EXPECT_FALSE(text.text.empty());
    const Result upper = lookUp(".TXT");
    EXPECT_EQ(upper.image, text.image) << "one cache entry for both spellings";
    EXPECT_EQ(upper.text, text.text);
    EXPECT_EQ(lookUp(".txt", "Notes").text, "Notes") << "a text given is kept";
    EXPECT_TRUE(OnUi<bool>([&] {
        return m_list->GetLargeImages()->GetImageCount() == m_list->GetSmallImages()->GetImageCount() &&
               m_list->GetSmallImages()->GetImageCount() == text.image + 1;
    }));

    // Rows: a folder image 0, no extension image 1, a link typed by its target.
    auto folder = MakeFolder("/", {FileLine("README", 5), FileLine("notes.txt", 5), FolderLine("sub"),
                                   "lrwxrwxrwx   1 owner group 9 Jan 01  2020 latest -> notes.txt"});
    {
        auto entries = folder->GetEntries();
        CFTPItem* link = nullptr;
        CFTPItem* target = nullptr;
        for (CFTPItem* e : entries->m_items) {
            if (e->GetName() == "latest") link = e;
            if (e->GetName() == "notes.txt") target = e;
        }
        ASSERT_TRUE(link && target);
        link->SetLinkTarget(target);
        link->m_nIcon = -1;
    }
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());
    for (long row = 0; row < 4; ++row) {
        const auto cell = OnUi<std::pair<std::string, int>>([&] {
            return std::make_pair(m_list->RowText(row, COL_NAME).utf8_string(), m_list->RowImage(row));
        });
        const std::string type = OnUi<std::string>([&] { return m_list->RowText(row, COL_TYPE).utf8_string(); });
        if (cell.first == "sub") EXPECT_EQ(cell.second, 0);
        if (cell.first == "README")
            EXPECT_EQ(std::make_pair(cell.second, type), std::make_pair(1, std::string("File")));
        if (cell.first == "notes.txt" || cell.first == "latest")
            EXPECT_EQ(std::make_pair(cell.second, type), std::make_pair(text.image, text.text)) << cell.first;
    }
}

TEST_F(FileListTest, NewDescriptionsKeepSelectionAndScrollPosition) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) lines.push_back(FileLine("file" + std::to_string(1000 + i), 1));
    auto folder = MakeFolder("/pub/", lines);
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());
    RunOnUiThread([&] {
        CListCtrl* list = m_list->GetListCtrl();
        list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
        list->SetItemState(150, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        list->SetItemState(151, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        list->EnsureVisible(250);
    });
    std::this_thread::sleep_for(100ms);
    const long top = OnUi<long>([&] { return m_list->GetListCtrl()->GetTopItem(); });
    ASSERT_GT(top, 100);
    RunOnUiThread([&] {
        m_list->RowEntry(151)->SetDescription("the description");
        m_list->OnUpdate(nullptr, HINT_DESCRIPTIONS, folder.get());
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(OnUi<long>([&] { return m_list->GetListCtrl()->GetTopItem(); }), top);
    EXPECT_EQ(OnUi<std::string>([&] { return m_list->RowText(151, COL_DESCRIPTION).utf8_string(); }),
              "the description");
    EXPECT_EQ(OnUi<std::vector<CFTPItem*>>([&] { return m_list->SelectedEntries(); }),
              (std::vector<CFTPItem*>{OnUi<CFTPItem*>([&] { return m_list->RowEntry(150); }),
                                      OnUi<CFTPItem*>([&] { return m_list->RowEntry(151); })}));
    EXPECT_EQ(OnUi<CFTPItem*>([&] { return m_list->FocusedEntry(); }),
              OnUi<CFTPItem*>([&] { return m_list->RowEntry(151); }));

    // Listed again: the same names are selected in the new entries.
    SetListing(*folder, lines);
    RunOnUiThread([&] { m_list->OnUpdate(nullptr, HINT_FOLDER, folder.get()); });
    EXPECT_NE(OnUi<CFTPItem*>([&] { return m_list->RowEntry(151); }), nullptr);
    EXPECT_EQ(OnUi<size_t>([&] { return m_list->SelectedEntries().size(); }), 2u);
    EXPECT_EQ(OnUi<std::string>([&] { return m_list->FocusedEntry()->GetName().str(); }), "file1151");
}

TEST_F(FileListTest, KeyboardContextMenuOpensAtTheFocusedIconOrAQuarterOfTheList) {
    struct Shown {
        wxPoint at;
        std::vector<std::string> items;
    };
    Shown shown;
    RunOnUiThread([&] {
        m_list->m_showMenu = [&](wxMenu& menu, const wxPoint& at) {
            shown.at = at;
            shown.items.clear();
            for (wxMenuItem* item : menu.GetMenuItems())
                if (!item->IsSeparator()) shown.items.push_back(item->GetItemLabel().utf8_string());
        };
    });
    auto folder = MakeFolder("/", {FileLine("a.txt", 1), FolderLine("dir")});
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());

    // No focused row.
    RunOnUiThread([&] {
        CListCtrl* list = m_list->GetListCtrl();
        list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
        const long focused = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        if (focused >= 0) list->SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
        m_list->HandleKey(WXK_WINDOWS_MENU, wxMOD_NONE);
    });
    const wxSize size = OnUi<wxSize>([&] { return m_list->GetListCtrl()->GetSize(); });
    EXPECT_EQ(shown.at, wxPoint(size.x / 4, size.y / 4));
    EXPECT_EQ(shown.items.front(), "&Upload...") << "the list's own menu";

    struct Case {
        long row;
        const char* first;
        const char* shortcut;  // expected among the items, or nullptr: absent
    } cases[] = {{0, "&Explore", "Create &Shortcut"}, {1, "&Open", nullptr}};
    for (const Case& c : cases) {
        wxRect icon;
        RunOnUiThread([&] {
            CListCtrl* list = m_list->GetListCtrl();
            list->SetItemState(c.row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            list->GetItemRect(c.row, icon, wxLIST_RECT_ICON);
            m_list->HandleKey(WXK_F10, wxMOD_SHIFT);
        });
        EXPECT_EQ(shown.at, wxPoint(icon.x + icon.width / 2, icon.y + icon.height / 2)) << c.row;
        EXPECT_TRUE(icon.Contains(shown.at));
        EXPECT_EQ(shown.items.front(), c.first);
        const bool hasShortcut =
            std::find(shown.items.begin(), shown.items.end(), std::string("Create &Shortcut")) != shown.items.end();
        EXPECT_EQ(hasShortcut, c.shortcut != nullptr) << c.first;
        RunOnUiThread([&] { m_list->GetListCtrl()->SetItemState(c.row, 0, wxLIST_STATE_SELECTED); });
    }
}

// A menu's items after the pane brought them up to date, one line each:
// "-" a separator, sub-menu items indented, "(off)" disabled, "(on)" checked.
std::vector<std::string> MenuLines(wxMenu& menu, wxEvtHandler* source, const std::string& indent = "") {
    if (indent.empty()) menu.UpdateUI(source);
    std::vector<std::string> lines;
    for (wxMenuItem* item : menu.GetMenuItems()) {
        if (item->IsSeparator()) {
            lines.push_back(indent + "-");
            continue;
        }
        std::string line = indent + item->GetItemLabel().utf8_string();
        if (!item->IsEnabled()) line += " (off)";
        if (item->IsCheckable() && item->IsChecked()) line += " (on)";
        lines.push_back(line);
        if (wxMenu* sub = item->GetSubMenu()) {
            const std::vector<std::string> more = MenuLines(*sub, source, indent + "  ");
            lines.insert(lines.end(), more.begin(), more.end());
        }
    }
    return lines;
}

TEST_F(FileListTest, ContextMenusFollowTheFocusedEntryAndItsLink) {
    std::vector<std::string> shown;
    RunOnUiThread([&] {
        m_list->m_showMenu = [&](wxMenu& menu, const wxPoint&) {
            shown = MenuLines(menu, m_list->GetListCtrl()->GetEventHandler());
        };
    });
    auto folder = MakeFolder("/", {FileLine("a.txt", 1), FolderLine("dir"),
                                   "lrwxrwxrwx   1 owner group 3 Jan 01  2020 dirlink -> dir",
                                   "lrwxrwxrwx   1 owner group 5 Jan 01  2020 filelink -> a.txt"});
    for (CFTPItem* e : folder->GetEntries()->m_items)
        if (e->GetName() == "filelink") e->ToggleFolder();  // a link taken as a file
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());

    const std::vector<std::string> file = {"&Open",  "&Quick View", "&Download",  "Download &To...", "-",
                                           "&Delete", "Rena&me",    "-",          "P&roperties"};
    auto withToggle = [](std::vector<std::string> items, const char* toggle) {
        items.insert(items.end() - 1, {toggle, "-"});
        return items;
    };
    const std::vector<std::string> dir = {"&Explore", "&Download", "Download &To...", "Create &Shortcut", "-",
                                          "&Delete",  "Rena&me",   "-",               "P&roperties"};
    std::vector<std::string> plus = file;
    plus[1] = "&Quick View Plus";
    const std::vector<std::string> none = {
        "&Upload...", "-", "&View", "  Lar&ge Icons", "  S&mall Icons", "  &List", "  &Details (on)",
        "Arrange &Icons", "  by &Name", "  by D&escription", "  by &Size", "  by &Type", "  by &Date",
        "  by &Permissions", "  by &Owner", "  by &Group", "  -", "  &Auto Arrange (on)", "-", "&New",
        "  &Folder (off)",  // not connected
        "-", "&Refresh"};
    // Without a connection what the server carries out is off.
    const std::vector<std::string> fileOffline = {
        "&Open (off)", "&Quick View (off)", "&Download (off)", "Download &To... (off)", "-",
        "&Delete (off)", "Rena&me (off)", "-", "P&roperties"};
    const std::vector<std::string> dirOffline = {
        "&Explore (off)", "&Download (off)", "Download &To... (off)", "Create &Shortcut", "-",
        "&Delete (off)", "Rena&me (off)", "-", "P&roperties"};
    std::vector<std::string> noneConnected = none;
    noneConnected[20] = "  &Folder";
    struct Case {
        const char* focused;  // nullptr: no row selected
        bool quickViewPlus;
        std::vector<std::string> items;
        bool connected = true;
    } cases[] = {
        {"a.txt", false, file},
        {"a.txt", true, plus},
        {"filelink", false, withToggle(file, "Treat Link as &Folder")},
        {"dir", false, dir},
        {"dirlink", false, withToggle(dir, "Treat Link as &File")},
        {nullptr, false, noneConnected},
        {"a.txt", false, fileOffline, false},
        {"dir", false, dirOffline, false},
        {nullptr, false, none, false},
    };
    for (const Case& c : cases) {
        RunOnUiThread([&] {
            m_list->m_isConnected = [connected = c.connected] { return connected; };
            m_list->m_bQuickViewPlus = c.quickViewPlus;
            CListCtrl* list = m_list->GetListCtrl();
            list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
            for (long row = 0; c.focused && row < m_list->RowCount(); ++row)
                if (m_list->RowText(row, COL_NAME) == c.focused)
                    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            m_list->ShowContextMenu(wxPoint(5, 5));
        });
        EXPECT_EQ(shown, c.items) << (c.focused ? c.focused : "no row") << (c.quickViewPlus ? " (Plus)" : "")
                                  << (c.connected ? "" : " offline");
    }
}

TEST_F(FileListTest, TheLinkToggleMovesTheRowBetweenFoldersAndFiles) {
    auto folder = MakeFolder("/", {FileLine("a.txt", 1), FolderLine("dir"), FileLine("z.txt", 1),
                                   "lrwxrwxrwx   1 owner group 3 Jan 01  2020 mlink -> dir"});
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());
    EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "mlink", "a.txt", "z.txt"}));
    auto toggle = [&] {
        RunOnUiThread([&] {
            for (long row = 0; row < m_list->RowCount(); ++row)
                if (m_list->RowText(row, COL_NAME) == "mlink")
                    m_list->GetListCtrl()->SetItemState(row, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED,
                                                        wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
            wxCommandEvent command(wxEVT_MENU, 112);
            m_list->GetEventHandler()->ProcessEvent(command);
        });
    };
    auto linkRow = [&] {
        return OnUi<std::pair<int, std::string>>([&] {
            const long row = m_list->RowOf(m_list->FocusedEntry());
            return std::make_pair(m_list->RowImage(row), m_list->RowText(row, COL_TYPE).utf8_string());
        });
    };
    toggle();
    EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "a.txt", "mlink", "z.txt"}));
    EXPECT_EQ(linkRow(), std::make_pair(1, std::string("File"))) << "typed again, as a file";
    EXPECT_EQ(OnUi<long>([&] { return m_list->GetListCtrl()->GetItemCount(); }), 4);
    toggle();
    EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "mlink", "a.txt", "z.txt"}));
    EXPECT_EQ(linkRow(), std::make_pair(0, std::string("Folder")));
}

TEST_F(FileListTest, TheWindowsMenuItemsFollowTheFocusedRow) {
    const std::pair<int, const char*> commands[] = {
        {32800, "Open"},   {32799, "QuickView"}, {32827, "Download"}, {32795, "DownloadTo"},
        {32797, "Rename"}, {32796, "Delete"},    {32798, "Properties"}, {32815, "Shortcut"},
        {32819, "NewFolder"}, {32842, "SelectAll"}};
    wxMenu* menu = nullptr;
    RunOnUiThread([&] {
        menu = new wxMenu;
        for (const auto& [id, name] : commands) menu->Append(WxCommandId(id), name);
        auto* bar = new wxMenuBar;
        bar->Append(menu, "&File");
        m_frame->SetMenuBar(bar);
    });
    auto enabled = [&] {
        return OnUi<std::string>([&] {
            menu->UpdateUI(m_frame->GetEventHandler());
            std::string names;
            for (const auto& [id, name] : commands)
                if (menu->IsEnabled(WxCommandId(id))) names += std::string(names.empty() ? "" : " ") + name;
            return names;
        });
    };
    auto folder = MakeFolder("/", {FileLine("a.txt", 1), FolderLine("dir")});
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());
    struct Case {
        const char* focused;
        bool listing;
        const char* enabled;
        bool connected = true;
    } cases[] = {
        {nullptr, false, "NewFolder SelectAll"},
        {"a.txt", false, "Open QuickView Download DownloadTo Rename Delete Properties NewFolder SelectAll"},
        {"dir", false, "Open Download DownloadTo Rename Delete Properties Shortcut NewFolder SelectAll"},
        {"a.txt", true, "Open QuickView Rename Delete Properties NewFolder SelectAll"},
        // What the server carries out needs a connection.
        {nullptr, false, "SelectAll", false},
        {"a.txt", false, "Properties SelectAll", false},
        {"dir", false, "Properties Shortcut SelectAll", false},
    };
    for (const Case& c : cases) {
        RunOnUiThread([&] {
            m_list->m_isConnected = [connected = c.connected] { return connected; };
            folder->m_bListing = c.listing;
            CListCtrl* list = m_list->GetListCtrl();
            list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
            const long focused = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
            if (focused >= 0) list->SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
            for (long row = 0; c.focused && row < m_list->RowCount(); ++row)
                if (m_list->RowText(row, COL_NAME) == c.focused)
                    list->SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
        });
        EXPECT_EQ(enabled(), c.enabled) << (c.focused ? c.focused : "no row") << (c.listing ? " listing" : "")
                                        << (c.connected ? "" : " offline");
    }
    folder->m_bListing = FALSE;
    auto quickView = [&] {
        return OnUi<std::string>([&] {
            menu->UpdateUI(m_frame->GetEventHandler());
            return menu->GetLabel(WxCommandId(32799)).utf8_string();
        });
    };
    EXPECT_EQ(quickView(), "QuickView");
    RunOnUiThread([&] { m_list->m_bQuickViewPlus = TRUE; });
    EXPECT_EQ(quickView(), "&Quick View Plus");
}

TEST_F(FileListTest, AFullTypeCacheIsReportedOnceAListingAndCachedTypesKeepTheirImages) {
    Questions questions;
    RunOnUiThread([&] {
        m_list->m_lookUpType = [](const wxString& extension, DesktopFileType& type) {
            type.description = extension.Upper() + " document";
            wxImage large(32, 32), small(16, 16);
            type.large = wxBitmap(large);
            type.small = wxBitmap(small);
            return true;
        };
    });
    std::vector<std::string> lines;
    for (int i = 0; i < 257; ++i) lines.push_back(FileLine("f." + std::to_string(i), 1));
    // Rows of new types after the cache is full, two of them of one type.
    for (const char* name : {"a.new", "b.new", "c.other"}) lines.push_back(FileLine(name, 1));
    auto folder = MakeFolder("/", lines);
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());
    const std::pair<std::string, UINT> full(
        "The maximum number of icons has been reached.\n\nPlease report this error.", MB_ICONSTOP);
    EXPECT_EQ(questions.Asked(), (std::vector<std::pair<std::string, UINT>>{full}));
    auto row = [&](const std::string& name) {
        return OnUi<std::pair<int, std::string>>([&] {
            for (long i = 0; i < m_list->RowCount(); ++i)
                if (m_list->RowText(i, COL_NAME).utf8_string() == name)
                    return std::make_pair(m_list->RowImage(i), m_list->RowText(i, COL_TYPE).utf8_string());
            return std::make_pair(-1, std::string());
        });
    };
    EXPECT_EQ(row("f.0"), std::make_pair(2, std::string("0 document")));
    EXPECT_EQ(row("f.256"), std::make_pair(258, std::string("256 document")));
    EXPECT_EQ(row("a.new"), std::make_pair(1, std::string("NEW File")));
    EXPECT_EQ(row("b.new"), std::make_pair(1, std::string("NEW File")));
    EXPECT_EQ(row("c.other"), std::make_pair(1, std::string("OTHER File")));

    // The next listing tells again, once; the cached types keep their images.
    SetListing(*folder, lines);
    Show(folder.get());
    EXPECT_EQ(questions.Asked().size(), 2u);
    EXPECT_EQ(row("f.100"), std::make_pair(102, std::string("100 document")));
    EXPECT_EQ(row("b.new").first, 1);
}

TEST_F(FileListTest, TypesWithoutAPictureAreHeldUpToTheBoundAndLeaveTheImagesFree) {
    Questions questions;
    std::map<std::string, int> asked;  // lookups by extension
    RunOnUiThread([&] {
        m_list->m_lookUpType = [&](const wxString& extension, DesktopFileType& type) {
            ++asked[extension.utf8_string()];
            if (extension != "pic") return false;
            type.description = "picture";
            type.large = wxBitmap(wxImage(32, 32));
            type.small = wxBitmap(wxImage(16, 16));
            return true;
        };
    });
    auto lookUp = [&](const std::string& ext) {
        return OnUi<std::pair<int, std::string>>([&] {
            CString text;
            const int image = m_list->GetTypeIcon(ext.c_str(), text);
            return std::make_pair(image, text.str());
        });
    };
    for (int i = 0; i < 257; ++i) lookUp(".u" + std::to_string(i));
    EXPECT_EQ(lookUp(".U0"), std::make_pair(1, std::string("U0 File")));
    EXPECT_EQ(asked["u0"], 1) << "held";
    // Past the bound a type is looked up each time it is met.
    lookUp(".u257");
    EXPECT_EQ(lookUp(".u257"), std::make_pair(1, std::string("U257 File")));
    EXPECT_EQ(asked["u257"], 2);
    // The types without a picture take none of the images' places.
    EXPECT_EQ(lookUp(".pic"), std::make_pair(2, std::string("picture")));
    EXPECT_TRUE(questions.Asked().empty());
}

TEST_F(FileListTest, DraggingASelectedRowTellsTheViewInEveryStyle) {
    auto folder = MakeFolder("/", {FileLine("a.txt", 1), FileLine("b.txt", 2), FileLine("c.txt", 3)});
    std::vector<long> dragged;
    RunOnUiThread([&] {
        m_list->Bind(wxEVT_LIST_BEGIN_DRAG, [&](wxListEvent& event) { dragged.push_back(event.GetIndex()); });
    });
    Show(folder.get());
    for (int style : {STYLE_LARGE_ICONS, STYLE_SMALL_ICONS, STYLE_LIST, STYLE_DETAILS}) {
        dragged.clear();
        RunOnUiThread([&] { m_list->SetListStyle(style); });
        // The rows' window: the drawn view, or the report's largest child.
        wxWindow* rows = OnUi<wxWindow*>([&] {
            CListCtrl* list = m_list->GetListCtrl();
            wxWindow* found = list->GetIconView();
            for (wxWindow* child : list->GetChildren())
                if (!found && child->IsShown() && child->GetSize().y > 100) found = child;
            return found;
        });
        ASSERT_TRUE(rows) << style;
        // Laid out before it takes the mouse.
        EXPECT_TRUE(WaitFor([&] {
            return OnUi<bool>([&] {
                wxRect rect;
                return m_list->GetListCtrl()->GetItemRect(1, rect, wxLIST_RECT_LABEL) && rect.width > 0;
            });
        }, kDeadline));
        RunOnUiThread([&] {
            // The report lays its rows out when idle and takes no mouse
            // events before.
            wxTheApp->ProcessIdle();
            CListCtrl* list = m_list->GetListCtrl();
            list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
            list->SetItemState(1, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            wxRect label;
            list->GetItemRect(1, label, wxLIST_RECT_LABEL);
            const wxPoint at =
                rows->ScreenToClient(list->ClientToScreen(label.GetPosition() + wxSize(4, label.height / 2)));
            auto send = [&](wxEventType type, wxPoint point) {
                wxMouseEvent mouse(type);
                mouse.SetPosition(point);
                mouse.SetLeftDown(type != wxEVT_LEFT_UP);
                mouse.SetEventObject(rows);
                rows->GetEventHandler()->ProcessEvent(mouse);
            };
            send(wxEVT_LEFT_DOWN, at);
            for (int step = 1; step <= 4; ++step) send(wxEVT_MOTION, at + wxSize(6 * step, 6 * step));
            send(wxEVT_LEFT_UP, at + wxSize(24, 24));
        });
        EXPECT_EQ(dragged, std::vector<long>{1}) << "style " << style;
    }
}

TEST_F(FileListTest, NewFolderNeedsAConnection) {
    auto folder = MakeFolder("/", {FileLine("a.txt", 1)});
    Show(folder.get());
    RunOnUiThread([&] { m_list->NewFolder(); });
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt"}));
    EXPECT_FALSE(OnUi<bool>([&] { return m_list->GetListCtrl()->GetEditControl() != nullptr; }));
}

TEST_F(FileListTest, AFillServesMessagesAfterEvery21stRow) {
    auto recorder = UiRecorder::Make();
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    for (int entries : {20, 21, 45}) {
        std::vector<std::string> lines;
        for (int i = 0; i < entries; ++i) lines.push_back(FileLine("f" + std::to_string(i), 1));
        auto folder = MakeFolder("/", lines);
        int before = 0, during = 0;
        RunOnUiThread([&] {
            before = recorder->pings;
            PostMessage(recorder->GetSafeHwnd(), UiRecorder::kPing, 0, 0);
            m_list->OnUpdate(nullptr, HINT_CURRENT, folder.get());
            during = recorder->pings - before;
        });
        EXPECT_EQ(during, entries >= 21 ? 1 : 0) << entries << " entries";
        EXPECT_EQ(OnUi<long>([&] { return m_list->RowCount(); }), entries);
        EXPECT_TRUE(WaitFor([&] { return recorder->pings == before + 1; }, kDeadline));
    }
}

TEST_F(FileListTest, TabInTheControlGivesTheFocusAway) {
    int tabs = 0;
    RunOnUiThread([&] { m_list->m_onTab = [&] { ++tabs; }; });
    auto folder = MakeFolder("/", {FileLine("a", 1)});
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_DETAILS); });
    Show(folder.get());
    // The key as the control's own window receives it.
    RunOnUiThread([&] {
        for (wxWindow* child : m_list->GetListCtrl()->GetChildren()) {
            wxKeyEvent key(wxEVT_KEY_DOWN);
            key.m_keyCode = WXK_TAB;
            key.SetEventObject(child);
            child->GetEventHandler()->ProcessEvent(key);
        }
    });
    EXPECT_EQ(tabs, 1);
}

TEST_F(FileListTest, PropertiesShowTheEntrysTexts) {
    auto folder = MakeFolder("/pub/", {FileLine("big.iso", 5368709121ULL, "Jan 01  2020", "alice")});
    Show(folder.get());
    RunOnUiThread([&] {
        CFTPItem* entry = m_list->RowEntry(0);
        std::unique_ptr<CItemGenPage> page = m_list->MakePropertiesPage(entry);
        EXPECT_EQ(page->m_strName.str(), "big.iso");
        EXPECT_EQ(page->m_strLocation.str(), "/pub/big.iso");
        EXPECT_EQ(page->m_strOwner.str(), "alice");
        EXPECT_EQ(page->m_strSize.str(), "5242880.00KB (5368709121 bytes)");
        EXPECT_EQ(page->m_strDescription.str(), "No description available");
        EXPECT_EQ(page->m_strType, entry->GetTypeText());
        entry->SetDescription("Disc image");
        EXPECT_EQ(m_list->MakePropertiesPage(entry)->m_strDescription.str(), "Disc image");
    });
}

TEST_F(FileListTest, DescriptionBarNamesTheFolderAndCanBeSwitchedOff) {
    auto folder = MakeFolder("/pub/docs/", {FileLine("a", 1)});
    Show(folder.get());
    auto read = [&] {
        return OnUi<std::tuple<bool, std::string, int>>([&] {
            return std::make_tuple(m_list->GetDescBar()->IsShown(), m_list->GetDescBar()->GetLabel().utf8_string(),
                                   m_list->GetListCtrl()->GetPosition().y);
        });
    };
    EXPECT_EQ(read(), std::make_tuple(true, std::string(" Contents of '/pub/docs/'"), 21));
    WriteSetting(settings::kDescBar, 0);
    RunOnUiThread([&] { m_list->OnOptionsChanged(); });
    EXPECT_EQ(std::get<0>(read()), false);
    EXPECT_EQ(std::get<2>(read()), 0) << "the list starts at the top";
    EXPECT_EQ(OnUi<int>([&] { return m_list->GetListCtrl()->GetSize().y; }),
              OnUi<int>([&] { return m_list->GetClientSize().y; }));
    WriteSetting(settings::kDescBar, 1);
    RunOnUiThread([&] { m_list->OnOptionsChanged(); });
    EXPECT_EQ(std::get<2>(read()), 21);
}

// An Exec line read as the desktop-entry format says: string escapes, then
// arguments split at blanks outside double quotes, '\' escaping '"', '`',
// '$' and '\' inside them, "%%" a single '%'.
std::vector<std::string> ParseExec(const std::string& value) {
    std::string line;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            line += value[i];
            continue;
        }
        const char next = value[++i];
        line += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    std::vector<std::string> args;
    std::string arg;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == '\\' && i + 1 < line.size() && std::string("\"`$\\").find(line[i + 1]) != std::string::npos)
                arg += line[++i];
            else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') arg += line[++i];
            else arg += c;
        } else if (c == ' ') {
            if (inArg) args.push_back(arg);
            arg.clear();
            inArg = false;
        } else if (c == '"') {
            quoted = inArg = true;
        } else {
            inArg = true;
            if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
            arg += c;
        }
    }
    if (inArg) args.push_back(arg);
    return args;
}

TEST_F(FileListTest, CreateShortcutWritesADesktopEntryWhoseArgumentReadsBackWhole) {
    Sandbox home;
    const fs::path desktop = home.makeFolder("Schreibtisch");
    home.writeFile(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const CString oldProfile = g_strCurProfile;
    Questions questions;

    const char* profiles[] = {"Archive", "My \"Big\" Site $HOME `x` \\share\\ 100% ; 'q'"};
    auto folder = MakeFolder("/", {FolderLine("pub docs")});
    Show(folder.get());
    for (const char* profile : profiles) {
        g_strCurProfile = profile;
        RunOnUiThread([&] { m_list->CreateDesktopShortcut(m_list->RowEntry(0)); });
        const fs::path file = desktop / (std::string("pub docs on '") + profile + "'.desktop");
        ASSERT_TRUE(fs::exists(file)) << file;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        std::ifstream in(file);
        std::string line, exec, type;
        while (std::getline(in, line)) {
            if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
            if (line.rfind("Type=", 0) == 0) type = line.substr(5);
        }
        EXPECT_EQ(type, "Application");
        const std::vector<std::string> args = ParseExec(exec);
        ASSERT_EQ(args.size(), 2u) << exec;
        EXPECT_TRUE(fs::exists(args[0])) << "the program itself: " << args[0];
        const ParsedCommandLine parsed = ParseCommandLine(args[1].c_str());
        EXPECT_EQ(parsed.kind, CommandLineKind::Shortcut) << exec;
        EXPECT_EQ(parsed.profileName.str(), profile) << exec;
        EXPECT_EQ(parsed.profilePath.str(), "/pub docs") << exec;
    }
    const auto asked = questions.Asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, "A shortcut to 'pub docs' has been created on the desktop.");
    EXPECT_EQ(asked[0].second, MB_ICONINFORMATION);

    // No desktop folder: the failure is reported and nothing is written.
    fs::remove_all(desktop);
    RunOnUiThread([&] { m_list->CreateDesktopShortcut(m_list->RowEntry(0)); });
    EXPECT_EQ(questions.Asked().back(), std::make_pair(std::string("Unable to create shortcut"), MB_ICONSTOP));
    EXPECT_FALSE(fs::exists(desktop));

    g_strCurProfile = oldProfile;
    setenv("HOME", oldHome.c_str(), 1);
}

// The pane in the main window, connected to a real server.
class FileListServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSetting(settings::kListStyle, STYLE_DETAILS);
        fs::create_directories(m_server.root() / "pub");
        WriteWholeFile(m_server.root() / "pub" / "inner.txt", "inner");
        WriteWholeFile(m_server.root() / "one.txt", "one");
        WriteWholeFile(m_server.root() / "two.txt", "two");
        WriteWholeFile(m_server.root() / "three.txt", "three");
        ASSERT_TRUE(OpenMainFrame(m_frame, m_handle, wxSize(900, 640),
                                  [this](CMainFrame& frame) { m_list = frame.m_pList; }));
        CConProfile profile = transfer_helpers::LoopbackProfile("site", m_server.port());
        profile.m_strInitialPath = "/";
        profile.m_strDownloadPath = m_local.path().c_str();
        ASSERT_TRUE(OnUi<bool>([&] { return m_frame->GetDocument()->Connect(&profile) != FALSE; }));
        ASSERT_TRUE(WaitForNames({"pub", "one.txt", "three.txt", "two.txt"}));
    }
    void TearDown() override {
        if (!m_frame) return;
        RunOnUiThread([&] { m_frame->Close(); });
        WaitDestroyed(m_handle, m_frame, 30s);
    }
    std::vector<std::string> Names() {
        return OnUi<std::vector<std::string>>([&] {
            std::vector<std::string> names;
            for (long row = 0; row < m_list->RowCount(); ++row)
                names.push_back(m_list->RowText(row, COL_NAME).utf8_string());
            return names;
        });
    }
    bool WaitForNames(const std::vector<std::string>& names) {
        return WaitFor([&] { return Names() == names; }, kDeadline);
    }
    void Select(const std::vector<std::string>& names) {
        RunOnUiThread([&] {
            CListCtrl* list = m_list->GetListCtrl();
            list->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
            for (long row = 0; row < m_list->RowCount(); ++row)
                if (std::find(names.begin(), names.end(), m_list->RowText(row, COL_NAME).utf8_string()) !=
                    names.end())
                    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        });
    }
    // A double click on the focused row, as the control reports it.
    void DoubleClick() {
        RunOnUiThread([&] {
            CListCtrl* list = m_list->GetListCtrl();
            wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
            event.SetEventObject(list);
            event.m_itemIndex = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
            list->GetEventHandler()->ProcessEvent(event);
        });
    }

    RegistrySandbox m_registry;
    PyFtpd m_server{PyFtpdOptions{.recordEvents = true}};
    Sandbox m_local;
    CMainFrame* m_frame = nullptr;
    CFTPList* m_list = nullptr;
    UiWindowHandle m_handle;
};

TEST_F(FileListServerTest, DeleteOfTwoRowsAsksOnceWithTheCountAndNoKeepsEverything) {
    std::vector<std::pair<std::string, std::string>> asked;  // caption, message
    int answer = IDCANCEL;
    RunOnUiThread([&] {
        m_list->m_askDelete = [&](CConfirmDeleteDlg& dialog) {
            asked.emplace_back(dialog.m_strCaption.str(), dialog.m_strMessage.str());
            return answer;
        };
    });
    Select({"one.txt", "two.txt"});
    RunOnUiThread([&] { m_list->HandleKey(WXK_DELETE, wxMOD_NONE); });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("Confirm Multiple File Delete"),
                                       std::string("Are you sure you want to delete these 2 items?")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"pub", "one.txt", "three.txt", "two.txt"})) << "no refresh";
    EXPECT_FALSE(OnUi<bool>([&] { return m_list->GetFolder()->m_bListing.load() != FALSE; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fs::exists(m_server.root() / "one.txt"));
    EXPECT_TRUE(fs::exists(m_server.root() / "two.txt"));

    answer = IDOK;
    RunOnUiThread([&] { m_list->HandleKey(WXK_DELETE, wxMOD_NONE); });
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(WaitForNames({"pub", "three.txt"})) << "listed again";
    EXPECT_FALSE(fs::exists(m_server.root() / "one.txt"));
    EXPECT_FALSE(fs::exists(m_server.root() / "two.txt"));
    EXPECT_TRUE(fs::exists(m_server.root() / "three.txt"));

    // One row: the question names it.
    answer = IDCANCEL;
    Select({"three.txt"});
    RunOnUiThread([&] { m_list->HandleKey(WXK_DELETE, wxMOD_NONE); });
    EXPECT_EQ(asked.back(), std::make_pair(std::string("Confirm File Delete"),
                                           std::string("Are you sure you want to delete 'three.txt'?")));
    RunOnUiThread([&] { m_list->m_askDelete = nullptr; });
}

TEST_F(FileListServerTest, TheNewFolderRowNamesAFolderOrGoesWhenItsEditEndsWithoutAName) {
    EXPECT_TRUE(OnUi<bool>([&] {
        wxMenuBar* bar = m_frame->GetMenuBar();
        for (size_t i = 0; i < bar->GetMenuCount(); ++i) bar->GetMenu(i)->UpdateUI(m_frame);
        return bar->IsEnabled(WxCommandId(32819));
    })) << "File/New/Folder while connected";

    enum End { kAccept, kCancel, kShownAgain };
    struct Case {
        int style;
        const char* typed;
        End end;
    } cases[] = {
        {STYLE_DETAILS, "", kAccept},
        {STYLE_DETAILS, "gone", kCancel},
        {STYLE_LARGE_ICONS, "gone", kCancel},
        {STYLE_DETAILS, "gone", kShownAgain},  // the folder listed again while the name is typed
        {STYLE_SMALL_ICONS, "gone", kShownAgain},
        {STYLE_LIST, "", kAccept},
        {STYLE_LARGE_ICONS, "made", kAccept},
    };
    const std::vector<std::string> names = {"pub", "one.txt", "three.txt", "two.txt"};
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.style) + " '" + c.typed + "' end " + std::to_string(c.end);
        RunOnUiThread([&] { m_list->SetListStyle(c.style); });
        Select({"two.txt"});
        RunOnUiThread([&] {
            wxCommandEvent command(wxEVT_MENU, WxCommandId(32819));
            m_list->GetEventHandler()->ProcessEvent(command);
        });
        ASSERT_TRUE(WaitFor([&] { return OnUi<bool>([&] { return m_list->GetListCtrl()->GetEditControl(); }); },
                            kDeadline))
            << label;
        EXPECT_TRUE(OnUi<bool>([&] {
            CListCtrl* list = m_list->GetListCtrl();
            return m_list->RowEntry(0) == nullptr && m_list->RowImage(0) == 0 && list->GetItemCount() == 5 &&
                   list->GetEditControl()->GetValue() == "New Folder" && m_list->SelectedEntries().empty();
        })) << label;
        EXPECT_EQ(Names(), (std::vector<std::string>{"New Folder", "pub", "one.txt", "three.txt", "two.txt"}));
        RunOnUiThread([&] {
            CListCtrl* list = m_list->GetListCtrl();
            list->GetEditControl()->SetValue(c.typed);
            if (c.end == kShownAgain) m_list->OnUpdate(nullptr, HINT_CURRENT, m_list->GetFolder());
            else list->EndEditLabel(c.end == kCancel);
        });
        EXPECT_FALSE(OnUi<bool>([&] { return m_list->GetListCtrl()->GetEditControl(); })) << label;
        if (std::string(c.typed) == "made" && c.end == kAccept) {
            EXPECT_TRUE(WaitFor([&] { return fs::is_directory(m_server.root() / "made"); }, kDeadline));
            EXPECT_TRUE(WaitForNames({"made", "pub", "one.txt", "three.txt", "two.txt"}));
        } else {
            EXPECT_EQ(Names(), names) << label;
            EXPECT_EQ(OnUi<long>([&] { return m_list->GetListCtrl()->GetItemCount(); }), 4) << label;
        }
    }
    // Only the folder named was asked for, and nothing was renamed.
    std::vector<std::string> asked;
    for (const PyFtpdEvent& e : m_server.events())
        if (e.event == "command" && (e.name == "MKD" || e.name == "RNFR" || e.name == "RNTO"))
            asked.push_back(e.name + " " + e.arg);
    EXPECT_EQ(asked, (std::vector<std::string>{"MKD /made"}));
}

TEST_F(FileListServerTest, ARenameSendsTheNewNameOnlyWhenOneIsGiven) {
    struct Case {
        const char* typed;
        bool cancel;
    } cases[] = {{"uno.txt", true}, {"", false}, {"one.txt", false}, {"uno.txt", false}};
    for (const Case& c : cases) {
        Select({"one.txt"});
        RunOnUiThread([&] { m_list->RenameFocused(); });
        ASSERT_TRUE(OnUi<bool>([&] { return m_list->GetListCtrl()->GetEditControl(); })) << c.typed;
        const std::string label = OnUi<std::string>([&] {
            m_list->GetListCtrl()->GetEditControl()->SetValue(c.typed);
            m_list->GetListCtrl()->EndEditLabel(c.cancel);
            return m_list->GetListCtrl()->GetItemText(1).utf8_string();
        });
        // A real rename may have the folder listed again within the call.
        const bool renames = !c.cancel && std::string(c.typed) == "uno.txt";
        if (!renames) EXPECT_EQ(label, "one.txt") << "the row keeps its label";
    }
    EXPECT_TRUE(WaitFor([&] { return fs::exists(m_server.root() / "uno.txt"); }, kDeadline));
    std::vector<std::string> asked;
    for (const PyFtpdEvent& e : m_server.events())
        if (e.event == "command" && (e.name == "RNFR" || e.name == "RNTO")) asked.push_back(e.name + " " + e.arg);
    EXPECT_EQ(asked, (std::vector<std::string>{"RNFR /one.txt", "RNTO /uno.txt"}));
}

// A key pressed and released in a window, handed to GTK in this process as
// if the display had sent it (so no other program's window can take it).
// The toolkit's headers don't bring GTK's, so its calls are looked up and its
// key event is declared as GTK 3 lays it out. Key values are X keysyms.
enum : unsigned { kCtrl = 1u << 2, kHome = 0xff50, kEnd = 0xff57, kBackSpace = 0xff08, kDelete = 0xffff };
struct GtkKeyEvent {
    int type;  // 8 press, 9 release
    void* window;
    signed char sendEvent;
    uint32_t time;
    unsigned state;
    unsigned keyval;
    int length;
    char* string;
    uint16_t hardwareKeycode;
    uint8_t group;
    unsigned isModifier : 1;
};
struct GtkKeymapKey {
    unsigned keycode;
    int group;
    int level;
};
template <typename F> F Gtk(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name)); }
bool SendKey(wxWindow* target, unsigned key, unsigned modifiers) {
    static const auto newEvent = Gtk<void* (*)(int)>("gdk_event_new");
    static const auto freeEvent = Gtk<void (*)(void*)>("gdk_event_free");
    static const auto setDevice = Gtk<void (*)(void*, void*)>("gdk_event_set_device");
    static const auto doEvent = Gtk<void (*)(void*)>("gtk_main_do_event");
    static const auto widgetWindow = Gtk<void* (*)(void*)>("gtk_widget_get_window");
    static const auto ref = Gtk<void* (*)(void*)>("g_object_ref");
    static const auto display = Gtk<void* (*)()>("gdk_display_get_default");
    static const auto seat = Gtk<void* (*)(void*)>("gdk_display_get_default_seat");
    static const auto keyboard = Gtk<void* (*)(void*)>("gdk_seat_get_keyboard");
    static const auto keymap = Gtk<void* (*)(void*)>("gdk_keymap_get_for_display");
    static const auto keycodes = Gtk<int (*)(void*, unsigned, GtkKeymapKey**, int*)>("gdk_keymap_get_entries_for_keyval");
    static const auto gFree = Gtk<void (*)(void*)>("g_free");
    if (!newEvent || !freeEvent || !setDevice || !doEvent || !widgetWindow || !ref || !display || !seat ||
        !keyboard || !keymap || !keycodes || !gFree)
        return false;
    void* window = widgetWindow(target->GetHandle());
    GtkKeymapKey* codes = nullptr;
    int count = 0;
    if (!window || !keycodes(keymap(display()), key, &codes, &count) || count < 1) return false;
    const GtkKeymapKey code = codes[0];
    gFree(codes);
    for (int type : {8, 9}) {
        void* event = newEvent(type);
        auto* fields = static_cast<GtkKeyEvent*>(event);
        fields->window = ref(window);
        fields->sendEvent = 1;
        fields->state = modifiers;
        fields->keyval = key;
        fields->hardwareKeycode = static_cast<uint16_t>(code.keycode);
        fields->group = static_cast<uint8_t>(code.group);
        setDevice(event, keyboard(seat(display())));
        doEvent(event);
        freeEvent(event);
    }
    return true;
}

TEST_F(FileListServerTest, EditingKeysTypedInARenameGoToItsText) {
    struct Key {
        unsigned code;
        unsigned modifiers;
    };
    struct Case {
        const char* what;
        std::vector<Key> keys;
        const char* text;  // before, with the selection from..to
        long from, to;
        const char* edited;  // after, with the selection
        long editedFrom, editedTo;
    } cases[] = {
        {"select all", {{'a', kCtrl}}, "one.txt", 0, 0, "one.txt", 0, 7},
        {"cut, paste", {{'x', kCtrl}, {kEnd, 0}, {'v', kCtrl}}, "one.txt", 0, 3, ".txtone", 7, 7},
        {"copy, paste", {{'c', kCtrl}, {kEnd, 0}, {'v', kCtrl}}, "uno", 0, 2, "unoun", 5, 5},
        {"delete", {{kDelete, 0}}, "one.txt", 0, 0, "ne.txt", 0, 0},
        {"backspace", {{kBackSpace, 0}}, "one.txt", 7, 7, "one.tx", 6, 6},
        {"home", {{kHome, 0}}, "one.txt", 7, 7, "one.txt", 0, 0},
        {"end", {{kEnd, 0}}, "one.txt", 0, 0, "one.txt", 7, 7},
    };
    bool asked = false;
    RunOnUiThread([&] {
        m_list->m_askDelete = [&](CConfirmDeleteDlg&) {
            asked = true;
            return IDCANCEL;
        };
    });
    // In a sub-folder, where Backspace in the list would go up.
    WriteWholeFile(m_server.root() / "pub" / "other.txt", "other");
    Select({"pub"});
    DoubleClick();
    ASSERT_TRUE(WaitForNames({"inner.txt", "other.txt"}));
    Select({"inner.txt"});
    RunOnUiThread([&] { m_list->RenameFocused(); });
    ASSERT_TRUE(WaitFor([&] { return OnUi<bool>([&] { return m_list->GetListCtrl()->GetEditControl(); }); },
                        kDeadline));
    struct Shown {
        std::string text;
        long from = -1, to = -1;
        bool operator==(const Shown&) const = default;
    };
    auto shown = [&] {
        return OnUi<Shown>([&] {
            Shown now;
            if (wxTextCtrl* edit = m_list->GetListCtrl()->GetEditControl()) {
                now.text = edit->GetValue().utf8_string();
                edit->GetSelection(&now.from, &now.to);
            }
            return now;
        });
    };
    for (const Case& c : cases) {
        RunOnUiThread([&] {
            wxTextCtrl* edit = m_list->GetListCtrl()->GetEditControl();
            if (!edit) return;
            edit->ChangeValue(c.text);
            edit->SetSelection(c.from, c.to);
        });
        for (const Key& key : c.keys)
            ASSERT_TRUE(OnUi<bool>([&] {
                wxTextCtrl* edit = m_list->GetListCtrl()->GetEditControl();
                return edit && SendKey(edit, key.code, key.modifiers);
            })) << c.what;
        const Shown edited{c.edited, c.editedFrom, c.editedTo};
        EXPECT_TRUE(WaitFor([&] { return shown() == edited; }, kDeadline))
            << c.what << ": '" << shown().text << "' " << shown().from << ".." << shown().to;
        EXPECT_EQ(OnUi<int>([&] { return m_list->GetListCtrl()->GetSelectedItemCount(); }), 1) << c.what;
    }
    EXPECT_FALSE(asked) << "Delete went to the list";
    RunOnUiThread([&] { m_list->GetListCtrl()->EndEditLabel(true); });
    EXPECT_EQ(Names(), (std::vector<std::string>{"inner.txt", "other.txt"}));
    EXPECT_EQ(OnUi<std::string>([&] { return m_frame->GetDocument()->GetCurrentPath().str(); }), "/pub/");
    for (const PyFtpdEvent& e : m_server.events())
        EXPECT_TRUE(e.event != "command" || (e.name != "RNFR" && e.name != "DELE")) << e.name;
}

TEST_F(FileListServerTest, EscapeAndEnterEndARenameInTheDrawnStyles) {
    enum : unsigned { kEscape = 0xff1b, kReturn = 0xff0d };
    struct Case {
        int style;
        const char* from;
        const char* to;
    } cases[] = {
        {STYLE_LARGE_ICONS, "one.txt", "a.txt"},
        {STYLE_SMALL_ICONS, "a.txt", "b.txt"},
        {STYLE_LIST, "b.txt", "c.txt"},
    };
    for (const Case& c : cases) {
        RunOnUiThread([&] { m_list->SetListStyle(c.style); });
        for (unsigned key : {kEscape, kReturn}) {
            Select({c.from});
            RunOnUiThread([&] { m_list->RenameFocused(); });
            ASSERT_TRUE(OnUi<bool>([&] {
                wxTextCtrl* edit = m_list->GetListCtrl()->GetEditControl();
                if (!edit || edit->GetValue() != c.from) return false;
                edit->SetValue(c.to);
                return SendKey(edit, key, 0);
            })) << c.to;
            EXPECT_FALSE(OnUi<bool>([&] { return m_list->GetListCtrl()->GetEditControl(); })) << c.to << " " << key;
        }
        EXPECT_TRUE(WaitFor([&] { return fs::exists(m_server.root() / c.to); }, kDeadline)) << c.to;
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<std::string> names = Names();
            return std::find(names.begin(), names.end(), c.to) != names.end();
        }, kDeadline)) << c.to;
    }
    std::vector<std::string> asked;
    for (const PyFtpdEvent& e : m_server.events())
        if (e.event == "command" && (e.name == "RNFR" || e.name == "RNTO")) asked.push_back(e.name + " " + e.arg);
    EXPECT_EQ(asked, (std::vector<std::string>{"RNFR /one.txt", "RNTO /a.txt", "RNFR /a.txt", "RNTO /b.txt",
                                               "RNFR /b.txt", "RNTO /c.txt"}))
        << "Escape sent nothing";
}

TEST_F(FileListServerTest, DoubleClickEntersAFolderAndAsksForAFileTarget) {
    std::vector<std::string> asked;
    const fs::path target = m_local.path() / "chosen.txt";
    RunOnUiThread([&] {
        m_list->m_askTarget = [&](CFTPItem* entry, wxString& path) {
            asked.push_back(entry->GetName().str() + " " + path.utf8_string());
            path = wxString::FromUTF8(target.string());
            return true;
        };
    });
    Select({"one.txt"});
    DoubleClick();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "one.txt " + m_local.path().string() + "/one.txt") << "proposed in the download folder";
    EXPECT_TRUE(WaitFor([&] { return fs::exists(target) && ReadWholeFile(target) == "one"; }, kDeadline));
    EXPECT_EQ(ReadSetting(settings::kDownloadToPath).str(), m_local.path().string() + "/");

    Select({"pub"});
    DoubleClick();
    EXPECT_TRUE(WaitForNames({"inner.txt"}));
    EXPECT_EQ(OnUi<std::string>([&] { return m_frame->GetDocument()->GetCurrentPath().str(); }), "/pub/");
    EXPECT_EQ(asked.size(), 1u) << "a folder asks for nothing";

    // Backspace goes up again.
    RunOnUiThread([&] { m_list->HandleKey(WXK_BACK, wxMOD_NONE); });
    EXPECT_TRUE(WaitForNames({"pub", "one.txt", "three.txt", "two.txt"}));
}


// Files and a folder dropped from the desktop onto the list go into the
// current folder byte for byte; a named pipe among them is skipped unopened.
TEST_F(FileListServerTest, FilesAndAFolderDroppedOnTheListAreUploadedIntoTheCurrentFolder) {
    std::vector<std::string> boxes;
    SetEngineMessageBoxHandler([&](const CString& text, UINT) {
        boxes.push_back(text.str());
        return IDYES;
    });
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "text\r\nlines\n"}, {"c d.bin", std::string("\0\xff\r\n\x1a", 5)}, {"empty", ""}};
    for (const auto& [name, bytes] : files) WriteWholeFile(m_local.path() / name, bytes);
    fs::create_directories(m_local.path() / "site" / "deep");
    WriteWholeFile(m_local.path() / "site" / "deep" / "inner.dat", "inside");
    ASSERT_EQ(::mkfifo((m_local.path() / "pipe").c_str(), 0600), 0);

    ASSERT_TRUE(OnUi<bool>([&] { return m_frame->GetDocument()->GoToFolder("/pub/", nullptr) != FALSE; }));
    ASSERT_TRUE(WaitForNames({"inner.txt"}));
    // The control made anew for another style takes drops too.
    RunOnUiThread([&] { m_list->SetListStyle(STYLE_LARGE_ICONS); });
    ASSERT_TRUE(RunOnUiThread([&] {
        wxArrayString dropped;
        for (const char* name : {"a.txt", "pipe", "c d.bin", "empty", "site"})
            dropped.Add(wxString::FromUTF8((m_local.path() / name).string()));
        auto* target = static_cast<wxFileDropTarget*>(m_list->GetListCtrl()->GetDropTarget());
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(target->OnDropFiles(5, 5, dropped));
    }));

    const fs::path pub = m_server.root() / "pub";
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& [name, bytes] : files)
                if (!fs::exists(pub / name) || ReadWholeFile(pub / name) != bytes) return false;
            return fs::exists(pub / "site" / "deep" / "inner.dat") &&
                   ReadWholeFile(pub / "site" / "deep" / "inner.dat") == "inside";
        },
        30s));
    EXPECT_FALSE(fs::exists(pub / "pipe"));
    EXPECT_FALSE(fs::exists(m_server.root() / "a.txt"));
    // The folder is listed again behind the uploads.
    EXPECT_TRUE(WaitFor(
        [&] {
            std::vector<std::string> names = Names();
            std::sort(names.begin(), names.end());
            return names == std::vector<std::string>{"a.txt", "c d.bin", "empty", "inner.txt", "site"};
        },
        kDeadline));
    EXPECT_TRUE(boxes.empty());
    SetEngineMessageBoxHandler(nullptr);
}

// Only files are taken: a text drag finds no format to drop; without a
// connection a drop of files is refused too.
TEST_F(FileListServerTest, TextAndDropsWithoutAConnectionAreRefused) {
    WriteWholeFile(m_local.path() / "late.txt", "late");
    RunOnUiThread([&] {
        auto* target = static_cast<wxFileDropTarget*>(m_list->GetListCtrl()->GetDropTarget());
        ASSERT_NE(target, nullptr);
        wxDataObject* accepted = target->GetDataObject();
        ASSERT_NE(accepted, nullptr);
        EXPECT_TRUE(accepted->IsSupported(wxDF_FILENAME, wxDataObject::Set));
        for (const wxDataFormat& format : {wxDataFormat(wxDF_TEXT), wxDataFormat(wxDF_UNICODETEXT)})
            EXPECT_FALSE(accepted->IsSupported(format, wxDataObject::Set));
        EXPECT_EQ(target->OnEnter(5, 5, wxDragCopy), wxDragNone);  // no files among the drag's data
        EXPECT_EQ(target->OnDragOver(5, 5, wxDragCopy), wxDragNone);

        m_frame->GetDocument()->Disconnect();
        wxArrayString dropped;
        dropped.Add(wxString::FromUTF8((m_local.path() / "late.txt").string()));
        EXPECT_FALSE(target->OnDropFiles(5, 5, dropped));
    });
    EXPECT_FALSE(fs::exists(m_server.root() / "late.txt"));
}

}  // namespace
