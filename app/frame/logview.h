// CLogView: the FTP log pane at the bottom of the main window. A read-only
// text control whose text only the log writer changes (logwriter.h); long
// lines wrap, and Tab moves on to the folder tree.
//
// The control holds the log text exactly: rows separated by CR LF (GTK shows
// a CR LF as one line break), so its positions and GetLastPosition() count
// the characters (code points) of that text, CR and LF one each, and
// GetValue() is the text File/Save Log As writes.
#pragma once

#include <wx/textctrl.h>

#include <functional>

#include "view.h"

class CLogView : public wxTextCtrl, public CView {
public:
    explicit CLogView(wxWindow* parent);
    ~CLogView() override;

    // The log shows no document state.
    void OnUpdate(CView* sender, LPARAM hint, CFTPDir* folder) override;

    // Called for the Tab key: the frame activates the folder tree.
    std::function<void()> m_onTab;

private:
    void OnKey(wxKeyEvent& event);
};
