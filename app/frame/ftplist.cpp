#include "ftplist.h"

#include <wx/activityindicator.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/stdpaths.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "commandline.h"
#include "corvaneapp.h"
#include "confirmdeletedlg.h"
#include "conprofile.h"
#include "helpers.h"
#include "corvanedoc.h"
#include "desktopentry.h"
#include "desktoptypes.h"
#include "dragout.h"
#include "itemgenpage.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "listctrl.h"
#include "mainframe.h"
#include "msgbox.h"
#include "settings.h"
#include "strtable.h"
#include "uiquestion.h"
#include "uploaddrop.h"

namespace {

// Command ids of the list's menus.
enum : int {
    ID_TOGGLE_LINK_TYPE = 112,
    ID_VIEW_LARGE_ICONS = 32774,
    ID_VIEW_SMALL_ICONS = 32775,
    ID_VIEW_LIST = 32776,
    ID_VIEW_DETAILS = 32777,
    ID_ARRANGE_NAME = 32781,
    ID_ARRANGE_TYPE = 32782,
    ID_ARRANGE_SIZE = 32783,
    ID_ARRANGE_DATE = 32784,
    ID_AUTO_ARRANGE = 32790,
    ID_DOWNLOAD_TO = 32795,
    ID_DELETE = 32796,
    ID_RENAME = 32797,
    ID_PROPERTIES = 32798,
    ID_QUICK_VIEW = 32799,
    ID_OPEN = 32800,
    ID_ARRANGE_DESCRIPTION = 32808,
    ID_ARRANGE_OWNER = 32809,
    ID_ARRANGE_GROUP = 32810,
    ID_ARRANGE_PERMISSIONS = 32811,
    ID_CREATE_SHORTCUT = 32815,
    ID_DOWNLOAD = 32827,
    ID_NEW_FOLDER = 32819,
    ID_UPLOAD = 32838,
    ID_SELECT_ALL = 32842,
    ID_INVERT_SELECTION = 32843,
    ID_REFRESH = 32772,
};

constexpr int kDescBarHeight = 20;
constexpr size_t kMaxTypes = 257;  // file types with their own image
constexpr int kServeEveryMs = 15;  // the longest a fill keeps the window's events waiting

struct ColumnInfo {
    UINT header;
    wxListColumnFormat format;
    const IntSetting* width;
};

const ColumnInfo kColumns[COL_COUNT] = {
    {61619, wxLIST_FORMAT_LEFT, &settings::kColNameWidth},
    {61620, wxLIST_FORMAT_LEFT, &settings::kColDescWidth},
    {61621, wxLIST_FORMAT_RIGHT, &settings::kColSizeWidth},
    {61624, wxLIST_FORMAT_LEFT, &settings::kColTypeWidth},
    {61626, wxLIST_FORMAT_LEFT, &settings::kColDateWidth},
    {61625, wxLIST_FORMAT_LEFT, &settings::kColPermWidth},
    {61622, wxLIST_FORMAT_LEFT, &settings::kColOwnerWidth},
    {61623, wxLIST_FORMAT_LEFT, &settings::kColGroupWidth},
};

// The sort code of each Arrange Icons command.
const std::pair<int, int> kArrangeCommands[] = {
    {ID_ARRANGE_NAME, COL_NAME},         {ID_ARRANGE_DESCRIPTION, COL_DESCRIPTION},
    {ID_ARRANGE_SIZE, COL_SIZE},         {ID_ARRANGE_TYPE, COL_TYPE},
    {ID_ARRANGE_DATE, COL_DATE},         {ID_ARRANGE_PERMISSIONS, COL_PERMISSIONS},
    {ID_ARRANGE_OWNER, COL_OWNER},       {ID_ARRANGE_GROUP, COL_GROUP},
};

const std::pair<int, int> kStyleCommands[] = {
    {ID_VIEW_LARGE_ICONS, STYLE_LARGE_ICONS},
    {ID_VIEW_SMALL_ICONS, STYLE_SMALL_ICONS},
    {ID_VIEW_LIST, STYLE_LIST},
    {ID_VIEW_DETAILS, STYLE_DETAILS},
};

wxString Wx(const CString& text) { return wxString::FromUTF8(text.str()); }
CString Cs(const wxString& text) { return CString(text.utf8_string()); }

long ControlStyle(int style) {
    switch (style) {
    case STYLE_DETAILS: return wxLC_REPORT | wxLC_VIRTUAL;
    case STYLE_SMALL_ICONS: return wxLC_SMALL_ICON;
    case STYLE_LIST: return wxLC_LIST;
    default: return wxLC_ICON;
    }
}

wxBitmap StockPicture(const wxArtID& id, int size) {
    wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_LIST, wxSize(size, size));
    if (bitmap.IsOk() && (bitmap.GetWidth() != size || bitmap.GetHeight() != size)) {
        const wxImage image = bitmap.ConvertToImage();
        bitmap = image.IsOk() ? wxBitmap(image.Scale(size, size, wxIMAGE_QUALITY_HIGH)) : wxBitmap();
    }
    if (bitmap.IsOk()) {
        // A plain copy of the pixels, whatever the theme handed out.
        const wxImage pixels = bitmap.ConvertToImage();
        if (pixels.IsOk()) return wxBitmap(pixels);
    }
    wxImage blank(size, size);
    blank.InitAlpha();
    return wxBitmap(blank);
}

// "/pub/incoming/" -> "/pub/"; "" for the root.
std::string ParentPath(const std::string& path) {
    if (path.size() < 2) return {};
    const auto cut = path.find_last_of('/', path.size() - 2);
    if (cut == std::string::npos) return {};
    return path.substr(0, cut + 1);
}

}  // namespace

wxString SizeText(ULONGLONG bytes) {
    return wxString::Format("%lluKB", static_cast<unsigned long long>(bytes / 1024 + (bytes % 1024 ? 1 : 0)));
}

CFTPList::CFTPList(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    m_nSort = static_cast<int>(ReadSetting(settings::kSort));
    if (m_nSort < 0 || m_nSort >= 2 * SORT_DESCENDING) m_nSort = 0;
    m_bDescBar = ReadSetting(settings::kDescBar) != 0;

    m_pDescBar = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END | wxBORDER_STATIC);
    m_pDescBar->Show(m_bDescBar);

    m_pLargeImages = std::make_unique<wxImageList>(32, 32, true, 0);
    m_pSmallImages = std::make_unique<wxImageList>(16, 16, true, 0);
    m_pLargeImages->Add(StockPicture(wxART_FOLDER, 32));
    m_pSmallImages->Add(StockPicture(wxART_FOLDER, 16));
    m_pLargeImages->Add(StockPicture(wxART_NORMAL_FILE, 32));
    m_pSmallImages->Add(StockPicture(wxART_NORMAL_FILE, 16));

    MakeListCtrl(STYLE_LARGE_ICONS);
    const int stored = static_cast<int>(ReadSetting(settings::kListStyle));
    if (stored >= STYLE_LARGE_ICONS && stored <= STYLE_LIST) SetListStyle(stored);

    Bind(wxEVT_SIZE, &CFTPList::OnSize, this);
    Bind(wxEVT_PAINT, &CFTPList::OnPaint, this);
    Bind(wxEVT_CONTEXT_MENU, &CFTPList::OnContextMenu, this);
    Bind(wxEVT_MENU, &CFTPList::OnCommand, this);
    // A drag out of the rows, from whichever control shows them.
    for (const auto& [type, button] : {std::pair(wxEVT_LIST_BEGIN_DRAG, 1), std::pair(wxEVT_LIST_BEGIN_RDRAG, 3)})
        Bind(type, [this, button](wxListEvent& event) {
            DragOutSelection(*this, wxDynamicCast(event.GetEventObject(), wxWindow), event.GetIndex(), button);
        });
    if (auto* app = dynamic_cast<CCorvaneApp*>(wxApp::GetInstance())) m_bQuickViewPlus = app->m_bQuickViewPlus;
    // The window's menus and tool bar ask the window, the pop-up menus the
    // control; both reach the top-level window.
    m_pUpdateSource = wxGetTopLevelParent(this);
    if (m_pUpdateSource) m_pUpdateSource->Bind(wxEVT_UPDATE_UI, &CFTPList::OnUpdateCommand, this);
}

CFTPList::~CFTPList() {
    if (m_pUpdateSource) m_pUpdateSource->Unbind(wxEVT_UPDATE_UI, &CFTPList::OnUpdateCommand, this);
    if (m_pDocument) m_pDocument->RemoveView(this);
    if (m_nListStyle == STYLE_DETAILS) SaveColumnWidths();
    WriteSetting(settings::kSort, m_nSort);
    // The control draws from the image lists, which go before the children.
    if (m_pList) m_pList->Destroy();
    m_pList = nullptr;
}

// --- The control and its layout ---

void CFTPList::SetFocus() {
    if (m_pList) m_pList->SetFocus();
    else wxPanel::SetFocus();
}

void CFTPList::MakeListCtrl(int style) {
    const std::vector<CFTPItem*> selected = m_pList ? SelectedEntries() : std::vector<CFTPItem*>();
    const CFTPItem* focused = m_pList ? FocusedEntry() : nullptr;
    const bool hadFocus = m_pList && m_pList->HasFocus();
    CancelLabelEdit();
    if (m_pList) m_pList->Destroy();

    long flags = ControlStyle(style);
    if (m_bAutoArrange && (style == STYLE_LARGE_ICONS || style == STYLE_SMALL_ICONS)) flags |= wxLC_AUTOARRANGE;
    m_pList = new CListCtrl(this, flags);
    m_pList->SetImageList(m_pLargeImages.get(), wxIMAGE_LIST_NORMAL);
    m_pList->SetImageList(m_pSmallImages.get(), wxIMAGE_LIST_SMALL);
    m_nListStyle = style;
    if (style == STYLE_DETAILS) InsertColumns();

    // Files and folders dropped from the desktop go into the current folder
    // while connected.
    m_pList->SetDropTarget(new CUploadDropTarget(
        [this](wxCoord, wxCoord) { return DropFolder() != nullptr; }, [] {},
        [this](wxCoord, wxCoord, const wxArrayString& files) {
            CFTPDir* folder = DropFolder();
            if (!folder) return false;
            UploadDroppedFiles(files, folder, [this](const CString& localPath, CFTPDir* target) {
                return m_pDocument ? m_pDocument->UploadFile(localPath, target) : FALSE;
            });
            return true;
        }));

    m_pList->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { ActivateFocused(); });
    m_pList->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& event) { ClickColumn(event.GetColumn()); });
    m_pList->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        if (!HandleKey(event.GetKeyCode(), event.GetModifiers())) event.Skip();
    });

    // Sized before the rows go in, so icons are arranged for the shown width.
    LayOut();
    Populate();
    Reselect(selected, focused);
    if (m_pAnimate) m_pList->Hide();
    if (hadFocus) m_pList->SetFocus();
}

CFTPDir* CFTPList::DropFolder() const {
    return m_pDocument && m_pDocument->IsConnected() ? m_pDocument->m_pCurrentDir : nullptr;
}

// The designed widths are pixels of an 8-point font whose average letter
// is 6 pixels wide; dialog units are a quarter of the average letter.
constexpr int kDesignedLetterWidth = 6;

int CFTPList::ScaledDefaultWidth(int designed) const {
    const int letter = m_pList->ConvertDialogToPixels(wxSize(4, 0)).x;
    if (letter <= 0) return designed;
    return (designed * letter + kDesignedLetterWidth / 2) / kDesignedLetterWidth;
}

void CFTPList::InsertColumns() {
    for (int c = 0; c < COL_COUNT; ++c) {
        const IntSetting& setting = *kColumns[c].width;
        // A value is stored when two different defaults read the same.
        const UINT stored = GetProfileInt(setting.section, setting.key, 0);
        const bool isStored = stored == GetProfileInt(setting.section, setting.key, 1);
        const int width = isStored ? static_cast<int>(stored) : ScaledDefaultWidth(setting.defaultValue);
        m_defaultWidths[c] = isStored ? -1 : width;
        m_pList->AppendColumn(Wx(LoadStringText(kColumns[c].header)), kColumns[c].format, width);
    }
}

void CFTPList::SaveColumnWidths() const {
    if (!m_pList || !m_pList->InReportView() || m_pList->GetColumnCount() != COL_COUNT) return;
    for (int c = 0; c < COL_COUNT; ++c) {
        const int width = m_pList->GetColumnWidth(c);
        if (width != m_defaultWidths[c]) WriteSetting(*kColumns[c].width, width);
    }
}

void CFTPList::LayOut() {
    if (!m_pList) return;
    const wxSize size = GetClientSize();
    m_pDescBar->SetSize(0, 0, size.x, kDescBarHeight);
    const int top = m_bDescBar ? kDescBarHeight + 1 : 0;
    const wxRect area(0, top, size.x, std::max(0, size.y - top));
    m_pList->SetSize(area);
    if (m_pAnimate) {
        const wxSize busy = m_pAnimate->GetBestSize();
        m_pAnimate->SetSize(area.x + (area.width - busy.x) / 2, area.y + (area.height - busy.y) / 2, busy.x,
                            busy.y);
    }
}

void CFTPList::OnSize(wxSizeEvent& event) {
    LayOut();
    event.Skip();
}

void CFTPList::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (!m_bDescBar) return;
    // The line between the description bar and the list.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.DrawRectangle(0, kDescBarHeight, GetClientSize().x, 1);
}

void CFTPList::OnOptionsChanged() {
    m_bDescBar = ReadSetting(settings::kDescBar) != 0;
    m_pDescBar->Show(m_bDescBar);
    LayOut();
    Refresh();
}

void CFTPList::ShowBusyAnimation() {
    if (m_pAnimate || !m_pList) return;
    m_pAnimate = new wxActivityIndicator(this, wxID_ANY);
    m_pAnimate->Start();
    m_pList->Hide();
    LayOut();
}

void CFTPList::HideBusyAnimation() {
    if (m_pList && !m_pList->IsShown()) m_pList->Show();
    if (!m_pAnimate) return;
    m_pAnimate->Destroy();
    m_pAnimate = nullptr;
}

// --- Updates and rows ---

void CFTPList::OnUpdate(CView* sender, LPARAM hint, CFTPDir* folder) {
    if (sender == this) return;
    if (!folder) {
        HideBusyAnimation();
        m_pDescBar->SetLabel("");
        m_pFolder = nullptr;
        ClearRows();
        return;
    }
    // A folder added to the cache or listed is shown only when it is the
    // current one.
    CFTPDir* current = m_pDocument ? m_pDocument->m_pCurrentDir : folder;
    if (hint == HINT_FOLDER && folder != current) return;
    if (hint == HINT_DESCRIPTIONS) {
        if (folder == m_pFolder) folder->UpdateListItems(m_pList);
        return;
    }
    const bool same = folder == m_pFolder;
    m_pFolder = folder;
    if (folder->m_bListing) ShowBusyAnimation();
    else HideBusyAnimation();
    if (hint == HINT_EMPTY_LIST) {
        ClearRows();
        return;
    }
    std::vector<CString> names;
    CString focusedName;
    if (same) {
        for (CFTPItem* entry : SelectedEntries()) names.push_back(entry->GetName());
        if (CFTPItem* entry = FocusedEntry()) focusedName = entry->GetName();
    }
    if (!Fill(folder)) return;
    if (!names.empty() || !focusedName.IsEmpty()) {
        std::unordered_set<std::string> wanted;
        for (const CString& name : names) wanted.insert(name.str());
        std::vector<CFTPItem*> selected;
        CFTPItem* focused = nullptr;
        for (CFTPItem* entry : m_rows) {
            const CString name = entry->GetName();
            if (wanted.count(name.str())) selected.push_back(entry);
            if (!focused && name == focusedName) focused = entry;
        }
        Reselect(selected, focused);
    }
    FocusTopRowIfNone();
}

void CFTPList::KeepEntries(std::shared_ptr<const CFTPEntries> entries) {
    m_entries = std::move(entries);
    m_rows.reserve(m_entries ? m_entries->m_items.size() : 0);
    m_facts.reserve(m_rows.capacity());
}

bool CFTPList::Fill(CFTPDir* folder) {
    CString text;
    text.Format(LoadStringText(61618), folder->GetPath().c_str());
    m_pDescBar->SetLabel(Wx(text));
    ClearRows();
    m_bTypesFullTold = false;
    const unsigned generation = m_nGeneration;
    const std::weak_ptr<const void> life = LifeToken();
    folder->FillListView(this);
    // Events served meanwhile may have closed the view or shown other rows.
    if (life.expired() || generation != m_nGeneration) return false;
    Sort();
    return true;
}

void CFTPList::ServeUi() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastServed < std::chrono::milliseconds(kServeEveryMs)) return;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop && !loop->IsYielding()) loop->YieldFor(wxEVT_CATEGORY_ALL);
    m_lastServed = std::chrono::steady_clock::now();
}

void CFTPList::ClearRows() {
    ++m_nGeneration;
    // An edit left open would end on whatever row comes to its index.
    CancelLabelEdit();
    if (m_pList) {
        m_pList->DeleteAllItems();
        m_pList->Refresh();
        m_pList->Update();
    }
    m_rows.clear();
    m_facts.clear();
    m_entries.reset();
}

namespace {

void MakeHead(const char* text, std::uint64_t head[2], bool lower = true) {
    head[0] = head[1] = 0;
    for (int i = 0; i < 16 && text[i]; ++i)
        head[i / 8] |= std::uint64_t(static_cast<unsigned char>(lower ? AsciiLower(text[i]) : text[i]))
                       << (56 - 8 * (i % 8));
}

// An entry's place under a sort code, worked out once per sort: comparing
// keys orders the rows as CFTPItem::Compare does (its rules, kept in step):
// folders first for codes up to the date's, after the files above; then the
// column's text without case, the size, the date; then the name. The first
// 16 characters of a text decide most comparisons alone.
struct RowKey {
    size_t row;
    CFTPItem* entry;
    const char* text;  // the entry's own, under the text lock
    std::uint64_t head[2];
    std::uint64_t tie[2];  // the name's head, for the columns the name breaks ties of
    ULONGLONG number;
    double time;
    int status;
    int rank;
};

RowKey MakeRowKey(size_t row, CFTPItem* e, const CFTPList::RowFacts& facts, int code) {
    const bool foldersFirst = code <= SORT_DATE;
    RowKey key{row, e, "", {0, 0}, {0, 0}, 0, 0, 0, facts.folder == foldersFirst ? 0 : 1};
    const int column = code % SORT_DESCENDING;
    const bool descending = code >= SORT_DESCENDING;
    auto copy = [](std::uint64_t to[2], const std::uint64_t from[2]) {
        to[0] = from[0];
        to[1] = from[1];
    };
    switch (column) {
    case SORT_NAME:
        key.text = e->m_strName.c_str();
        copy(key.head, facts.nameHead);
        return key;
    case SORT_SIZE:
        key.number = facts.size;
        copy(key.tie, descending ? facts.nameHead : facts.nameBytes);
        return key;
    case SORT_DATE:
        key.time = facts.time;
        key.status = facts.status;
        copy(key.tie, facts.nameHead);
        return key;
    case SORT_TYPE:
        key.text = e->m_strType.c_str();
        copy(key.tie, facts.nameHead);
        break;
    case SORT_DESCRIPTION: key.text = e->m_strDescription.c_str(); break;
    case SORT_PERMISSIONS: key.text = e->m_strPermissions.c_str(); break;
    case SORT_OWNER: key.text = e->m_strOwner.c_str(); break;
    case SORT_GROUP: key.text = e->m_strGroup.c_str(); break;
    default: break;
    }
    MakeHead(key.text, key.head);
    return key;
}

int CompareRowKeys(const RowKey& a, const RowKey& b, int column, bool descending) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0] ? -1 : 1;
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1] ? -1 : 1;
    if (int r = CompareEntryTextNoCase(a.text, b.text)) return r;
    if (a.number != b.number) return a.number < b.number ? -1 : 1;
    if (a.time != b.time) return a.time < b.time ? -1 : 1;
    if (a.status != b.status) return a.status < b.status ? -1 : 1;
    if (a.tie[0] != b.tie[0]) return a.tie[0] < b.tie[0] ? -1 : 1;
    if (a.tie[1] != b.tie[1]) return a.tie[1] < b.tie[1] ? -1 : 1;
    switch (column) {
    case SORT_SIZE:
        if (!descending) return a.entry->m_strName.Compare(b.entry->m_strName.c_str());
        [[fallthrough]];
    case SORT_TYPE:
    case SORT_DATE: return CompareEntryTextNoCase(a.entry->m_strName.c_str(), b.entry->m_strName.c_str());
    default: return 0;
    }
}

}  // namespace

void CFTPList::AppendRow(CFTPItem* entry) {
    RowFacts facts;
    {
        std::shared_lock<std::shared_mutex> guard(CFTPItem::TextLock());
        MakeHead(entry->m_strName.c_str(), facts.nameHead);
        MakeHead(entry->m_strName.c_str(), facts.nameBytes, false);
    }
    facts.size = entry->m_nSize;
    facts.time = entry->m_date.TimeOrderValue();
    facts.status = static_cast<int>(entry->m_date.GetStatus());
    facts.folder = entry->m_nIcon == 0;
    m_rows.push_back(entry);
    m_facts.push_back(facts);
}

void CFTPList::Sort() {
    const std::vector<CFTPItem*> selected = SelectedEntries();
    const CFTPItem* focused = FocusedEntry();
    const int code = m_nSort;
    const int column = code % SORT_DESCENDING;
    const bool descending = code >= SORT_DESCENDING;
    {
        std::shared_lock<std::shared_mutex> guard(CFTPItem::TextLock());
        // The "New Folder" row stays on top.
        size_t pinned = 0;
        while (pinned < m_rows.size() && !m_rows[pinned]) ++pinned;
        std::vector<RowKey> keys;
        keys.reserve(m_rows.size() - pinned);
        for (size_t row = pinned; row < m_rows.size(); ++row)
            keys.push_back(MakeRowKey(row, m_rows[row], m_facts[row], code));
        std::sort(keys.begin(), keys.end(), [column, descending](const RowKey& a, const RowKey& b) {
            if (a.rank != b.rank) return a.rank < b.rank;
            const int r = CompareRowKeys(a, b, column, descending);
            return descending ? r > 0 : r < 0;
        });
        std::vector<RowFacts> facts(m_facts.begin(), m_facts.begin() + static_cast<std::ptrdiff_t>(pinned));
        facts.reserve(m_facts.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            m_rows[pinned + i] = keys[i].entry;
            facts.push_back(m_facts[keys[i].row]);
        }
        m_facts.swap(facts);
    }
    Populate();
    Reselect(selected, focused);
}

void CFTPList::Populate() {
    const long count = RowCount();
    if (m_pList->GetItemCount() != 0 && m_pList->GetItemCount() != count) m_pList->DeleteAllItems();
    m_pList->SetItemCount(count);
    m_pList->Refresh();
}

void CFTPList::Reselect(const std::vector<CFTPItem*>& selected, const CFTPItem* focused) {
    if (RowCount() == 0) return;
    if (m_pList->GetSelectedItemCount() > 0) m_pList->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    if (selected.empty() && !focused) return;
    const std::unordered_set<const CFTPItem*> wanted(selected.begin(), selected.end());
    for (long row = 0; row < RowCount(); ++row) {
        const CFTPItem* entry = m_rows[static_cast<size_t>(row)];
        if (wanted.count(entry)) m_pList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        if (entry && entry == focused) m_pList->SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    }
}

void CFTPList::FocusTopRowIfNone() {
    if (RowCount() == 0 || FocusedRow() >= 0) return;
    const long top = m_pList->InReportView() ? std::max(0L, m_pList->GetTopItem()) : 0;
    m_pList->SetItemState(top, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED,
                          wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
}

CFTPItem* CFTPList::RowEntry(long row) const {
    if (row < 0 || row >= RowCount()) return nullptr;
    return m_rows[static_cast<size_t>(row)];
}

long CFTPList::RowOf(const CFTPItem* entry) const {
    const auto at = std::find(m_rows.begin(), m_rows.end(), entry);
    return at == m_rows.end() ? -1 : static_cast<long>(at - m_rows.begin());
}

bool CFTPList::IsNewFolderRow(long row) const { return row >= 0 && row < RowCount() && !RowEntry(row); }

void CFTPList::RemoveNewFolderRow(long row) {
    if (!IsNewFolderRow(row)) return;
    m_rows.erase(m_rows.begin() + row);
    m_facts.erase(m_facts.begin() + row);
    m_pList->DeleteItem(row);
}

wxString CFTPList::RowText(long row, long column) const {
    const CFTPItem* entry = RowEntry(row);
    if (!entry) return IsNewFolderRow(row) && column == COL_NAME ? wxString("New Folder") : wxString();
    switch (column) {
    case COL_NAME: return Wx(entry->GetName());
    case COL_DESCRIPTION: return Wx(entry->GetDescription());
    case COL_SIZE: return entry->IsFolder() ? wxString() : SizeText(entry->GetSize());
    case COL_TYPE: return Wx(entry->GetTypeText());
    case COL_DATE: return Wx(entry->GetDateText());
    case COL_PERMISSIONS: return Wx(entry->GetPermissions());
    case COL_OWNER: return Wx(entry->GetOwner());
    case COL_GROUP: return Wx(entry->GetGroup());
    default: return {};
    }
}

int CFTPList::RowImage(long row) const {
    const CFTPItem* entry = RowEntry(row);
    if (!entry) return IsNewFolderRow(row) ? 0 : 1;
    // An index from another view's type cache (entries outlive views) is
    // none of this one's pictures.
    const int icon = entry->GetIcon();
    return icon < 0 || icon >= m_pSmallImages->GetImageCount() ? 1 : icon;
}

long CFTPList::FocusedRow() const {
    if (!m_pList || RowCount() == 0) return -1;
    return m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
}

std::vector<long> CFTPList::SelectedRows() const {
    std::vector<long> rows;
    if (!m_pList || RowCount() == 0 || m_pList->GetSelectedItemCount() == 0) return rows;
    for (long row = m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
         row = m_pList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    return rows;
}

CFTPItem* CFTPList::FocusedEntry() const { return RowEntry(FocusedRow()); }

std::vector<CFTPItem*> CFTPList::SelectedEntries() const {
    std::vector<CFTPItem*> entries;
    for (long row : SelectedRows())
        if (CFTPItem* entry = RowEntry(row)) entries.push_back(entry);
    return entries;
}

// --- File types ---

int CFTPList::GetTypeIcon(LPCTSTR extension, CString& typeText) {
    const std::string ext = extension ? extension : "";
    if (ext.empty()) {
        typeText = "File";
        return 1;
    }
    std::string key = ext;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (const auto hit = m_types.find(key); hit != m_types.end()) {
        if (typeText.IsEmpty()) typeText = hit->second.text;
        return hit->second.image;
    }
    const size_t period = ext.find('.');
    const std::string bare = period == std::string::npos ? std::string() : ext.substr(period + 1);
    CString fallback(bare);
    fallback.MakeUpper();
    fallback += " File";

    if (m_nTypeImages >= kMaxTypes) {
        // Once in a fill, however many rows of new types it has.
        if (!m_bTypesFullTold) {
            m_bTypesFullTold = true;
            EngineMessageBox(LoadStringText(61607), MB_ICONSTOP);
        }
        typeText = fallback;
        return 1;
    }
    CachedType type{fallback, 1};
    DesktopFileType desktop;
    const wxString name = wxString::FromUTF8(bare);
    if (!bare.empty() && (m_lookUpType ? m_lookUpType(name, desktop) : LookUpDesktopFileType(name, desktop))) {
        if (!desktop.description.empty()) type.text = Cs(desktop.description);
        if (desktop.large.IsOk() && desktop.small.IsOk() && desktop.large.GetWidth() == 32 &&
            desktop.small.GetWidth() == 16) {
            const int large = m_pLargeImages->Add(desktop.large);
            const int small = m_pSmallImages->Add(desktop.small);
            if (large >= 0 && large == small) type.image = large;
        }
    }
    // Types the desktop does not know, or shows without a picture, are
    // remembered too (the database does not change while the program runs),
    // as many of them as types with pictures; past that they are looked up
    // each time.
    if (type.image > 1) {
        m_types.emplace(std::move(key), type);
        ++m_nTypeImages;
    } else if (m_types.size() - m_nTypeImages < kMaxTypes) {
        m_types.emplace(std::move(key), type);
    }
    if (typeText.IsEmpty()) typeText = type.text;
    return type.image;
}

// --- Commands ---

bool CFTPList::Connected() const {
    if (m_isConnected) return m_isConnected();
    return m_pDocument && m_pDocument->IsConnected();
}

void CFTPList::OpenEntry(CFTPItem* entry) {
    if (!entry || !m_pDocument || !Connected()) return;
    wxBusyCursor wait;
    if (!entry->IsFolder()) {
        m_pDocument->OpenItem(entry);
        return;
    }
    const CString path = entry->GetFullPath();
    ClearRows();
    m_pDocument->GoToFolder((path.str() + "/").c_str(), nullptr);
    m_pList->SetFocus();
}

void CFTPList::ActivateFocused() {
    CFTPItem* entry = FocusedEntry();
    if (!entry) return;
    if (entry->IsFolder()) OpenEntry(entry);
    else DownloadSelection(TRUE);
}

void CFTPList::DeleteSelection() {
    if (m_pList->GetEditControl()) return;  // Delete inside the label editor
    const std::vector<CFTPItem*> entries = SelectedEntries();
    // Nothing would list the folder again: its cached entries stay.
    if (entries.empty() || !m_pDocument || !Connected()) return;
    const bool one = entries.size() == 1;
    CConfirmDeleteDlg dialog(one ? "Confirm File Delete" : "Confirm Multiple File Delete", this);
    if (one) dialog.m_strMessage.Format("Are you sure you want to delete '%s'?", entries[0]->GetName().c_str());
    else dialog.m_strMessage.Format("Are you sure you want to delete these %i items?", static_cast<int>(entries.size()));
    if ((m_askDelete ? m_askDelete(dialog) : dialog.DoModal()) != IDOK) return;

    // The rows' entries live until the rows go, whatever the deletes do;
    // the folder may go meanwhile (a recursive delete serves messages).
    const std::shared_ptr<const CFTPEntries> keep = m_entries;
    CFTPDir* folder = m_pFolder;
    const std::weak_ptr<const void> folderLife = folder ? folder->LifeToken() : std::weak_ptr<const void>();
    const std::weak_ptr<const void> life = LifeToken();
    bool folderDeleted = false;
    for (CFTPItem* entry : entries) {
        folderDeleted = folderDeleted || entry->IsFolder();
        m_pDocument->DeleteItem(entry);
        if (life.expired()) return;
    }
    if (!folder || folderLife.expired() || !Connected()) return;
    const bool shown = folder == m_pFolder;
    if (shown) ClearRows();
    folder->Refresh(folderDeleted);
    if (shown && folder->m_bListing) ShowBusyAnimation();
}

void CFTPList::CreateDesktopShortcut(CFTPItem* entry) {
    if (!entry || !entry->IsFolder()) return;
    const std::string name = entry->GetName().str();
    const std::string profile = g_strCurProfile.str();
    const std::string description = name + " on '" + profile + "'";
    const CString argument = MakeShortcutArgument(profile.c_str(), entry->GetFullPath().c_str());
    const std::string path = DesktopFolder() + "/" + DesktopFileName(description) + ".desktop";
    const std::string program = wxStandardPaths::Get().GetExecutablePath().utf8_string();
    if (!wxDirExists(wxString::FromUTF8(DesktopFolder())) ||
        !WriteDesktopEntry(path, description, program, {argument.str()}, "folder-remote")) {
        EngineMessageBox(LoadStringText(61598), MB_ICONSTOP);
        return;
    }
    CString done;
    done.Format(LoadStringText(61599), name.c_str());
    EngineMessageBox(done, MB_ICONINFORMATION);
}

void CFTPList::RenameFocused() {
    const long row = FocusedRow();
    if (row < 0 || !Connected()) return;
    for (long other : SelectedRows())
        if (other != row) m_pList->SetItemState(other, 0, wxLIST_STATE_SELECTED);
    m_pList->EditLabel(row);
}

void CFTPList::NewFolder() {
    if (!Connected() || m_pList->GetEditControl()) return;
    if (RowCount() > 0) {
        if (m_pList->GetSelectedItemCount() > 0) m_pList->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
        if (const long focused = FocusedRow(); focused >= 0) m_pList->SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
    }
    m_rows.insert(m_rows.begin(), nullptr);
    m_facts.insert(m_facts.begin(), RowFacts{});
    m_pList->SetItemCount(RowCount());
    m_pList->Refresh();
    m_pList->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                          wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_pList->EnsureVisible(0);
    m_pList->SetFocus();
    m_pList->EditLabel(0);
}

void CFTPList::CancelLabelEdit() {
    if (m_pList && m_pList->GetEditControl()) m_pList->EndEditLabel(true);
}

std::unique_ptr<CItemGenPage> CFTPList::MakePropertiesPage(CFTPItem* entry) const {
    const int icon = entry->GetIcon();
    const int image = icon < 0 || icon >= m_pLargeImages->GetImageCount() ? 1 : icon;
    auto page = std::make_unique<CItemGenPage>(wxBitmapBundle(m_pLargeImages->GetBitmap(image)));
    page->m_strDate = entry->GetDateText();
    page->m_strName = entry->GetName();
    page->m_strOwner = entry->GetOwner();
    page->m_strGroup = entry->GetGroup();
    page->m_strLocation = entry->GetFullPath();
    page->m_strType = entry->GetTypeText();
    page->m_strDescription = entry->GetDescription();
    if (page->m_strDescription.IsEmpty()) page->m_strDescription = "No description available";
    page->m_strSize.Format("%.2fKB (%llu bytes)", static_cast<double>(entry->GetSize()) / 1024,
                           static_cast<unsigned long long>(entry->GetSize()));
    page->m_strPermissions = entry->GetPermissions();
    return page;
}

void CFTPList::ShowProperties(CFTPItem* entry) {
    if (!entry) return;
    CString caption;
    caption.Format("%s Properties", entry->GetName().c_str());
    wxDialog sheet(wxGetTopLevelParent(this), wxID_ANY, Wx(caption));
    auto* book = new wxNotebook(&sheet, wxID_ANY);
    CItemGenPage* page = MakePropertiesPage(entry).release();
    if (!page->Create(book)) {
        delete page;
        return;
    }
    book->AddPage(page, CItemGenPage::Caption());
    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(book, 1, wxEXPAND | wxALL, 7);
    body->Add(sheet.CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 7);
    sheet.SetSizerAndFit(body);
    sheet.CentreOnParent();
    sheet.ShowModal();
}

void CFTPList::SelectAll() {
    if (RowCount() > 0) m_pList->SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_pList->SetFocus();
}

void CFTPList::InvertSelection() {
    for (long row = 0; row < RowCount(); ++row) {
        const bool on = m_pList->GetItemState(row, wxLIST_STATE_SELECTED) != 0;
        m_pList->SetItemState(row, on ? 0 : wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    m_pList->SetFocus();
}

void CFTPList::ToggleLinkType() {
    CFTPItem* entry = FocusedEntry();
    if (!entry || !entry->ToggleFolder()) return;
    // The control's states still count the rows as they were.
    const std::vector<CFTPItem*> selected = SelectedEntries();
    const auto at = std::find(m_rows.begin(), m_rows.end(), entry);
    m_facts.erase(m_facts.begin() + (at - m_rows.begin()));
    m_rows.erase(at);
    entry->AddToList(this);
    Sort();
    Reselect(selected, entry);
}

void CFTPList::GoUp() {
    if (!m_pDocument || !m_pFolder) return;
    const std::string parent = ParentPath(m_pFolder->GetPath().str());
    if (parent.empty()) return;
    ClearRows();
    m_pDocument->GoToFolder(parent.c_str(), nullptr);
}

void CFTPList::SetListStyle(int style) {
    if (style < STYLE_LARGE_ICONS || style > STYLE_LIST || style == m_nListStyle) return;
    if (m_nListStyle == STYLE_DETAILS) SaveColumnWidths();
    MakeListCtrl(style);
    WriteSetting(settings::kListStyle, style);
}

void CFTPList::ClickColumn(int column) {
    if (column < 0 || column >= COL_COUNT) return;
    m_nSort = m_nSort == column ? column + SORT_DESCENDING : column;
    Sort();
}

void CFTPList::ArrangeBy(int column) {
    if (column < 0 || column >= COL_COUNT) return;
    m_nSort = column;
    Sort();
}

void CFTPList::ToggleAutoArrange() {
    m_bAutoArrange = !m_bAutoArrange;
    MakeListCtrl(m_nListStyle);
}

bool CFTPList::HandleKey(int keyCode, int modifiers) {
    switch (keyCode) {
    case WXK_TAB:
        if (modifiers != wxMOD_NONE || !m_onTab) return false;
        m_onTab();
        return true;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
        if (m_pList->GetEditControl()) return false;
        DeleteSelection();
        return true;
    case WXK_BACK:
        if (m_pList->GetEditControl()) return false;
        GoUp();
        return true;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        if (modifiers == wxMOD_ALT) {
            ShowProperties(FocusedEntry());
            return true;
        }
        if (modifiers != wxMOD_NONE) return false;
        ActivateFocused();
        return true;
    case WXK_WINDOWS_MENU:
        ShowContextMenu(wxDefaultPosition);
        return true;
    case WXK_F10:
        if (modifiers != wxMOD_SHIFT) return false;
        ShowContextMenu(wxDefaultPosition);
        return true;
    default:
        return false;
    }
}

// --- The context menu ---

wxPoint CFTPList::KeyboardMenuPoint() const {
    const long row = FocusedRow();
    wxRect icon;
    if (row >= 0 && m_pList->GetItemRect(row, icon, wxLIST_RECT_ICON))
        return wxPoint(icon.x + icon.width / 2, icon.y + icon.height / 2);
    const wxSize size = m_pList->GetSize();
    return wxPoint(size.x / 4, size.y / 4);
}

void CFTPList::OnContextMenu(wxContextMenuEvent& event) {
    const wxPoint screen = event.GetPosition();
    ShowContextMenu(screen == wxDefaultPosition ? wxDefaultPosition : m_pList->ScreenToClient(screen));
}

void CFTPList::ShowContextMenu(const wxPoint& point) {
    const wxPoint at = point == wxDefaultPosition ? KeyboardMenuPoint() : point;
    std::unique_ptr<wxMenu> menu = MakeContextMenu();
    if (m_showMenu) m_showMenu(*menu, at);
    else m_pList->PopupMenu(menu.get(), at);
}

std::unique_ptr<wxMenu> CFTPList::MakeContextMenu() const {
    auto menu = std::make_unique<wxMenu>();
    const std::vector<CFTPItem*> selected = SelectedEntries();
    CFTPItem* entry = FocusedEntry();
    if (!entry && !selected.empty()) entry = selected.front();
    if (entry && !selected.empty()) {
        const bool folder = entry->IsFolder();
        const bool listing = m_pFolder && m_pFolder->m_bListing;
        if (folder) {
            menu->Append(WxCommandId(ID_OPEN), "&Explore");
        } else {
            menu->Append(WxCommandId(ID_OPEN), "&Open");
            menu->Append(WxCommandId(ID_QUICK_VIEW), m_bQuickViewPlus ? "&Quick View Plus" : "&Quick View");
        }
        menu->Append(WxCommandId(ID_DOWNLOAD), "&Download");
        menu->Append(WxCommandId(ID_DOWNLOAD_TO), "Download &To...");
        if (folder) menu->Append(WxCommandId(ID_CREATE_SHORTCUT), "Create &Shortcut");
        menu->AppendSeparator();
        menu->Append(WxCommandId(ID_DELETE), "&Delete");
        menu->Append(WxCommandId(ID_RENAME), "Rena&me");
        const bool connected = Connected();
        for (int id : {ID_OPEN, ID_QUICK_VIEW, ID_DELETE, ID_RENAME})
            if (menu->FindItem(WxCommandId(id))) menu->Enable(WxCommandId(id), connected);
        menu->Enable(WxCommandId(ID_DOWNLOAD), connected && !listing);
        menu->Enable(WxCommandId(ID_DOWNLOAD_TO), connected && !listing);
        menu->AppendSeparator();
        if (entry->IsLink()) {
            menu->Append(ID_TOGGLE_LINK_TYPE, folder ? "Treat Link as &File" : "Treat Link as &Folder");
            menu->AppendSeparator();
        }
        menu->Append(WxCommandId(ID_PROPERTIES), "P&roperties");
        return menu;
    }
    auto* view = new wxMenu;
    const char* styleNames[] = {"Lar&ge Icons", "S&mall Icons", "&List", "&Details"};
    int n = 0;
    for (const auto& [id, style] : kStyleCommands) {
        view->AppendRadioItem(WxCommandId(id), styleNames[n++]);
        if (style == m_nListStyle) view->Check(WxCommandId(id), true);
    }
    auto* arrange = new wxMenu;
    const char* sortNames[] = {"by &Name",        "by D&escription", "by &Size",  "by &Type",
                               "by &Date",        "by &Permissions", "by &Owner", "by &Group"};
    n = 0;
    for (const auto& [id, column] : kArrangeCommands) arrange->Append(WxCommandId(id), sortNames[n++]);
    arrange->AppendSeparator();
    arrange->AppendCheckItem(WxCommandId(ID_AUTO_ARRANGE), "&Auto Arrange");
    arrange->Check(WxCommandId(ID_AUTO_ARRANGE), m_bAutoArrange);
    auto* create = new wxMenu;
    create->Append(WxCommandId(ID_NEW_FOLDER), "&Folder");
    create->Enable(WxCommandId(ID_NEW_FOLDER), Connected());
    menu->Append(WxCommandId(ID_UPLOAD), "&Upload...");
    menu->AppendSeparator();
    menu->AppendSubMenu(view, "&View");
    menu->AppendSubMenu(arrange, "Arrange &Icons");
    menu->AppendSeparator();
    menu->AppendSubMenu(create, "&New");
    menu->AppendSeparator();
    menu->Append(WxCommandId(ID_REFRESH), "&Refresh");
    return menu;
}

namespace {

// Whether the item an update event is for has a check mark to set.
bool CanCheck(const wxUpdateUIEvent& event) {
    if (auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject())) {
        const wxMenuItem* item = menu->FindItem(event.GetId());
        return item && item->IsCheckable();
    }
    if (auto* bar = dynamic_cast<wxToolBar*>(event.GetEventObject())) {
        const wxToolBarToolBase* tool = bar->FindById(event.GetId());
        return tool && tool->CanBeToggled();
    }
    return false;
}

}  // namespace

void CFTPList::OnUpdateCommand(wxUpdateUIEvent& event) {
    const int id = event.GetId() == ID_TOGGLE_LINK_TYPE ? ID_TOGGLE_LINK_TYPE : event.GetId() + kWxCommandOffset;
    for (const auto& [command, style] : kStyleCommands) {
        if (id != command) continue;
        event.Enable(true);
        if (CanCheck(event)) event.Check(style == m_nListStyle);
        return;
    }
    for (const auto& [command, column] : kArrangeCommands)
        if (id == command) return event.Enable(true);
    switch (id) {
    case ID_OPEN:
    case ID_QUICK_VIEW:
    case ID_DOWNLOAD:
    case ID_DOWNLOAD_TO:
    case ID_DELETE:
    case ID_PROPERTIES:
    case ID_CREATE_SHORTCUT:
    case ID_RENAME: break;
    case ID_NEW_FOLDER: return event.Enable(Connected());
    case ID_AUTO_ARRANGE:
        event.Enable(true);
        if (CanCheck(event)) event.Check(m_bAutoArrange);
        return;
    case ID_SELECT_ALL:
    case ID_INVERT_SELECTION:
    case ID_TOGGLE_LINK_TYPE: return event.Enable(true);
    default: return event.Skip();
    }
    // The commands on the focused row; those the server carries out need
    // a connection.
    const long row = FocusedRow();
    const CFTPItem* entry = RowEntry(row);
    const bool connected = Connected();
    switch (id) {
    case ID_QUICK_VIEW:
        event.Enable(connected && entry && !entry->IsFolder());
        if (m_bQuickViewPlus) event.SetText("&Quick View Plus");
        break;
    case ID_DOWNLOAD:
    case ID_DOWNLOAD_TO: event.Enable(connected && entry && !(m_pFolder && m_pFolder->m_bListing)); break;
    case ID_CREATE_SHORTCUT: event.Enable(entry && entry->IsFolder()); break;
    case ID_RENAME: event.Enable(connected && row >= 0); break;
    case ID_OPEN:
    case ID_DELETE: event.Enable(connected && entry != nullptr); break;
    default: event.Enable(entry != nullptr); break;
    }
}

void CFTPList::OnCommand(wxCommandEvent& event) {
    const int id = event.GetId() == ID_TOGGLE_LINK_TYPE ? ID_TOGGLE_LINK_TYPE : event.GetId() + kWxCommandOffset;
    // The control is made anew for these: not while its pop-up menu is up.
    for (const auto& [command, style] : kStyleCommands)
        if (id == command) return CallAfter([this, style = style] { SetListStyle(style); });
    for (const auto& [command, column] : kArrangeCommands)
        if (id == command) return ArrangeBy(column);
    switch (id) {
    case ID_OPEN: OpenEntry(FocusedEntry()); break;
    case ID_QUICK_VIEW:
        if (CFTPItem* entry = FocusedEntry(); entry && !entry->IsFolder() && m_pDocument && Connected())
            m_pDocument->QuickViewItem(entry);
        break;
    case ID_DOWNLOAD: DownloadSelection(FALSE); break;
    case ID_DOWNLOAD_TO: DownloadSelection(TRUE); break;
    case ID_DELETE: DeleteSelection(); break;
    case ID_RENAME: RenameFocused(); break;
    case ID_PROPERTIES: ShowProperties(FocusedEntry()); break;
    case ID_CREATE_SHORTCUT: CreateDesktopShortcut(FocusedEntry()); break;
    case ID_TOGGLE_LINK_TYPE: ToggleLinkType(); break;
    case ID_AUTO_ARRANGE: CallAfter([this] { ToggleAutoArrange(); }); break;
    // The edit would lose its focus to a closing menu.
    case ID_NEW_FOLDER: CallAfter([this] { NewFolder(); }); break;
    case ID_SELECT_ALL: SelectAll(); break;
    case ID_INVERT_SELECTION: InvertSelection(); break;
    default: event.Skip();  // Upload and Refresh are the document's
    }
}
