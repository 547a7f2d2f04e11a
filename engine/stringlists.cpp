// Registry-backed string lists (see stringlists.h).
#include "stringlists.h"

#include <algorithm>
#include <string>
#include <utility>

#include "registry.h"
#include "reghelpers.h"

namespace {

constexpr LPCTSTR kAsciiExtKey = "\\Software\\Corvane\\AsciiFiles";
constexpr LPCTSTR kDescFileKey = "\\Software\\Corvane\\DescriptionFiles";
constexpr LPCTSTR kAsciiExtDefaults[] = {".txt", ".htm", ".html"};
constexpr LPCTSTR kDescFileDefaults[] = {"index", "index.txt", "00-index.txt", "00_index.txt", "00index"};

// Value names are read at load into buffers of this many characters.
constexpr DWORD kLoadNameBuffer = 260;

const BYTE kEmptyData[1] = {0};

bool WriteEmptyValue(HKEY key, LPCTSTR name) {
    return RegSetValueEx(key, name, 0, REG_SZ, kEmptyData, 0) == ERROR_SUCCESS;
}

UniqueRegKey OpenOrCreateWithDefaults(LPCTSTR path, std::span<const LPCTSTR> defaults) {
    if (UniqueRegKey key{OpenRegKeyPath(HKEY_CURRENT_USER, path)}) return key;
    UniqueRegKey key{CreateRegKeyPath(HKEY_CURRENT_USER, path)};
    if (key) {
        for (LPCTSTR name : defaults) WriteEmptyValue(key.get(), name);
    }
    return key;
}

// The key's value names in enumeration order. A name too long for the
// buffer is skipped; the walk ends at the first other failure.
std::vector<CString> ValueNames(HKEY key, DWORD bufferSize) {
    std::vector<CString> names;
    std::string buffer(bufferSize, '\0');
    for (DWORD index = 0;; ++index) {
        DWORD cch = bufferSize;
        LONG r = RegEnumValue(key, index, buffer.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) continue;
        if (r != ERROR_SUCCESS) break;
        names.emplace_back(std::string(buffer.data(), cch));
    }
    return names;
}

bool Holds(const CRegStringList::Entries& entries, const CString& name) {
    return std::find(entries.begin(), entries.end(), name) != entries.end();
}

bool HoldsNoCase(const CRegStringList::Entries& entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(),
                       [name](const CString& entry) { return EqualsNoCase(entry.str(), name); });
}

CString Unchanged(LPCTSTR name) { return CString(name); }

}  // namespace

CAsciiExtList g_asciiExtensions;
CDescFileList g_descFileNames;

// ---- CRegStringList ----

std::shared_ptr<const CRegStringList::Entries> CRegStringList::Snapshot() const {
    static const auto empty = std::make_shared<const Entries>();
    std::lock_guard lock(m_mutex);
    return m_entries ? m_entries : empty;
}

void CRegStringList::Replace(Entries entries) {
    auto fresh = std::make_shared<const Entries>(std::move(entries));
    std::lock_guard lock(m_mutex);
    m_entries = std::move(fresh);
}

void CRegStringList::Append(Entries more) {
    std::lock_guard lock(m_mutex);
    auto fresh = m_entries ? std::make_shared<Entries>(*m_entries) : std::make_shared<Entries>();
    fresh->insert(fresh->end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    m_entries = std::move(fresh);
}

void CRegStringList::LoadAppending(CString (*normalise)(LPCTSTR name)) {
    UniqueRegKey key = OpenOrCreateWithDefaults(m_keyPath, m_defaults);
    if (!key) return;
    Entries names = ValueNames(key.get(), kLoadNameBuffer);
    for (CString& name : names) name = normalise(name);
    Append(std::move(names));
}

BOOL CRegStringList::Save() const {
    UniqueRegKey key{CreateRegKeyPath(HKEY_CURRENT_USER, m_keyPath)};
    if (!key) return FALSE;
    std::shared_ptr<const Entries> entries = Snapshot();
    bool ok = true;
    // Collected first and deleted afterwards, so a value that will not go
    // away cannot hold up the walk. The case of a name counts: ".TXT" in
    // the list replaces a stored ".txt".
    for (const CString& name : ValueNames(key.get(), static_cast<DWORD>(kRegMaxValueName + 1))) {
        if (!Holds(*entries, name) || name.IsEmpty()) ok = RegDeleteValue(key.get(), name) == ERROR_SUCCESS && ok;
    }
    for (const CString& name : *entries) {
        if (!name.IsEmpty()) ok = WriteEmptyValue(key.get(), name) && ok;
    }
    return ok ? TRUE : FALSE;
}

// ---- CAsciiExtList ----

CAsciiExtList::CAsciiExtList() : CRegStringList(kAsciiExtKey, kAsciiExtDefaults) {}

void CAsciiExtList::Load() { LoadAppending(ToExtension); }

void CAsciiExtList::AddExtension(LPCTSTR text) { Append({ToExtension(text)}); }

void CAsciiExtList::ReplaceExtensions(const Entries& texts) {
    Entries extensions;
    extensions.reserve(texts.size());
    for (const CString& text : texts) extensions.push_back(ToExtension(text));
    Replace(std::move(extensions));
}

BOOL CAsciiExtList::Contains(LPCTSTR extension) const { return extension && HoldsNoCase(*Snapshot(), extension); }

CString CAsciiExtList::ToExtension(LPCTSTR text) {
    CString s(text);
    if (s.Left(1) == ".") return s;
    int dot = s.ReverseFind('.');
    return dot >= 0 ? s.Mid(dot) : "." + s;
}

// ---- CDescFileList ----

CDescFileList::CDescFileList() : CRegStringList(kDescFileKey, kDescFileDefaults) {}

void CDescFileList::Load() { LoadAppending(Unchanged); }

BOOL CDescFileList::Contains(LPCTSTR name) const { return name && HoldsNoCase(*Snapshot(), name); }

BOOL CDescFileList::Holds(const Entries& names, std::string_view name) { return HoldsNoCase(names, name); }
