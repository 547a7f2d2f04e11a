// CIniFile: reads an initialisation file the way GetPrivateProfileString and
// GetPrivateProfileInt read one. Lines end in LF or CR LF; blanks around
// section names, keys and values are dropped; a line whose first character
// is ';' is a comment; a value in matching quotes loses them. Section and
// key names match in any case (ASCII) and the first match wins. A UTF-8 or
// UTF-16 byte-order mark gives the file's encoding; without one its bytes
// are Windows-1252. Every text it gives is valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cstring.h"
#include "wintypes.h"

class CIniFile {
public:
    // The largest file Load reads.
    static constexpr size_t kMaxFileBytes = 8u << 20;

    CIniFile() = default;
    explicit CIniFile(std::string_view bytes);

    // Reads and parses a whole file. FALSE when it cannot be opened or read,
    // is no regular file or is larger than kMaxFileBytes; the object is then
    // empty.
    BOOL Load(LPCTSTR path);

    // The sections in file order, each name once (as first spelt).
    std::vector<CString> GetSectionNames() const;
    // The key's value in the section, or the default when either is missing.
    CString GetString(LPCTSTR section, LPCTSTR key, LPCTSTR defaultValue) const;
    // The value's leading decimal number (a sign allowed, 0 without digits,
    // held to the int range), or the default when the key is missing or
    // its value empty.
    int GetInt(LPCTSTR section, LPCTSTR key, int defaultValue) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    void Parse(std::string_view bytes);
    const Section* FindSection(std::string_view name) const;
    const Entry* FindEntry(LPCTSTR section, LPCTSTR key) const;

    std::vector<Section> m_sections;
    std::unordered_map<std::string, size_t> m_firstSection;  // by upper-case name
};
