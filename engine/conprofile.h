// CConProfile: everything needed to reach and log in to one FTP site, and
// its stored form, the key HKEY_CURRENT_USER\Software\Corvane\Profiles\<name>.
// Also the stored password form, EncodePassword / DecodePassword.
//
// Profiles are plain values; the engine works on its own copies. Nothing is
// cached: every Load and Save opens and closes its keys. Nothing here logs
// or shows anything, a password least of all.
#pragma once

#include "cstring.h"
#include "wintypes.h"

// One site of an imported site list, its password already in clear text.
struct SiteRecord {
    CString siteName;
    CString host;
    CString userName;
    CString password;
    CString remoteFolder;
    CString localFolder;
    CString comment;
    WORD port = 21;
};

class CConProfile {
public:
    // A new profile: port 21, anonymous, the rest empty or from Settings
    // (DownloadPath, PasvMode, UseFirewall, ConnectAttempts, RetryWait).
    explicit CConProfile(LPCTSTR name);
    CConProfile(const CConProfile&) = default;
    CConProfile& operator=(const CConProfile&) = default;
    // From an imported site: anonymous (user "anonymous", password Settings
    // "Email") when the record's user name is empty or "anonymous" in any
    // case, else its user name and password.
    explicit CConProfile(const SiteRecord& site);

    // A profile name is one registry key name: not empty, at most
    // kRegMaxKeyName bytes, no "\" and no control character.
    static bool IsValidName(LPCTSTR name);

    // Fills the object from the stored profile m_strName. FALSE, the object
    // unchanged, when the name is not valid or the profile does not exist.
    BOOL Load();
    // The folder downloads of this profile go to: its own, or the user's
    // download folder when it names none.
    CString GetDownloadFolder() const;
    // Writes the object to the key m_strName, trimming host, user name and
    // initial folder (and one trailing "/") and raising 0 attempts to 1 in
    // the object too. FALSE for a name that is not valid, when the key cannot
    // be made, or at the first failing write of Host, Login, Type,
    // InitialPath, AnonLogin, Retries, Retry Delay or Port (what was written
    // before stays). Values equal to their default are deleted.
    BOOL Save();
    // m_strName holds a host on entry: loads the first stored profile (in
    // enumeration order) whose "Host" equals it, case-sensitively. FALSE,
    // the object unchanged, when none does.
    BOOL FindByHost();

    CString m_strFetchFile;     // remote file to fetch after connecting; not stored
    CString m_strDescription;   // "Description"
    CString m_strDownloadPath;  // "DownloadPath"; empty: GetDownloadDir()
    BOOL m_bCacheData = 0;      // "CacheData"
    BOOL m_bPasvMode = 0;       // "PasvMode"
    BOOL m_bAnonLogin = 1;      // "AnonLogin"
    BOOL m_bUseFirewall = 0;    // "UseFirewall"
    UINT m_nPort = 21;          // "Port"
    CString m_strName;          // the profile's key name
    CString m_strHost;          // "Host"
    CString m_strLogin;         // "Login"
    CString m_strPassword;      // in clear in memory; stored encoded as "Type"
    CString m_strInitialPath;   // "InitialPath"
    UINT m_nRetries = 1;        // "Retries"; at least 1 once loaded or saved
    UINT m_nRetryDelay = 10;    // "Retry Delay", seconds
};

// The stored password form: two characters "%2X" per character, each
// character's code raised by an offset that starts at kFirstOffset and grows
// by kStep per position, modulo 256. These constants are part of the stored
// format: every writer of the form (profiles, the firewall password, the
// migration of clear-text passwords, sample profiles) goes through
// EncodePassword, and changing them makes every stored password unreadable.
struct StoredPasswordForm {
    static constexpr unsigned kFirstOffset = 0x4B;
    static constexpr unsigned kStep = 0x11;
};

CString EncodePassword(LPCTSTR password);
// Reads pairs from the start (leading blanks of a pair skipped, a single
// character left at the end read alone, a pair without hex digits reads as
// 0); a character that decodes to code 0 ends the password.
CString DecodePassword(LPCTSTR stored);
