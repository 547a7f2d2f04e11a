// CFTPSplitter: the inner splitter of the main window, the folder tree on the
// left and the file list on the right.
#pragma once

#include <wx/splitter.h>

class CFTPSplitter : public wxSplitterWindow {
public:
    explicit CFTPSplitter(wxWindow* parent);

    // The tree's width.
    int GetTreeWidth() const { return IsSplit() ? GetSashPosition() : 0; }
};
