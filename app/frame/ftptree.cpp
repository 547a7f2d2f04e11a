#include "ftptree.h"

#include <algorithm>
#include <memory>

#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "corvanedoc.h"
#include "ftpdir.h"
#include "settings.h"
#include "strtable.h"
#include "treectrl.h"
#include "uploaddrop.h"

namespace {

constexpr UINT IDS_ALL_FOLDERS = 61617;
constexpr int kDescBarHeight = 20;  // the tree starts one pixel below it

}  // namespace

CFTPTree::CFTPTree(wxWindow* parent)
    : wxWindow(parent, wxID_ANY),
      m_bDescBar(ReadSetting(settings::kDescBar) != 0),
      m_pDescBar(new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE | wxBORDER_STATIC)),
      m_pTree(new CTreeCtrl(this, this)) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(8);
    m_pDescBar->SetFont(font);
    m_pDescBar->Show(m_bDescBar != 0);
    // Over a folder item: it is highlighted and the drop copies; elsewhere
    // no drop, the highlight left where it was.
    m_pTree->SetDropTarget(new CUploadDropTarget(
        [this](wxCoord x, wxCoord y) {
            const wxTreeItemId item = m_pTree->HitTest(wxPoint(x, y));
            if (!item.IsOk()) return false;
            m_pTree->SetDropHighlight(item);
            return true;
        },
        [this] { m_pTree->SetDropHighlight(wxTreeItemId()); },
        [this](wxCoord x, wxCoord y, const wxArrayString& files) { return DropFiles(x, y, files); }));
    m_uploadFile = [this](const CString& localPath, CFTPDir* folder) {
        return m_pDocument ? m_pDocument->UploadFile(localPath, folder) : FALSE;
    };

    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { LayOutPanes(); });
    m_pTree->Bind(wxEVT_TREE_SEL_CHANGED, &CFTPTree::OnSelChanged, this);
    m_pTree->Bind(wxEVT_KEY_DOWN, &CFTPTree::OnTreeKeyDown, this);
}

CFTPTree::~CFTPTree() {
    // Cached folders outlive the tree: they forget its items.
    m_bUpdating = true;
    m_pTree->DeleteAllFolders();
    // The control outlives this part of the view.
    m_pTree->Unbind(wxEVT_TREE_SEL_CHANGED, &CFTPTree::OnSelChanged, this);
    m_pTree->Unbind(wxEVT_KEY_DOWN, &CFTPTree::OnTreeKeyDown, this);
    if (m_pDocument) m_pDocument->RemoveView(this);
}

void CFTPTree::SetFocus() { m_pTree->SetFocus(); }

void CFTPTree::LayOutPanes() {
    const wxSize size = GetClientSize();
    // The bar keeps its place while hidden.
    m_pDescBar->SetSize(0, 0, size.x, kDescBarHeight);
    const int top = m_bDescBar ? kDescBarHeight + 1 : 0;
    m_pTree->SetSize(0, top, size.x, std::max(0, size.y - top));
}

void CFTPTree::OnOptionsChanged() {
    m_bDescBar = ReadSetting(settings::kDescBar) != 0;
    m_pDescBar->Show(m_bDescBar != 0);
    LayOutPanes();
}

void CFTPTree::OnUpdate(CView* sender, LPARAM hint, CFTPDir* folder) {
    if (sender == this || hint == HINT_EMPTY_LIST) return;
    // Updates nest: a folder the model adds is announced while its parent
    // is being inserted.
    const bool outer = !m_bUpdating;
    m_bUpdating = true;
    if (!folder) {
        m_pDescBar->SetLabelText(wxEmptyString);
        m_pTree->DeleteAllFolders();
    } else {
        m_pDescBar->SetLabelText(wxString::FromUTF8(LoadStringText(IDS_ALL_FOLDERS).c_str()));
        folder->InsertIntoTree(m_pTree, hint != HINT_FOLDER);
        m_pTree->SortChildren(m_pTree->GetRootItem());
    }
    if (outer) m_bUpdating = false;
}

void CFTPTree::OnSelChanged(wxTreeEvent& event) {
    if (m_bUpdating || m_pTree->IsSelectingOnItsOwn() || !m_pDocument) return;
    if (m_pTree->GetChildrenCount(m_pTree->GetRootItem(), false) == 0) return;
    const wxTreeItemId item = event.GetItem();
    CString path;
    if (CFTPDir* folder = m_pTree->FolderOf(item)) path = folder->GetPath();
    else if (m_pTree->HasNoFolder(item)) path = "/";
    if (path.IsEmpty()) return;
    wxBusyCursor wait;
    m_pDocument->GoToFolder(path, this);
}

void CFTPTree::OnTreeKeyDown(wxKeyEvent& event) {
    if (event.HasModifiers()) {
        event.Skip();
        return;
    }
    switch (event.GetKeyCode()) {
    case WXK_TAB:
        if (m_onTab) m_onTab();
        break;
    case WXK_BACK:
        GoUpOneLevel();
        break;
    default:
        event.Skip();
        break;
    }
}

void CFTPTree::GoUpOneLevel() {
    if (!m_pDocument) return;
    std::string path = m_pDocument->GetCurrentPath().str();
    if (!path.empty() && path.back() == '/') path.pop_back();
    while (path.empty() || path.back() != '/') {
        if (path.empty()) return;
        path.pop_back();
    }
    m_pDocument->GoToFolder(path.c_str(), nullptr);
}

bool CFTPTree::DropFiles(int x, int y, const wxArrayString& files) {
    const wxTreeItemId item = m_pTree->HitTest(wxPoint(x, y));
    if (!item.IsOk()) return false;
    CFTPDir* folder = m_pTree->FolderOf(item);
    if (!folder) return false;
    UploadDroppedFiles(files, folder, m_uploadFile);
    return true;
}
