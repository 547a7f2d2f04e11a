// CQuickConnectDlg: asks for the address or ftp URL of a site. The caller
// presets m_strSite and, on IDOK, reads it and m_bDownloadFile back.
#pragma once

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include "dialoglayout.h"
#include "wintypes.h"

class CQuickConnectDlg : public wxDialog {
public:
    enum { IDC_SITE = 1048, IDC_DOWNLOADFILE = 1070 };

    explicit CQuickConnectDlg(wxWindow* parent);
    int DoModal();  // IDOK or IDCANCEL

    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    // "Download File" applies to an ftp URL (any case) not ending in "/".
    static bool OffersDownload(const CString& site);
    // The address as it may be remembered: an ftp URL loses the password
    // of its user part.
    static CString HistoryText(const CString& site);

    CString m_strSite;
    BOOL m_bDownloadFile = FALSE;

private:
    void UpdateDownloadCheck();

    CDialogLayout m_layout;
    wxTextCtrl* m_site = nullptr;
    wxCheckBox* m_download = nullptr;
};
