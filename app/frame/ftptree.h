// CFTPTree: the folder tree pane. Every folder of the document's cache under
// its parent folders, by path; selecting one makes it the current folder.
#pragma once

#include <wx/treectrl.h>

#include <functional>
#include <map>
#include <string>

#include "view.h"

class CFTPTree : public wxTreeCtrl, public CView {
public:
    explicit CFTPTree(wxWindow* parent);
    ~CFTPTree() override;

    void OnUpdate(CView* sender, LPARAM hint, CFTPDir* folder) override;

    // The node of a folder path key ("/pub/"), made with its parents when
    // missing.
    wxTreeItemId NodeFor(const std::string& path);
    // The path key of a node ("" for none).
    std::string PathOf(const wxTreeItemId& node) const;

    std::function<void()> m_onTab;  // Tab: the file list takes the focus

private:
    void OnSelChanged(wxTreeEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void Clear();

    std::map<std::string, wxTreeItemId> m_nodes;
    bool m_bSelecting = false;  // a selection the document asked for
};
