// CTypesPage: the File Types page of the Options sheet: the file names taken
// as description files and the extensions always transferred in ASCII mode.
// Both lists show their entries sorted, letter case ignored; leaving the page
// after a change puts each list in place whole and saves it.
#pragma once

#include <wx/button.h>
#include <wx/listbox.h>

#include "optionspage.h"

class CTypesPage : public COptionsPage {
public:
    enum {
        IDC_DESC_LIST = 1072,
        IDC_ADD_DESC = 1074,
        IDC_REMOVE_DESC = 1075,
        IDC_NEW_EXT = 1077,
        IDC_ADD_EXT = 1078,
        IDC_REMOVE_EXT = 1079,
        IDC_EXT_LIST = 1080,
        IDC_NEW_DESC = 13060,
    };

    explicit CTypesPage(wxWindow* parent);

    CString m_strNewDesc;
    CString m_strNewExt;

    wxListBox* m_pDescList;
    wxListBox* m_pExtList;
    wxTextCtrl* m_pNewDesc;
    wxTextCtrl* m_pNewExt;

    void OnAddDescFile();
    void OnAddAsciiExt();
    void OnRemoveDescFile() { Remove(m_pDescList); }
    void OnRemoveAsciiExt() { Remove(m_pExtList); }

    // Where an entry goes in a list sorted with letter case ignored.
    static void InsertSorted(wxListBox* list, const wxString& entry);

protected:
    void OnInitDialog() override;
    bool OnKillActive() override;

private:
    void ReadEdits();
    void Remove(wxListBox* list);
    static bool AnyBeginsWith(const wxListBox* list, const wxString& text);
};
