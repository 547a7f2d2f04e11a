#include "confirmdeletedlg.h"

#include <algorithm>

#include "uiquestion.h"

CConfirmDeleteDlg::CConfirmDeleteDlg(const CString& caption, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Confirm File Delete"), m_strCaption(caption), m_layout(this) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(m_layout.Icon(this, wxART_QUESTION), 0, wxRIGHT, m_layout.Border());
    m_message = m_layout.Text(this, wxEmptyString, 0, IDC_MESSAGE);
    m_message->SetMinSize(m_layout.Dlu(220, 17));
    row->Add(m_message, 1, wxALIGN_CENTER_VERTICAL);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(row, 1, wxEXPAND);
    body->Add(m_layout.Buttons(this, "&Yes", "&No", 53), 0, wxEXPAND | wxTOP, m_layout.DluY(12));
    m_layout.Finish(body);

    Bind(wxEVT_INIT_DIALOG, &CConfirmDeleteDlg::OnInitDialog, this);
}

int CConfirmDeleteDlg::DoModal() { return ShowModal() == wxID_OK ? IDOK : IDCANCEL; }

bool CConfirmDeleteDlg::TransferDataToWindow() {
    // Shown as it is: an "&" in a file name is no mnemonic.
    m_message->SetLabelText(WxText(m_strMessage));
    m_message->Wrap(m_layout.DluX(220));
    const wxSize design = m_layout.Dlu(220, 17), need = m_message->GetBestSize();
    m_message->SetMinSize(wxSize(std::max(design.x, need.x), std::max(design.y, need.y)));
    return true;
}

void CConfirmDeleteDlg::OnInitDialog(wxInitDialogEvent&) {
    TransferDataToWindow();
    SetTitle(WxText(m_strCaption));
    // A long name may need more room than the designed box.
    GetSizer()->SetSizeHints(this);
    CentreOnScreen();
    Raise();
    if (wxWindow* yes = FindWindow(wxID_OK)) yes->SetFocus();
}
