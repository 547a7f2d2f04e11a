// CArchieNotFoundDlg: the search program is not installed; offers to
// connect to the archive it comes from. Yes gives IDOK, No, Escape and the
// close box IDCANCEL.
#pragma once

#include "dialoglayout.h"
#include "wintypes.h"

class CArchieNotFoundDlg : public wxDialog {
public:
    enum { IDC_HOME_PAGE = 1048 };

    CArchieNotFoundDlg(const CString& homePage, wxWindow* parent);
    int DoModal();

    CString m_strHomePage;

private:
    CDialogLayout m_layout;
};
