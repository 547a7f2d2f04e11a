/*
 * Both panes are remembered when first split, so the log row can be taken out by unsplitting and
 * put back later with the same window. Log heights are turned into sash positions, which count
 * from the top.
 */
#include "hsplitter.h"

CHSplitter::CHSplitter(wxWindow* parent)
    : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_NOBORDER) {
    // The lower pane keeps its size when the window is resized.
    SetSashGravity(1.0);
    SetMinimumPaneSize(10);
}

int CHSplitter::GetLogHeight() const {
    if (!IsSplit() || !GetWindow2()) return 0;
    return GetWindow2()->GetSize().y;
}

int CHSplitter::GetRowsHeight() const { return GetClientSize().y - GetSashSize(); }

void CHSplitter::SplitRows(wxWindow* top, wxWindow* log, int topHeight) {
    m_pTop = top;
    m_pLog = log;
    SplitHorizontally(top, log, topHeight);
}

void CHSplitter::SetLogHeight(int height) {
    wxWindow* top = m_pTop;
    wxWindow* log = m_pLog;
    if (!top || !log) return;
    if (height <= 0) {
        if (IsSplit()) Unsplit(log);
        return;
    }
    const int h = GetClientSize().y;
    int topHeight = h - height - GetSashSize();
    // For a client height of 400 and a log height of 400, topHeight is negative and becomes (400 /
    // 4) * 3 = 300.
    if (topHeight <= 0) topHeight = (h / 4) * 3;
    if (!IsSplit()) {
        log->Show();
        SplitHorizontally(top, log, topHeight);
    } else {
        SetSashPosition(topHeight);
    }
}
