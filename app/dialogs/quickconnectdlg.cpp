#include "quickconnectdlg.h"

#include "uiquestion.h"

CQuickConnectDlg::CQuickConnectDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Quick Connect"), m_layout(this) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* label = m_layout.Text(this, "Type the &address or URL of the site to connect to:");
    m_site = new wxTextCtrl(this, IDC_SITE, wxEmptyString, wxDefaultPosition, m_layout.Dlu(180, -1));
    m_layout.Buddy(label, m_site);
    m_download = new wxCheckBox(this, IDC_DOWNLOADFILE, "&Download File");
    column->Add(label);
    column->Add(m_site, 0, wxEXPAND | wxTOP, m_layout.DluY(3));
    column->Add(m_download, 0, wxTOP, m_layout.Gap());

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(m_layout.Icon(this, wxART_GO_FORWARD), 0, wxRIGHT, m_layout.Border());
    row->Add(column, 1);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(row, 1, wxEXPAND);
    body->Add(m_layout.Buttons(this), 0, wxEXPAND | wxTOP, m_layout.Border());
    m_layout.Finish(body);

    m_site->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateDownloadCheck(); });
}

int CQuickConnectDlg::DoModal() { return ShowModal() == wxID_OK ? IDOK : IDCANCEL; }

bool CQuickConnectDlg::TransferDataToWindow() {
    m_site->ChangeValue(WxText(m_strSite));
    m_download->SetValue(m_bDownloadFile != FALSE);
    UpdateDownloadCheck();
    return true;
}

bool CQuickConnectDlg::TransferDataFromWindow() {
    m_strSite = CsText(m_site->GetValue());
    m_bDownloadFile = m_download->GetValue() ? TRUE : FALSE;
    return true;
}

bool CQuickConnectDlg::OffersDownload(const CString& site) {
    CString upper = site;
    upper.MakeUpper();
    const std::string& s = upper.str();
    return s.starts_with("FTP://") && !s.ends_with("/");
}

CString CQuickConnectDlg::HistoryText(const CString& site) {
    if (!site.Left(6).MakeUpper().str().starts_with("FTP://")) return site;
    std::string s = site.str();
    const size_t hostStart = 6;
    const size_t pathStart = s.find('/', hostStart);
    const size_t at = s.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
    if (at == std::string::npos || at < hostStart) return site;
    // The password follows the last ":" of the user information. A user
    // name with a ":" of its own keeps an empty password after it, so that
    // the text reads back as the same user.
    const size_t colon = s.rfind(':', at);
    if (colon == std::string::npos || colon < hostStart) return site;
    const bool userHasColon = s.find(':', hostStart) < colon;
    s.erase(userHasColon ? colon + 1 : colon, at - colon - (userHasColon ? 1 : 0));
    return CString(s);
}

void CQuickConnectDlg::UpdateDownloadCheck() {
    // The check mark stays; the caller reads the flag only where it applies.
    m_download->Enable(OffersDownload(CsText(m_site->GetValue())));
}
