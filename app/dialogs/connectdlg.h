// CConnectDlg: the profile manager. Lists the stored connection profiles,
// shows the selected one in a form, adds, saves and removes profiles, makes a
// desktop shortcut that connects to one, and closes with wxID_OK to connect
// to the profile named in m_strName.
#pragma once

#include <wx/dialog.h>

#include <memory>

#include "cstring.h"
#include "wintypes.h"

class wxCheckBox;
class wxCommandEvent;
class wxInitDialogEvent;
class wxListBox;
class wxTextCtrl;
class CDialogLayout;

// Control ids of the form.
enum ConnectDlgId {
    IDD_CONNECT = 114,
    IDC_INITIAL_PATH = 104,
    IDC_PROFILE_NAME = 1001,
    IDC_HOST = 1003,
    IDC_LOGIN = 1004,
    IDC_PASSWORD = 1005,
    IDC_REMOVE = 1012,
    IDC_ANONYMOUS = 1013,
    IDC_DOWNLOAD_PATH = 1015,
    IDC_ADD = 1018,
    IDC_SAVE = 1019,
    IDC_RETRY_DELAY = 1020,
    IDC_SHORTCUT = 1021,
    IDC_ATTEMPTS = 1033,
    IDC_PORT = 1034,
    IDC_CACHE_DATA = 1054,
    IDC_PROFILE_LIST = 1057,
    IDC_PASV_MODE = 1059,
    IDC_BROWSE = 1062,
    IDC_USE_FIREWALL = 1084,
    IDC_DESCRIPTION = 13060,
};

class CConnectDlg : public wxDialog {
public:
    explicit CConnectDlg(wxWindow* parent = nullptr);
    ~CConnectDlg() override;

    CString m_strHost;
    CString m_strLogin;
    BOOL m_bAnonLogin = 0;
    CString m_strInitialPath;
    DWORD m_nRetries = 0;
    DWORD m_nRetryDelay = 0;
    CString m_strPassword;
    UINT m_nPort = 21;
    BOOL m_bCacheData = 0;
    CString m_strName;
    CString m_strDownloadPath;
    CString m_strDescription;
    BOOL m_bPasvMode = 0;
    BOOL m_bUseFirewall = 0;
    BOOL m_bModified = 0;

    // Moves the members into the controls (false) or reads and checks the
    // controls (true): a number that does not parse, or a port outside 1 to
    // 65535, shows the library's message once, takes the focus and gives false.
    bool DoDataExchange(bool saveAndValidate);

    // Whether the password field shows its text in clear.
    bool IsPasswordInClear() const { return m_passwordInClear; }

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnChange(wxCommandEvent& event);
    void OnChangeLogin(wxCommandEvent& event);
    void OnChangePassword(wxCommandEvent& event);
    void OnAnonymous(wxCommandEvent& event);
    void OnProfileSelChange(wxCommandEvent& event);
    void OnDblclkProfileList(wxCommandEvent& event);
    void OnAddProfile(wxCommandEvent& event);
    void OnSaveProfile(wxCommandEvent& event);
    void OnRemoveProfile(wxCommandEvent& event);
    void OnShortcut(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);

    void CreateControls();
    int FillProfileList();
    void LoadSelectedProfile();
    // False when a field failed its check (nothing saved); true otherwise,
    // also for an empty name, which saves nothing.
    bool SaveProfile();
    void ShowNewProfile();
    void SelectFirstStartingWith(const CString& text);
    void SetPasswordInClear(bool clear);
    void Connect();

    std::unique_ptr<CDialogLayout> m_layout;
    wxTextCtrl* m_edName = nullptr;
    wxListBox* m_lbProfiles = nullptr;
    wxTextCtrl* m_edPassword = nullptr;
    bool m_filling = false;  // the dialog is moving its members into the controls
    bool m_passwordInClear = true;
    int m_shownSelection = -1;  // the entry whose profile the form shows
};

// Deletes the stored profile name and nothing else: FALSE, nothing deleted,
// for a name that is not one key name (empty, "\", control characters) or a
// key that cannot be opened or deleted.
BOOL DeleteProfileKey(LPCTSTR name);

// The desktop entries a shortcut is made of.
// The user's desktop folder: `xdg-user-dir DESKTOP` when it answers with an
// absolute path, else $HOME/Desktop.
CString ShortcutFolder();
// The value of an Exec key as written in the file: every argument quoted,
// '"', '`', '$' and '\' escaped inside the quotes, '%' doubled, then the
// string escapes of a value on top. Arguments must hold no control character.
CString DesktopExecValue(const CString& program, const CString& argument);
// Writes <ShortcutFolder()>/<profileName>.desktop, mode 0755, replacing a
// file of that name, that starts this program with the shortcut argument of
// the profile. FALSE for an empty name, one holding "/" or a control
// character, or a file that could not be written whole.
BOOL CreateProfileShortcut(LPCTSTR profileName);
