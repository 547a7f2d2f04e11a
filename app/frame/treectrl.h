// CTreeCtrl: the folder tree's control. Each item carries its folder (a
// CFTPDir of the document's cache) as data; the folder model
// (foldertree_model.cpp) inserts the items, sorted among their siblings, and
// chooses their images from the five this control holds.
#pragma once

#include <wx/treectrl.h>

#include <string>
#include <unordered_map>

#include "wintypes.h"

class CCorvaneDoc;
class CFTPDir;
class CView;
struct _TREEITEM;
using HTREEITEM = _TREEITEM*;

// The tree's images, as pairs of normal and selected image: 0/1 listed,
// 2/4 not listed, 3/4 being listed.
enum TreeImage : int {
    TREE_FOLDER = 0,
    TREE_FOLDER_OPEN = 1,
    TREE_NOT_LISTED = 2,
    TREE_LISTING = 3,
    TREE_LISTING_OPEN = 4,
};

class CTreeCtrl : public wxTreeCtrl {
public:
    // The view's document is the one the folders belong to.
    CTreeCtrl(wxWindow* parent, CView* view);

    CCorvaneDoc* GetDocument() const;

    static HTREEITEM Handle(const wxTreeItemId& item) { return static_cast<HTREEITEM>(item.GetID()); }
    static wxTreeItemId Item(HTREEITEM handle) { return wxTreeItemId(handle); }

    // The item's folder while it exists and still holds this item; NULL for
    // an item without a folder or one whose folder has gone (the document
    // may delete a folder whose item stays until its parent is listed).
    CFTPDir* FolderOf(const wxTreeItemId& item) const;
    // The item has no folder at all (taken as "/").
    bool HasNoFolder(const wxTreeItemId& item) const;

    // A new item under parent, before the first sibling whose text sorts
    // after it, with images 0/1.
    wxTreeItemId InsertSorted(const wxTreeItemId& parent, const wxString& text, CFTPDir* folder);
    // The first child of parent with exactly that text (UTF-8).
    wxTreeItemId FindChild(const wxTreeItemId& parent, const std::string& text) const;

    // While it lives, the children of parent are found by text at once and
    // new ones are appended; they are sorted when it ends. For the
    // sub-folders of one listing, which may be thousands. Batches nest.
    class CChildBatch {
    public:
        CChildBatch(CTreeCtrl* tree, const wxTreeItemId& parent);
        ~CChildBatch();
        CChildBatch(const CChildBatch&) = delete;
        CChildBatch& operator=(const CChildBatch&) = delete;

    private:
        friend class CTreeCtrl;
        CTreeCtrl* m_tree;
        wxTreeItemId m_parent;  // unset once the parent is deleted
        std::unordered_map<std::string, wxTreeItemId> m_children;
        CChildBatch* m_outer;
    };

    void SetImages(const wxTreeItemId& item, int normal, int selected);
    // Deletes the item with its subtree; the cached folders whose items were
    // there forget them (and their sub-folders, added again when next shown).
    void DeleteSubtree(const wxTreeItemId& item);
    // Every top-level item goes; the cached folders forget their items.
    void DeleteAllFolders();

    // The item a drag from the desktop is over (unset: none). It is
    // forgotten when it is deleted.
    void SetDropHighlight(const wxTreeItemId& item);
    wxTreeItemId GetDropHighlight() const { return m_dropHighlight; }

    // Texts without case first, then with it.
    static int CompareTexts(const wxString& a, const wxString& b);
    int OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) override;

    // The control selects another item of its own when the selected one is
    // deleted, and when it finds none selected while idle; such a selection
    // is no choice of the user's.
    bool IsSelectingOnItsOwn() const { return m_nOwnSelection > 0; }
    void OnInternalIdle() override;

private:
    void Forget(const wxTreeItemId& item);
    bool IsWithin(const wxTreeItemId& item, const wxTreeItemId& top) const;

    CView* m_pView;
    int m_nOwnSelection = 0;  // idle work or a deletion under way
    CChildBatch* m_pBatch = nullptr;
    wxTreeItemId m_dropHighlight;
};
