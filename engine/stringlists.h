// The two program-wide lists of names kept in the registry under
// HKEY_CURRENT_USER, one value (empty REG_SZ) per name: the extensions always
// transferred in ASCII mode and the file names of remote description files.
//
// Connection threads, transfer workers and the listing code read the lists
// while the options thread may rebuild them. A list is therefore an
// immutable snapshot swapped in whole under a mutex: a reader keeps the
// snapshot it took for as long as it needs it, and a rebuild never changes
// or frees entries someone is reading.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "cstring.h"
#include "wintypes.h"

class CRegStringList {
public:
    using Entries = std::vector<CString>;

    CRegStringList(const CRegStringList&) = delete;
    CRegStringList& operator=(const CRegStringList&) = delete;

    // The entries as they stand; never null.
    std::shared_ptr<const Entries> Snapshot() const;
    int GetCount() const { return static_cast<int>(Snapshot()->size()); }
    // Puts entries in place of the list, as typed.
    void Replace(Entries entries);
    void RemoveAll() { Replace({}); }

    // Makes the key hold exactly the list's names: values of other names
    // are deleted, every entry is written with empty REG_SZ data. An empty
    // entry is not stored (it would be the key's default value). TRUE when
    // every step succeeded; a failing step does not stop the others.
    BOOL Save() const;

    LPCTSTR KeyPath() const { return m_keyPath; }

protected:
    constexpr CRegStringList(LPCTSTR keyPath, std::span<const LPCTSTR> defaults)
        : m_keyPath(keyPath), m_defaults(defaults) {}
    ~CRegStringList() = default;

    // Appends the key's value names in enumeration order, each passed
    // through normalise; creates the key with the default names first when
    // it does not exist. A key that can neither be opened nor created adds
    // nothing.
    void LoadAppending(CString (*normalise)(LPCTSTR name));
    void Append(Entries more);

private:
    LPCTSTR m_keyPath;
    std::span<const LPCTSTR> m_defaults;
    mutable std::mutex m_mutex;               // guards the pointer, not the entries
    std::shared_ptr<const Entries> m_entries;  // null while empty
};

// Extensions (with their leading ".") that force ASCII mode.
class CAsciiExtList : public CRegStringList {
public:
    CAsciiExtList();
    ~CAsciiExtList() = default;

    // Appends the registry's entries (each through ToExtension); a missing
    // key is created with ".txt", ".htm" and ".html".
    void Load();
    // Appends ToExtension(text), even when the list already holds it.
    void AddExtension(LPCTSTR text);
    // Puts ToExtension of every text in place of the list, in one step.
    void ReplaceExtensions(const Entries& texts);
    // The extension equals an entry, ignoring ASCII case.
    BOOL Contains(LPCTSTR extension) const;

    // "." + text when it has no "."; from its last "." on when it has one
    // further in; the text whole when it begins with "." (".tar.gz" stays).
    static CString ToExtension(LPCTSTR text);
};

// File names that mark a remote folder's description file.
class CDescFileList : public CRegStringList {
public:
    CDescFileList();
    ~CDescFileList() = default;

    // Appends the registry's entries unchanged; a missing key is created
    // with "index", "index.txt", "00-index.txt", "00_index.txt", "00index".
    void Load();
    // The name equals an entry, ignoring ASCII case (both sides compared
    // upper-cased).
    BOOL Contains(LPCTSTR name) const;
    // The same against a snapshot taken once for many names.
    static BOOL Holds(const Entries& names, std::string_view name);
};

extern CAsciiExtList g_asciiExtensions;
extern CDescFileList g_descFileNames;
