// Imported site lists (see siteimport.h).
#include "siteimport.h"

#include <memory>
#include <unordered_set>

#include "codepage.h"
#include "reghelpers.h"
#include "registry.h"

namespace {

constexpr LPCTSTR kProfilesPath = "Software\\Corvane\\Profiles\\";
constexpr unsigned kCuteFtpOffset = 0x48;  // what is added to each password code
constexpr size_t kHostRecTexts = 7;
constexpr size_t kHostRecWords = 13;
constexpr size_t kHostRecPortWord = 4;

// A text as a C-string reader of the file sees it: up to its first NUL.
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Leading blanks skipped, digits up to the first that is not one.
unsigned HexValue(std::string_view digits) {
    size_t k = digits.find_first_not_of(' ');
    unsigned value = 0;
    for (; k < digits.size(); ++k) {
        const int d = HexDigit(digits[k]);
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return value;
}

// The next code point of valid UTF-8 at s[i], moving i past it.
unsigned NextCodePoint(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    const size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    unsigned cp = b & (0x3F >> extra);
    for (size_t k = 0; k < extra && i < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

// A text of the archive as UTF-8: single bytes are Windows-1252.
CString TextOf(const CString& raw, bool wide) {
    return wide ? CString(std::string(UpToNul(raw.str()))) : CString(Utf8FromWindows1252(UpToNul(raw.str())));
}

bool IsStoredProfile(const CString& name) {
    CString path(kProfilesPath);
    path += name;
    return RegKeyPathExists(HKEY_CURRENT_USER, path) != FALSE;
}

}  // namespace

// ---- Password forms ----

CString DecodeWsFtpPassword(std::string_view stored) {
    std::string clear;
    for (size_t pos = 0, i = 0; pos < stored.size(); pos += 2, ++i) {
        // Each code is stored raised by its position, counted from 0.
        const unsigned code = (HexValue(stored.substr(pos, 2)) + 256 - i % 256) % 256;
        if (code == 0) break;
        clear += static_cast<char>(code);
    }
    return CString(Utf8FromWindows1252(clear));
}

CString UnscrambleCuteFtpPassword(std::string_view stored) {
    std::string clear;
    clear.reserve(stored.size());
    for (char c : stored) clear += static_cast<char>((static_cast<unsigned char>(c) + 256 - kCuteFtpOffset) % 256);
    return CString(Utf8FromWindows1252(UpToNul(clear)));
}

// ---- The archive's classes ----

const CRuntimeClass CSiteListObject::classCSiteListObject = {"CSiteListObject", sizeof(CSiteListObject), 0xFFFF,
                                                             nullptr, &CObject::classCObject};

IMPLEMENT_SERIAL(TreeItem, CSiteListObject, 1)
IMPLEMENT_SERIAL(CHostRec, CSiteListObject, 1)

void TreeItem::Serialize(CArchive& ar) {
    if (ar.IsStoring()) return;  // only ever read
    ar >> m_strText;
    for (WORD& w : m_words) ar >> w;
}

void CHostRec::Serialize(CArchive& ar) {
    if (ar.IsStoring()) return;  // only ever read
    CString* texts[kHostRecTexts] = {&m_site.siteName,     &m_site.host,        &m_site.userName, &m_site.password,
                                     &m_site.remoteFolder, &m_site.localFolder, &m_site.comment};
    for (size_t k = 0; k < kHostRecTexts; ++k) {
        bool wide = false;
        const CString raw = ar.ReadStringValue(&wide);
        if (texts[k] != &m_site.password) {
            *texts[k] = TextOf(raw, wide);
        } else if (!wide) {
            m_site.password = UnscrambleCuteFtpPassword(raw.str());
        } else {
            // Characters beyond the single-byte range stay as they are.
            std::string clear;
            for (size_t i = 0; i < raw.str().size();) {
                const unsigned cp = NextCodePoint(raw.str(), i);
                AppendUtf8(clear, cp < 0x100 ? (cp + 256 - kCuteFtpOffset) % 256 : cp);
            }
            m_site.password = CString(std::string(UpToNul(clear)));
        }
    }
    for (size_t k = 0; k < kHostRecWords; ++k) {
        WORD w = 0;
        ar >> w;
        if (k == kHostRecPortWord) m_site.port = w;
    }
}

// ---- WS_FTP ----

std::vector<WsFtpSite> ReadWsFtpSites(const CIniFile& ini) {
    std::vector<WsFtpSite> sites;
    for (const CString& name : ini.GetSectionNames()) {
        if (name.IsEmpty() || name == "_config_" || name == "WS_FTP") continue;
        WsFtpSite site;
        site.name = name;
        site.host = ini.GetString(name, "HOST", "");
        site.user = ini.GetString(name, "UID", "");
        const CString pwd = ini.GetString(name, "PWD", "");
        site.password = site.user == "anonymous" ? pwd : DecodeWsFtpPassword(pwd.str());
        site.remoteFolder = ini.GetString(name, "DIR", "");
        site.comment = ini.GetString(name, "COMMENT", "");
        site.passive = ini.GetInt(name, "PASVMODE", 0) == 1 ? TRUE : FALSE;
        site.localFolder = ini.GetString(name, "LOCDIR", "");
        sites.push_back(std::move(site));
    }
    return sites;
}

CConProfile ProfileFromWsFtpSite(const WsFtpSite& site) {
    CConProfile profile(site.name);
    profile.m_strHost = site.host;
    profile.m_strLogin = site.user;
    profile.m_strPassword = site.password;
    profile.m_strInitialPath = site.remoteFolder;
    profile.m_strDescription = site.comment;
    profile.m_strDownloadPath = site.localFolder;
    profile.m_bPasvMode = site.passive;
    profile.m_bAnonLogin = site.user == "anonymous" ? 1 : 0;
    return profile;
}

// ---- CuteFTP ----

std::vector<SiteRecord> ReadTreeDatSites(CArchive& ar) {
    std::vector<std::unique_ptr<CObject>> owned;
    std::unordered_set<const CObject*> seen;
    std::vector<const CHostRec*> records;
    std::unordered_set<const CHostRec*> listed;
    for (int list = 0; list < 2; ++list) {
        const DWORD count = ar.ReadCount(2);  // each entry has a tag of two bytes at least
        for (DWORD i = 0; i < count; ++i) {
            CObject* object = ar.ReadObject(&CSiteListObject::classCSiteListObject);
            if (!object) continue;
            if (seen.insert(object).second) owned.emplace_back(object);
            if (list == 1 && object->IsKindOf(RUNTIME_CLASS(CHostRec))) {
                const auto* rec = static_cast<const CHostRec*>(object);
                if (listed.insert(rec).second) records.push_back(rec);
            }
        }
    }
    std::vector<SiteRecord> sites;
    sites.reserve(records.size());
    for (const CHostRec* rec : records) sites.push_back(rec->m_site);
    return sites;
}

// ---- Saving ----

ImportTally SaveImportedProfiles(std::vector<CConProfile>& profiles,
                                 const std::function<bool(int stored)>& replaceStored) {
    std::vector<bool> stored(profiles.size(), false);
    std::vector<bool> repeated(profiles.size(), false);
    std::unordered_set<std::string> names;  // upper-case, as the store compares them
    int storedCount = 0;
    for (size_t i = 0; i < profiles.size(); ++i) {
        CString upper = profiles[i].m_strName;
        upper.MakeUpper();
        repeated[i] = !names.insert(upper.str()).second;
        if (repeated[i] || !CConProfile::IsValidName(profiles[i].m_strName)) continue;
        stored[i] = IsStoredProfile(profiles[i].m_strName);
        storedCount += stored[i] ? 1 : 0;
    }
    const bool replace = storedCount > 0 && replaceStored && replaceStored(storedCount);
    auto saveAll = [&] {
        ImportTally tally;
        for (size_t i = 0; i < profiles.size(); ++i) {
            if (repeated[i] || (stored[i] && !replace)) {
                ++tally.kept;
                continue;
            }
            if (profiles[i].Save()) ++tally.saved;
        }
        return tally;
    };
    // One transaction for all the saves; when it is not kept, nothing of it
    // was, and each save goes on its own.
    RegWriteBatch batch;
    const ImportTally tally = saveAll();
    return batch.Commit() ? tally : saveAll();
}
