/*
 * Keeps the recent profile names in a fixed number of slots, newest first, with empty strings in
 * the unused ones; CreateProfileMRUList fills them from the store and WriteList puts them back.
 */
#include "profilemru.h"

#include <algorithm>

#include "registry.h"
#include "settings.h"

namespace {

CString EntryName(int index) {
    CString entry;
    entry.Format(CProfileMRUList::kEntryFormat, index + 1);
    return entry;
}

}  // namespace

CProfileMRUList::CProfileMRUList(int size) : m_names(static_cast<size_t>(std::clamp(size, 0, kMaxSize))) {}

void CProfileMRUList::ReadList() {
    for (int i = 0; i < GetSize(); ++i) m_names[i] = GetProfileString(kSection, EntryName(i), "");
}

void CProfileMRUList::WriteList() const {
    // A null entry name deletes the whole section, so names dropped since the last write do not
    // come back.
    WriteProfileString(kSection, nullptr, nullptr);
    for (int i = 0; i < GetSize(); ++i) {
        if (!m_names[i].IsEmpty()) WriteProfileString(kSection, EntryName(i), m_names[i]);
    }
}

void CProfileMRUList::Add(LPCTSTR name) {
    if (m_names.empty()) return;
    int drop = 0;
    while (drop < GetSize() - 1 && m_names[drop].CompareNoCase(name) != 0) ++drop;
    // With A, B, C, adding "b" stops at slot 1 and gives b, A, C; adding "D" stops at slot 2 and
    // gives D, A, B.
    for (; drop > 0; --drop) m_names[drop] = m_names[drop - 1];
    m_names[0] = name;
}

void CProfileMRUList::Remove(int index) {
    if (index < 0 || index >= GetSize()) return;
    m_names.erase(m_names.begin() + index);
    // Refills the last slot so that the size stays the same.
    m_names.emplace_back();
}

CString CProfileMRUList::GetName(int index) const {
    if (index < 0 || index >= GetSize()) return CString();
    return m_names[index];
}

int RecentProfileCount() {
    UINT n = ReadSetting(settings::kMaxMRU);
    return static_cast<int>(std::min<UINT>(n, CProfileMRUList::kMaxSize));
}

std::unique_ptr<CProfileMRUList> CreateProfileMRUList() {
    int n = RecentProfileCount();
    if (n == 0) return nullptr;
    auto list = std::make_unique<CProfileMRUList>(n);
    list->ReadList();
    return list;
}
