#include "transpage.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

#include "registry.h"

namespace {
constexpr const char* kSection = "Settings";
constexpr int kNumberDlu = 30;
}

CTransPage::CTransPage(wxWindow* parent) : COptionsPage(parent, "Transfers") {
    m_pAutoLoadDesc = Check(IDC_AUTOLOAD_DESC, "&Autoload File Descriptions..");
    m_pAutoLoadLabel = Label("..If &index file is smaller than", IDC_AUTOLOAD_LABEL);
    m_pAutoLoadMax = Edit(IDC_AUTOLOAD_MAX, kNumberDlu);
    m_pAutoLoadUnit = Label("kilobytes", IDC_AUTOLOAD_UNIT);
    m_pOpenWarning = Check(IDC_OPEN_WARNING, "&Warn on Open or QuickView..");
    m_pOpenLabel = Label("..If item is &larger than", IDC_OPEN_LABEL);
    m_pOpenWarnThreshold = Edit(IDC_OPEN_THRESHOLD, kNumberDlu);
    m_pOpenUnit = Label("kilobytes", IDC_OPEN_UNIT);
    auto* dlgLabel = Label("Show &dialog for items larger than");
    m_pTransDlgThreshold = Edit(IDC_DLG_THRESHOLD, kNumberDlu);
    auto* bgLabel = Label("&Background transfer items larger than");
    m_pBgTransThreshold = Edit(IDC_BG_THRESHOLD, kNumberDlu);

    // Labels, fields and units in three columns, so the fields line up.
    auto* grid = new wxFlexGridSizer(3, m_layout.DluY(4), m_layout.Gap());
    auto addRow = [&](wxStaticText* label, wxTextCtrl* field, wxStaticText* unit, int indentDlu) {
        m_layout.Buddy(label, field);
        grid->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, m_layout.DluX(indentDlu));
        grid->Add(field, 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(unit, 0, wxALIGN_CENTER_VERTICAL);
    };
    auto addCheck = [&](wxCheckBox* box) {
        grid->Add(box);
        grid->AddSpacer(0);
        grid->AddSpacer(0);
    };
    addCheck(m_pAutoLoadDesc);
    addRow(m_pAutoLoadLabel, m_pAutoLoadMax, m_pAutoLoadUnit, 10);
    addCheck(m_pOpenWarning);
    addRow(m_pOpenLabel, m_pOpenWarnThreshold, m_pOpenUnit, 10);
    addRow(dlgLabel, m_pTransDlgThreshold, Label("kilobytes"), 0);
    addRow(bgLabel, m_pBgTransThreshold, Label("kilobytes"), 0);

    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Transfer Queued Items");
    wxWindow* box = group->GetStaticBox();
    m_pSequentially = new wxRadioButton(box, IDC_SEQUENTIALLY, "&Sequentially", wxDefaultPosition, wxDefaultSize,
                                        wxRB_GROUP);
    m_pSimultaneously = new wxRadioButton(box, IDC_SIMULTANEOUSLY, "S&imultaneously");
    m_pLimitTransfers = new wxCheckBox(box, IDC_LIMIT_TRANSFERS, "Limit to &maximum of");
    m_pMaxTransfers = new wxTextCtrl(box, IDC_MAX_TRANSFERS, wxEmptyString, wxDefaultPosition,
                                     wxSize(m_layout.DluX(kNumberDlu), -1));
    m_pLoginsLabel = m_layout.Text(box, "logins", 0, IDC_LOGINS_LABEL);
    auto* methods = new wxBoxSizer(wxHORIZONTAL);
    methods->Add(m_pSequentially, 0, wxRIGHT, m_layout.DluX(20));
    methods->Add(m_pSimultaneously);
    group->Add(methods, 0, wxALL, m_layout.DluX(3));
    auto* limit = new wxBoxSizer(wxHORIZONTAL);
    limit->Add(m_pLimitTransfers, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, m_layout.Gap());
    limit->Add(m_pMaxTransfers, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, m_layout.Gap());
    limit->Add(m_pLoginsLabel, 0, wxALIGN_CENTER_VERTICAL);
    group->Add(limit, 0, wxALL, m_layout.DluX(3));

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(grid, 0, wxBOTTOM, m_layout.DluY(8));
    body->Add(group, 0, wxEXPAND);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body, 1, wxEXPAND | wxALL, m_layout.Border());
    SetSizer(outer);

    m_pAutoLoadDesc->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        ReadChecks();
        SetModified();
        EnableAutoLoad();
    });
    m_pOpenWarning->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        ReadChecks();
        SetModified();
        EnableOpenWarning();
    });
    m_pLimitTransfers->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        ReadChecks();
        SetModified();
        EnableMaxTransfers();
    });
    for (wxRadioButton* method : {m_pSequentially, m_pSimultaneously}) {
        method->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
            ReadChecks();
            SetModified();
            EnableMaxTransfers();
        });
    }
    m_pMaxTransfers->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { SetModified(); });
}

void CTransPage::OnInitDialog() {
    m_bAutoLoadDesc = GetProfileInt(kSection, "AutoLoadDesc", 1) != 0;
    m_nAutoLoadMax = GetProfileInt(kSection, "AutoLoadMax", 50);
    m_bOpenWarning = GetProfileInt(kSection, "OpenWarning", 1) != 0;
    m_nOpenWarnThreshold = GetProfileInt(kSection, "OpenWarnThreshold", 50);
    m_nTransDlgThreshold = GetProfileInt(kSection, "TransDlgThreshold", 5);
    m_nBgTransThreshold = GetProfileInt(kSection, "BGTransThreshold", 50);
    m_nTransferMethod = GetProfileInt(kSection, "TransferMethod", 0) == 1 ? 1 : 0;
    m_bLimitTransfers = GetProfileInt(kSection, "LimitTransfers", 1) != 0;
    m_nMaxTransfers = std::max(kMinTransfers, static_cast<int>(GetProfileInt(kSection, "MaxTransfers", 5)));
    m_pAutoLoadDesc->SetValue(m_bAutoLoadDesc != 0);
    SetNumber(m_pAutoLoadMax, m_nAutoLoadMax);
    m_pOpenWarning->SetValue(m_bOpenWarning != 0);
    SetNumber(m_pOpenWarnThreshold, m_nOpenWarnThreshold);
    SetNumber(m_pTransDlgThreshold, m_nTransDlgThreshold);
    SetNumber(m_pBgTransThreshold, m_nBgTransThreshold);
    m_pSequentially->SetValue(m_nTransferMethod == 0);
    m_pSimultaneously->SetValue(m_nTransferMethod == 1);
    m_pLimitTransfers->SetValue(m_bLimitTransfers != 0);
    SetNumber(m_pMaxTransfers, m_nMaxTransfers);
    EnableAutoLoad();
    EnableOpenWarning();
    EnableMaxTransfers();
}

void CTransPage::ReadChecks() {
    m_bAutoLoadDesc = m_pAutoLoadDesc->GetValue();
    m_bOpenWarning = m_pOpenWarning->GetValue();
    m_nTransferMethod = m_pSimultaneously->GetValue() ? 1 : 0;
    m_bLimitTransfers = m_pLimitTransfers->GetValue();
}

void CTransPage::EnableAutoLoad() {
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_pAutoLoadLabel, m_pAutoLoadMax, m_pAutoLoadUnit})
        w->Enable(m_bAutoLoadDesc != 0);
}

void CTransPage::EnableOpenWarning() {
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_pOpenLabel, m_pOpenWarnThreshold, m_pOpenUnit})
        w->Enable(m_bOpenWarning != 0);
}

void CTransPage::EnableMaxTransfers() {
    const bool simultaneous = m_nTransferMethod == 1;
    m_pLimitTransfers->Enable(simultaneous);
    m_pMaxTransfers->Enable(simultaneous && m_bLimitTransfers);
    m_pLoginsLabel->Enable(simultaneous && m_bLimitTransfers);
}

bool CTransPage::OnKillActive() {
    ReadChecks();
    UINT autoLoadMax = 0, openThreshold = 0, dlgThreshold = 0, bgThreshold = 0;
    int maxTransfers = 0;
    if (!ReadUInt(m_pAutoLoadMax, autoLoadMax) || !ReadUInt(m_pOpenWarnThreshold, openThreshold) ||
        !ReadUInt(m_pTransDlgThreshold, dlgThreshold) || !ReadUInt(m_pBgTransThreshold, bgThreshold) ||
        !ReadInt(m_pMaxTransfers, maxTransfers))
        return false;
    m_nAutoLoadMax = autoLoadMax;
    m_nOpenWarnThreshold = openThreshold;
    m_nTransDlgThreshold = dlgThreshold;
    m_nBgTransThreshold = bgThreshold;
    m_nMaxTransfers = maxTransfers;
    if (!m_bModified) return true;
    WriteProfileInt(kSection, "AutoLoadDesc", m_bAutoLoadDesc);
    WriteProfileInt(kSection, "AutoLoadMax", static_cast<int>(m_nAutoLoadMax));
    WriteProfileInt(kSection, "BGTransThreshold", static_cast<int>(m_nBgTransThreshold));
    WriteProfileInt(kSection, "OpenWarning", m_bOpenWarning);
    WriteProfileInt(kSection, "OpenWarnThreshold", static_cast<int>(m_nOpenWarnThreshold));
    WriteProfileInt(kSection, "TransDlgThreshold", static_cast<int>(m_nTransDlgThreshold));
    WriteProfileInt(kSection, "TransferMethod", m_nTransferMethod);
    WriteProfileInt(kSection, "LimitTransfers", m_bLimitTransfers);
    WriteProfileInt(kSection, "MaxTransfers", std::max(kMinTransfers, m_nMaxTransfers));
    m_bModified = FALSE;
    return true;
}
