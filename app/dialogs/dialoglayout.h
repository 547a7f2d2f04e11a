// CDialogLayout: builds a dialog's controls from the designed dialog units.
// Units go through the toolkit's own conversion on the dialog's font, so the
// layout follows the desktop font size; sizers then fit the texts.
//
// Keyboard: a label given a buddy moves the focus to it on Alt+mnemonic, and
// Enter presses the focused button, else the default one; a multi-line text
// keeps it. Escape and the close box press Cancel (wxID_CANCEL) as usual.
#pragma once

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <vector>

#include "cstring.h"

inline wxString WxText(const CString& text) { return wxString::FromUTF8(text.str()); }
inline CString CsText(const wxString& text) { return CString(text.utf8_string()); }

class CDialogLayout {
public:
    explicit CDialogLayout(wxWindow* dialog);

    wxSize Dlu(int cx, int cy) const;
    int DluX(int cx) const { return Dlu(cx, 0).x; }
    int DluY(int cy) const { return Dlu(0, cy).y; }
    int Border() const { return DluX(7); }  // dialog margin
    int Gap() const { return DluX(4); }     // between related controls

    // A static text; widthDlu > 0 wraps it at that width.
    wxStaticText* Text(wxWindow* parent, const wxString& text, int widthDlu = 0, int id = wxID_STATIC, long style = 0);
    // A theme icon at the message-box size.
    wxStaticBitmap* Icon(wxWindow* parent, const wxArtID& id, int winId = wxID_STATIC);
    // Alt+mnemonic of label focuses control.
    void Buddy(wxStaticText* label, wxWindow* control);

    // OK and Cancel on the right, OK the default button. Pass an empty
    // cancel text for an OK-only row.
    wxSizer* Buttons(wxWindow* parent, const wxString& ok = "OK", const wxString& cancel = "Cancel", int widthDlu = 50);

    // Puts body inside the margin, sizes the dialog to fit, centres it.
    void Finish(wxSizer* body);

    // The mnemonic letter of a label ("&Open:" -> 'O'), lower-cased; 0 if none.
    static wxChar Mnemonic(const wxString& label);

private:
    void OnCharHook(wxKeyEvent& event);

    wxWindow* m_dialog;
    std::vector<std::pair<wxChar, wxWindow*>> m_buddies;
};
