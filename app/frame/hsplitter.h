// CHSplitter: the main window's outer splitter, the browsing panes above and
// the FTP log below. Resizing the window changes the browsing panes and keeps
// the log row's height; a log row of height 0 (hidden) stays hidden.
#pragma once

#include <wx/splitter.h>

class CHSplitter : public wxSplitterWindow {
public:
    explicit CHSplitter(wxWindow* parent);

    // Splits into the browsing panes and the log with the top row's height.
    void SplitRows(wxWindow* top, wxWindow* log, int topHeight);

    // The log row's height: 0 while it is hidden.
    int GetLogHeight() const;
    // Lays the rows out for a log row of this height (0 hides it); a log
    // that leaves the top row no room gets a quarter of the height.
    void SetLogHeight(int height);
    // The height the rows share (the splitter's client height less its bar).
    int GetRowsHeight() const;

private:
    wxWindow* m_pTop = nullptr;
    wxWindow* m_pLog = nullptr;  // kept while unsplit
};
