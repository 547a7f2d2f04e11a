// CLoginDlg: asks for the login and password of a profile that has no stored
// password. The answer is for the one connection: the dialog stores nothing
// but "PasswordPrompt" 0 when "Don't prompt" is checked at OK.
#pragma once

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include "dialoglayout.h"
#include "wintypes.h"

class CLoginDlg : public wxDialog {
public:
    enum { IDC_LOGIN = 1004, IDC_PASSWORD = 1005, IDC_PROFILE = 1037, IDC_NOPROMPT = 1038 };

    CLoginDlg(const CString& profile, wxWindow* parent);
    int DoModal();  // IDOK or IDCANCEL

    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    CString m_strPassword;
    CString m_strProfileText;
    BOOL m_bNoPrompt = FALSE;
    CString m_strLogin;
    CString m_strProfile;

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOK(wxCommandEvent& event);

    CDialogLayout m_layout;
    wxStaticText* m_profileText = nullptr;
    wxTextCtrl* m_login = nullptr;
    wxTextCtrl* m_password = nullptr;
    wxCheckBox* m_noPrompt = nullptr;
};
