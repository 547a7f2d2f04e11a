// CGoToDlg: asks for a remote folder path; the list offers the paths of the
// cached folders, each spelling once whatever its case. After IDOK
// m_strFolder holds the text as typed or picked, unchecked.
#pragma once

#include <wx/combobox.h>

#include <vector>

#include "dialoglayout.h"
#include "wintypes.h"

class CFTPDir;

class CGoToDlg : public wxDialog {
public:
    enum { IDC_FOLDER = 104 };

    // folders: the document's folder cache, in cache order; not owned.
    CGoToDlg(const std::vector<CFTPDir*>* folders, wxWindow* parent);
    int DoModal();  // IDOK or IDCANCEL

    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    wxComboBox* m_cbFolders = nullptr;
    CString m_strFolder;
    const std::vector<CFTPDir*>* m_pFolders;

private:
    void OnInitDialog(wxInitDialogEvent& event);

    CDialogLayout m_layout;
};
