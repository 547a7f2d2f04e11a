#include "optionspage.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cerrno>
#include <cstdlib>

#include "msgbox.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

constexpr UINT IDS_ENTER_INTEGER = 61712;
constexpr UINT IDS_ENTER_RANGE = 61714;
constexpr UINT IDS_ENTER_POSITIVE = 61715;

// The field's number: blanks around it allowed, a sign only when signed.
bool ParseNumber(const wxString& text, bool allowSign, long long& value) {
    std::string s = text.utf8_string();
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
    size_t digits = 0;
    if (allowSign && (s[0] == '-' || s[0] == '+')) digits = 1;
    if (digits == s.size() || s.find_first_not_of("0123456789", digits) != std::string::npos) return false;
    if (s.size() - digits > 18) return false;  // beyond every setting's range
    value = std::strtoll(s.c_str(), nullptr, 10);
    return true;
}

}  // namespace

COptionsPage::COptionsPage(wxWindow* parent, const wxString& title)
    : wxPanel(parent, wxID_ANY), m_layout(this), m_strTitle(title) {}

void COptionsPage::Activate() {
    if (m_bActivated) return;
    m_bActivated = true;
    OnInitDialog();
    m_bModified = FALSE;
}

CString COptionsPage::RangeText(long long min, long long max) {
    CString text = LoadStringText(IDS_ENTER_RANGE);
    text.Replace("%1", CString(std::to_string(min)));
    text.Replace("%2", CString(std::to_string(max)));
    return text;
}

bool COptionsPage::ReadInt(wxTextCtrl* field, int& value, int min, int max, bool ranged) {
    long long n = 0;
    if (!ParseNumber(field->GetValue(), true, n) || n < INT_MIN || n > INT_MAX) {
        Refuse(field, LoadStringText(IDS_ENTER_INTEGER), MB_ICONEXCLAMATION);
        return false;
    }
    if (ranged && (n < min || n > max)) {
        Refuse(field, RangeText(min, max), MB_ICONEXCLAMATION);
        return false;
    }
    value = static_cast<int>(n);
    return true;
}

bool COptionsPage::ReadUInt(wxTextCtrl* field, UINT& value, UINT min, UINT max, bool ranged) {
    long long n = 0;
    if (!ParseNumber(field->GetValue(), false, n) || n > INT_MAX) {
        Refuse(field, LoadStringText(IDS_ENTER_POSITIVE), MB_ICONEXCLAMATION);
        return false;
    }
    if (ranged && (n < min || n > max)) {
        Refuse(field, RangeText(min, max), MB_ICONEXCLAMATION);
        return false;
    }
    value = static_cast<UINT>(n);
    return true;
}

void COptionsPage::Refuse(wxWindow* field, const CString& text, UINT flags) {
    EngineMessageBox(text, flags);
    field->SetFocus();
    // Selected whole, the caret at its end, so the end is in view.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(field)) edit->SetSelection(0, edit->GetLastPosition());
}

wxTextCtrl* COptionsPage::Edit(int id, int widthDlu, long style) {
    auto* edit = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(m_layout.DluX(widthDlu), -1), style);
    edit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { SetModified(); });
    return edit;
}

wxCheckBox* COptionsPage::Check(int id, const wxString& text) {
    auto* box = new wxCheckBox(this, id, text);
    box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
        SetModified();
        e.Skip();
    });
    return box;
}

wxRadioButton* COptionsPage::Radio(int id, const wxString& text, bool first) {
    auto* button = new wxRadioButton(this, id, text, wxDefaultPosition, wxDefaultSize, first ? wxRB_GROUP : 0);
    button->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent& e) {
        SetModified();
        e.Skip();
    });
    return button;
}

wxStaticText* COptionsPage::Label(const wxString& text, int id) { return m_layout.Text(this, text, 0, id); }

wxSizer* COptionsPage::Labelled(const wxString& label, wxWindow* field, int labelDlu) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* text = Label(label);
    if (labelDlu > 0) text->SetMinSize(wxSize(std::max(m_layout.DluX(labelDlu), text->GetBestSize().x), -1));
    m_layout.Buddy(text, field);
    row->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, m_layout.Gap());
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    return row;
}
