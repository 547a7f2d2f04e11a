// Connection profiles and the stored password form (see conprofile.h).
#include "conprofile.h"

#include "helpers.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "registry.h"
#include "reghelpers.h"
#include "settings.h"

namespace {

constexpr LPCTSTR kProfilesPath = "Software\\Corvane\\Profiles";
constexpr REGSAM kProfileAccess = KEY_READ | KEY_WRITE;
constexpr UINT kDefaultPort = 21;
// Text values are read into a buffer of this size; a longer one counts as
// missing.
constexpr DWORD kTextBuffer = 1024;

std::string_view Text(LPCTSTR s) { return s ? std::string_view(s) : std::string_view(); }

UniqueRegKey OpenProfilesKey() { return UniqueRegKey(CreateRegKeyPath(HKEY_CURRENT_USER, kProfilesPath)); }

// ---- Reading values ----

// A REG_SZ value of at most kTextBuffer - 1 characters; it ends at its first
// NUL or its last byte, whichever comes first.
bool ReadText(HKEY key, LPCTSTR name, CString* out) {
    std::array<char, kTextBuffer> buffer{};
    DWORD type = REG_NONE, size = kTextBuffer;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    size_t length = strnlen(buffer.data(), size);
    if (length >= kTextBuffer) return false;
    *out = CString(std::string(buffer.data(), length));
    return true;
}

bool ReadDword(HKEY key, LPCTSTR name, DWORD* out) {
    DWORD type = REG_NONE, value = 0, size = sizeof value;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return false;
    *out = value;
    return true;
}

CString TextOr(HKEY key, LPCTSTR name, LPCTSTR fallback) {
    CString text;
    return ReadText(key, name, &text) ? text : CString(fallback);
}

CString TextOr(HKEY key, LPCTSTR name, const TextSetting& fallback) {
    CString text;
    return ReadText(key, name, &text) ? text : ReadSetting(fallback);
}

DWORD DwordOr(HKEY key, LPCTSTR name, DWORD fallback) {
    DWORD value = 0;
    return ReadDword(key, name, &value) ? value : fallback;
}

DWORD DwordOr(HKEY key, LPCTSTR name, const IntSetting& fallback) {
    DWORD value = 0;
    return ReadDword(key, name, &value) ? value : ReadSetting(fallback);
}

// ---- Writing values ----

bool WriteText(HKEY key, LPCTSTR name, const CString& text) {
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.GetLength() + 1)) == ERROR_SUCCESS;
}

bool WriteDword(HKEY key, LPCTSTR name, DWORD value) {
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

// Deletes the value when it equals its default (a failed deletion is
// ignored); false only for a failed write.
bool WriteUnlessDefault(HKEY key, LPCTSTR name, DWORD value, DWORD defaultValue) {
    if (value != defaultValue) return WriteDword(key, name, value);
    RegDeleteValue(key, name);
    return true;
}

void WriteUnlessDefault(HKEY key, LPCTSTR name, const CString& text, const CString& defaultText) {
    if (text == defaultText) RegDeleteValue(key, name);
    else WriteText(key, name, text);
}

// ---- Profile steps ----

void TrimInitialPath(CString& path) {
    path.Trim();
    if (path != "/" && path.Right(1) == "/") path = path.Left(path.GetLength() - 1);
}

void LoadLogin(CConProfile& p, HKEY key) {
    p.m_strHost = TextOr(key, "Host", "");
    p.m_strLogin = TextOr(key, "Login", "");
    DWORD anon = 0;
    if (!ReadDword(key, "AnonLogin", &anon)) {
        p.m_bAnonLogin = 0;  // the password stays as it was
    } else if (anon != 0) {
        p.m_bAnonLogin = 1;
        p.m_strPassword = AnonymousPassword();
    } else {
        p.m_bAnonLogin = 0;
        p.m_strPassword = DecodePassword(TextOr(key, "Type", ""));
    }
    p.m_strInitialPath = TextOr(key, "InitialPath", "");
}

void LoadConnection(CConProfile& p, HKEY key) {
    p.m_nRetries = DwordOr(key, "Retries", settings::kConnectAttempts);
    if (p.m_nRetries == 0) p.m_nRetries = 1;
    p.m_nRetryDelay = DwordOr(key, "Retry Delay", settings::kRetryWait);
    DWORD port = 0;
    if (ReadDword(key, "Port", &port)) p.m_nPort = port;
    p.m_bCacheData = static_cast<BOOL>(DwordOr(key, "CacheData", 0u));
    p.m_bPasvMode = static_cast<BOOL>(DwordOr(key, "PasvMode", settings::kPasvMode));
    p.m_bUseFirewall = static_cast<BOOL>(DwordOr(key, "UseFirewall", settings::kUseFirewall));
    p.m_strDownloadPath = TextOr(key, "DownloadPath", settings::kDownloadPath);
    p.m_strDescription = TextOr(key, "Description", "");
}

// The writes whose failure fails Save, in their order.
bool SaveRequired(CConProfile& p, HKEY key) {
    p.m_strHost.Trim();
    if (!WriteText(key, "Host", p.m_strHost)) return false;
    p.m_strLogin.Trim();
    if (!WriteText(key, "Login", p.m_strLogin)) return false;
    if (p.m_bAnonLogin) RegDeleteValue(key, "Type");
    else if (!WriteText(key, "Type", EncodePassword(p.m_strPassword))) return false;
    TrimInitialPath(p.m_strInitialPath);
    if (!WriteText(key, "InitialPath", p.m_strInitialPath)) return false;
    if (!WriteDword(key, "AnonLogin", static_cast<DWORD>(p.m_bAnonLogin))) return false;
    if (p.m_nRetries == 0) p.m_nRetries = 1;
    return WriteUnlessDefault(key, "Retries", p.m_nRetries, ReadSetting(settings::kConnectAttempts)) &&
           WriteUnlessDefault(key, "Retry Delay", p.m_nRetryDelay, ReadSetting(settings::kRetryWait)) &&
           WriteUnlessDefault(key, "Port", p.m_nPort, kDefaultPort);
}

// The writes whose failure Save ignores.
void SaveOptional(const CConProfile& p, HKEY key) {
    WriteDword(key, "CacheData", static_cast<DWORD>(p.m_bCacheData));
    WriteUnlessDefault(key, "PasvMode", static_cast<DWORD>(p.m_bPasvMode), ReadSetting(settings::kPasvMode));
    WriteUnlessDefault(key, "UseFirewall", static_cast<DWORD>(p.m_bUseFirewall), ReadSetting(settings::kUseFirewall));
    WriteUnlessDefault(key, "DownloadPath", p.m_strDownloadPath, ReadSetting(settings::kDownloadPath));
    WriteText(key, "Description", p.m_strDescription);
}

bool HostIs(HKEY profiles, LPCTSTR profileName, const CString& host) {
    UniqueRegKey key{OpenRegKeyPath(profiles, profileName)};
    CString stored;
    return key && ReadRegString(key.get(), "Host", stored) && stored == host;
}

bool IsAnonymousUser(const CString& userName) {
    CString lower = userName;
    lower.MakeLower();
    return lower.IsEmpty() || lower == "anonymous";
}

// ---- Password form ----

unsigned OffsetAt(size_t position) {
    return static_cast<unsigned>((StoredPasswordForm::kFirstOffset + position * StoredPasswordForm::kStep) % 256);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A pair as a hexadecimal number: leading blanks skipped, digits read up to
// the first character that is not one.
unsigned PairValue(std::string_view pair) {
    size_t k = pair.find_first_not_of(' ');
    unsigned value = 0;
    for (; k < pair.size(); ++k) {
        int digit = HexDigit(pair[k]);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

}  // namespace

// ---- CConProfile ----

CConProfile::CConProfile(LPCTSTR name)
    : m_strDownloadPath(ReadSetting(settings::kDownloadPath)),
      m_bPasvMode(static_cast<BOOL>(ReadSetting(settings::kPasvMode))),
      m_bUseFirewall(static_cast<BOOL>(ReadSetting(settings::kUseFirewall))),
      m_strName(name),
      m_nRetries(ReadSetting(settings::kConnectAttempts)),
      m_nRetryDelay(ReadSetting(settings::kRetryWait)) {}

CConProfile::CConProfile(const SiteRecord& site) : CConProfile(site.siteName) {
    m_strHost = site.host;
    m_strInitialPath = site.remoteFolder;
    m_strDownloadPath = site.localFolder;
    m_strDescription = site.comment;
    m_nPort = site.port;
    m_bAnonLogin = IsAnonymousUser(site.userName) ? 1 : 0;
    m_strLogin = m_bAnonLogin ? CString("anonymous") : site.userName;
    m_strPassword = m_bAnonLogin ? AnonymousPassword() : site.password;
}

bool CConProfile::IsValidName(LPCTSTR name) {
    std::string_view text = Text(name);
    if (text.empty() || text.size() > kRegMaxKeyName) return false;
    for (char c : text) {
        auto code = static_cast<unsigned char>(c);
        if (c == '\\' || code < 0x20 || code == 0x7F) return false;
    }
    return true;
}

BOOL CConProfile::Load() {
    if (!IsValidName(m_strName)) return FALSE;
    UniqueRegKey profiles = OpenProfilesKey();
    if (!profiles) return FALSE;
    HKEY raw = nullptr;
    if (RegOpenKeyEx(profiles.get(), m_strName, 0, kProfileAccess, &raw) != ERROR_SUCCESS) return FALSE;
    UniqueRegKey key(raw);
    LoadLogin(*this, key.get());
    LoadConnection(*this, key.get());
    return TRUE;
}

BOOL CConProfile::Save() {
    if (!IsValidName(m_strName)) return FALSE;
    UniqueRegKey profiles = OpenProfilesKey();
    if (!profiles) return FALSE;
    HKEY raw = nullptr;
    if (RegCreateKeyEx(profiles.get(), m_strName, 0, nullptr, REG_OPTION_NON_VOLATILE, kProfileAccess, nullptr, &raw,
                       nullptr) != ERROR_SUCCESS)
        return FALSE;
    UniqueRegKey key(raw);
    if (!SaveRequired(*this, key.get())) return FALSE;
    SaveOptional(*this, key.get());
    return TRUE;
}

BOOL CConProfile::FindByHost() {
    UniqueRegKey profiles = OpenProfilesKey();
    if (!profiles) return FALSE;
    char name[1024];
    for (DWORD index = 0;; ++index) {
        DWORD cch = sizeof name;
        LONG r = RegEnumKeyEx(profiles.get(), index, name, &cch, nullptr, nullptr, nullptr, nullptr);
        // A name too long for the buffer is skipped; any other failure ends
        // the search, so a failing store cannot keep it going.
        if (r == ERROR_MORE_DATA && index > 0) continue;
        if (r != ERROR_SUCCESS) return FALSE;
        if (HostIs(profiles.get(), name, m_strName)) {
            m_strName = name;
            Load();
            return TRUE;
        }
    }
}

// ---- Password form ----

CString EncodePassword(LPCTSTR password) {
    std::string_view clear = Text(password);
    std::string stored;
    stored.reserve(clear.size() * 2);
    for (size_t i = 0; i < clear.size(); ++i) {
        unsigned code = (static_cast<unsigned char>(clear[i]) + OffsetAt(i)) % 256;
        char pair[3];
        std::snprintf(pair, sizeof pair, "%2X", code);
        stored += pair;
    }
    return CString(std::move(stored));
}

CString DecodePassword(LPCTSTR stored) {
    std::string_view text = Text(stored);
    std::string clear;
    clear.reserve(text.size() / 2 + 1);
    for (size_t pos = 0, i = 0; pos < text.size(); pos += 2, ++i) {
        unsigned code = (PairValue(text.substr(pos, 2)) + 256 - OffsetAt(i)) % 256;
        if (code == 0) break;
        clear += static_cast<char>(code);
    }
    return CString(std::move(clear));
}

CString CConProfile::GetDownloadFolder() const {
    return m_strDownloadPath.IsEmpty() ? GetDownloadDir() : m_strDownloadPath;
}
