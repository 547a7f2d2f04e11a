// CProfileMRUList: the recently used profile names, kept in the framework's
// layout: section "Recent File List", values "File1".."Filen". Names are
// stored as given, never turned into paths.
#pragma once

#include <memory>
#include <vector>

#include "cstring.h"
#include "wintypes.h"

class CProfileMRUList {
public:
    static constexpr LPCTSTR kSection = "Recent File List";
    static constexpr LPCTSTR kEntryFormat = "File%d";
    static constexpr int kMaxSize = 16;       // the menu's command range
    static constexpr int kDisplayLength = 30;  // characters of a name in the menu

    // size entries, all empty; at most kMaxSize.
    explicit CProfileMRUList(int size);

    void ReadList();
    // Deletes the section and writes the entries that are not empty.
    void WriteList() const;

    // The name becomes the first entry. The entries from the first to the
    // last but one are compared with it, ignoring case; the first equal one,
    // or the last slot when none is equal, is dropped and those above it
    // move down one place.
    void Add(LPCTSTR name);
    // Drops the entry; those after it move up and the last slot is emptied.
    void Remove(int index);

    int GetSize() const { return static_cast<int>(m_names.size()); }
    // The entry at index ("" for an empty slot or an index out of range).
    CString GetName(int index) const;
    CString operator[](int index) const { return GetName(index); }

private:
    std::vector<CString> m_names;
};

// Settings "MaxMRU" (at most CProfileMRUList::kMaxSize); 0 means no list.
int RecentProfileCount();
// The list with RecentProfileCount() entries, read from the store; null when
// the count is 0.
std::unique_ptr<CProfileMRUList> CreateProfileMRUList();
