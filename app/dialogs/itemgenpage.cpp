#include "itemgenpage.h"

#include <wx/statline.h>
#include <wx/textctrl.h>

CItemGenPage::CItemGenPage(const wxBitmapBundle& icon) : m_hIcon(icon), m_layout(this) {}

bool CItemGenPage::Create(wxWindow* parent) {
    if (!wxPanel::Create(parent, wxID_ANY)) return false;
    CDialogLayout& layout = m_layout;
    auto field = [&](int id, const CString& text, long style = wxTE_READONLY | wxBORDER_NONE) {
        auto* edit = new wxTextCtrl(this, id, WxText(text), wxDefaultPosition, wxDefaultSize, style);
        edit->SetBackgroundColour(GetBackgroundColour());
        return edit;
    };

    auto* body = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, IDC_ICON, m_hIcon), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, layout.Border());
    top->Add(field(IDC_NAME, m_strName), 1, wxALIGN_CENTER_VERTICAL);
    body->Add(top, 0, wxEXPAND);

    auto* grid = new wxFlexGridSizer(2, layout.DluY(4), layout.Gap());
    grid->AddGrowableCol(1);
    auto line = [&] {
        grid->Add(new wxStaticLine(this), 0, wxEXPAND | wxTOP | wxBOTTOM, layout.DluY(3));
        grid->Add(new wxStaticLine(this), 0, wxEXPAND | wxTOP | wxBOTTOM, layout.DluY(3));
    };
    auto row = [&](const char* label, wxWindow* value) {
        grid->Add(layout.Text(this, label), 0, wxALIGN_TOP);
        grid->Add(value, 1, wxEXPAND);
    };
    line();
    auto* description = field(IDC_DESCRIPTION, m_strDescription, wxTE_READONLY | wxTE_MULTILINE);
    description->SetMinSize(layout.Dlu(160, 30));
    row("Description:", description);
    row("Type:", field(IDC_TYPE, m_strType));
    row("Location:", field(IDC_LOCATION, m_strLocation));
    auto* size = layout.Text(this, wxEmptyString, 0, IDC_SIZE);
    size->SetLabelText(WxText(m_strSize));
    row("Size:", size);
    line();
    row("Date:", field(IDC_DATE, m_strDate));
    row("Owner:", field(IDC_OWNER, m_strOwner));
    row("Group:", field(IDC_GROUP, m_strGroup));
    line();
    row("Permissions:", field(IDC_PERMISSIONS, m_strPermissions));
    body->Add(grid, 1, wxEXPAND | wxTOP, layout.Gap());

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body, 1, wxEXPAND | wxALL, layout.Border());
    SetSizerAndFit(outer);
    return true;
}
