// CFTPItem (see ftpitem.h).
#include "ftpitem.h"

#include <cstring>
#include <mutex>

#include "listparse.h"
#include "mainwnd.h"

// Turns one listing line into an entry, hands its fields out as text, time and sort order, and
// stores or restores it through an archive. The constructor leaves the parsing to
// ParseListingLine, which fills the fields in place. Name, full path and description are read and
// replaced under one lock shared by all entries, and their getters return copies made while it is
// held. An icon index of 0 is what makes an entry a folder, so toggling, link resolving, sorting
// and loading all work through that field.
IMPLEMENT_SERIAL(CFTPItem, CObject, 0)

namespace {

constexpr UINT IDS_INVALID_DATE = 61593;
// Doubles as an escape value in the record, so a size of exactly 4294967295 has to take the 64-bit
// form as well.
constexpr DWORD kLargeSizeMark = 0xFFFFFFFFu;
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

template <typename T>
int Order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Equal times are told apart by status, so dates of different status never tie and the name
// decides only between fully equal ones.
int CompareDates(const COleDateTime& a, const COleDateTime& b) {
    if (int r = Order(a.TimeOrderValue(), b.TimeOrderValue())) return r;
    return Order(static_cast<int>(a.GetStatus()), static_cast<int>(b.GetStatus()));
}

}  // namespace

int CompareEntryText(std::string_view a, const char* b) {
    const int r = a.compare(b ? b : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareEntryTextNoCase(const char* a, const char* b) {
    if (!b) b = "";
    for (;; ++a, ++b) {
        // Compared as unsigned bytes, so characters from 0x80 up sort after ASCII whether or not
        // char is signed. Folding to lower case puts "_" (95) before "A" (taken as 97).
        const auto ca = static_cast<unsigned char>(AsciiLower(*a));
        const auto cb = static_cast<unsigned char>(AsciiLower(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

// One lock serves every entry, so Compare can guard both sides by taking it once. Code that holds
// it must not call GetName, GetFullPath or GetDescription, which take it again.
std::shared_mutex& CFTPItem::TextLock() {
    static std::shared_mutex lock;
    return lock;
}

CFTPItem::CFTPItem(int* serverType, LPCTSTR parentPath, LPCTSTR line, CFTPDir* folder)
    : CFTPItem(serverType, std::string_view(parentPath ? parentPath : ""), std::string_view(line ? line : ""),
               folder) {}

CFTPItem::CFTPItem(int* serverType, std::string_view parentPath, std::string_view line, CFTPDir* folder)
    : m_pFolder(folder) {
    // Without a serverType the parser still needs a variable to write to; a type it sets there is
    // lost after this line.
    int unused = 0;
    // The clock is read once, when the line needs it or else afterwards for
    // a line without a date; no parse leaves the status "error".
    m_date.SetStatus(COleDateTime::error);
    ParseListingLine(*this, serverType ? *serverType : unused, parentPath, line);
    if (m_date.GetStatus() == COleDateTime::error) m_date = ListingLineTime();
}

CFTPItem::~CFTPItem() = default;

CString CFTPItem::GetName() const {
    std::shared_lock<std::shared_mutex> guard(TextLock());
    return m_strName;
}

CString CFTPItem::GetFullPath() const {
    std::shared_lock<std::shared_mutex> guard(TextLock());
    return m_strFullPath;
}

CString CFTPItem::GetDescription() const {
    std::shared_lock<std::shared_mutex> guard(TextLock());
    return m_strDescription;
}

// These getters take no lock: TextLock is meant for the texts that other threads replace.
CString CFTPItem::GetTypeText() const { return m_strType; }
CString CFTPItem::GetPermissions() const { return m_strPermissions; }
CString CFTPItem::GetOwner() const { return m_strOwner; }
CString CFTPItem::GetGroup() const { return m_strGroup; }
CString CFTPItem::GetLinkTarget() const { return m_strLinkTarget; }

void CFTPItem::SetDescription(LPCTSTR description) {
    std::unique_lock<std::shared_mutex> guard(TextLock());
    m_strDescription = description;
}

BOOL CFTPItem::SetName(LPCTSTR name) {
    {
        // The lock ends with this block, before the message goes out: a handler reading the name
        // needs the same lock and could otherwise wait on the sender that holds it. The full path
        // is not changed here.
        std::unique_lock<std::shared_mutex> guard(TextLock());
        m_strName = name;
    }
    SendToMainWindow(WM_FOLDERLISTED, 0, reinterpret_cast<LPARAM>(m_pFolder));
    return TRUE;
}

BOOL CFTPItem::SetFullPath(LPCTSTR path) {
    std::unique_lock<std::shared_mutex> guard(TextLock());
    m_strFullPath = path;
    return TRUE;
}

CString CFTPItem::GetDateText() const {
    switch (m_date.GetStatus()) {
    case COleDateTime::valid: return m_date.Format(0, LANG_USER_DEFAULT);
    case COleDateTime::invalid: {
        CString blank;
        if (!blank.LoadString(IDS_INVALID_DATE)) blank = " ";
        return blank;
    }
    default: return CString();
    }
}

BOOL CFTPItem::GetModifiedFileTime(FILETIME* out) const {
    if (!out || m_date.GetStatus() != COleDateTime::valid) return FALSE;
    time_t utc = 0;
    // A FILETIME counts from 1601, so times before -11644473600 are refused; *out is written only
    // after every check has passed.
    if (!m_date.GetAsUtcTime(utc) || utc < -kSecondsFrom1601To1970) return FALSE;
    *out = FileTimeFromTime(utc);
    return TRUE;
}

BOOL CFTPItem::ToggleFolder() {
    if (m_nIcon == 0) {
        // The earlier image index is not remembered: an entry with icon 5 toggled twice ends at
        // -1, not looked up, with an empty type text.
        m_nIcon = -1;
        m_strType.Empty();
    } else {
        m_nIcon = 0;
        m_strType = "Folder";
    }
    return TRUE;
}

void CFTPItem::SetLinkTarget(CFTPItem* target) {
    m_pLinkItem = target;
    // Clearing the target keeps the values copied from an earlier one. The copy is made once, so
    // later changes to the target do not reach the link.
    if (!target) return;
    m_nIcon = target->m_nIcon;
    m_strType = target->m_strType;
    m_nSize = target->m_nSize;
    m_date = target->m_date;
}

// --- Sorting ---

int CFTPItem::CompareKey(const CFTPItem& b, int column, bool descending) const {
    const CFTPItem& a = *this;
    int r = 0;
    switch (column) {
    case SORT_NAME: return a.m_strName.CompareNoCase(b.m_strName.c_str());
    case SORT_DESCRIPTION: return a.m_strDescription.CompareNoCase(b.m_strDescription.c_str());
    case SORT_SIZE:
        if ((r = Order(a.m_nSize, b.m_nSize))) return r;
        return descending ? a.m_strName.CompareNoCase(b.m_strName.c_str())
                          : Sign(a.m_strName.Compare(b.m_strName.c_str()));
    case SORT_TYPE:
        if ((r = a.m_strType.CompareNoCase(b.m_strType.c_str()))) return r;
        return a.m_strName.CompareNoCase(b.m_strName.c_str());
    case SORT_DATE:
        if ((r = CompareDates(a.m_date, b.m_date))) return r;
        return a.m_strName.CompareNoCase(b.m_strName.c_str());
    case SORT_PERMISSIONS: return a.m_strPermissions.CompareNoCase(b.m_strPermissions.c_str());
    case SORT_OWNER: return a.m_strOwner.CompareNoCase(b.m_strOwner.c_str());
    case SORT_GROUP: return a.m_strGroup.CompareNoCase(b.m_strGroup.c_str());
    default: return 0;
    }
}

int CFTPItem::Compare(const CFTPItem* other, int sortCode) const {
    if (!other || other == this) return 0;
    bool aFolder = m_nIcon == 0, bFolder = other->m_nIcon == 0;
    // Decided before the key and never reversed. Under code 10 (size, descending) a folder sorts
    // after a file whatever their sizes, while sizes 100 and 200 give -1 from CompareKey, turned
    // into 1, so the larger comes first.
    if (aFolder != bFolder && sortCode >= 0) {
        bool foldersFirst = sortCode <= SORT_DATE;
        return aFolder == foldersFirst ? -1 : 1;
    }
    if (sortCode < 0 || sortCode >= 2 * SORT_DESCENDING) return 0;
    bool descending = sortCode >= SORT_DESCENDING;
    std::shared_lock<std::shared_mutex> guard(TextLock());
    int r = CompareKey(*other, sortCode % SORT_DESCENDING, descending);
    return descending ? -r : r;
}

// --- The folder-cache record ---

void CFTPItem::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        std::shared_lock<std::shared_mutex> guard(TextLock());
        ar << static_cast<std::int32_t>(m_bLink);
        // A size of 5000000000 is written as the mark followed by the 64-bit value; 100 takes just
        // the 32 bits.
        if (m_nSize < kLargeSizeMark) {
            ar << static_cast<DWORD>(m_nSize);
        } else {
            ar << kLargeSizeMark << static_cast<std::uint64_t>(m_nSize);
        }
        ar << static_cast<std::int32_t>(m_nIcon) << m_date;
        // The order of the strings is the file format and must match the reads below. Link target,
        // link item and folder are not stored, so the folder has to be set again with SetFolder
        // after loading.
        ar.WriteStringValue(m_strDescription.View());
        ar.WriteStringValue(m_strGroup.View());
        ar.WriteStringValue(m_strName.View());
        ar.WriteStringValue(m_strOwner.View());
        ar.WriteStringValue(m_strFullPath.str());
        ar.WriteStringValue(m_strPermissions.View());
        ar.WriteStringValue(m_strType.View());
        return;
    }
    std::int32_t link = 0, icon = 0;
    DWORD size = 0;
    ar >> link >> size;
    m_bLink = link ? TRUE : FALSE;
    m_nSize = size;
    if (size == kLargeSizeMark) {
        std::uint64_t large = 0;
        ar >> large;
        m_nSize = large;
    }
    ar >> icon >> m_date;
    m_nIcon = icon == 0 ? 0 : -1;  // file icons are looked up again
    m_strDescription = ar.ReadStringValue();
    m_strGroup = ar.ReadStringValue();
    m_strName = ar.ReadStringValue();
    m_strOwner = ar.ReadStringValue();
    // The path comes back as one whole text, so loaded entries no longer share their folder part.
    m_strFullPath = ar.ReadStringValue();
    m_strPermissions = ar.ReadStringValue();
    m_strType = ar.ReadStringValue();
}
