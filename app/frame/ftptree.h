// CFTPTree: the folder tree pane, the left pane of the main window. A thin
// description bar (" All Folders" while a site is shown) above the tree of
// the folders the program has met. Selecting a folder makes it current;
// Backspace goes up one level, Tab on to the file list; files and folders
// dropped from the desktop onto a folder are uploaded into it.
#pragma once

#include <wx/window.h>

#include <functional>

#include "cstring.h"
#include "view.h"

class CTreeCtrl;
class wxStaticText;
class wxTreeEvent;

class CFTPTree : public wxWindow, public CView {
public:
    explicit CFTPTree(wxWindow* parent);
    ~CFTPTree() override;

    // Hint 0 inserts or refreshes the folder's item (no folder: the tree is
    // emptied), hints 1 and 2 select it too; hint 3 and updates sent by this
    // view change nothing.
    void OnUpdate(CView* sender, LPARAM hint, CFTPDir* folder) override;
    // The Options sheet closed: the description bar follows "DescBar" again.
    void OnOptionsChanged();
    // Activating the pane gives the tree the focus.
    void SetFocus() override;

    CTreeCtrl* GetTreeCtrl() const { return m_pTree; }
    wxStaticText* GetDescBar() const { return m_pDescBar; }

    std::function<void()> m_onTab;  // Tab: the file list takes the focus
    // Uploads a dropped file or folder into the folder; the document's
    // UploadFile unless a test records the calls.
    std::function<BOOL(const CString& localPath, CFTPDir* folder)> m_uploadFile;

private:
    void LayOutPanes();
    void OnSelChanged(wxTreeEvent& event);
    void OnTreeKeyDown(wxKeyEvent& event);
    void GoUpOneLevel();
    // The files dropped at the tree's point (x, y); FALSE unless they fell on
    // a folder item.
    bool DropFiles(int x, int y, const wxArrayString& files);

    BOOL m_bDescBar;
    wxStaticText* m_pDescBar;
    CTreeCtrl* m_pTree;
    bool m_bUpdating = false;  // the view changes the tree for a document update
};
