// CFTPItem: one entry of a remote folder (a file, a folder or a symbolic
// link) as one line of the server's LIST output describes it. The listing
// constructor is the listing-line parser (listparse.h). The class also
// carries the file list's sort comparison, the date as display text and as
// a file time, the folder/file toggle, the resolved link target and the
// entry's record in the folder-cache file.
//
// An entry is a folder when m_nIcon is 0, everywhere in the system; m_bLink
// only records what the line said.
#pragma once

#include <shared_mutex>
#include <string_view>

#include "archive.h"
#include "cstring.h"
#include "datetime.h"
#include "helpers.h"

class CFTPDir;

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

    void SetDescription(LPCTSTR description);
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

    CString m_strLinkTarget;        // the text after "->" of a UNIX-form line
    CFTPItem* m_pLinkItem = nullptr;  // the entry the link resolved to; not owned
    CFTPDir* m_pFolder = nullptr;     // the folder holding the entry; not owned
    int m_nIcon = -1;               // 0 folder, -1 file not looked up, 1+ file type image
    BOOL m_bLink = FALSE;           // the line described a symbolic link
    ULONGLONG m_nSize = 0;          // bytes
    CString m_strName;
    CString m_strDescription;
    CString m_strFullPath;          // the folder's path key and the name
    CString m_strType;              // "Folder", or the file type's text once looked up
    CString m_strPermissions;       // UNIX mode or VMS protection
    CString m_strOwner;
    CString m_strGroup;
    COleDateTime m_date;            // the listing line's date (a generic line: the time it was read)

private:
    CFTPItem() = default;  // for loading from an archive
    int CompareKey(const CFTPItem& other, int column, bool descending) const;
};
