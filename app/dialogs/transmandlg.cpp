#include "transmandlg.h"

#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commandids.h"
#include "dialoglayout.h"
#include "firstshow.h"
#include "settings.h"
#include "strtable.h"
#include "transjob.h"

namespace {

constexpr int kColumns = 7;
constexpr int kImageSize = 16;
const wxColour kTransparent(255, 0, 255);

struct ColumnSpec {
    UINT heading;
    int width;
};
constexpr ColumnSpec kColumnSpecs[kColumns] = {
    {61649, 120}, {61650, 80}, {61651, 100}, {61652, 100}, {61653, 80}, {61664, 80}, {61665, 80},
};

// One state image: a disc with a glyph, the corners transparent.
wxBitmap StateImage(int state) {
    wxBitmap bitmap(kImageSize, kImageSize, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(kTransparent));
        dc.Clear();
        const wxColour fill[] = {wxColour(255, 255, 255), wxColour(40, 110, 220), wxColour(30, 150, 60),
                                 wxColour(200, 30, 30), wxColour(128, 128, 128)};
        dc.SetPen(wxPen(state == JOB_PENDING ? wxColour(90, 90, 90) : fill[state].ChangeLightness(70)));
        dc.SetBrush(wxBrush(fill[state]));
        dc.DrawCircle(8, 8, 7);
        const wxPen glyph(state == JOB_PENDING ? wxColour(60, 60, 60) : *wxWHITE, 2);
        dc.SetPen(glyph);
        switch (state) {
        case JOB_PENDING:  // clock hands
            dc.DrawLine(8, 8, 8, 3);
            dc.DrawLine(8, 8, 11, 10);
            break;
        case JOB_ACTIVE: {  // arrow to the right
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(*wxWHITE_BRUSH);
            const wxPoint arrow[] = {{6, 4}, {12, 8}, {6, 12}};
            dc.DrawPolygon(3, arrow);
            break;
        }
        case JOB_COMPLETE:  // tick
            dc.DrawLine(4, 8, 7, 11);
            dc.DrawLine(7, 11, 12, 5);
            break;
        case JOB_ERROR:  // cross
            dc.DrawLine(5, 5, 11, 11);
            dc.DrawLine(11, 5, 5, 11);
            break;
        default:  // bar: stopped
            dc.DrawLine(4, 8, 12, 8);
            break;
        }
        dc.SelectObject(wxNullBitmap);
    }
    bitmap.SetMask(new wxMask(bitmap, kTransparent));
    return bitmap;
}

wxImageList* MakeStateImages() {
    auto* images = new wxImageList(kImageSize, kImageSize, true, 5);
    for (int state = JOB_PENDING; state <= JOB_CANCELLED; ++state) {
        if (images->Add(StateImage(state)) < 0) {
            delete images;
            return nullptr;
        }
    }
    return images;
}

int ReadInt(const IntSetting& s) { return static_cast<int>(ReadSetting(s)); }

// The "&Transfer" menu, for the menu bar and the pop-up.
wxMenu* TransferMenu() {
    auto* menu = new wxMenu;
    menu->Append(WxCommandId(CTransManDlg::ID_TRANSFER_CANCEL), "&Cancel");
    menu->Append(WxCommandId(CTransManDlg::ID_TRANSFER_RESUBMIT), "&Resubmit");
    return menu;
}

// The row under a point of the list's client area, or -1. The rows' own
// rectangles decide, as they are in the list's coordinates with the header
// above them.
long RowAt(wxListCtrl& list, const wxPoint& point) {
    const long top = std::max(0L, list.GetTopItem());
    const long end = std::min<long>(list.GetItemCount(), top + list.GetCountPerPage() + 1);
    for (long row = top; row < end; ++row) {
        wxRect rect;
        if (list.GetItemRect(row, rect) && rect.Contains(point)) return row;
    }
    return -1;
}

}  // namespace

// The rows of the list, in the order they were made: the job each shows and
// its cached texts and image. The queue's walk updates them; the list reads
// them when it paints.
class CTransRowStore : public ITransRows {
public:
    struct Row {
        const void* job = nullptr;
        std::array<CString, kColumns> text;
        int image = -1;
        bool changed = false;
    };

    int FindRow(const void* job) override {
        const auto it = m_index.find(job);
        return it == m_index.end() ? -1 : it->second;
    }
    int InsertRow(const CString& text, const void* job) override {
        const int row = static_cast<int>(m_rows.size());
        m_rows.push_back(Row{job, {}, -1, false});
        m_rows.back().text[0] = text;
        m_index.emplace(job, row);
        return row;
    }
    void SetText(int row, int column, const CString& text) override {
        if (!Valid(row) || column < 0 || column >= kColumns) return;
        CString& cell = m_rows[row].text[column];
        if (cell == text) return;
        cell = text;
        Touch(row);
    }
    void SetImage(int row, int image) override {
        if (!Valid(row) || m_rows[row].image == image) return;
        m_rows[row].image = image;
        Touch(row);
    }

    long Count() const { return static_cast<long>(m_rows.size()); }
    const Row& operator[](long row) const { return m_rows[row]; }
    // The rows changed since the last call, each once.
    std::vector<int> TakeChanged() {
        for (int row : m_changed) m_rows[row].changed = false;
        return std::exchange(m_changed, {});
    }

private:
    bool Valid(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }
    void Touch(int row) {
        if (m_rows[row].changed) return;
        m_rows[row].changed = true;
        m_changed.push_back(row);
    }

    std::vector<Row> m_rows;
    std::unordered_map<const void*, int> m_index;
    std::vector<int> m_changed;
};

namespace {

// The virtual report list over the row store.
class CTransList : public wxListCtrl {
public:
    CTransList(wxWindow* parent, const CTransRowStore& rows)
        : wxListCtrl(parent, CTransManDlg::IDC_LIST, wxDefaultPosition, wxDefaultSize,
                     wxLC_REPORT | wxLC_VIRTUAL | wxBORDER_THEME),
          m_rows(rows) {}

    wxString OnGetItemText(long item, long column) const override {
        if (item < 0 || item >= m_rows.Count() || column < 0 || column >= kColumns) return wxString();
        return WxText(m_rows[item].text[column]);
    }
    int OnGetItemImage(long item) const override {
        if (!GetImageList(wxIMAGE_LIST_SMALL) || item < 0 || item >= m_rows.Count()) return -1;
        const int image = m_rows[item].image;
        return image >= JOB_PENDING && image <= JOB_CANCELLED ? image : -1;
    }

private:
    const CTransRowStore& m_rows;
};

}  // namespace

CTransManDlg::CTransManDlg(wxWindow* /*parent*/)
    : wxFrame(nullptr, wxID_ANY, "Transfer Manager"), m_rows(std::make_unique<CTransRowStore>()) {
    auto* menuBar = new wxMenuBar;
    menuBar->Append(TransferMenu(), "&Transfer");
    auto* edit = new wxMenu;
    edit->Append(WxCommandId(ID_EDIT_SELECT_ALL), "Select &All\tCtrl+A");
    edit->Append(WxCommandId(ID_EDIT_INVERT_SELECTION), "&Invert Selection");
    menuBar->Append(edit, "&Edit");
    SetMenuBar(menuBar);

    m_list = new CTransList(this, *m_rows);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_list, 1, wxEXPAND);
    SetSizer(sizer);

    m_pStateImages = MakeStateImages();
    if (m_pStateImages) m_list->SetImageList(m_pStateImages, wxIMAGE_LIST_SMALL);

    // The template's size, centred; then the stored rectangle, if any.
    SetClientSize(ConvertDialogToPixels(wxSize(334, 116)));
    CentreOnScreen();
    const int left = ReadInt(settings::kTManLeft);
    const int top = ReadInt(settings::kTManTop);
    const int right = ReadInt(settings::kTManRight);
    const int bottom = ReadInt(settings::kTManBottom);
    if (left != -1) {
        // A size that cannot be (an edge missing) keeps the template's.
        const wxSize size = GetSize();
        SetSize(left, top, right - left > 0 ? right - left : size.x, bottom - top > 0 ? bottom - top : size.y);
    }

    for (int column = 0; column < kColumns; ++column)
        m_list->AppendColumn(WxText(LoadStringText(kColumnSpecs[column].heading)), wxLIST_FORMAT_LEFT,
                             kColumnSpecs[column].width);

    m_refreshTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RefreshRows(); }, m_refreshTimer.GetId());
    Bind(wxEVT_CLOSE_WINDOW, &CTransManDlg::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &CTransManDlg::OnCharHook, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnEditSelectAll(); }, WxCommandId(ID_EDIT_SELECT_ALL));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnEditInvertSelection(); }, WxCommandId(ID_EDIT_INVERT_SELECTION));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnTransferCancel(); }, WxCommandId(ID_TRANSFER_CANCEL));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnTransferResubmit(); }, WxCommandId(ID_TRANSFER_RESUBMIT));
    m_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent&) { OnRclickList(wxGetMousePosition()); });

    RefreshRows();
    PrepareFirstShow(*this, left != -1 ? FirstShow::kOuterRect : FirstShow::kCentred);
    Show();
}

CTransManDlg::~CTransManDlg() {
    m_refreshTimer.Stop();
    if (m_list) m_list->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
    delete m_pStateImages;
}

void CTransManDlg::UpdateList() {
    if (m_refreshTimer.IsRunning()) return;  // a refresh is already due
    const auto since = std::chrono::steady_clock::now() - m_lastRefresh;
    if (since >= kRefreshInterval) {
        RefreshRows();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kRefreshInterval - since);
    m_refreshTimer.StartOnce(std::max(1, static_cast<int>(wait.count())));
}

void CTransManDlg::RefreshRows() {
    m_refreshTimer.Stop();
    m_lastRefresh = std::chrono::steady_clock::now();
    ++m_nRefreshes;
    g_transQueue.UpdateList(*m_rows);

    const long shown = m_list->GetItemCount();
    const std::vector<int> changed = m_rows->TakeChanged();
    if (m_rows->Count() != shown) m_list->SetItemCount(m_rows->Count());
    // Only rows in view are painted again; the others are read when scrolled to.
    const long top = m_list->GetTopItem();
    const long bottom = top + m_list->GetCountPerPage();
    for (int row : changed) {
        if (row >= top && row <= bottom && row < shown) m_list->RefreshItem(row);
    }
}

void CTransManDlg::ShowAgain() {
    if (IsIconized()) Iconize(false);
    if (IsMaximized()) Maximize(false);
    Show();
    Raise();
    m_list->SetFocus();
}

long CTransManDlg::FindRow(const void* job) const { return m_rows->FindRow(job); }

void CTransManDlg::StoreRect() {
    if (IsIconized() || IsMaximized() || IsFullScreen()) return;
    const wxRect rect = GetRect();
    WriteSetting(settings::kTManLeft, rect.GetLeft());
    WriteSetting(settings::kTManTop, rect.GetTop());
    WriteSetting(settings::kTManRight, rect.GetLeft() + rect.GetWidth());
    WriteSetting(settings::kTManBottom, rect.GetTop() + rect.GetHeight());
}

void CTransManDlg::OnClose(wxCloseEvent&) {
    StoreRect();
    Hide();
}

void CTransManDlg::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (event.GetModifiers() == wxMOD_NONE &&
        (key == WXK_ESCAPE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER)) {
        Hide();
        return;
    }
    event.Skip();
}

void CTransManDlg::OnRclickList(const wxPoint& screen) {
    if (RowAt(*m_list, m_list->ScreenToClient(screen)) < 0) return;
    if (m_list->GetSelectedItemCount() == 0) return;
    std::unique_ptr<wxMenu> menu(TransferMenu());
    const wxPoint pos = ScreenToClient(screen);
    if (m_showPopup) m_showPopup(*menu, pos);
    else PopupMenu(menu.get(), pos);
}

void CTransManDlg::OnEditSelectAll() {
    m_list->SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_list->SetFocus();
}

void CTransManDlg::OnEditInvertSelection() {
    const long count = m_list->GetItemCount();
    std::vector<char> selected(static_cast<std::size_t>(count), 0);
    if (m_list->GetSelectedItemCount() > 0) {
        for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
             row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            selected[row] = 1;
    }
    for (long row = 0; row < count; ++row)
        m_list->SetItemState(row, selected[row] ? 0 : wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_list->SetFocus();
}

namespace {

// The jobs of the selected rows that the queue lists, in queue order.
std::vector<CTransJob*> SelectedJobs(wxListCtrl& list, const CTransRowStore& rows) {
    std::vector<CTransJob*> jobs;
    if (list.GetSelectedItemCount() == 0) return jobs;
    std::unordered_set<const void*> chosen;
    for (long row = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = list.GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (row < rows.Count()) chosen.insert(rows[row].job);
    }
    for (CTransJob* job : g_transQueue.Jobs()) {
        if (chosen.count(job)) jobs.push_back(job);
    }
    return jobs;
}

}  // namespace

void CTransManDlg::OnTransferCancel() {
    const std::vector<CTransJob*> jobs = SelectedJobs(*m_list, *m_rows);
    if (jobs.empty()) return;
    for (CTransJob* job : jobs) g_transQueue.ChangeState(job, JOB_PENDING, JOB_CANCELLED);
    RefreshRows();
}

void CTransManDlg::OnTransferResubmit() {
    const std::vector<CTransJob*> jobs = SelectedJobs(*m_list, *m_rows);
    if (jobs.empty()) return;
    for (CTransJob* job : jobs) {
        for (int from : {JOB_COMPLETE, JOB_ERROR, JOB_CANCELLED}) {
            if (g_transQueue.ChangeState(job, from, JOB_PENDING)) break;
        }
    }
    RefreshRows();
    SetEvent(g_transQueue.m_hEvent);
}
