/*
 * Searches, slices, trims, folds and formats a text held in one std::string. Positions count
 * bytes, not characters, and case folding touches ASCII letters alone, so the bytes of multi-byte
 * UTF-8 sequences come through it unchanged. Slicing returns new values, while trimming, case
 * changes and replacing edit in place. Negative start positions are taken as zero and null texts
 * as empty. Formatting runs through one va_list routine that measures the result and takes a
 * larger buffer when needed.
 */
#include "cstring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "strtable.h"

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
// strchr also finds the terminating zero, so without the '\0' test an embedded zero byte would
// count as part of the set. A null set matches nothing.
bool InSet(char c, LPCTSTR set) { return set && c != '\0' && std::strchr(set, c) != nullptr; }
}  // namespace

CString CString::Left(int n) const {
    if (n <= 0) return CString();
    return CString(m_s.substr(0, static_cast<size_t>(n)));
}

CString CString::Right(int n) const {
    if (n <= 0) return CString();
    // Without this test the subtraction below would wrap round, as sizes are unsigned.
    if (static_cast<size_t>(n) >= m_s.size()) return *this;
    return CString(m_s.substr(m_s.size() - static_cast<size_t>(n)));
}

CString CString::Mid(int first) const {
    if (first < 0) first = 0;
    // substr throws when the start lies beyond the end, so such a start is answered here with an
    // empty text.
    if (static_cast<size_t>(first) >= m_s.size()) return CString();
    return CString(m_s.substr(static_cast<size_t>(first)));
}

CString CString::Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count <= 0 || static_cast<size_t>(first) >= m_s.size()) return CString();
    // substr cuts a count that runs past the end: Mid(3, 10) of "abcde" is "de".
    return CString(m_s.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::SpanIncluding(LPCTSTR set) const {
    size_t i = 0;
    while (i < m_s.size() && InSet(m_s[i], set)) ++i;
    return CString(m_s.substr(0, i));
}

// Takes the leading run with no byte from the set. A null set therefore gives the whole text here,
// but an empty one in SpanIncluding.
CString CString::SpanExcluding(LPCTSTR set) const {
    size_t i = 0;
    while (i < m_s.size() && !InSet(m_s[i], set)) ++i;
    return CString(m_s.substr(0, i));
}

int CString::Find(char ch, int start) const {
    if (start < 0) start = 0;
    auto p = m_s.find(ch, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(LPCTSTR sub, int start) const {
    if (start < 0) start = 0;
    if (static_cast<size_t>(start) > m_s.size()) return -1;
    // An empty pattern is found at start itself: looking for "" from 2 in "abc" gives 2.
    auto p = m_s.find(sub ? sub : "", static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char ch) const {
    auto p = m_s.rfind(ch);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(LPCTSTR set) const {
    for (size_t i = 0; i < m_s.size(); ++i)
        if (InSet(m_s[i], set)) return static_cast<int>(i);
    return -1;
}

CString& CString::MakeUpper() {
    for (auto& c : m_s) c = AsciiUpper(c);
    return *this;
}

CString& CString::MakeLower() {
    for (auto& c : m_s) c = AsciiLower(c);
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(m_s.begin(), m_s.end());
    return *this;
}

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_s.size() && IsSpace(m_s[i])) ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimLeft(LPCTSTR set) {
    size_t i = 0;
    while (i < m_s.size() && InSet(m_s[i], set)) ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    while (!m_s.empty() && IsSpace(m_s.back())) m_s.pop_back();
    return *this;
}

CString& CString::TrimRight(LPCTSTR set) {
    while (!m_s.empty() && InSet(m_s.back(), set)) m_s.pop_back();
    return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(LPCTSTR set) { return TrimRight(set).TrimLeft(set); }

int CString::Compare(LPCTSTR other) const {
    int r = m_s.compare(other ? other : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(LPCTSTR other) const {
    const char* a = m_s.c_str();
    const char* b = other ? other : "";
    for (;; ++a, ++b) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
        auto ca = static_cast<unsigned char>(AsciiLower(*a));
        auto cb = static_cast<unsigned char>(AsciiLower(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        // Both bytes are equal here, so a zero means both texts ended together. A shorter text
        // meets its zero earlier and sorts first.
        if (ca == 0) return 0;
    }
}

int CString::Replace(LPCTSTR from, LPCTSTR to) {
    // find() reports an empty pattern at every position, so the loop below would never end.
    if (!from || !*from) return 0;
    // Copied first, because from or to may point into this very text, which the loop rewrites.
    std::string f(from), t(to ? to : "");
    int n = 0;
    size_t p = 0;
    while ((p = m_s.find(f, p)) != std::string::npos) {
        m_s.replace(p, f.size(), t);
        // Steps over the inserted text so it is not searched again: "a" to "aa" turns "aba" into
        // "aabaa" and returns 2.
        p += t.size();
        ++n;
    }
    return n;
}

int CString::Replace(char from, char to) {
    int n = 0;
    for (auto& c : m_s)
        if (c == from) { c = to; ++n; }
    return n;
}

int CString::Remove(char ch) {
    auto old = m_s.size();
    // std::remove moves the kept bytes to the front and leaves the length alone; erase then cuts
    // the leftover tail.
    m_s.erase(std::remove(m_s.begin(), m_s.end(), ch), m_s.end());
    return static_cast<int>(old - m_s.size());
}

int CString::Insert(int index, LPCTSTR text) {
    if (index < 0) index = 0;
    if (static_cast<size_t>(index) > m_s.size()) index = GetLength();
    m_s.insert(static_cast<size_t>(index), text ? text : "");
    return GetLength();
}

int CString::Delete(int index, int count) {
    if (index < 0) index = 0;
    if (count > 0 && static_cast<size_t>(index) < m_s.size()) m_s.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

BOOL CString::LoadString(UINT id) {
    const char* t = FindStringResource(id);
    m_s = t ? t : "";
    return t != nullptr;
}

void CString::FormatRaw(LPCTSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    FormatV(fmt, ap);
    va_end(ap);
}

void CString::FormatV(LPCTSTR fmt, va_list ap) {
    va_list ap2;
    // The first vsnprintf uses up ap, so a second pass needs its own copy.
    va_copy(ap2, ap);
    char small[256];
    // n is the full length without the terminator, even when the output was cut. Up to 255 bytes
    // fit in small; 256 need the vector. m_s is assigned only afterwards, so this text may be one
    // of its own arguments.
    int n = std::vsnprintf(small, sizeof small, fmt ? fmt : "", ap);
    if (n < 0) {
        m_s.clear();
    } else if (static_cast<size_t>(n) < sizeof small) {
        m_s.assign(small, static_cast<size_t>(n));
    } else {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        // A null fmt cannot get here, because the empty format used in its place gives n = 0.
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        m_s.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
}
