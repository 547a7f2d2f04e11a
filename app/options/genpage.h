// CGenPage: the General page of the Options sheet: the e-mail address given
// as the anonymous password, and the log, sound, window and description
// bar switches.
#pragma once

#include "optionspage.h"

class CGenPage : public COptionsPage {
public:
    enum {
        IDC_EMAIL = 1014,
        IDC_LOG_HILIGHT = 1022,
        IDC_ENABLE_SOUND = 1032,
        IDC_SAVE_SIZE_POS = 1034,
        IDC_DESC_BAR = 1035,
    };

    explicit CGenPage(wxWindow* parent);

    CString m_strEmail;
    BOOL m_bLogHiLight = FALSE;
    BOOL m_bEnableSound = TRUE;
    BOOL m_bSaveSizePos = FALSE;
    BOOL m_bDescBar = TRUE;

    wxTextCtrl* m_pEmail;

protected:
    void OnInitDialog() override;
    bool OnKillActive() override;

private:
    wxCheckBox* m_pLogHiLight;
    wxCheckBox* m_pEnableSound;
    wxCheckBox* m_pSaveSizePos;
    wxCheckBox* m_pDescBar;
};
