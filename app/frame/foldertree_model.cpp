// The folder model's part in the folder tree: a folder's item with its
// parents and sub-folders, and the images of its listing state.
#include <wx/app.h>

#include <string>

#include "corvanedoc.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "treectrl.h"

namespace {

// The device prefix of a path key ("DEV:" of "DEV:/pub/"): the text up to the
// first ":" when no "/" stands before it, as the folder takes it.
std::string DevicePrefix(const std::string& key) {
    const size_t colon = key.find(':');
    if (colon == std::string::npos || key.find('/') < colon) return {};
    return key.substr(0, colon + 1);
}

bool IsRootPath(const std::string& rest) { return rest == "/" || rest == "\\"; }

wxString FromText(const CString& text) { return wxString::FromUTF8(text.c_str()); }

}  // namespace

void CFTPDir::InsertIntoTree(CTreeCtrl* tree, BOOL select) {
    if (!tree) return;
    CCorvaneDoc* doc = tree->GetDocument();
    const std::string key = GetPath().str();

    // A folder that cannot be entered leaves the tree and the document. This
    // runs while its listing command waits for the news of its end, so the
    // folder is deleted once that has been handled: deleting it now would wait
    // for the command, which waits for us.
    if (key.empty()) {
        if (m_hTreeItem && m_pTree) m_pTree->DeleteSubtree(CTreeCtrl::Item(m_hTreeItem));
        m_hTreeItem = nullptr;
        m_pTree = nullptr;
        if (doc && wxTheApp) {
            wxTheApp->CallAfter([doc, docLife = doc->LifeToken(), folder = this, life = LifeToken()] {
                if (!docLife.expired() && !life.expired()) doc->RemoveFolder(folder);
            });
        }
        return;
    }

    if (m_hTreeItem) {
        // A listing under way keeps its highlight until it ends.
        if (m_bListing) tree->SetImages(CTreeCtrl::Item(m_hTreeItem), TREE_LISTING, TREE_LISTING_OPEN);
        else if (m_bNotListed) tree->SetImages(CTreeCtrl::Item(m_hTreeItem), TREE_NOT_LISTED, TREE_LISTING_OPEN);
        else tree->SetImages(CTreeCtrl::Item(m_hTreeItem), TREE_FOLDER, TREE_FOLDER_OPEN);
    } else {
        m_pTree = tree;
        const std::string device = DevicePrefix(key);
        wxTreeItemId parent;
        wxString text;
        if (!IsRootPath(key.substr(device.size()))) {
            parent = CTreeCtrl::Item(GetParentTreeItem());
            text = FromText(GetName());
        } else {
            parent = tree->GetRootItem();
            text = device.empty() ? wxString("/") : "(" + wxString::FromUTF8(device) + ")";
        }
        // Finding the parent may have inserted this folder among its
        // sub-folders already.
        if (!m_hTreeItem && parent.IsOk()) m_hTreeItem = CTreeCtrl::Handle(tree->InsertSorted(parent, text, this));
    }
    if (!m_hTreeItem) return;

    // Sub-folders once per listing.
    if (!m_bSubfoldersAdded && !m_bNotListed) {
        m_bSubfoldersAdded = TRUE;
        const auto entries = GetEntries();
        CTreeCtrl::CChildBatch batch(tree, CTreeCtrl::Item(m_hTreeItem));
        for (CFTPItem* entry : entries->m_items) entry->AddToTree(tree, m_hTreeItem);
    }

    if (select) {
        const wxTreeItemId item = CTreeCtrl::Item(m_hTreeItem);
        tree->SelectItem(item);
        tree->EnsureVisible(item);
    }
}

HTREEITEM CFTPDir::GetParentTreeItem() {
    CCorvaneDoc* doc = m_pTree ? m_pTree->GetDocument() : nullptr;
    if (!doc) return nullptr;
    std::string path = GetPath().str();
    if (!path.empty()) path.pop_back();
    if (path.find_first_of("/\\") == std::string::npos) {
        path = "/";
    } else {
        while (path.back() != '/' && path.back() != '\\') path.pop_back();
    }

    CFTPDir* parent = doc->m_dirCache.Find(CString(path));
    if (!parent) parent = doc->FindFolder(path.c_str());
    if (!parent) {
        // Cached, the tree is told and inserts it, its own parents first.
        parent = new CFTPDir(m_pSession, path.c_str());
        doc->AddFolder(parent);
    }
    if (!parent->m_hTreeItem) parent->InsertIntoTree(m_pTree, FALSE);
    return parent->m_hTreeItem;
}

void CFTPDir::ShowListingInTree() {
    if (m_pTree && m_hTreeItem) m_pTree->SetImages(CTreeCtrl::Item(m_hTreeItem), TREE_LISTING, TREE_LISTING_OPEN);
}

void CFTPDir::DropSubfolderItems() {
    if (!m_pTree || !m_hTreeItem) return;
    m_bSubfoldersAdded = FALSE;
    CTreeCtrl* tree = m_pTree;
    CCorvaneDoc* doc = tree->GetDocument();
    const wxTreeItemId item = CTreeCtrl::Item(m_hTreeItem);
    for (;;) {
        wxTreeItemIdValue cookie;
        const wxTreeItemId child = tree->GetFirstChild(item, cookie);
        if (!child.IsOk()) break;
        CFTPDir* folder = tree->FolderOf(child);
        // The subtree goes first: nothing is left pointing at the folder.
        tree->DeleteSubtree(child);
        if (folder && doc) doc->RemoveFolder(folder);
    }
}

void CFTPItem::AddToTree(CTreeCtrl* tree, HTREEITEM parent) {
    if (m_nIcon != 0 || !tree || !parent) return;
    if (const wxTreeItemId child = tree->FindChild(CTreeCtrl::Item(parent), GetName().str()); child.IsOk()) {
        if (CFTPDir* folder = tree->FolderOf(child)) {
            folder->InsertIntoTree(tree, FALSE);
            return;
        }
        // Its folder has gone: the item goes too and the entry's folder takes its place.
        tree->DeleteSubtree(child);
    }

    CCorvaneDoc* doc = tree->GetDocument();
    if (!doc) return;
    const CString path = GetFullPath();
    CFTPDir* folder = doc->FindFolder(path);
    if (!folder) {
        folder = new CFTPDir(doc->m_pConnection, path);
        doc->AddFolder(folder);
    }
    folder->InsertIntoTree(tree, FALSE);
}
