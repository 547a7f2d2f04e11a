#include "ftpsplitter.h"

CFTPSplitter::CFTPSplitter(wxWindow* parent)
    : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_NOBORDER) {
    SetSashGravity(0.0);  // the list takes what the window gains
    SetMinimumPaneSize(20);
}
