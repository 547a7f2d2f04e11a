// COptionsPage: one page of the Options sheet. A page reads its settings
// the first time it is shown, marks itself modified on every change of a
// control, and when it is left checks its fields and, if modified, writes
// all of its settings. A failed check shows one message, puts the focus on
// the field and keeps the page, writing nothing.
#pragma once

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <climits>

#include "dialoglayout.h"
#include "wintypes.h"

class COptionsPage : public wxPanel {
public:
    COptionsPage(wxWindow* parent, const wxString& title);

    const wxString& GetTitle() const { return m_strTitle; }
    // The page is shown: the first time in an opening it reads its settings.
    void Activate();
    bool IsActivated() const { return m_bActivated; }
    // The page is left (another tab, or OK while it is the active one).
    // false keeps it. A page never shown writes nothing.
    bool Leave() { return !m_bActivated || OnKillActive(); }

    BOOL m_bModified = FALSE;

    // The texts of the check messages, for one field.
    static CString RangeText(long long min, long long max);

protected:
    // Reads the settings into the controls and sets the enabled states.
    virtual void OnInitDialog() = 0;
    // Checks the fields and writes when modified; false keeps the page.
    virtual bool OnKillActive() = 0;

    void SetModified() { m_bModified = TRUE; }

    // Number fields. A signed field takes an optional minus sign; an
    // unsigned one only digits, up to the largest value a setting holds
    // without wrapping. Out of [min, max] fails with the range message.
    bool ReadInt(wxTextCtrl* field, int& value, int min = INT_MIN, int max = INT_MAX, bool ranged = false);
    bool ReadUInt(wxTextCtrl* field, UINT& value, UINT min = 0, UINT max = INT_MAX, bool ranged = false);
    // Shows text for the field, gives it the focus with its text selected.
    void Refuse(wxWindow* field, const CString& text, UINT flags);

    // Controls whose changes mark the page modified.
    wxTextCtrl* Edit(int id, int widthDlu, long style = 0);
    wxCheckBox* Check(int id, const wxString& text);
    wxRadioButton* Radio(int id, const wxString& text, bool first);
    // A label and its field on one row; the label focuses the field.
    wxSizer* Labelled(const wxString& label, wxWindow* field, int labelDlu = 0);
    wxStaticText* Label(const wxString& text, int id = wxID_STATIC);

    static void SetText(wxTextCtrl* field, const CString& text) { field->ChangeValue(WxText(text)); }
    static void SetNumber(wxTextCtrl* field, long long value) { field->ChangeValue(wxString::Format("%lld", value)); }
    static CString GetText(wxTextCtrl* field) { return CsText(field->GetValue()); }

    CDialogLayout m_layout;

private:
    wxString m_strTitle;
    bool m_bActivated = false;
};
