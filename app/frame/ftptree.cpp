#include "ftptree.h"

#include "corvanedoc.h"
#include "ftpdir.h"

namespace {

class PathData : public wxTreeItemData {
public:
    explicit PathData(std::string path) : m_path(std::move(path)) {}
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// "/pub/incoming/" -> "/pub/"; "/" has none.
std::string ParentPath(const std::string& path) {
    if (path.size() <= 1) return {};
    const auto cut = path.find_last_of('/', path.size() - 2);
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string NameOf(const std::string& path) {
    if (path.size() <= 1) return path;
    const auto cut = path.find_last_of('/', path.size() - 2);
    return path.substr(cut + 1, path.size() - cut - 2);
}

}  // namespace

CFTPTree::CFTPTree(wxWindow* parent)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE) {
    AddRoot("");
    Bind(wxEVT_TREE_SEL_CHANGED, &CFTPTree::OnSelChanged, this);
    Bind(wxEVT_KEY_DOWN, &CFTPTree::OnKeyDown, this);
}

CFTPTree::~CFTPTree() {
    if (m_pDocument) m_pDocument->RemoveView(this);
}

void CFTPTree::Clear() {
    m_nodes.clear();
    DeleteChildren(GetRootItem());
}

wxTreeItemId CFTPTree::NodeFor(const std::string& path) {
    if (path.empty()) return GetRootItem();
    if (auto it = m_nodes.find(path); it != m_nodes.end()) return it->second;
    const std::string parent = ParentPath(path);
    const wxTreeItemId under = parent.empty() ? GetRootItem() : NodeFor(parent);
    const wxTreeItemId node = AppendItem(under, wxString::FromUTF8(NameOf(path)), -1, -1, new PathData(path));
    m_nodes.emplace(path, node);
    if (under != GetRootItem()) SortChildren(under);
    return node;
}

std::string CFTPTree::PathOf(const wxTreeItemId& node) const {
    if (!node.IsOk()) return {};
    auto* data = dynamic_cast<PathData*>(GetItemData(node));
    return data ? data->Path() : std::string();
}

void CFTPTree::OnUpdate(CView*, LPARAM hint, CFTPDir* folder) {
    switch (hint) {
    case HINT_FOLDER:
        if (!folder) Clear();
        else NodeFor(folder->GetPath().str());
        break;
    case HINT_CURRENT:
        if (folder) {
            const wxTreeItemId node = NodeFor(folder->GetPath().str());
            m_bSelecting = true;
            SelectItem(node);
            EnsureVisible(node);
            m_bSelecting = false;
        }
        break;
    default:
        break;
    }
}

void CFTPTree::OnSelChanged(wxTreeEvent& event) {
    if (m_bSelecting || !m_pDocument) return;
    const std::string path = PathOf(event.GetItem());
    if (!path.empty() && path != m_pDocument->GetCurrentPath().str())
        m_pDocument->GoToFolder(path.c_str(), this);
}

void CFTPTree::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_TAB && !event.HasModifiers() && m_onTab) {
        m_onTab();
        return;
    }
    event.Skip();
}
