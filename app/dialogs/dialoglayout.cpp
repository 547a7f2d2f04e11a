/*
 * Turns dialog units into pixels, creates labels and button rows with them, and adds the keyboard
 * handling a dialog shares. Labels are registered through Buddy while the dialog is built, and
 * OnCharHook later looks them up when Alt and a letter are pressed. Finish comes last, as it fits
 * the window to the controls its sizer holds by then.
 */
#include "dialoglayout.h"

#include <wx/textctrl.h>
#include <wx/toplevel.h>

// The binding keeps this object's address, so the layout must not be copied or moved and has to
// last as long as the dialog receives keys.
CDialogLayout::CDialogLayout(wxWindow* dialog) : m_dialog(dialog) {
    m_dialog->Bind(wxEVT_CHAR_HOOK, &CDialogLayout::OnCharHook, this);
}

wxSize CDialogLayout::Dlu(int cx, int cy) const { return m_dialog->ConvertDialogToPixels(wxSize(cx, cy)); }

wxStaticText* CDialogLayout::Text(wxWindow* parent, const wxString& text, int widthDlu, int id, long style) {
    auto* label = new wxStaticText(parent, id, text, wxDefaultPosition, wxDefaultSize, style);
    if (widthDlu > 0) label->Wrap(DluX(widthDlu));
    return label;
}

wxStaticBitmap* CDialogLayout::Icon(wxWindow* parent, const wxArtID& id, int winId) {
    return new wxStaticBitmap(parent, winId, wxArtProvider::GetBitmapBundle(id, wxART_MESSAGE_BOX));
}

void CDialogLayout::Buddy(wxStaticText* label, wxWindow* control) {
    // A label without a mnemonic yields 0 and is not registered. The control is stored as a bare
    // pointer and must outlive its entry.
    if (wxChar c = Mnemonic(label->GetLabel())) m_buddies.emplace_back(c, control);
}

wxSizer* CDialogLayout::Buttons(wxWindow* parent, const wxString& ok, const wxString& cancel, int widthDlu) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    const wxSize size = Dlu(widthDlu, 14);
    auto* okButton = new wxButton(parent, wxID_OK, ok, wxDefaultPosition, size);
    okButton->SetDefault();
    row->Add(okButton);
    // Without a Cancel button, Escape and the close box are pointed at OK, so the dialog can still
    // be closed by them.
    if (!cancel.empty())
        row->Add(new wxButton(parent, wxID_CANCEL, cancel, wxDefaultPosition, size), 0, wxLEFT, Gap());
    else if (auto* dlg = dynamic_cast<wxDialog*>(m_dialog))
        dlg->SetEscapeId(wxID_OK);
    return row;
}

void CDialogLayout::Finish(wxSizer* body) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body, 1, wxEXPAND | wxALL, Border());
    m_dialog->SetSizerAndFit(outer);
    if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(m_dialog)) tlw->CentreOnScreen();
}

// A doubled "&&" stands for a literal ampersand and is stepped over: "Save && E&xit" gives 'x'. An
// "&" at the very end has no letter after it and is ignored.
wxChar CDialogLayout::Mnemonic(const wxString& label) {
    for (size_t i = 0; i + 1 < label.length(); ++i) {
        if (label[i] != '&') continue;
        if (label[i + 1] != '&') return wxTolower(label[i + 1]);
        ++i;
    }
    return 0;
}

void CDialogLayout::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Alt must be the only modifier. The range keeps special keys, whose codes lie above ASCII,
    // away from the letter comparison.
    if (event.GetModifiers() == wxMOD_ALT && key > 0 && key < 128) {
        const wxChar c = wxTolower(key);
        for (const auto& [mnemonic, control] : m_buddies) {
            // A disabled control is passed over, so a later one with the same letter can take the
            // focus.
            if (mnemonic == c && control->IsEnabled()) {
                control->SetFocus();
                return;
            }
        }
    }
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers()) {
        // A focused button takes Enter itself; a multi-line text keeps it.
        auto* focus = dynamic_cast<wxWindow*>(event.GetEventObject());
        auto* target = dynamic_cast<wxButton*>(focus);
        if (!target && !(dynamic_cast<wxTextCtrl*>(focus) && focus->HasFlag(wxTE_MULTILINE))) {
            auto* tlw = dynamic_cast<wxTopLevelWindow*>(m_dialog);
            target = tlw ? dynamic_cast<wxButton*>(tlw->GetDefaultItem()) : nullptr;
        }
        if (target && target->IsEnabled()) {
            // Sends the event a real click would, so the dialog's button handlers run unchanged.
            wxCommandEvent click(wxEVT_BUTTON, target->GetId());
            click.SetEventObject(target);
            target->GetEventHandler()->ProcessEvent(click);
            return;
        }
    }
    // Whatever was not used here goes on to normal handling; without Skip no typing would reach
    // the controls.
    event.Skip();
}
