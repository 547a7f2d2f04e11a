// CConOptPage: the Connection page of the Options sheet: the start-up and
// password prompts, hidden dot files, keep-alive, and the default retry
// settings of profiles.
#pragma once

#include "optionspage.h"

class CConOptPage : public COptionsPage {
public:
    enum {
        IDC_STARTUP_CONNECT = 1016,
        IDC_RETRY_WAIT = 1018,
        IDC_ATTEMPTS = 1031,
        IDC_PASSWORD_PROMPT = 1038,
        IDC_HIDE_DOTS = 1039,
        IDC_TIMEOUT = 1065,
        IDC_KEEP_ALIVE = 1083,
    };
    static constexpr int kMaxTimeout = 9999;  // seconds
    static constexpr int kMaxRetryWait = 9999;  // seconds

    explicit CConOptPage(wxWindow* parent);

    BOOL m_bStartupConnect = TRUE;
    BOOL m_bPasswordPrompt = TRUE;
    BOOL m_bHideDots = FALSE;
    BOOL m_bKeepAlive = TRUE;
    int m_nAttempts = 1;
    int m_nTimeout = 90;
    int m_nRetryWait = 10;

    wxTextCtrl* m_pAttempts;
    wxTextCtrl* m_pTimeout;
    wxTextCtrl* m_pRetryWait;

protected:
    void OnInitDialog() override;
    bool OnKillActive() override;

private:
    wxCheckBox* m_pStartupConnect;
    wxCheckBox* m_pPasswordPrompt;
    wxCheckBox* m_pHideDots;
    wxCheckBox* m_pKeepAlive;
};
