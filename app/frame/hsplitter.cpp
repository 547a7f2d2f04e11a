#include "hsplitter.h"

#include <algorithm>

#include <wx/toplevel.h>

wxBEGIN_EVENT_TABLE(CHSplitter, wxSplitterWindow)
    EVT_SIZE(CHSplitter::OnSize)
wxEND_EVENT_TABLE()

CHSplitter::CHSplitter(wxWindow* parent)
    : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_NOBORDER) {
    // The lower pane keeps its size when the window is resized.
    SetSashGravity(1.0);
    SetMinimumPaneSize(10);
    // Sent at the end of a drag of the bar, and by the base's own resizing.
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, &CHSplitter::OnSashChanged, this);
}

int CHSplitter::GetLogHeight() const {
    if (!IsSplit() || !GetWindow2()) return 0;
    return GetWindow2()->GetSize().y;
}

int CHSplitter::GetChosenLogHeight() const {
    if (!IsSplit()) return 0;
    return m_nLogHeight < 0 ? GetLogHeight() : m_nLogHeight;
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
    if (topHeight <= 0) topHeight = (h / 4) * 3;
    if (!IsSplit()) {
        log->Show();
        SplitHorizontally(top, log, topHeight);
    } else {
        SetSashPosition(topHeight);
    }
    m_nLogHeight = GetRowsHeight() - GetSashPosition();
}

void CHSplitter::MoveSash(int position) {
    SetSashPosition(position);
    m_nLogHeight = GetRowsHeight() - GetSashPosition();
}

void CHSplitter::OnSashChanged(wxSplitterEvent& event) {
    event.Skip();
    if (event.GetEventObject() != this || !IsSplit() || m_bBaseSizing) return;
    m_nLogHeight = GetRowsHeight() - event.GetSashPosition();
}

// The top row takes what the log's chosen height leaves, at least the
// minimum pane size; a window too small for both squeezes the log for the
// moment only.
void CHSplitter::LayOutRows() {
    const int rows = GetRowsHeight();
    if (rows <= 0) {
        SizeWindows();
        return;
    }
    const int minPane = GetMinimumPaneSize();
    int top = std::max(minPane, rows - m_nLogHeight);
    top = std::min(top, std::max(minPane, rows - minPane));
    SetSashPosition(top, true);
}

void CHSplitter::OnSize(wxSizeEvent& event) {
    const wxTopLevelWindow* frame = dynamic_cast<const wxTopLevelWindow*>(wxGetTopLevelParent(this));
    if (m_nLogHeight < 0 || !IsSplit() || (frame && frame->IsIconized()) || event.GetSize().y <= 0 ||
        event.GetSize().x <= 0) {
        // The base's handling; the bar it moves is not the user's choice.
        m_bBaseSizing = true;
        wxSplitterWindow::OnSize(event);
        m_bBaseSizing = false;
        return;
    }
    LayOutRows();
}
