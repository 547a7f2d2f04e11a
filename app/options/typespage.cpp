#include "typespage.h"

#include <wx/sizer.h>

#include "stringlists.h"

namespace {

CRegStringList::Entries EntriesOf(const wxListBox* list) {
    CRegStringList::Entries entries;
    for (unsigned i = 0; i < list->GetCount(); ++i) entries.push_back(CsText(list->GetString(i)));
    return entries;
}

}  // namespace

CTypesPage::CTypesPage(wxWindow* parent) : COptionsPage(parent, "File Types") {
    auto column = [&](const wxString& title, int listId, wxListBox*& list, int editId, wxTextCtrl*& edit, int addId,
                      int removeId) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* label = m_layout.Text(this, title, 90);
        list = new wxListBox(this, listId, wxDefaultPosition, m_layout.Dlu(90, 70), 0, nullptr, wxLB_SINGLE);
        m_layout.Buddy(label, list);
        edit = new wxTextCtrl(this, editId, wxEmptyString, wxDefaultPosition, wxSize(m_layout.DluX(90), -1));
        auto* add = new wxButton(this, addId, "&Add");
        auto* remove = new wxButton(this, removeId, "&Remove");
        sizer->Add(label, 0, wxBOTTOM, m_layout.DluY(2));
        sizer->Add(list, 1, wxEXPAND | wxBOTTOM, m_layout.DluY(4));
        sizer->Add(edit, 0, wxEXPAND | wxBOTTOM, m_layout.DluY(4));
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->Add(add, 1, wxRIGHT, m_layout.Gap());
        buttons->Add(remove, 1);
        sizer->Add(buttons, 0, wxEXPAND);
        return std::make_tuple(sizer, add, remove);
    };
    auto [descColumn, addDesc, removeDesc] = column("Use these filenames as description files:", IDC_DESC_LIST,
                                                    m_pDescList, IDC_NEW_DESC, m_pNewDesc, IDC_ADD_DESC,
                                                    IDC_REMOVE_DESC);
    auto [extColumn, addExt, removeExt] = column("Always use ASCII mode for files with these extensions:",
                                                 IDC_EXT_LIST, m_pExtList, IDC_NEW_EXT, m_pNewExt, IDC_ADD_EXT,
                                                 IDC_REMOVE_EXT);
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(descColumn, 1, wxEXPAND | wxRIGHT, m_layout.DluX(10));
    body->Add(extColumn, 1, wxEXPAND);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(body, 1, wxEXPAND | wxALL, m_layout.Border());
    SetSizer(outer);

    addDesc->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddDescFile(); });
    removeDesc->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemoveDescFile(); });
    addExt->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddAsciiExt(); });
    removeExt->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemoveAsciiExt(); });
}

void CTypesPage::OnInitDialog() {
    m_pDescList->Clear();
    m_pExtList->Clear();
    for (const CString& name : *g_descFileNames.Snapshot()) InsertSorted(m_pDescList, WxText(name));
    for (const CString& ext : *g_asciiExtensions.Snapshot()) InsertSorted(m_pExtList, WxText(ext));
    m_pDescList->SetSelection(wxNOT_FOUND);
    m_pExtList->SetSelection(wxNOT_FOUND);
}

void CTypesPage::InsertSorted(wxListBox* list, const wxString& entry) {
    unsigned at = 0;
    while (at < list->GetCount() && list->GetString(at).CmpNoCase(entry) <= 0) ++at;
    list->Insert(entry, at);
}

bool CTypesPage::AnyBeginsWith(const wxListBox* list, const wxString& text) {
    const wxString lower = text.Lower();
    for (unsigned i = 0; i < list->GetCount(); ++i) {
        if (list->GetString(i).Lower().StartsWith(lower)) return true;
    }
    return false;
}

void CTypesPage::ReadEdits() {
    m_strNewDesc = GetText(m_pNewDesc);
    m_strNewExt = GetText(m_pNewExt);
}

void CTypesPage::OnAddDescFile() {
    ReadEdits();
    const wxString text = WxText(m_strNewDesc);
    if (text.empty() || AnyBeginsWith(m_pDescList, text)) return;
    InsertSorted(m_pDescList, text);
    SetModified();
}

void CTypesPage::OnAddAsciiExt() {
    ReadEdits();
    const wxString text = WxText(m_strNewExt);
    if (text.empty() || AnyBeginsWith(m_pExtList, text)) return;
    InsertSorted(m_pExtList, WxText(CAsciiExtList::ToExtension(m_strNewExt)));
    SetModified();
}

void CTypesPage::Remove(wxListBox* list) {
    const int selected = list->GetSelection();
    if (selected == wxNOT_FOUND) return;
    list->Delete(static_cast<unsigned>(selected));
    SetModified();
}

bool CTypesPage::OnKillActive() {
    ReadEdits();
    if (!m_bModified) return true;
    // Each list is put in place whole: readers on other threads see the old
    // list or the new one, never a part.
    g_descFileNames.Replace(EntriesOf(m_pDescList));
    g_descFileNames.Save();
    g_asciiExtensions.ReplaceExtensions(EntriesOf(m_pExtList));
    g_asciiExtensions.Save();
    m_bModified = FALSE;
    return true;
}
