#include "logindlg.h"

#include "settings.h"
#include "uiquestion.h"

CLoginDlg::CLoginDlg(const CString& profile, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Enter Login Information"), m_strProfile(profile), m_layout(this) {
    m_profileText = m_layout.Text(this, wxEmptyString, 0, IDC_PROFILE);
    auto* hint = m_layout.Text(this, "Enter a password if one is required.");

    auto* grid = new wxFlexGridSizer(2, m_layout.DluY(4), m_layout.Gap());
    grid->AddGrowableCol(1);
    auto* loginLabel = m_layout.Text(this, "&Login:");
    m_login = new wxTextCtrl(this, IDC_LOGIN, wxEmptyString, wxDefaultPosition, m_layout.Dlu(130, -1));
    auto* passwordLabel = m_layout.Text(this, "&Password:");
    m_password =
        new wxTextCtrl(this, IDC_PASSWORD, wxEmptyString, wxDefaultPosition, m_layout.Dlu(130, -1), wxTE_PASSWORD);
    m_layout.Buddy(loginLabel, m_login);
    m_layout.Buddy(passwordLabel, m_password);
    grid->Add(loginLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_login, 1, wxEXPAND);
    grid->Add(passwordLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_password, 1, wxEXPAND);

    m_noPrompt = new wxCheckBox(this, IDC_NOPROMPT, "&Don't prompt for passwords");

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(m_profileText, 0, wxEXPAND);
    body->Add(hint, 0, wxTOP, m_layout.Gap());
    body->Add(grid, 0, wxEXPAND | wxTOP, m_layout.Border());
    body->Add(m_noPrompt, 0, wxTOP, m_layout.Border());
    body->Add(m_layout.Buttons(this), 0, wxEXPAND | wxTOP, m_layout.Border());
    m_layout.Finish(body);

    Bind(wxEVT_INIT_DIALOG, &CLoginDlg::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CLoginDlg::OnOK, this, wxID_OK);
}

int CLoginDlg::DoModal() { return ShowModal() == wxID_OK ? IDOK : IDCANCEL; }

bool CLoginDlg::TransferDataToWindow() {
    m_profileText->SetLabelText(WxText(m_strProfileText));
    m_login->ChangeValue(WxText(m_strLogin));
    m_password->ChangeValue(WxText(m_strPassword));
    m_noPrompt->SetValue(m_bNoPrompt != FALSE);
    return true;
}

bool CLoginDlg::TransferDataFromWindow() {
    m_strLogin = CsText(m_login->GetValue());
    m_strPassword = CsText(m_password->GetValue());
    m_bNoPrompt = m_noPrompt->GetValue() ? TRUE : FALSE;
    return true;
}

void CLoginDlg::OnInitDialog(wxInitDialogEvent&) {
    m_strProfileText.Format("Profile: %s", m_strProfile);
    TransferDataToWindow();
    // The profile name may be longer than the text was laid out for.
    Layout();
    GetSizer()->SetSizeHints(this);
    (m_strLogin.IsEmpty() ? m_login : m_password)->SetFocus();
}

void CLoginDlg::OnOK(wxCommandEvent&) {
    TransferDataFromWindow();
    if (m_bNoPrompt) WriteSetting(settings::kPasswordPrompt, 0);
    EndDialog(wxID_OK);
}
