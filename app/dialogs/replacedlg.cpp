#include "replacedlg.h"

#include <wx/statbmp.h>

#include <algorithm>

#include "uiquestion.h"

namespace {

// Shown as it is: the texts keep their CR LF, the label takes LF.
wxString Shown(const CString& text) {
    wxString shown = WxText(text);
    shown.Replace("\r\n", "\n");
    return shown;
}

wxStaticBitmap* FileIcon(wxWindow* parent, int id, const wxSize& size) {
    auto* icon = new wxStaticBitmap(parent, id, wxNullBitmap, wxDefaultPosition, size);
    icon->SetMinSize(size);
    return icon;
}

}  // namespace

CReplaceDlg::CReplaceDlg(const CFileDesc* existing, const CFileDesc* incoming, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Confirm File Replace"), m_layout(this) {
    m_strMessage.Format("This folder already contains a file called '%s'.",
                        existing ? existing->m_strName.c_str() : "");
    if (existing) {
        m_strExistingInfo = InfoText(*existing);
        m_hExistingIcon = existing->m_hIcon;
    }
    if (incoming) {
        m_strNewInfo = InfoText(*incoming);
        m_hNewIcon = incoming->m_hIcon;
    }

    // Designed at 280 x 141 dialog units: the texts start at x 41, the
    // files' icons at 51 and their texts at 79.
    const int textLeft = m_layout.DluX(41) - m_layout.Border();
    const wxSize iconSize(32, 32);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* picture = m_layout.Icon(this, wxART_WARNING);
    top->Add(picture, 0, wxRIGHT, std::max(0, textLeft - picture->GetBestSize().x));
    m_message = m_layout.Text(this, wxEmptyString, 0, IDC_MESSAGE, wxST_NO_AUTORESIZE);
    m_message->SetMinSize(m_layout.Dlu(222, 8));
    top->Add(m_message, 1, wxALIGN_CENTER_VERTICAL);

    auto fileRow = [&](int iconId, int infoId, int infoHeight, wxStaticBitmap*& icon, wxStaticText*& info) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        icon = FileIcon(this, iconId, iconSize);
        row->Add(icon, 0, wxLEFT | wxRIGHT, m_layout.DluX(10));
        info = m_layout.Text(this, wxEmptyString, 0, infoId);
        info->SetMinSize(m_layout.Dlu(194, infoHeight));
        row->Add(info, 1, wxTOP, m_layout.DluY(2));
        return row;
    };
    auto* texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(m_layout.Text(this, "Would you like to replace the existing file"), 0, wxTOP, m_layout.DluY(12));
    texts->Add(fileRow(IDC_EXISTING_ICON, IDC_EXISTING_INFO, 21, m_existingIcon, m_existingInfo), 0, wxTOP,
               m_layout.DluY(4));
    texts->Add(m_layout.Text(this, "with this one?"), 0, wxTOP, m_layout.DluY(3));
    texts->Add(fileRow(IDC_NEW_ICON, IDC_NEW_INFO, 19, m_newIcon, m_newInfo), 0, wxTOP, m_layout.DluY(4));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    const wxSize size = m_layout.Dlu(53, 14);
    const struct {
        int id;
        const char* text;
    } designed[] = {{ID_YES, "&Yes"}, {IDYESTOALL, "Yes to &All"}, {ID_NO, "&No"}, {wxID_CANCEL, "Cancel"}};
    for (const auto& b : designed) {
        auto* button = new wxButton(this, b.id, b.text, wxDefaultPosition, size);
        buttons->Add(button, 0, wxLEFT, m_layout.DluX(5));
        if (b.id == ID_YES) button->SetDefault();
        if (b.id != wxID_CANCEL) button->Bind(wxEVT_BUTTON, &CReplaceDlg::OnAnswer, this);
    }

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(top, 0, wxEXPAND);
    auto* indented = new wxBoxSizer(wxHORIZONTAL);
    indented->AddSpacer(std::max(0, textLeft));
    indented->Add(texts, 1);
    body->Add(indented, 0, wxEXPAND);
    body->Add(buttons, 0, wxEXPAND | wxTOP, m_layout.DluY(6));
    m_layout.Finish(body);

    Bind(wxEVT_INIT_DIALOG, &CReplaceDlg::OnInitDialog, this);
}

CString CReplaceDlg::InfoText(const CFileDesc& file) {
    CString text;
    text.Format("%0.2fKB\r\nmodified on %s", static_cast<double>(file.m_dwSize) / 1024.0,
                file.m_date.Format("%c").c_str());
    return text;
}

int CReplaceDlg::DoModal() {
    const int rc = ShowModal();
    return rc == ID_YES || rc == IDYESTOALL || rc == ID_NO ? rc : IDCANCEL;
}

bool CReplaceDlg::TransferDataToWindow() {
    m_message->SetLabelText(Shown(m_strMessage));
    m_existingInfo->SetLabelText(Shown(m_strExistingInfo));
    m_newInfo->SetLabelText(Shown(m_strNewInfo));
    // A long name may need more room than the designed line.
    const wxSize design = m_layout.Dlu(222, 8), need = m_message->GetBestSize();
    m_message->SetMinSize(wxSize(std::max(design.x, need.x), std::max(design.y, need.y)));
    for (wxStaticText* info : {m_existingInfo, m_newInfo}) {
        const wxSize min = info->GetMinSize(), best = info->GetBestSize();
        info->SetMinSize(wxSize(std::max(min.x, best.x), std::max(min.y, best.y)));
    }
    return true;
}

void CReplaceDlg::OnInitDialog(wxInitDialogEvent&) {
    TransferDataToWindow();
    if (m_hExistingIcon.IsOk()) m_existingIcon->SetBitmap(m_hExistingIcon);
    if (m_hNewIcon.IsOk()) m_newIcon->SetBitmap(m_hNewIcon);
    GetSizer()->SetSizeHints(this);
    CentreOnScreen();
    Raise();
    if (wxWindow* yes = FindWindow(ID_YES)) yes->SetFocus();
}

void CReplaceDlg::OnAnswer(wxCommandEvent& event) { EndModal(event.GetId()); }
