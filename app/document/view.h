// CView: a pane that shows the document (the file list, the folder tree, the
// log pane). The document tells its views of changes with a hint number and
// a folder; the view that caused a change (the sender) is not told.
#pragma once

#include "wintypes.h"

class CCorvaneDoc;
class CFTPDir;

// Hints of CCorvaneDoc::UpdateAllViews.
enum ViewHint : LPARAM {
    HINT_FOLDER = 0,     // the folder is new in the cache or was listed; NULL: no connection, clear
    HINT_CURRENT = 1,    // the folder is now the current folder
    HINT_DESCRIPTIONS = 2,  // descriptions of the current folder's entries arrived
    HINT_EMPTY_LIST = 3,    // the current folder is about to be listed again: drop its rows
};

class CView {
public:
    virtual ~CView() = default;
    virtual void OnUpdate(CView* sender, LPARAM hint, CFTPDir* folder) = 0;
    CCorvaneDoc* GetDocument() const { return m_pDocument; }

    CCorvaneDoc* m_pDocument = nullptr;  // set by CCorvaneDoc::AddView
};
