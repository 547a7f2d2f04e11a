// CPathsPage: the Paths page of the Options sheet: the default download
// folder, the folder that holds the program's temporary folder, its clean-up
// switches, and how short file names are uploaded.
#pragma once

#include <wx/button.h>

#include <functional>

#include "optionspage.h"

class CTempFolder;

class CPathsPage : public COptionsPage {
public:
    enum {
        IDC_CASE_LOWER = 1000,
        IDC_DOWNLOAD_PATH = 1015,
        IDC_TEMP_PATH = 1019,
        IDC_BROWSE_DOWNLOAD = 1025,
        IDC_BROWSE_TEMP = 1026,
        IDC_CLEAN_UP = 1046,
        IDC_VERIFY = 1047,
        IDC_CASE_PROPER = 1068,
        IDC_CASE_AS_IS = 1069,
    };

    // temp: the program's temporary folder, moved when the page writes.
    CPathsPage(wxWindow* parent, CTempFolder* temp);

    CString m_strDownloadPath;
    CString m_strTempPath;
    BOOL m_bCleanUp = TRUE;
    BOOL m_bVerify = TRUE;
    int m_nConvertCase = 2;

    wxTextCtrl* m_pDownloadPath;
    wxTextCtrl* m_pTempPath;
    wxCheckBox* m_pCleanUp;
    wxCheckBox* m_pVerify;
    wxRadioButton* m_pCase[3];

    // Asks for a folder under title, starting at path; false when cancelled.
    // Tests replace it.
    std::function<bool(const wxString& title, CString& path)> m_chooseFolder;

protected:
    void OnInitDialog() override;
    bool OnKillActive() override;

private:
    void ReadControls();
    void OnCleanUpClicked();
    void OnVerifyClicked();
    void Browse(wxTextCtrl* field, const wxString& title);

    CTempFolder* m_pTemp;
};
