// CFTPItem: one entry of a remote folder (a file, a folder or a symbolic
// link) as one line of the server's LIST output describes it. The listing
// constructor is the listing-line parser (listparse.h). The class also
// carries the file list's sort comparison, the date as display text and as
// a file time, the folder/file toggle, the resolved link target and the
// entry's record in the folder-cache file.
//
// An entry is a folder when m_nIcon is 0, everywhere in the system; m_bLink
// only records what the line said. Its texts live inside the entry while
// they are short (CEntryText), and the full path shares the folder part
// with the other entries of the listing (CEntryPath).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive.h"
#include "cstring.h"
#include "datetime.h"
#include "helpers.h"

class CFTPDir;
class CTreeCtrl;
struct _TREEITEM;
// The file list's view and control (app/frame).
class CFTPList;
class CListCtrl;
using HTREEITEM = _TREEITEM*;

// Sort codes: the column for an ascending sort, the column + 8 for a
// descending one.
enum SortColumn {
    SORT_NAME = 0,
    SORT_DESCRIPTION = 1,
    SORT_SIZE = 2,
    SORT_TYPE = 3,
    SORT_DATE = 4,
    SORT_PERMISSIONS = 5,
    SORT_OWNER = 6,
    SORT_GROUP = 7,
    SORT_DESCENDING = 8,
};

// CString::Compare and CompareNoCase for texts given as C strings (a text
// ends at its first NUL there).
int CompareEntryText(std::string_view a, const char* b);
int CompareEntryTextNoCase(const char* a, const char* b);

// Copies n bytes where the two ranges may overlap; texts of up to 32
// characters without a library call.
inline void CopyEntryText(char* to, const char* from, size_t n) {
    auto copy = [](auto word, char* dst, const char* src, size_t count) {
        decltype(word) a, b, c, d;  // every load before the first store
        const size_t half = sizeof word;
        std::memcpy(&a, src, half);
        std::memcpy(&b, src + count - half, half);
        if (count > 2 * half) {
            std::memcpy(&c, src + half, half);
            std::memcpy(&d, src + count - 2 * half, half);
            std::memcpy(dst + half, &c, half);
            std::memcpy(dst + count - 2 * half, &d, half);
        }
        std::memcpy(dst, &a, half);
        std::memcpy(dst + count - half, &b, half);
    };
    if (n > 32) {
        std::memmove(to, from, n);
    } else if (n >= 8) {
        copy(std::uint64_t(), to, from, n);
    } else if (n >= 2) {
        if (n >= 4) copy(std::uint32_t(), to, from, n);
        else copy(std::uint16_t(), to, from, n);
    } else if (n == 1) {
        to[0] = from[0];
    }
}

// A text of an entry, kept inside the entry while it is shorter than N
// characters and on the heap beyond that: a folder makes its entries by the
// thousand, and nearly all their texts are short. The members of CString
// that entry texts are used with.
template <size_t N>
class CEntryText {
    static_assert(N >= sizeof(char*) && N % sizeof(char*) == 0);

public:
    CEntryText() = default;
    CEntryText(const CEntryText& other) : CEntryText() { Assign(other.View()); }
    CEntryText& operator=(const CEntryText& other) {
        Assign(other.View());
        return *this;
    }
    ~CEntryText() {
        if (m_capacity) delete[] m_heap;
    }

    CEntryText& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    CEntryText& operator=(const char* text) { return *this = std::string_view(text ? text : ""); }
    CEntryText& operator=(const std::string& text) { return *this = std::string_view(text); }
    CEntryText& operator=(const CString& text) { return *this = std::string_view(text.str()); }

    // The text may be a part of this one.
    void Assign(std::string_view text) {
        if (text.size() < N && !m_capacity) {
            CopyEntryText(m_inline, text.data(), text.size());
            m_inline[text.size()] = '\0';
            m_size = static_cast<std::uint32_t>(text.size());
        } else {
            AssignOutside(text);
        }
    }
    void Empty() { Assign(std::string_view()); }

    int GetLength() const { return static_cast<int>(m_size); }
    bool IsEmpty() const { return m_size == 0; }
    // A text never assigned holds no terminating NUL.
    const char* c_str() const { return m_size ? Data() : ""; }
    std::string_view View() const { return std::string_view(Data(), m_size); }
    std::string str() const { return std::string(View()); }
    operator CString() const { return CString(View()); }

    int Compare(const char* other) const { return CompareEntryText(View(), other); }
    int CompareNoCase(const char* other) const { return CompareEntryTextNoCase(c_str(), other); }

    friend bool operator==(const CEntryText& a, const char* b) { return a.View() == std::string_view(b ? b : ""); }

private:
    const char* Data() const { return m_capacity ? m_heap : m_inline; }

    void AssignOutside(std::string_view text) {
        if (text.size() >= UINT32_MAX) throw std::length_error("entry text");
        const auto size = static_cast<std::uint32_t>(text.size());
        if (size < N) {  // back inside from the heap
            char* old = m_heap;
            CopyEntryText(m_inline, text.data(), size);
            m_inline[size] = '\0';
            m_size = size;
            m_capacity = 0;
            delete[] old;
            return;
        }
        if (size < m_capacity) {
            std::memmove(m_heap, text.data(), size);
        } else {
            char* bigger = new char[size + 1];
            std::memcpy(bigger, text.data(), size);
            if (m_capacity) delete[] m_heap;
            m_heap = bigger;
            m_capacity = size + 1;
        }
        m_heap[size] = '\0';
        m_size = size;
    }

    union {
        char m_inline[N];
        char* m_heap;
    };
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0;  // of m_heap; 0 while the text is inside
};

// An entry's full path: the folder part, which the entries of one listing
// share, and the rest (the name). A path set as a whole is all rest.
class CEntryPath {
public:
    void Set(std::shared_ptr<const std::string> folder, std::string_view rest) {
        m_folder = std::move(folder);
        m_rest = rest;
    }
    CEntryPath& operator=(std::string_view path) {
        Set(nullptr, path);
        return *this;
    }
    CEntryPath& operator=(const char* path) { return *this = std::string_view(path ? path : ""); }
    CEntryPath& operator=(const CString& path) { return *this = std::string_view(path.str()); }

    int GetLength() const { return static_cast<int>(FolderPart().size()) + m_rest.GetLength(); }
    std::string str() const {
        std::string path;
        path.reserve(static_cast<size_t>(GetLength()));
        path.append(FolderPart()).append(m_rest.View());
        return path;
    }
    operator CString() const { return CString(str()); }

private:
    std::string_view FolderPart() const { return m_folder ? std::string_view(*m_folder) : std::string_view(); }

    std::shared_ptr<const std::string> m_folder;
    CEntryText<48> m_rest;
};

class CFTPItem : public CObject {
    DECLARE_SERIAL(CFTPItem)

public:
    // Parses one listing line. parentPath is the folder's path key (ending
    // in "/"); *serverType is the listing's type, which may be rewritten for
    // the following lines. A line that yields no entry leaves the name empty.
    CFTPItem(int* serverType, LPCTSTR parentPath, LPCTSTR line, CFTPDir* folder);
    // The same for a line that is not NUL-terminated (a view into the
    // listing text); a NUL inside the line is kept as a character.
    CFTPItem(int* serverType, std::string_view parentPath, std::string_view line, CFTPDir* folder);
    ~CFTPItem() override;

    // The record in the folder-cache file: m_bLink (32 bits), the size (32
    // bits; 0xFFFFFFFF and then 64 bits for a size of 4 GiB - 1 or more),
    // m_nIcon (32 bits), m_date (status 32 bits, value double), then the
    // strings description, group, name, owner, full path, permissions, type
    // text. Loading makes every icon index but 0 into -1.
    void Serialize(CArchive& ar) override;

    CString GetName() const;
    CString GetFullPath() const;
    CString GetDescription() const;
    CString GetTypeText() const;
    CString GetPermissions() const;
    CString GetOwner() const;
    CString GetGroup() const;
    CString GetLinkTarget() const;
    ULONGLONG GetSize() const { return m_nSize; }
    int GetIcon() const { return m_nIcon; }
    BOOL IsLink() const { return m_bLink; }
    BOOL IsFolder() const { return m_nIcon == 0; }
    COleDateTime GetDate() const { return m_date; }
    CFTPItem* GetLinkItem() const { return m_pLinkItem; }
    CFTPDir* GetFolder() const { return m_pFolder; }

    // Valid: the date in the user's locale; invalid: a single blank
    // (string 61593); null: empty.
    CString GetDateText() const;
    // The date taken as local time, in UTC (with the offset in force at that
    // date). FALSE, with *out untouched, when the date is not valid or lies
    // before 1601.
    BOOL GetModifiedFileTime(FILETIME* out) const;

    // --- The folder tree (defined with the tree, app/frame/foldertree_model.cpp) ---
    // A folder entry's item under parent: the child of that name updated, or
    // the entry's folder (cached or made) inserted. Other entries: nothing.
    void AddToTree(CTreeCtrl* tree, HTREEITEM parent);
    // --- end of the folder tree ---

    // --- The file list (defined with the list, app/frame/filelist_model.cpp) ---
    // Looks up the type icon and text once (of the resolved target for a
    // link), then appends the entry's row to the view.
    void AddToList(CFTPList* view);
    // The entry's row, when the list shows it, shows its description again.
    void UpdateDescriptionInList(CListCtrl* list);
    // --- end of the file list ---

    void SetDescription(LPCTSTR description);
    // The new name after a rename (the connection thread); sends
    // WM_FOLDERLISTED for the entry's folder to the main window. TRUE.
    BOOL SetName(LPCTSTR name);
    BOOL SetFullPath(LPCTSTR path);
    // The folder that holds an entry read from the folder cache.
    void SetFolder(CFTPDir* folder) { m_pFolder = folder; }
    // A resolved link takes the target's icon index, type text, size and date.
    void SetLinkTarget(CFTPItem* target);
    // A folder becomes a file, anything else a folder. TRUE.
    BOOL ToggleFolder();

    // Negative, 0 or positive, for the file list's sort code. A strict weak
    // ordering for every code: with codes 0-4 folders sort before files,
    // above 4 after them; then the column's key (texts without case), with
    // the name breaking ties of size (case-sensitive; without case for 10),
    // type and date (dates in time order, then by status). Codes 8-15
    // reverse the key; other codes compare equal.
    int Compare(const CFTPItem* other, int sortCode) const;

    // Texts that another thread may replace while the user-interface thread
    // reads them (the description loader's descriptions, a rename's name and
    // full path) are written under this lock held exclusively and read under
    // it shared. SetName must take it too.
    static std::shared_mutex& TextLock();

    CEntryText<32> m_strLinkTarget;   // the text after "->" of a UNIX-form line
    CFTPItem* m_pLinkItem = nullptr;  // the entry the link resolved to; not owned
    CFTPDir* m_pFolder = nullptr;     // the folder holding the entry; not owned
    int m_nIcon = -1;                 // 0 folder, -1 file not looked up, 1+ file type image
    BOOL m_bLink = FALSE;             // the line described a symbolic link
    ULONGLONG m_nSize = 0;            // bytes
    CEntryText<48> m_strName;
    CEntryText<32> m_strDescription;
    CEntryPath m_strFullPath;         // the folder's path key and the name
    CEntryText<24> m_strType;         // "Folder", or the file type's text once looked up
    CEntryText<40> m_strPermissions;  // UNIX mode or VMS protection
    CEntryText<24> m_strOwner;
    CEntryText<16> m_strGroup;
    COleDateTime m_date;              // the listing line's date (a generic line: the time it was read)

private:
    CFTPItem() = default;  // for loading from an archive
    int CompareKey(const CFTPItem& other, int column, bool descending) const;
};
