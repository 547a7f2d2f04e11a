#include "aboutdlg.h"

#include <unistd.h>

#include <wx/textctrl.h>

#include "helpers.h"
#include "settings.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

// The program's file, for its version record.
CString ProgramFile() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? CString(path, static_cast<int>(n)) : CString();
}

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "About Corvane"), m_layout(this) {
    m_strContact = ReadSetting(settings::kContact);
    int major = 0, minor = 0, build = 0;
    if (GetFileVersionNumbers(ProgramFile(), major, minor, build)) {
        m_strVersion = VersionText(major, minor, build);
    } else {
        CString version, buildText;
        GetVersionStrings(version, buildText);
        m_strVersion.Format(LoadStringText(61616), version, buildText);
    }

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_layout.Text(this, "Corvane"));
    column->Add(m_layout.Text(this, WxText(m_strVersion), 0, IDC_VERSION), 0, wxTOP, m_layout.DluY(2));
    column->Add(m_layout.Text(this, "Please send comments and bug reports to:"), 0, wxTOP, m_layout.Border());
    auto* contact = new wxTextCtrl(this, IDC_CONTACT, WxText(m_strContact), wxDefaultPosition, wxDefaultSize,
                                   wxTE_READONLY | wxBORDER_NONE);
    contact->SetBackgroundColour(GetBackgroundColour());
    contact->SetMinSize(wxSize(contact->GetTextExtent(contact->GetValue() + "MM").x, -1));
    column->Add(contact, 0, wxEXPAND | wxTOP, m_layout.DluY(2));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(m_layout.Icon(this, wxART_INFORMATION), 0, wxRIGHT, m_layout.Border());
    row->Add(column, 1);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(row, 1, wxEXPAND);
    body->Add(m_layout.Buttons(this, "OK", wxEmptyString), 0, wxEXPAND | wxTOP, m_layout.Border());
    m_layout.Finish(body);
}

int CAboutDlg::DoModal() {
    ShowModal();
    return IDOK;
}

CString CAboutDlg::VersionText(int major, int minor, int build) {
    CString version, buildText, text;
    version.Format("%i.%02i", major, minor);
    buildText.Format("%03i", build);
    text.Format(LoadStringText(61616), version, buildText);
    return text;
}
