#include "fwpage.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

#include "conprofile.h"
#include "registry.h"

namespace {
constexpr const char* kSection = "Settings";
constexpr UINT kMaxPort = 65535;
}

CFwPage::CFwPage(wxWindow* parent) : COptionsPage(parent, "Firewall") {
    m_pPasvMode = Check(IDC_PASV_MODE, "Use &PASV Mode");
    m_pUseFirewall = Check(IDC_USE_FIREWALL, "Use &Firewall");
    m_pHost = Edit(IDC_HOST, 120);
    m_pPort = Edit(IDC_PORT, 30);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(m_pPasvMode, 0, wxBOTTOM, m_layout.DluY(4));
    body->Add(m_pUseFirewall, 0, wxBOTTOM, m_layout.DluY(8));
    auto* address = new wxBoxSizer(wxHORIZONTAL);
    address->Add(Labelled("&Host:", m_pHost), 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, m_layout.DluX(8));
    address->Add(Labelled("Por&t:", m_pPort), 0, wxALIGN_CENTER_VERTICAL);
    body->Add(address, 0, wxEXPAND | wxBOTTOM, m_layout.DluY(8));

    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Firewall Type");
    wxWindow* box = group->GetStaticBox();
    const wxString texts[] = {"&USER user@hostname", "&OPEN hostname", "ope&n hostname"};
    const int ids[] = {IDC_TYPE_USER, IDC_TYPE_OPEN_UPPER, IDC_TYPE_OPEN_LOWER};
    for (int i = 0; i < 3; ++i) {
        m_pType[i] = new wxRadioButton(box, ids[i], texts[i], wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        m_pType[i]->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetModified(); });
        group->Add(m_pType[i], 0, wxALL, m_layout.DluX(3));
    }
    body->Add(group, 0, wxEXPAND | wxBOTTOM, m_layout.DluY(8));

    m_pUser = Edit(IDC_USER_ID, 80);
    m_pPassword = Edit(IDC_PASSWORD, 80, wxTE_PASSWORD);
    auto* login = new wxFlexGridSizer(2, m_layout.DluY(4), m_layout.Gap());
    login->AddGrowableCol(1);
    for (auto [text, field] : {std::pair<const char*, wxTextCtrl*>{"User &ID:", m_pUser}, {"Pass&word:", m_pPassword}}) {
        auto* label = Label(text);
        m_layout.Buddy(label, field);
        label->Disable();
        field->Disable();
        login->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        login->Add(field, 1, wxEXPAND);
    }
    body->Add(login, 0, wxEXPAND);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body, 1, wxEXPAND | wxALL, m_layout.Border());
    SetSizer(outer);
}

void CFwPage::OnInitDialog() {
    m_bPasvMode = GetProfileInt(kSection, "PasvMode", 0) != 0;
    m_bUseFirewall = GetProfileInt(kSection, "UseFirewall", 0) != 0;
    m_strHost = GetProfileString(kSection, "FirewallHost", "");
    m_nPort = GetProfileInt(kSection, "FirewallPort", 21);
    m_nType = static_cast<int>(GetProfileInt(kSection, "FirewallType", 0));
    m_strUser = GetProfileString(kSection, "FirewallUser", "");
    m_strPassword = DecodePassword(GetProfileString(kSection, kPasswordValue, ""));
    m_pPasvMode->SetValue(m_bPasvMode != 0);
    m_pUseFirewall->SetValue(m_bUseFirewall != 0);
    SetText(m_pHost, m_strHost);
    SetNumber(m_pPort, m_nPort);
    for (int i = 0; i < 3; ++i) m_pType[i]->SetValue(i == m_nType);
    SetText(m_pUser, m_strUser);
    SetText(m_pPassword, m_strPassword);
}

bool CFwPage::OnKillActive() {
    m_bPasvMode = m_pPasvMode->GetValue();
    m_bUseFirewall = m_pUseFirewall->GetValue();
    m_strHost = GetText(m_pHost);
    for (int i = 0; i < 3; ++i) {
        if (m_pType[i]->GetValue()) m_nType = i;
    }
    m_strUser = GetText(m_pUser);
    m_strPassword = GetText(m_pPassword);
    UINT port = 0;
    if (!ReadUInt(m_pPort, port, 1, kMaxPort, true)) return false;
    m_nPort = port;
    if (!m_bModified) return true;
    WriteProfileInt(kSection, "PasvMode", m_bPasvMode);
    WriteProfileInt(kSection, "UseFirewall", m_bUseFirewall);
    WriteProfileInt(kSection, "FirewallPort", static_cast<int>(m_nPort));
    WriteProfileInt(kSection, "FirewallType", m_nType);
    WriteProfileString(kSection, "FirewallHost", m_strHost);
    WriteProfileString(kSection, "FirewallUser", m_strUser);
    WriteProfileString(kSection, kPasswordValue, EncodePassword(m_strPassword));
    m_bModified = FALSE;
    return true;
}
