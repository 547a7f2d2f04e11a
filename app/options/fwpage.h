// CFwPage: the Firewall page of the Options sheet: passive mode and the
// firewall as defaults of profiles, and the firewall's host, port and type.
// The firewall's user ID and password are shown but cannot be changed.
#pragma once

#include "optionspage.h"

class CFwPage : public COptionsPage {
public:
    enum {
        IDC_HOST = 1003,
        IDC_PASSWORD = 1005,
        IDC_PORT = 1034,
        IDC_PASV_MODE = 1059,
        IDC_USE_FIREWALL = 1084,
        IDC_USER_ID = 1088,
        IDC_TYPE_OPEN_UPPER = 1092,
        IDC_TYPE_OPEN_LOWER = 1093,
        IDC_TYPE_USER = 13059,
    };
    // The value that holds the firewall password, in the stored password form.
    static constexpr const char* kPasswordValue = "FirewallPassword";

    explicit CFwPage(wxWindow* parent);

    BOOL m_bPasvMode = FALSE;
    BOOL m_bUseFirewall = FALSE;
    CString m_strHost;
    UINT m_nPort = 21;
    int m_nType = 0;
    CString m_strUser;
    CString m_strPassword;

    wxCheckBox* m_pPasvMode;
    wxCheckBox* m_pUseFirewall;
    wxTextCtrl* m_pHost;
    wxTextCtrl* m_pPort;
    wxRadioButton* m_pType[3];
    wxTextCtrl* m_pUser;
    wxTextCtrl* m_pPassword;

protected:
    void OnInitDialog() override;
    bool OnKillActive() override;
};
