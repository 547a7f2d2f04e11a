// CConfirmDeleteDlg: asks whether to delete; the caller sets m_strMessage.
// Yes gives IDOK; No, Escape and the close box IDCANCEL.
#pragma once

#include "dialoglayout.h"
#include "wintypes.h"

class CConfirmDeleteDlg : public wxDialog {
public:
    enum { IDC_MESSAGE = 12295 };

    CConfirmDeleteDlg(const CString& caption, wxWindow* parent);
    int DoModal();

    bool TransferDataToWindow() override;

    CString m_strMessage;
    CString m_strCaption;

private:
    void OnInitDialog(wxInitDialogEvent& event);

    CDialogLayout m_layout;
    wxStaticText* m_message = nullptr;
};
