#include "connectdlg.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commandline.h"
#include "conprofile.h"
#include "desktopentry.h"
#include "dialoglayout.h"
#include "helpers.h"
#include "msgbox.h"
#include "registry.h"
#include "sampleprofiles.h"
#include "settings.h"
#include "strtable.h"
#include "uiquestion.h"

namespace {

constexpr UINT IDS_NO_PROFILES = 61596;
constexpr UINT IDS_REMOVE_PROFILE = 61597;
constexpr UINT IDS_SHORTCUT_FAILED = 61598;
constexpr UINT IDS_SHORTCUT_MADE = 61599;
constexpr UINT IDS_PARSE_UINT = 61715;
constexpr int kMaxProfileName = 1023;

// HKEY_CURRENT_USER\Software\Corvane\Profiles, created when missing.
HKEY OpenProfilesKey() {
    HKEY key = HKEY_CURRENT_USER;
    for (LPCTSTR part : {"Software", "Corvane", "Profiles"}) {
        HKEY child = nullptr;
        LONG rc = RegCreateKeyEx(key, part, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &child, nullptr);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return nullptr;
        key = child;
    }
    return key;
}

CString FromWx(const wxString& text) { return CString(text.utf8_str().data()); }
wxString ToWx(const CString& text) { return wxString::FromUTF8(static_cast<LPCTSTR>(text)); }

// An unsigned field: blanks around digits, the value within 32 bits.
bool ParseUnsigned(const wxString& text, unsigned long long limit, DWORD& value) {
    std::string s = text.utf8_string();
    size_t begin = s.find_first_not_of(" \t");
    size_t end = s.find_last_not_of(" \t");
    if (begin == std::string::npos) return false;
    unsigned long long v = 0;
    for (size_t i = begin; i <= end; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        if (v > limit) return false;
    }
    value = static_cast<DWORD>(v);
    return true;
}

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Shows the password field's text in clear or as '*'. The toolkit's text
// control cannot change its password style once made, so the entry itself
// is asked.
void ShowEntryInClear(wxTextCtrl* edit, bool clear) {
    using SetVisibility = void (*)(void*, int);
    using SetInvisibleChar = void (*)(void*, unsigned);
    static auto setVisibility = reinterpret_cast<SetVisibility>(dlsym(RTLD_DEFAULT, "gtk_entry_set_visibility"));
    static auto setChar = reinterpret_cast<SetInvisibleChar>(dlsym(RTLD_DEFAULT, "gtk_entry_set_invisible_char"));
    void* entry = edit->GetHandle();
    if (!entry || !setVisibility) return;
    if (setChar) setChar(entry, '*');
    setVisibility(entry, clear ? 1 : 0);
    edit->Refresh();
}

}  // namespace

// ---- The dialog ----

CConnectDlg::CConnectDlg(wxWindow* parent)
    : wxDialog(parent, IDD_CONNECT, "Connect", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    m_layout = std::make_unique<CDialogLayout>(this);
    CreateControls();

    Bind(wxEVT_INIT_DIALOG, &CConnectDlg::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CConnectDlg::OnOK, this, wxID_OK);
    for (int id : {IDC_HOST, IDC_INITIAL_PATH, IDC_ATTEMPTS, IDC_RETRY_DELAY, IDC_PORT, IDC_DESCRIPTION,
                   IDC_DOWNLOAD_PATH, IDC_PROFILE_NAME})
        Bind(wxEVT_TEXT, &CConnectDlg::OnChange, this, id);
    for (int id : {IDC_CACHE_DATA, IDC_PASV_MODE, IDC_USE_FIREWALL})
        Bind(wxEVT_CHECKBOX, &CConnectDlg::OnChange, this, id);
    Bind(wxEVT_TEXT, &CConnectDlg::OnChangeLogin, this, IDC_LOGIN);
    Bind(wxEVT_TEXT, &CConnectDlg::OnChangePassword, this, IDC_PASSWORD);
    Bind(wxEVT_CHECKBOX, &CConnectDlg::OnAnonymous, this, IDC_ANONYMOUS);
    Bind(wxEVT_LISTBOX, &CConnectDlg::OnProfileSelChange, this, IDC_PROFILE_LIST);
    Bind(wxEVT_LISTBOX_DCLICK, &CConnectDlg::OnDblclkProfileList, this, IDC_PROFILE_LIST);
    Bind(wxEVT_BUTTON, &CConnectDlg::OnAddProfile, this, IDC_ADD);
    Bind(wxEVT_BUTTON, &CConnectDlg::OnSaveProfile, this, IDC_SAVE);
    Bind(wxEVT_BUTTON, &CConnectDlg::OnRemoveProfile, this, IDC_REMOVE);
    Bind(wxEVT_BUTTON, &CConnectDlg::OnShortcut, this, IDC_SHORTCUT);
    Bind(wxEVT_BUTTON, &CConnectDlg::OnBrowse, this, IDC_BROWSE);
}

CConnectDlg::~CConnectDlg() = default;

void CConnectDlg::CreateControls() {
    CDialogLayout& l = *m_layout;
    const int gap = l.Gap();
    auto labelled = [&](wxFlexGridSizer* grid, const wxString& label, wxWindow* control, int expand) {
        wxStaticText* text = l.Text(this, label);
        grid->Add(text, 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(control, 0, expand);
        l.Buddy(text, control);
    };
    auto edit = [&](int id, int widthDlu, long style = 0) {
        return new wxTextCtrl(this, id, wxString(), wxDefaultPosition, wxSize(l.DluX(widthDlu), -1), style);
    };

    // Left: the profile's name and the list of stored profiles.
    auto* left = new wxBoxSizer(wxVERTICAL);
    wxStaticText* nameLabel = l.Text(this, "Profile &Name:");
    left->Add(nameLabel);
    m_edName = edit(IDC_PROFILE_NAME, 110);
    m_edName->SetMaxLength(kMaxProfileName);
    l.Buddy(nameLabel, m_edName);
    left->Add(m_edName, 0, wxEXPAND | wxTOP, gap / 2);
    m_lbProfiles = new wxListBox(this, IDC_PROFILE_LIST, wxDefaultPosition, l.Dlu(110, 120), 0, nullptr,
                                 wxLB_SINGLE | wxLB_NEEDED_SB);
    left->Add(m_lbProfiles, 1, wxEXPAND | wxTOP, gap);
    auto* profileButtons = new wxGridSizer(2, gap, gap);
    for (auto [id, text] : {std::pair<int, const char*>{IDC_ADD, "&Add"},
                            {IDC_SAVE, "Sa&ve"},
                            {IDC_REMOVE, "&Remove"},
                            {IDC_SHORTCUT, "Shor&tcut"}})
        profileButtons->Add(new wxButton(this, id, text, wxDefaultPosition, l.Dlu(50, 14)), 0, wxEXPAND);
    left->Add(profileButtons, 0, wxEXPAND | wxTOP, gap);

    // Right: the profile's fields; the login's two fields and the box that
    // fills them stay together.
    auto* grid = new wxFlexGridSizer(2, gap, gap);
    grid->AddGrowableCol(1);
    labelled(grid, "&Host Address:", edit(IDC_HOST, 140), wxEXPAND);
    labelled(grid, "&Login:", edit(IDC_LOGIN, 140), wxEXPAND);
    m_edPassword = edit(IDC_PASSWORD, 140);
    labelled(grid, "&Password:", m_edPassword, wxEXPAND);
    grid->AddSpacer(0);
    grid->Add(new wxCheckBox(this, IDC_ANONYMOUS, "Anonymo&us"));
    labelled(grid, "&Initial Path:", edit(IDC_INITIAL_PATH, 140), wxEXPAND);
    labelled(grid, "P&ort:", edit(IDC_PORT, 40), 0);
    labelled(grid, "Att&empts:", edit(IDC_ATTEMPTS, 40), 0);
    labelled(grid, "Retry Dela&y:", edit(IDC_RETRY_DELAY, 40), 0);
    wxTextCtrl* downloadEdit = edit(IDC_DOWNLOAD_PATH, 100);
    wxStaticText* downloadLabel = l.Text(this, "Do&wnload Path:");
    l.Buddy(downloadLabel, downloadEdit);
    auto* download = new wxBoxSizer(wxHORIZONTAL);
    download->Add(downloadEdit, 1, wxALIGN_CENTER_VERTICAL);
    download->Add(new wxButton(this, IDC_BROWSE, "&Browse", wxDefaultPosition, l.Dlu(40, 14)), 0, wxLEFT, gap);
    grid->Add(downloadLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(download, 1, wxEXPAND);
    labelled(grid, "&Description:",
             new wxTextCtrl(this, IDC_DESCRIPTION, wxString(), wxDefaultPosition, l.Dlu(140, 36), wxTE_MULTILINE),
             wxEXPAND);
    for (auto [id, text] : {std::pair<int, const char*>{IDC_CACHE_DATA, "Cache data between &sessions"},
                            {IDC_PASV_MODE, "Use PASV &Mode"},
                            {IDC_USE_FIREWALL, "Use &Firewall"}}) {
        grid->AddSpacer(0);
        grid->Add(new wxCheckBox(this, id, text));
    }

    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    columns->Add(left, 0, wxEXPAND);
    columns->Add(grid, 1, wxEXPAND | wxLEFT, l.Border());
    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(columns, 1, wxEXPAND);
    body->Add(l.Buttons(this, "&Connect", "Cancel"), 0, wxEXPAND | wxTOP, l.Border());
    l.Finish(body);
}

bool CConnectDlg::DoDataExchange(bool saveAndValidate) {
    auto text = [this](int id) { return static_cast<wxTextCtrl*>(FindWindow(id)); };
    auto check = [this](int id) { return static_cast<wxCheckBox*>(FindWindow(id)); };
    if (!saveAndValidate) {
        m_filling = true;
        text(IDC_HOST)->ChangeValue(ToWx(m_strHost));
        text(IDC_LOGIN)->ChangeValue(ToWx(m_strLogin));
        check(IDC_ANONYMOUS)->SetValue(m_bAnonLogin != 0);
        text(IDC_INITIAL_PATH)->ChangeValue(ToWx(m_strInitialPath));
        text(IDC_ATTEMPTS)->ChangeValue(wxString::Format("%u", m_nRetries));
        text(IDC_RETRY_DELAY)->ChangeValue(wxString::Format("%u", m_nRetryDelay));
        text(IDC_PASSWORD)->ChangeValue(ToWx(m_strPassword));
        text(IDC_PORT)->ChangeValue(wxString::Format("%u", m_nPort));
        check(IDC_CACHE_DATA)->SetValue(m_bCacheData != 0);
        text(IDC_PROFILE_NAME)->ChangeValue(ToWx(m_strName));
        text(IDC_DOWNLOAD_PATH)->ChangeValue(ToWx(m_strDownloadPath));
        text(IDC_DESCRIPTION)->ChangeValue(ToWx(m_strDescription));
        check(IDC_PASV_MODE)->SetValue(m_bPasvMode != 0);
        check(IDC_USE_FIREWALL)->SetValue(m_bUseFirewall != 0);
        m_filling = false;
        return true;
    }
    // An unsigned field; the port is one of 1 to 65535, as a port cannot be 0
    // and a larger number would be cut short.
    auto number = [&](int id, DWORD& member, unsigned long long low, unsigned long long high) {
        DWORD value = 0;
        if (!ParseUnsigned(text(id)->GetValue(), high, value) || value < low) {
            EngineMessageBox(LoadStringText(IDS_PARSE_UINT), MB_ICONEXCLAMATION);
            text(id)->SetFocus();
            text(id)->SelectAll();
            return false;
        }
        member = value;
        return true;
    };
    m_strHost = FromWx(text(IDC_HOST)->GetValue());
    m_strLogin = FromWx(text(IDC_LOGIN)->GetValue());
    m_bAnonLogin = check(IDC_ANONYMOUS)->GetValue();
    m_strInitialPath = FromWx(text(IDC_INITIAL_PATH)->GetValue());
    if (!number(IDC_ATTEMPTS, m_nRetries, 0, 0xFFFFFFFFull)) return false;
    if (!number(IDC_RETRY_DELAY, m_nRetryDelay, 0, 0xFFFFFFFFull)) return false;
    m_strPassword = FromWx(text(IDC_PASSWORD)->GetValue());
    DWORD port = m_nPort;
    if (!number(IDC_PORT, port, 1, 65535)) return false;
    m_nPort = port;
    m_bCacheData = check(IDC_CACHE_DATA)->GetValue();
    m_strName = FromWx(text(IDC_PROFILE_NAME)->GetValue());
    m_strDownloadPath = FromWx(text(IDC_DOWNLOAD_PATH)->GetValue());
    m_strDescription = FromWx(text(IDC_DESCRIPTION)->GetValue());
    m_bPasvMode = check(IDC_PASV_MODE)->GetValue();
    m_bUseFirewall = check(IDC_USE_FIREWALL)->GetValue();
    return true;
}

void CConnectDlg::OnInitDialog(wxInitDialogEvent&) {
    if (FillProfileList() == 0 &&
        EngineMessageBox(LoadStringText(IDS_NO_PROFILES), MB_YESNO | MB_ICONQUESTION) == IDYES) {
        CreateSampleProfiles();
        FillProfileList();
    }
    DoDataExchange(false);
    SetPasswordInClear(true);
    SelectFirstStartingWith(ReadSetting(settings::kLastProfile));
    if (m_lbProfiles->GetSelection() == wxNOT_FOUND && m_lbProfiles->GetCount() > 0) m_lbProfiles->SetSelection(0);
    if (m_lbProfiles->GetSelection() != wxNOT_FOUND) LoadSelectedProfile();
    m_bModified = FALSE;
}

int CConnectDlg::FillProfileList() {
    m_lbProfiles->Clear();
    m_shownSelection = -1;
    HKEY profiles = OpenProfilesKey();
    if (!profiles) return 0;
    std::vector<CString> names;
    for (DWORD i = 0;; ++i) {
        char name[kMaxProfileName + 1];
        DWORD size = sizeof name;
        if (RegEnumKeyEx(profiles, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, static_cast<int>(size));
    }
    RegCloseKey(profiles);
    std::stable_sort(names.begin(), names.end(),
                     [](const CString& a, const CString& b) { return a.CompareNoCase(b) < 0; });
    for (const CString& name : names) m_lbProfiles->Append(ToWx(name));
    return static_cast<int>(names.size());
}

void CConnectDlg::SelectFirstStartingWith(const CString& text) {
    const wxString prefix = ToWx(text).Lower();
    for (unsigned i = 0; i < m_lbProfiles->GetCount(); ++i) {
        if (m_lbProfiles->GetString(i).Lower().StartsWith(prefix)) {
            m_lbProfiles->SetSelection(static_cast<int>(i));
            return;
        }
    }
}

void CConnectDlg::LoadSelectedProfile() {
    int sel = m_lbProfiles->GetSelection();
    if (sel == wxNOT_FOUND) return;
    m_shownSelection = sel;
    CString name = FromWx(m_lbProfiles->GetString(static_cast<unsigned>(sel)));
    if (name.IsEmpty()) return;
    CConProfile profile(name);
    profile.Load();
    m_strName = profile.m_strName;
    m_strHost = profile.m_strHost;
    m_strLogin = profile.m_strLogin;
    m_strPassword = profile.m_strPassword;
    m_strInitialPath = profile.m_strInitialPath;
    m_bAnonLogin = profile.m_bAnonLogin;
    m_nRetries = profile.m_nRetries;
    m_nRetryDelay = profile.m_nRetryDelay;
    m_nPort = profile.m_nPort;
    m_bCacheData = profile.m_bCacheData;
    m_strDownloadPath = profile.m_strDownloadPath;
    m_strDescription = profile.m_strDescription;
    m_bPasvMode = profile.m_bPasvMode;
    m_bUseFirewall = profile.m_bUseFirewall;
    SetPasswordInClear(m_bAnonLogin != 0);
    DoDataExchange(false);
}

bool CConnectDlg::SaveProfile() {
    if (!DoDataExchange(true)) return false;
    if (m_strName.IsEmpty()) return true;
    CConProfile profile(m_strName);
    profile.m_strHost = m_strHost;
    profile.m_strLogin = m_strLogin;
    profile.m_strPassword = m_strPassword;
    profile.m_strInitialPath = m_strInitialPath;
    profile.m_bAnonLogin = m_bAnonLogin;
    profile.m_nRetries = m_nRetries;
    profile.m_nRetryDelay = m_nRetryDelay;
    profile.m_nPort = m_nPort;
    profile.m_bCacheData = m_bCacheData;
    profile.m_strDownloadPath = m_strDownloadPath;
    profile.m_strDescription = m_strDescription;
    profile.m_bPasvMode = m_bPasvMode;
    profile.m_bUseFirewall = m_bUseFirewall;
    profile.m_strFetchFile.Empty();
    profile.Save();
    m_bModified = FALSE;
    return true;
}

void CConnectDlg::SetPasswordInClear(bool clear) {
    m_passwordInClear = clear;
    ShowEntryInClear(m_edPassword, clear);
}

void CConnectDlg::ShowNewProfile() {
    m_strName.Empty();
    m_strHost.Empty();
    m_strInitialPath.Empty();
    m_strDescription.Empty();
    m_strLogin = "anonymous";
    m_strPassword = AnonymousPassword();
    m_bAnonLogin = TRUE;
    m_nPort = 21;
    m_bCacheData = FALSE;
    m_nRetries = ReadSetting(settings::kConnectAttempts);
    m_nRetryDelay = ReadSetting(settings::kRetryWait);
    m_strDownloadPath = ReadSetting(settings::kDownloadPath);
    m_bPasvMode = ReadSetting(settings::kPasvMode) != 0;
    m_bUseFirewall = ReadSetting(settings::kUseFirewall) != 0;
    DoDataExchange(false);
    SetPasswordInClear(true);
    m_lbProfiles->SetSelection(wxNOT_FOUND);
    m_shownSelection = -1;
    m_edName->SetFocus();
}

// ---- Notifications ----

void CConnectDlg::OnChange(wxCommandEvent&) {
    if (!m_filling) m_bModified = TRUE;
}

// Typing a login or a password makes the profile a named login; only the box
// changes, so the field being typed into keeps its caret.
void CConnectDlg::OnChangeLogin(wxCommandEvent&) {
    if (m_filling) return;
    m_bModified = TRUE;
    m_bAnonLogin = FALSE;
    static_cast<wxCheckBox*>(FindWindow(IDC_ANONYMOUS))->SetValue(false);
}

void CConnectDlg::OnChangePassword(wxCommandEvent&) {
    if (m_filling) return;
    m_bModified = TRUE;
    SetPasswordInClear(false);
    m_bAnonLogin = FALSE;
    static_cast<wxCheckBox*>(FindWindow(IDC_ANONYMOUS))->SetValue(false);
}

void CConnectDlg::OnAnonymous(wxCommandEvent&) {
    if (m_filling) return;
    m_bModified = TRUE;
    m_bAnonLogin = static_cast<wxCheckBox*>(FindWindow(IDC_ANONYMOUS))->GetValue();
    if (m_bAnonLogin) {
        m_strLogin = "anonymous";
        m_strPassword = AnonymousPassword();
    } else {
        m_strLogin.Empty();
        m_strPassword.Empty();
    }
    SetPasswordInClear(m_bAnonLogin != 0);
    m_filling = true;
    static_cast<wxTextCtrl*>(FindWindow(IDC_LOGIN))->ChangeValue(ToWx(m_strLogin));
    m_edPassword->ChangeValue(ToWx(m_strPassword));
    m_filling = false;
}

void CConnectDlg::OnProfileSelChange(wxCommandEvent&) {
    if (m_bModified) {
        int sel = m_lbProfiles->GetSelection();
        wxString picked = sel == wxNOT_FOUND ? wxString() : m_lbProfiles->GetString(static_cast<unsigned>(sel));
        if (!SaveProfile()) {
            // A field failed its check: the form keeps what was typed.
            m_lbProfiles->SetSelection(m_shownSelection);
            return;
        }
        FillProfileList();
        DoDataExchange(false);
        if (!picked.empty()) SelectFirstStartingWith(FromWx(picked));
    }
    LoadSelectedProfile();
}

void CConnectDlg::OnDblclkProfileList(wxCommandEvent&) { Connect(); }

void CConnectDlg::OnAddProfile(wxCommandEvent&) {
    if (m_bModified) {
        if (!SaveProfile()) return;
        FillProfileList();
    }
    ShowNewProfile();
}

void CConnectDlg::OnSaveProfile(wxCommandEvent&) {
    if (m_bModified) {
        if (!SaveProfile()) return;
        FillProfileList();
        DoDataExchange(false);
    }
    SelectFirstStartingWith(m_strName);
    m_shownSelection = m_lbProfiles->GetSelection();
}

void CConnectDlg::OnRemoveProfile(wxCommandEvent&) {
    int sel = m_lbProfiles->GetSelection();
    if (sel == wxNOT_FOUND) return;
    CString name = FromWx(m_lbProfiles->GetString(static_cast<unsigned>(sel)));
    if (name.IsEmpty()) return;
    CString question;
    question.Format(LoadStringText(IDS_REMOVE_PROFILE), static_cast<LPCTSTR>(name));
    if (EngineMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    m_strName = name;
    m_filling = true;
    m_edName->ChangeValue(ToWx(name));
    m_filling = false;
    if (!DeleteProfileKey(name)) return;
    m_bModified = FALSE;
    FillProfileList();
    ShowNewProfile();
}

void CConnectDlg::OnShortcut(wxCommandEvent&) {
    if (!DoDataExchange(true) || m_strName.IsEmpty()) return;
    if (m_bModified && !SaveProfile()) return;
    CString text;
    if (CreateProfileShortcut(m_strName)) {
        text.Format(LoadStringText(IDS_SHORTCUT_MADE), static_cast<LPCTSTR>(m_strName));
        EngineMessageBox(text, MB_ICONINFORMATION);
    } else {
        EngineMessageBox(LoadStringText(IDS_SHORTCUT_FAILED), MB_ICONSTOP);
    }
}

void CConnectDlg::OnBrowse(wxCommandEvent&) {
    wxDirDialog picker(this, "Default Download Folder", wxString(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (picker.ShowModal() != wxID_OK || picker.GetPath().empty()) return;
    m_strDownloadPath = FromWx(picker.GetPath());
    static_cast<wxTextCtrl*>(FindWindow(IDC_DOWNLOAD_PATH))->ChangeValue(picker.GetPath());
    m_bModified = TRUE;
}

void CConnectDlg::OnOK(wxCommandEvent&) { Connect(); }

void CConnectDlg::Connect() {
    if (!DoDataExchange(true)) return;
    if (m_bModified && !SaveProfile()) return;
    if (!m_strName.IsEmpty()) WriteSetting(settings::kLastProfile, m_strName);
    SetReturnCode(wxID_OK);
    EndDialog(wxID_OK);
}

// ---- Profile keys and shortcuts ----

BOOL DeleteProfileKey(LPCTSTR name) {
    // An empty name would delete the whole list, one with "\" another key.
    if (!CConProfile::IsValidName(name)) return FALSE;
    HKEY profiles = OpenProfilesKey();
    if (!profiles) return FALSE;
    LONG rc = RegDeleteKey(profiles, name);
    RegCloseKey(profiles);
    return rc == ERROR_SUCCESS;
}

CString ShortcutFolder() { return CString(DesktopFolder().c_str()); }

CString DesktopExecValue(const CString& program, const CString& argument) {
    return CString(DesktopExecLine(program.str(), {argument.str()}).c_str());
}

BOOL CreateProfileShortcut(LPCTSTR profileName) {
    const std::string name = profileName ? profileName : "";
    if (name.empty() || name.find('/') != std::string::npos || HasControlCharacter(name)) return FALSE;
    const CString folder = ShortcutFolder();
    if (!FileExists(folder) && !CreateDirectoryPath(folder)) return FALSE;
    const std::string program = (GetModuleDir() + "kivo").str();
    return WriteDesktopEntry(folder.str() + "/" + name + ".desktop", name, program,
                             {MakeShortcutArgument(name.c_str(), "").str()}, "folder-remote")
               ? TRUE
               : FALSE;
}
