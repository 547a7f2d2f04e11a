#include "quotedlg.h"

#include "uiquestion.h"

CQuoteDlg::CQuoteDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Quote"), m_layout(this) {
    auto* label = m_layout.Text(this, "Enter a &command line to send to the server:");
    m_command = new wxTextCtrl(this, IDC_COMMAND, wxEmptyString, wxDefaultPosition, m_layout.Dlu(200, -1));
    m_layout.Buddy(label, m_command);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(label);
    body->Add(m_command, 0, wxEXPAND | wxTOP, m_layout.DluY(3));
    body->Add(m_layout.Buttons(this), 0, wxEXPAND | wxTOP, m_layout.Border());
    m_layout.Finish(body);
}

int CQuoteDlg::DoModal() { return ShowModal() == wxID_OK ? IDOK : IDCANCEL; }

bool CQuoteDlg::TransferDataToWindow() {
    m_command->ChangeValue(WxText(m_strCommand));
    return true;
}

bool CQuoteDlg::TransferDataFromWindow() {
    m_strCommand = CsText(m_command->GetValue());
    return true;
}
