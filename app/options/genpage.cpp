#include "genpage.h"

#include <wx/sizer.h>

#include "registry.h"
#include "settings.h"

namespace {
constexpr const char* kSection = "Settings";
}

CGenPage::CGenPage(wxWindow* parent) : COptionsPage(parent, "General") {
    m_pEmail = Edit(IDC_EMAIL, 150);
    m_pLogHiLight = Check(IDC_LOG_HILIGHT, "&Highlight last log entry");
    m_pEnableSound = Check(IDC_ENABLE_SOUND, "Enable &sound");
    m_pSaveSizePos = Check(IDC_SAVE_SIZE_POS, "Save &window size and position between sessions");
    m_pDescBar = Check(IDC_DESC_BAR, "Include &description bar for right and left panes");

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(Labelled("&Email Address:", m_pEmail), 0, wxEXPAND | wxBOTTOM, m_layout.DluY(10));
    for (wxWindow* box : {m_pLogHiLight, m_pEnableSound, m_pSaveSizePos, m_pDescBar})
        body->Add(box, 0, wxBOTTOM, m_layout.DluY(4));
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body, 1, wxEXPAND | wxALL, m_layout.Border());
    SetSizer(outer);
}

void CGenPage::OnInitDialog() {
    m_strEmail = GetProfileString(kSection, "Email", "");
    m_bLogHiLight = GetProfileInt(kSection, "LogHiLight", 0);
    m_bEnableSound = GetProfileInt(kSection, "EnableSound", 1);
    m_bSaveSizePos = GetProfileInt(kSection, "SaveSizePos", 0);
    m_bDescBar = GetProfileInt(kSection, "DescBar", 1);
    SetText(m_pEmail, m_strEmail);
    m_pEmail->SetHint(settings::kEmail.defaultValue);  // what anonymous logins send while it is empty
    m_pLogHiLight->SetValue(m_bLogHiLight != 0);
    m_pEnableSound->SetValue(m_bEnableSound != 0);
    m_pSaveSizePos->SetValue(m_bSaveSizePos != 0);
    m_pDescBar->SetValue(m_bDescBar != 0);
}

bool CGenPage::OnKillActive() {
    m_strEmail = GetText(m_pEmail);
    m_bLogHiLight = m_pLogHiLight->GetValue();
    m_bEnableSound = m_pEnableSound->GetValue();
    m_bSaveSizePos = m_pSaveSizePos->GetValue();
    m_bDescBar = m_pDescBar->GetValue();
    if (!m_bModified) return true;
    WriteProfileString(kSection, "Email", m_strEmail);
    WriteProfileInt(kSection, "LogHiLight", m_bLogHiLight);
    WriteProfileInt(kSection, "EnableSound", m_bEnableSound);
    WriteProfileInt(kSection, "SaveSizePos", m_bSaveSizePos);
    WriteProfileInt(kSection, "DescBar", m_bDescBar);
    m_bModified = FALSE;
    return true;
}
