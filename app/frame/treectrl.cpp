/*
 * Keeps the folder tree's items and the cached folders linked in both directions. An item's
 * FolderData points to its folder, the folder's m_pTree and m_hTreeItem point back, and FolderOf
 * returns a folder only when both sides agree. InsertSorted and FindChild use the innermost open
 * batch for the same parent, and walk the siblings when there is none. Deletion first clears what
 * batches, the drop highlight and folders still hold of the doomed items, and only then removes
 * them.
 */
#include "treectrl.h"

#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/settings.h>

#include <memory>
#include <vector>

#include "ftpdir.h"
#include "view.h"

namespace {

constexpr int kImageSize = 16;

class FolderData : public wxTreeItemData {
public:
    explicit FolderData(CFTPDir* folder) : m_folder(folder) {
        // The token is held weakly, so it tells when the folder is gone without keeping it alive.
        if (folder) m_life = folder->LifeToken();
    }
    CFTPDir* const m_folder;  // not owned; may have gone (see FolderOf)
    std::weak_ptr<const void> m_life;
};

const FolderData* DataOf(const wxTreeCtrl& tree, const wxTreeItemId& item) {
    return item.IsOk() ? dynamic_cast<const FolderData*>(tree.GetItemData(item)) : nullptr;
}

// A plain folder drawn by hand, for a theme without folder icons.
wxBitmap DrawnFolder(const wxColour& colour) {
    wxBitmap bitmap(kImageSize, kImageSize, 32);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetPen(wxPen(colour.ChangeLightness(60)));
    dc.SetBrush(wxBrush(colour));
    dc.DrawRectangle(1, 3, 6, 3);
    dc.DrawRectangle(1, 5, 14, 9);
    // The bitmap has to be released from the drawing context before it is converted.
    dc.SelectObject(wxNullBitmap);
    wxImage image = bitmap.ConvertToImage();
    // The white background becomes the transparent part, which is why the folder itself is drawn
    // in other colours.
    image.SetMaskColour(255, 255, 255);
    return wxBitmap(image);
}

wxImage FolderImage(const wxArtID& id) {
    wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(kImageSize, kImageSize));
    if (!bitmap.IsOk()) bitmap = DrawnFolder(wxColour(230, 190, 80));
    wxImage image = bitmap.ConvertToImage();
    // A theme may supply another size, while the image list needs equal ones.
    if (image.GetWidth() != kImageSize || image.GetHeight() != kImageSize)
        image.Rescale(kImageSize, kImageSize, wxIMAGE_QUALITY_HIGH);
    return image;
}

// Halfway to the highlight colour, transparency kept.
wxImage Tinted(wxImage image) {
    const wxColour tint = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    unsigned char* rgb = image.GetData();
    const int pixels = image.GetWidth() * image.GetHeight();
    // Each channel becomes the mean of itself and the tint, so 230 with a tint of 50 gives 140.
    // The sum is taken as int and cannot overflow a byte; alpha lies in a separate buffer and
    // stays untouched.
    for (int i = 0; i < pixels; ++i) {
        rgb[3 * i] = static_cast<unsigned char>((rgb[3 * i] + tint.Red()) / 2);
        rgb[3 * i + 1] = static_cast<unsigned char>((rgb[3 * i + 1] + tint.Green()) / 2);
        rgb[3 * i + 2] = static_cast<unsigned char>((rgb[3 * i + 2] + tint.Blue()) / 2);
    }
    return image;
}

// Closed, open, greyed, closed and open in the highlight colour.
wxImageList* MakeFolderImages() {
    const wxImage closed = FolderImage(wxART_FOLDER);
    const wxImage open = FolderImage(wxART_FOLDER_OPEN);
    auto* images = new wxImageList(kImageSize, kImageSize, true, 5);
    // The order of these calls sets the image indexes and must match the values of TreeImage.
    images->Add(wxBitmap(closed));
    images->Add(wxBitmap(open));
    images->Add(wxBitmap(closed.ConvertToDisabled()));
    images->Add(wxBitmap(Tinted(closed)));
    images->Add(wxBitmap(Tinted(open)));
    return images;
}

}  // namespace

CTreeCtrl::CTreeCtrl(wxWindow* parent, CView* view)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN),
      m_pView(view) {
    // The control takes ownership of the list and deletes it.
    AssignImageList(MakeFolderImages());
    AddRoot(wxEmptyString);
}

void CTreeCtrl::OnInternalIdle() {
    // A counter and not a flag, so that a deletion within idle work does not end the mark early.
    ++m_nOwnSelection;
    wxTreeCtrl::OnInternalIdle();
    --m_nOwnSelection;
}

CCorvaneDoc* CTreeCtrl::GetDocument() const { return m_pView ? m_pView->GetDocument() : nullptr; }

CFTPDir* CTreeCtrl::FolderOf(const wxTreeItemId& item) const {
    const FolderData* data = DataOf(*this, item);
    // The token is tested before the folder is touched, since the pointer may outlive its object.
    if (!data || !data->m_folder || data->m_life.expired()) return nullptr;
    CFTPDir* folder = data->m_folder;
    // A folder that has since been given another item, or another tree, no longer belongs to this
    // one.
    return folder->m_pTree == this && folder->m_hTreeItem == Handle(item) ? folder : nullptr;
}

bool CTreeCtrl::HasNoFolder(const wxTreeItemId& item) const {
    const FolderData* data = DataOf(*this, item);
    // Unlike a null from FolderOf, this is false for an item whose folder existed and has gone.
    return item.IsOk() && (!data || !data->m_folder);
}

int CTreeCtrl::CompareTexts(const wxString& a, const wxString& b) {
    const int noCase = a.CmpNoCase(b);
    // Case decides only between texts that are otherwise equal, so "README" and "readme" still get
    // a fixed order.
    return noCase ? noCase : a.Cmp(b);
}

int CTreeCtrl::OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) {
    return CompareTexts(GetItemText(a), GetItemText(b));
}

CTreeCtrl::CChildBatch::CChildBatch(CTreeCtrl* tree, const wxTreeItemId& parent)
    : m_tree(tree), m_parent(parent), m_outer(tree->m_pBatch) {
    wxTreeItemIdValue cookie;
    // Of several children with the same text the map keeps the first, the one FindChild's walk
    // would return.
    for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
         child = tree->GetNextChild(parent, cookie))
        m_children.emplace(tree->GetItemText(child).utf8_string(), child);
    tree->m_pBatch = this;
}

CTreeCtrl::CChildBatch::~CChildBatch() {
    // Batches form a stack through m_outer, so they must end in the reverse order of their
    // creation.
    m_tree->m_pBatch = m_outer;
    if (m_parent.IsOk()) m_tree->SortChildren(m_parent);
}

wxTreeItemId CTreeCtrl::FindChild(const wxTreeItemId& parent, const std::string& text) const {
    for (const CChildBatch* batch = m_pBatch; batch; batch = batch->m_outer) {
        if (batch->m_parent != parent) continue;
        const auto it = batch->m_children.find(text);
        // A miss is final and needs no walk, since insertions and deletions keep the map up to
        // date.
        return it == batch->m_children.end() ? wxTreeItemId() : it->second;
    }
    const wxString wanted = wxString::FromUTF8(text);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk(); child = GetNextChild(parent, cookie))
        if (GetItemText(child) == wanted) return child;
    return {};
}

wxTreeItemId CTreeCtrl::InsertSorted(const wxTreeItemId& parent, const wxString& text, CFTPDir* folder) {
    for (CChildBatch* batch = m_pBatch; batch; batch = batch->m_outer) {
        if (batch->m_parent != parent) continue;
        // Appended without comparing siblings; the order is wrong until the batch ends and sorts
        // once.
        const wxTreeItemId item = AppendItem(parent, text, TREE_FOLDER, TREE_FOLDER_OPEN, new FolderData(folder));
        batch->m_children.emplace(text.utf8_string(), item);
        return item;
    }
    size_t before = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk(); child = GetNextChild(parent, cookie)) {
        // Equal texts are passed over, so a new item goes after them. Inserting "lib" between
        // "bin" and "pub" passes "bin", stops at "pub" and inserts at position 1.
        if (CompareTexts(GetItemText(child), text) > 0) break;
        ++before;
    }
    return InsertItem(parent, before, text, TREE_FOLDER, TREE_FOLDER_OPEN, new FolderData(folder));
}

void CTreeCtrl::SetImages(const wxTreeItemId& item, int normal, int selected) {
    if (!item.IsOk()) return;
    SetItemImage(item, normal, wxTreeItemIcon_Normal);
    SetItemImage(item, selected, wxTreeItemIcon_Selected);
}

void CTreeCtrl::Forget(const wxTreeItemId& item) {
    // Depth first, by an explicit stack: folders nest deeply on some sites.
    std::vector<wxTreeItemId> pending{item};
    while (!pending.empty()) {
        const wxTreeItemId next = pending.back();
        pending.pop_back();
        // Needs the item data, so this must run before the items are deleted. Items without a live
        // folder are skipped, but their children are still visited.
        if (CFTPDir* folder = FolderOf(next)) {
            folder->m_hTreeItem = nullptr;
            folder->m_pTree = nullptr;
            folder->m_bSubfoldersAdded = FALSE;
        }
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = GetFirstChild(next, cookie); child.IsOk(); child = GetNextChild(next, cookie))
            pending.push_back(child);
    }
}

void CTreeCtrl::SetDropHighlight(const wxTreeItemId& item) {
    if (m_dropHighlight == item) return;
    if (m_dropHighlight.IsOk()) SetItemDropHighlight(m_dropHighlight, false);
    m_dropHighlight = item;
    if (item.IsOk()) SetItemDropHighlight(item, true);
}

bool CTreeCtrl::IsWithin(const wxTreeItemId& item, const wxTreeItemId& top) const {
    // An item counts as within itself, and an unset item is within nothing.
    for (wxTreeItemId up = item; up.IsOk(); up = GetItemParent(up))
        if (up == top) return true;
    return false;
}

void CTreeCtrl::DeleteSubtree(const wxTreeItemId& item) {
    if (!item.IsOk() || item == GetRootItem()) return;
    for (CChildBatch* batch = m_pBatch; batch; batch = batch->m_outer) {
        if (!batch->m_parent.IsOk()) continue;
        if (GetItemParent(item) == batch->m_parent) {
            const auto it = batch->m_children.find(GetItemText(item).utf8_string());
            // The entry may stand for another child with the same text, and that one must stay.
            if (it != batch->m_children.end() && it->second == item) batch->m_children.erase(it);
        }
        // A batch on the item or below it loses its parent, so its destructor will not sort a
        // deleted item.
        if (IsWithin(batch->m_parent, item)) batch->m_parent.Unset();
    }
    if (IsWithin(m_dropHighlight, item)) m_dropHighlight.Unset();
    Forget(item);
    // Raised around Delete because the control may select another item during the call.
    ++m_nOwnSelection;
    Delete(item);
    --m_nOwnSelection;
}

void CTreeCtrl::DeleteAllFolders() {
    for (CChildBatch* batch = m_pBatch; batch; batch = batch->m_outer) batch->m_parent.Unset();
    m_dropHighlight.Unset();
    // The root has no folder of its own, but the walk reaches every item from it.
    Forget(GetRootItem());
    ++m_nOwnSelection;
    DeleteChildren(GetRootItem());
    --m_nOwnSelection;
}
