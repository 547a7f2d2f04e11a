/*
 * Asks for a folder path, typed or picked from the paths of the CFTPDir objects it was given.
 * m_strFolder carries the text both ways: the caller sets it before DoModal, TransferDataToWindow
 * shows it, and wxDialog's own OK handling calls TransferDataFromWindow to read it back. Cancel
 * leaves it unchanged.
 */
#include "gotodlg.h"

#include <algorithm>

#include "ftpdir.h"
#include "uiquestion.h"

// Keeps the pointer to the folder list without copying the list, so it must stay valid until
// OnInitDialog has run. Null is allowed and gives an empty drop-down.
CGoToDlg::CGoToDlg(const std::vector<CFTPDir*>* folders, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Go To Folder"), m_pFolders(folders), m_layout(this) {
    // Icon and label in one column, text and list aligned beside them.
    auto* grid = new wxFlexGridSizer(2, m_layout.DluY(8), m_layout.DluX(5));
    grid->AddGrowableCol(1);
    grid->Add(m_layout.Icon(this, wxART_FOLDER_OPEN));
    grid->Add(m_layout.Text(this, "Type the path of the folder you want to open.", 182), 1, wxEXPAND);
    auto* label = m_layout.Text(this, "&Open:");
    label->SetMinSize(wxSize(std::max(m_layout.DluX(24), label->GetBestSize().x), -1));
    m_cbFolders = new wxComboBox(this, IDC_FOLDER, wxEmptyString, wxDefaultPosition, m_layout.Dlu(183, -1), 0, nullptr,
                                 wxCB_DROPDOWN | wxCB_SORT);
    m_layout.Buddy(label, m_cbFolders);
    grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_cbFolders, 1, wxEXPAND);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(grid, 0, wxEXPAND);
    body->Add(m_layout.Buttons(this), 0, wxEXPAND | wxTOP, m_layout.DluY(12));
    m_layout.Finish(body);

    Bind(wxEVT_INIT_DIALOG, &CGoToDlg::OnInitDialog, this);
}

int CGoToDlg::DoModal() { return ShowModal() == wxID_OK ? IDOK : IDCANCEL; }

bool CGoToDlg::TransferDataToWindow() {
    const wxString text = WxText(m_strFolder);
    // Compares with case, since "/Pub" and "/pub" can be different folders; a path not listed
    // exactly is shown as typed text.
    const int item = m_cbFolders->FindString(text, true);
    if (item != wxNOT_FOUND)
        m_cbFolders->SetSelection(item);
    else
        m_cbFolders->ChangeValue(text);
    return true;
}

bool CGoToDlg::TransferDataFromWindow() {
    m_strFolder = CsText(m_cbFolders->GetValue());
    return true;
}

void CGoToDlg::OnInitDialog(wxInitDialogEvent&) {
    m_cbFolders->Clear();
    if (m_pFolders) {
        for (const CFTPDir* folder : *m_pFolders) {
            const wxString path = WxText(folder->GetPath());
            // This comparison ignores case, so paths differing only in case appear once, in the
            // spelling met first.
            if (m_cbFolders->FindString(path, false) == wxNOT_FOUND) m_cbFolders->Append(path);
        }
    }
    // Called directly because the event is not skipped, and only after the list is filled, so that
    // the starting path can be found in it.
    TransferDataToWindow();
    m_cbFolders->SetFocus();
}
