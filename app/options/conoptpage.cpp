#include "conoptpage.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

#include "registry.h"

namespace {
constexpr const char* kSection = "Settings";
}

CConOptPage::CConOptPage(wxWindow* parent) : COptionsPage(parent, "Connection") {
    m_pStartupConnect = Check(IDC_STARTUP_CONNECT, "&Show connect dialog on startup");
    m_pPasswordPrompt = Check(IDC_PASSWORD_PROMPT, "&Prompt for password if no password specified");
    m_pHideDots = Check(IDC_HIDE_DOTS, "&Hide files and folders that start with a period");
    m_pKeepAlive = Check(IDC_KEEP_ALIVE, "Send &keepalive to prevent timeouts");

    auto* body = new wxBoxSizer(wxVERTICAL);
    for (wxWindow* box : {m_pStartupConnect, m_pPasswordPrompt, m_pHideDots, m_pKeepAlive})
        body->Add(box, 0, wxBOTTOM, m_layout.DluY(4));
    body->AddSpacer(m_layout.DluY(4));

    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Default Connection Retry Settings");
    wxWindow* box = group->GetStaticBox();
    // Each number field between its label and, where there is one, its unit.
    auto numberRow = [&](const wxString& before, int id, const wxString& after) {
        auto* field = new wxTextCtrl(box, id, wxEmptyString, wxDefaultPosition, wxSize(m_layout.DluX(30), -1));
        field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { SetModified(); });
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        auto* label = m_layout.Text(box, before);
        m_layout.Buddy(label, field);
        row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, m_layout.Gap());
        row->Add(field, 0, wxALIGN_CENTER_VERTICAL);
        if (!after.empty()) row->Add(m_layout.Text(box, after), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, m_layout.Gap());
        group->Add(row, 0, wxALL, m_layout.DluX(3));
        return field;
    };
    m_pAttempts = numberRow("&Number of connection attempts:", IDC_ATTEMPTS, "");
    m_pTimeout = numberRow("&Timeout attempt after", IDC_TIMEOUT, "seconds.");
    m_pRetryWait = numberRow("&Wait", IDC_RETRY_WAIT, "seconds between each attempt.");
    body->Add(group, 0, wxEXPAND);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body, 1, wxEXPAND | wxALL, m_layout.Border());
    SetSizer(outer);
}

void CConOptPage::OnInitDialog() {
    m_bStartupConnect = GetProfileInt(kSection, "StartupConnect", 1) != 0;
    m_bPasswordPrompt = GetProfileInt(kSection, "PasswordPrompt", 1) != 0;
    m_bHideDots = GetProfileInt(kSection, "HideDots", 0) != 0;
    m_bKeepAlive = GetProfileInt(kSection, "KeepAlive", 1) != 0;
    m_nAttempts = static_cast<int>(GetProfileInt(kSection, "ConnectAttempts", 1));
    m_nTimeout = static_cast<int>(GetProfileInt(kSection, "ConnectTimeout", 90));
    m_nRetryWait = static_cast<int>(GetProfileInt(kSection, "RetryWait", 10));
    m_pStartupConnect->SetValue(m_bStartupConnect != 0);
    m_pPasswordPrompt->SetValue(m_bPasswordPrompt != 0);
    m_pHideDots->SetValue(m_bHideDots != 0);
    m_pKeepAlive->SetValue(m_bKeepAlive != 0);
    SetNumber(m_pAttempts, m_nAttempts);
    SetNumber(m_pTimeout, m_nTimeout);
    SetNumber(m_pRetryWait, m_nRetryWait);
}

bool CConOptPage::OnKillActive() {
    m_bStartupConnect = m_pStartupConnect->GetValue();
    m_bPasswordPrompt = m_pPasswordPrompt->GetValue();
    m_bHideDots = m_pHideDots->GetValue();
    m_bKeepAlive = m_pKeepAlive->GetValue();
    int attempts = 0, timeout = 0, wait = 0;
    if (!ReadInt(m_pAttempts, attempts) || !ReadInt(m_pTimeout, timeout, 1, kMaxTimeout, true) ||
        !ReadInt(m_pRetryWait, wait, 0, kMaxRetryWait, true))
        return false;
    m_nAttempts = attempts;
    m_nTimeout = timeout;
    m_nRetryWait = wait;
    if (m_nAttempts < 1) {
        m_nAttempts = 1;
        m_bModified = TRUE;
    }
    if (!m_bModified) return true;
    WriteProfileInt(kSection, "StartupConnect", m_bStartupConnect);
    WriteProfileInt(kSection, "ConnectAttempts", m_nAttempts);
    WriteProfileInt(kSection, "RetryWait", m_nRetryWait);
    WriteProfileInt(kSection, "PasswordPrompt", m_bPasswordPrompt);
    WriteProfileInt(kSection, "HideDots", m_bHideDots);
    WriteProfileInt(kSection, "ConnectTimeout", m_nTimeout);
    WriteProfileInt(kSection, "KeepAlive", m_bKeepAlive);
    m_bModified = FALSE;
    return true;
}
