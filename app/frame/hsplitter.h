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
    // The height the log row keeps across resizes: the last one given or
    // chosen with the bar, whatever a small window squeezed it to since.
    // 0 while it is hidden.
    int GetChosenLogHeight() const;
    // Lays the rows out for a log row of this height (0 hides it); a log
    // that leaves the top row no room gets a quarter of the height.
    void SetLogHeight(int height);
    // Moves the bar for the user (keyboard tracking): the log keeps the
    // height it gets.
    void MoveSash(int position);
    // The height the rows share (the splitter's client height less its bar).
    int GetRowsHeight() const;

private:
    void OnSize(wxSizeEvent& event);
    void OnSashChanged(wxSplitterEvent& event);
    void LayOutRows();

    wxWindow* m_pTop = nullptr;
    wxWindow* m_pLog = nullptr;  // kept while unsplit
    int m_nLogHeight = -1;       // chosen log height; -1 until first given
    bool m_bBaseSizing = false;  // inside the base's size handling

    wxDECLARE_EVENT_TABLE();
};
