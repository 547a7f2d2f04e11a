// Every setting's section, key and default, defined once. The value is still
// read where it is used, through ReadSetting.
#pragma once

#include "cstring.h"
#include "registry.h"

struct IntSetting {
    const char* section;
    const char* key;
    int defaultValue;
};

struct TextSetting {
    const char* section;
    const char* key;
    const char* defaultValue;
};

namespace settings {
inline constexpr IntSetting kConnectTimeout{"Settings", "ConnectTimeout", 90};  // seconds
// Connection profile defaults (a new profile takes them; Save drops a value
// equal to its default).
inline constexpr TextSetting kDownloadPath{"Settings", "DownloadPath", ""};
inline constexpr IntSetting kPasvMode{"Settings", "PasvMode", 0};
inline constexpr IntSetting kUseFirewall{"Settings", "UseFirewall", 0};
inline constexpr IntSetting kConnectAttempts{"Settings", "ConnectAttempts", 1};
inline constexpr IntSetting kRetryWait{"Settings", "RetryWait", 10};  // seconds
inline constexpr TextSetting kEmail{"Settings", "Email", "corvane@example.com"};  // the anonymous password
// The connection and its folders.
inline constexpr IntSetting kKeepAlive{"Settings", "KeepAlive", 1};
inline constexpr IntSetting kEnableSound{"Settings", "EnableSound", 1};
inline constexpr IntSetting kFirewallType{"Settings", "FirewallType", 0};
inline constexpr TextSetting kFirewallHost{"Settings", "FirewallHost", ""};
inline constexpr IntSetting kFirewallPort{"Settings", "FirewallPort", 21};
inline constexpr IntSetting kBgTransThreshold{"Settings", "BGTransThreshold", 50};  // kilobytes
inline constexpr IntSetting kHideDots{"Settings", "HideDots", 0};
inline constexpr IntSetting kAutoLoadDesc{"Settings", "AutoLoadDesc", 1};
inline constexpr IntSetting kAutoLoadMax{"Settings", "AutoLoadMax", 50};  // kilobytes
// Background transfers.
inline constexpr IntSetting kTransferMethod{"Settings", "TransferMethod", 0};  // 0: one after another
inline constexpr IntSetting kLimitTransfers{"Settings", "LimitTransfers", 1};
inline constexpr IntSetting kMaxTransfers{"Settings", "MaxTransfers", 5};
inline constexpr IntSetting kTransferMode{"Settings", "TransferMode", 0};  // 1 ASCII, 0 binary
// The main window.
inline constexpr IntSetting kSaveSizePos{"Settings", "SaveSizePos", 0};
inline constexpr IntSetting kWindowState{"Settings", "WindowState", 1};  // 1 normal, 2 minimised, 3 maximised
inline constexpr IntSetting kToolBar{"Settings", "ToolBar", 1};
inline constexpr IntSetting kStatusBar{"Settings", "StatusBar", 1};
inline constexpr IntSetting kVSplitWidth{"Settings", "VSplitWidth", 200};
// Start-up and shut-down of the main program.
inline constexpr IntSetting kSecure{"Settings", "Secure", 0};  // 1: profile passwords are stored encoded
inline constexpr IntSetting kMaxMRU{"Settings", "MaxMRU", 4};  // recently used profiles; 0: no list
inline constexpr TextSetting kTmpPath{"Settings", "TmpPath", ""};  // empty: the private default folder
inline constexpr IntSetting kVerifyTempDelete{"Settings", "VerifyTempDelete", 1};
inline constexpr IntSetting kCleanUpTemp{"Settings", "CleanUpTemp", 0};
// The log pane.
inline constexpr IntSetting kMaxFtpLogSize{"Settings", "MaxFtpLogSize", 16384};  // characters
inline constexpr IntSetting kLogHiLight{"Settings", "LogHiLight", 0};  // 1: the newest row is selected
// The folder tree and the file list.
inline constexpr IntSetting kDescBar{"Settings", "DescBar", 1};  // the panes' description bars are shown
// The document's file operations.
inline constexpr IntSetting kTransDlgThreshold{"Settings", "TransDlgThreshold", 5};  // kilobytes
inline constexpr IntSetting kConvertCase{"Settings", "ConvertCase", 2};  // 0 lower, 1 capitalised, 2 kept
inline constexpr IntSetting kOpenWarning{"Settings", "OpenWarning", 1};
inline constexpr IntSetting kOpenWarnThreshold{"Settings", "OpenWarnThreshold", 50};  // kilobytes
// The file list.
inline constexpr IntSetting kSort{"Settings", "Sort", 0};  // column 0-7 ascending, + 8 descending
inline constexpr IntSetting kListStyle{"Settings", "ListStyle", 0};  // 0 large icons, 1 details, 2 small, 3 list
inline constexpr IntSetting kColNameWidth{"Settings", "ColNameWidth", 127};
inline constexpr IntSetting kColDescWidth{"Settings", "ColDescWidth", 127};
inline constexpr IntSetting kColSizeWidth{"Settings", "ColSizeWidth", 70};
inline constexpr IntSetting kColTypeWidth{"Settings", "ColTypeWidth", 114};
inline constexpr IntSetting kColDateWidth{"Settings", "ColDateWidth", 120};
inline constexpr IntSetting kColPermWidth{"Settings", "ColPermWidth", 70};
inline constexpr IntSetting kColOwnerWidth{"Settings", "ColOwnerWidth", 50};
inline constexpr IntSetting kColGroupWidth{"Settings", "ColGroupWidth", 50};
inline constexpr TextSetting kDownloadToPath{"Settings", "DownloadToPath", ""};  // empty: the profile's folder
// The small dialogs.
inline constexpr TextSetting kQuickConnect{"Settings", "QuickConnect", ""};  // the last Quick Connect address
inline constexpr IntSetting kPasswordPrompt{"Settings", "PasswordPrompt", 1};
inline constexpr TextSetting kContact{"Settings", "Contact", "corvane-bugs@example.com"};  // shown by About
// The Connect dialog.
inline constexpr TextSetting kLastProfile{"Settings", "LastProfile", ""};
// The main window's commands.
inline constexpr IntSetting kEmailPrompt{"Settings", "EmailPrompt", 1};
inline constexpr IntSetting kStartupConnect{"Settings", "StartupConnect", 1};
inline constexpr TextSetting kArchieHomePage{"Settings", "ArchieHomePage", "http://www.fpware.demon.nl/"};
inline constexpr TextSetting kArchieHost{"Settings", "ArchieHost", "papa.indstate.edu"};  // Papa Winsock-L
// The Transfer Manager's window: screen coordinates of its edges.
inline constexpr IntSetting kTManLeft{"Settings", "TManLeft", -1};
inline constexpr IntSetting kTManTop{"Settings", "TManTop", -1};
inline constexpr IntSetting kTManRight{"Settings", "TManRight", -1};
inline constexpr IntSetting kTManBottom{"Settings", "TManBottom", -1};
}  // namespace settings

inline UINT ReadSetting(const IntSetting& s) { return GetProfileInt(s.section, s.key, s.defaultValue); }
inline CString ReadSetting(const TextSetting& s) { return GetProfileString(s.section, s.key, s.defaultValue); }
// The password of anonymous logins: the e-mail address, or the default one
// while the address is empty.
inline CString AnonymousPassword() {
    CString email = ReadSetting(settings::kEmail);
    return email.IsEmpty() ? CString(settings::kEmail.defaultValue) : email;
}
inline BOOL WriteSetting(const IntSetting& s, int value) { return WriteProfileInt(s.section, s.key, value); }
inline BOOL WriteSetting(const TextSetting& s, LPCTSTR value) { return WriteProfileString(s.section, s.key, value); }
