// CAboutDlg: the program's name, version and contact address.
#pragma once

#include "dialoglayout.h"
#include "wintypes.h"

class CAboutDlg : public wxDialog {
public:
    enum { IDC_VERSION = 1008, IDC_CONTACT = 1015 };

    explicit CAboutDlg(wxWindow* parent = nullptr);
    int DoModal();  // IDOK

    // "Version 1.02 (Build 005)" for 1, 2 and 5.
    static CString VersionText(int major, int minor, int build);

    CString m_strVersion;
    CString m_strContact;

private:
    CDialogLayout m_layout;
};
