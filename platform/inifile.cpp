// Initialisation files (see inifile.h).
#include "inifile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "codepage.h"

namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::string_view Unquoted(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// The file's text as UTF-8, by its byte-order mark.
std::string Decode(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return ValidUtf8(bytes.substr(3));
    if (bytes.substr(0, 2) == "\xFF\xFE") return Utf8FromUtf16(bytes.substr(2), false);
    if (bytes.substr(0, 2) == "\xFE\xFF") return Utf8FromUtf16(bytes.substr(2), true);
    return Utf8FromWindows1252(bytes);
}

}  // namespace

CIniFile::CIniFile(std::string_view bytes) { Parse(bytes); }

BOOL CIniFile::Load(LPCTSTR path) {
    m_sections.clear();
    m_firstSection.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
    if (fd < 0) return FALSE;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return FALSE;
    }
    std::string bytes;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || bytes.size() + static_cast<size_t>(n) > kMaxFileBytes) {
            ::close(fd);
            return FALSE;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    Parse(bytes);
    return TRUE;
}

void CIniFile::Parse(std::string_view bytes) {
    m_sections.clear();
    m_firstSection.clear();
    const std::string text = Decode(bytes);
    const std::string_view all(text);
    Section* current = nullptr;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = Trimmed(line);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.rfind(']');
            if (close == std::string_view::npos) continue;
            m_sections.push_back(Section{std::string(Trimmed(line.substr(1, close - 1))), {}});
            m_firstSection.emplace(Upper(m_sections.back().name), m_sections.size() - 1);
            current = &m_sections.back();
            continue;
        }
        if (!current) continue;
        const size_t eq = line.find('=');
        const std::string_view key = Trimmed(line.substr(0, eq));
        if (key.empty()) continue;
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : Unquoted(Trimmed(line.substr(eq + 1)));
        current->entries.push_back(Entry{std::string(key), std::string(value)});
    }
}

std::vector<CString> CIniFile::GetSectionNames() const {
    std::vector<CString> names;
    for (const Section& s : m_sections)
        if (FindSection(s.name) == &s) names.emplace_back(s.name);
    return names;
}

const CIniFile::Section* CIniFile::FindSection(std::string_view name) const {
    const auto it = m_firstSection.find(Upper(name));
    return it == m_firstSection.end() ? nullptr : &m_sections[it->second];
}

const CIniFile::Entry* CIniFile::FindEntry(LPCTSTR section, LPCTSTR key) const {
    const Section* s = FindSection(section ? section : "");
    if (!s) return nullptr;
    const std::string_view k = Trimmed(key ? key : "");
    for (const Entry& e : s->entries)
        if (SameNoCase(e.key, k)) return &e;
    return nullptr;
}

CString CIniFile::GetString(LPCTSTR section, LPCTSTR key, LPCTSTR defaultValue) const {
    const Entry* e = FindEntry(section, key);
    return e ? CString(e->value) : CString(defaultValue);
}

int CIniFile::GetInt(LPCTSTR section, LPCTSTR key, int defaultValue) const {
    const Entry* e = FindEntry(section, key);
    if (!e || e->value.empty()) return defaultValue;
    std::string_view v = e->value;
    bool negative = false;
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) n = -n;
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}
