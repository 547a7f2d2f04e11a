// CQuoteDlg: asks for a raw command line for the server (m_strCommand).
#pragma once

#include <wx/textctrl.h>

#include "dialoglayout.h"
#include "wintypes.h"

class CQuoteDlg : public wxDialog {
public:
    enum { IDC_COMMAND = 1076 };

    explicit CQuoteDlg(wxWindow* parent);
    int DoModal();  // IDOK or IDCANCEL

    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    CString m_strCommand;

private:
    CDialogLayout m_layout;
    wxTextCtrl* m_command = nullptr;
};
