#include "archienotfounddlg.h"

#include <wx/textctrl.h>

#include "uiquestion.h"

CArchieNotFoundDlg::CArchieNotFoundDlg(const CString& homePage, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "fpArchie Not Found"), m_strHomePage(homePage), m_layout(this) {
    auto* texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(m_layout.Text(this, "The Find option requires that you have fpArchie installed"), 0, wxBOTTOM,
               m_layout.DluY(8));
    texts->Add(m_layout.Text(this, "The fpArchie home page is located at:"), 0, wxBOTTOM, m_layout.DluY(2));
    auto* page = new wxTextCtrl(this, IDC_HOME_PAGE, WxText(m_strHomePage), wxDefaultPosition,
                                m_layout.Dlu(200, 12), wxTE_READONLY);
    texts->Add(page, 0, wxEXPAND | wxBOTTOM, m_layout.DluY(8));
    texts->Add(m_layout.Text(this, "You can usually get fpArchie from Papa Winsock-L."), 0, wxBOTTOM,
               m_layout.DluY(8));
    texts->Add(m_layout.Text(this, "Would you like to connect to Papa Winsock-L now?"));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(m_layout.Icon(this, wxART_INFORMATION), 0, wxRIGHT, m_layout.Border());
    row->Add(texts, 1, wxEXPAND);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(row, 1, wxEXPAND);
    body->Add(m_layout.Buttons(this, "&Yes", "&No", 50), 0, wxEXPAND | wxTOP, m_layout.DluY(10));
    m_layout.Finish(body);
}

int CArchieNotFoundDlg::DoModal() { return ShowModal() == wxID_OK ? IDOK : IDCANCEL; }
