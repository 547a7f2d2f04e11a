// CTransPage: the Transfers page of the Options sheet: description files
// loaded automatically, the size warnings and thresholds (kilobytes), and how
// queued background transfers run.
#pragma once

#include "optionspage.h"

class CTransPage : public COptionsPage {
public:
    enum {
        IDC_SEQUENTIALLY = 164,
        IDC_SIMULTANEOUSLY = 165,
        IDC_LIMIT_TRANSFERS = 1002,
        IDC_LOGINS_LABEL = 1003,
        IDC_AUTOLOAD_DESC = 1011,
        IDC_BG_THRESHOLD = 1017,
        IDC_AUTOLOAD_MAX = 1018,
        IDC_OPEN_THRESHOLD = 1019,
        IDC_DLG_THRESHOLD = 1020,
        IDC_AUTOLOAD_LABEL = 1023,
        IDC_AUTOLOAD_UNIT = 1024,
        IDC_OPEN_LABEL = 1025,
        IDC_OPEN_UNIT = 1026,
        IDC_OPEN_WARNING = 1045,
        IDC_MAX_TRANSFERS = 1051,
    };
    static constexpr int kMinTransfers = 2;

    explicit CTransPage(wxWindow* parent);

    BOOL m_bAutoLoadDesc = TRUE;
    UINT m_nAutoLoadMax = 50;
    BOOL m_bOpenWarning = TRUE;
    UINT m_nOpenWarnThreshold = 50;
    UINT m_nTransDlgThreshold = 5;
    UINT m_nBgTransThreshold = 50;
    int m_nTransferMethod = 0;
    BOOL m_bLimitTransfers = TRUE;
    int m_nMaxTransfers = 5;

    wxCheckBox* m_pAutoLoadDesc;
    wxStaticText* m_pAutoLoadLabel;
    wxTextCtrl* m_pAutoLoadMax;
    wxStaticText* m_pAutoLoadUnit;
    wxCheckBox* m_pOpenWarning;
    wxStaticText* m_pOpenLabel;
    wxTextCtrl* m_pOpenWarnThreshold;
    wxStaticText* m_pOpenUnit;
    wxTextCtrl* m_pTransDlgThreshold;
    wxTextCtrl* m_pBgTransThreshold;
    wxRadioButton* m_pSequentially;
    wxRadioButton* m_pSimultaneously;
    wxCheckBox* m_pLimitTransfers;
    wxTextCtrl* m_pMaxTransfers;
    wxStaticText* m_pLoginsLabel;

protected:
    void OnInitDialog() override;
    bool OnKillActive() override;

private:
    void ReadChecks();
    void EnableAutoLoad();
    void EnableOpenWarning();
    void EnableMaxTransfers();
};
