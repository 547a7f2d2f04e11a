#include "pathspage.h"

#include <wx/dirdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "helpers.h"
#include "msgbox.h"
#include "registry.h"
#include "strtable.h"
#include "tempfolder.h"
#include "uiquestion.h"

namespace {

constexpr const char* kSection = "Settings";
constexpr UINT IDS_VERIFY_WARNING = 61614;
constexpr UINT IDS_INVALID_PATH = 61663;

bool AskFolder(wxWindow* parent, const wxString& title, CString& path) {
    wxDirDialog dlg(parent, title, WxText(path), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dlg.ShowModal() != wxID_OK) return false;
    path = CsText(dlg.GetPath());
    return true;
}

}  // namespace

CPathsPage::CPathsPage(wxWindow* parent, CTempFolder* temp) : COptionsPage(parent, "Paths"), m_pTemp(temp) {
    // Made in the order of the page, which is the order of the Tab key.
    m_pDownloadPath = Edit(IDC_DOWNLOAD_PATH, 180);
    auto* browseDownload = new wxButton(this, IDC_BROWSE_DOWNLOAD, "&Browse");
    m_pTempPath = Edit(IDC_TEMP_PATH, 180);
    auto* browseTemp = new wxButton(this, IDC_BROWSE_TEMP, "B&rowse");
    m_pCleanUp = Check(IDC_CLEAN_UP, "&Clean up temporary directory on shutdown");
    m_pVerify = Check(IDC_VERIFY, "&Verify before deleting temporary files");

    auto* body = new wxBoxSizer(wxVERTICAL);
    auto folderRow = [&](const wxString& label, wxTextCtrl* field, wxButton* browse) {
        auto* text = Label(label);
        m_layout.Buddy(text, field);
        body->Add(text, 0, wxBOTTOM, m_layout.DluY(2));
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(field, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, m_layout.Gap());
        row->Add(browse, 0, wxALIGN_CENTER_VERTICAL);
        body->Add(row, 0, wxEXPAND | wxBOTTOM, m_layout.DluY(7));
    };
    folderRow("&Default Download Folder:", m_pDownloadPath, browseDownload);
    folderRow("Folder for &Temporary Files", m_pTempPath, browseTemp);
    body->Add(m_pCleanUp, 0, wxBOTTOM, m_layout.DluY(3));
    body->Add(m_pVerify, 0, wxLEFT | wxBOTTOM, m_layout.DluX(10));
    body->AddSpacer(m_layout.DluY(4));

    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "When uploading short filenames:");
    const wxString texts[] = {"Convert filename to &lowercase", "Convert filename to &Proper case",
                              "Upload filename as is"};
    const int ids[] = {IDC_CASE_LOWER, IDC_CASE_PROPER, IDC_CASE_AS_IS};
    for (int i = 0; i < 3; ++i) {
        m_pCase[i] = new wxRadioButton(group->GetStaticBox(), ids[i], texts[i], wxDefaultPosition, wxDefaultSize,
                                       i == 0 ? wxRB_GROUP : 0);
        m_pCase[i]->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetModified(); });
        group->Add(m_pCase[i], 0, wxALL, m_layout.DluX(3));
    }
    body->Add(group, 0, wxEXPAND);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body, 1, wxEXPAND | wxALL, m_layout.Border());
    SetSizer(outer);

    m_pCleanUp->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnCleanUpClicked(); });
    m_pVerify->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnVerifyClicked(); });
    browseDownload->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(m_pDownloadPath, "Default Download Folder"); });
    browseTemp->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(m_pTempPath, "Folder for Temporary Files"); });
}

void CPathsPage::OnInitDialog() {
    m_strDownloadPath = GetProfileString(kSection, "DownloadPath", "");
    // The folder as the user chose it (empty: the default), even when it
    // could not be used at start-up: leaving the page then names it.
    m_strTempPath = CTempFolder::ChosenFolder(GetProfileString(kSection, "TmpPath", ""));
    m_bCleanUp = GetProfileInt(kSection, "CleanUpTemp", 1) != 0;
    m_bVerify = GetProfileInt(kSection, "VerifyTempDelete", 1) != 0;
    m_nConvertCase = static_cast<int>(GetProfileInt(kSection, "ConvertCase", 2));
    SetText(m_pDownloadPath, m_strDownloadPath);
    SetText(m_pTempPath, m_strTempPath);
    m_pTempPath->SetHint(WxText(CTempFolder::DefaultPath()));
    m_pCleanUp->SetValue(m_bCleanUp != 0);
    m_pVerify->SetValue(m_bVerify != 0);
    for (int i = 0; i < 3; ++i) m_pCase[i]->SetValue(i == m_nConvertCase);
    ReadControls();
    m_pVerify->Enable(m_bCleanUp != 0);
}

void CPathsPage::ReadControls() {
    m_strDownloadPath = GetText(m_pDownloadPath);
    m_strTempPath = GetText(m_pTempPath);
    m_bCleanUp = m_pCleanUp->GetValue();
    m_bVerify = m_pVerify->GetValue();
    for (int i = 0; i < 3; ++i) {
        if (m_pCase[i]->GetValue()) m_nConvertCase = i;
    }
}

void CPathsPage::OnCleanUpClicked() {
    ReadControls();
    SetModified();
    m_pVerify->Enable(m_bCleanUp != 0);
}

void CPathsPage::OnVerifyClicked() {
    ReadControls();
    SetModified();
    if (!m_bVerify) EngineMessageBox(LoadStringText(IDS_VERIFY_WARNING), MB_OK | MB_ICONEXCLAMATION);
}

void CPathsPage::Browse(wxTextCtrl* field, const wxString& title) {
    CString path = GetText(field);
    const bool picked = m_chooseFolder ? m_chooseFolder(title, path) : AskFolder(this, title, path);
    if (!picked) return;
    ReadControls();
    SetText(field, path);
    ReadControls();
    SetModified();
}

bool CPathsPage::OnKillActive() {
    ReadControls();
    if (!m_bModified) return true;
    if (!m_strDownloadPath.IsEmpty() && !DirHasEntries(m_strDownloadPath)) {
        Refuse(m_pDownloadPath, LoadStringText(IDS_INVALID_PATH), MB_ICONSTOP);
        return false;
    }
    if (m_pTemp && !m_pTemp->MoveTo(m_strTempPath)) {
        Refuse(m_pTempPath, LoadStringText(IDS_INVALID_PATH), MB_ICONSTOP);
        return false;
    }
    WriteProfileString(kSection, "DownloadPath", m_strDownloadPath);
    WriteProfileString(kSection, "TmpPath", m_strTempPath);
    WriteProfileInt(kSection, "CleanUpTemp", m_bCleanUp);
    WriteProfileInt(kSection, "VerifyTempDelete", m_bVerify);
    WriteProfileInt(kSection, "ConvertCase", m_nConvertCase);
    m_bModified = FALSE;
    return true;
}
