// CString: a small UTF-8 text value over std::string with the members the
// system uses. Positions and lengths are ints, -1 meaning "not found".
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "wintypes.h"

// The implicit constructors and the conversion to LPCTSTR let it be passed where a C string is
// expected. Bytes are stored as given, with no check that they form valid UTF-8.
class CString {
public:
    CString() = default;
    CString(const char* s) : m_s(s ? s : "") {}
    // Copies exactly n bytes, zero bytes included, so s must have that many. A negative n gives an
    // empty text.
    CString(const char* s, int n) : m_s(s ? std::string(s, static_cast<size_t>(n < 0 ? 0 : n)) : std::string()) {}
    CString(std::string s) : m_s(std::move(s)) {}
    CString(std::string_view s) : m_s(s) {}
    CString(char ch, int repeat = 1) : m_s(static_cast<size_t>(repeat < 0 ? 0 : repeat), ch) {}

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    // No range check: i must lie between 0 and GetLength(), where the last of these reads as '\0'.
    char GetAt(int i) const { return m_s[static_cast<size_t>(i)]; }
    // i must be below GetLength(), as the text does not grow.
    void SetAt(int i, char ch) { m_s[static_cast<size_t>(i)] = ch; }
    char operator[](int i) const { return GetAt(i); }

    // The pointer holds until the text is changed or destroyed, so one taken from a temporary must
    // not be kept.
    operator LPCTSTR() const { return m_s.c_str(); }
    const char* c_str() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }
    // No length or other state is cached beside the string, so it can be edited directly.
    std::string& str() { return m_s; }

    CString Left(int n) const;
    CString Right(int n) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString SpanIncluding(LPCTSTR set) const;
    CString SpanExcluding(LPCTSTR set) const;

    int Find(char ch, int start = 0) const;
    int Find(LPCTSTR sub, int start = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(LPCTSTR set) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(LPCTSTR set);
    CString& TrimLeft();
    CString& TrimLeft(LPCTSTR set);
    CString& TrimRight();
    CString& TrimRight(LPCTSTR set);

    int Compare(LPCTSTR other) const;
    int CompareNoCase(LPCTSTR other) const;
    int Replace(LPCTSTR from, LPCTSTR to);
    int Replace(char from, char to);
    int Remove(char ch);
    int Insert(int index, LPCTSTR text);
    int Delete(int index, int count = 1);

    // Loads the text with this id from the string table; FALSE (and empty)
    // when the id is unknown.
    BOOL LoadString(UINT id);

    // printf-style formatting; CString arguments may be passed directly.
    template <typename... Args>
    void Format(LPCTSTR fmt, const Args&... args) { FormatRaw(fmt, Pass(args)...); }
    // Formats into a separate text before appending, so this text may be an argument:
    // AppendFormat("%s", a) on an a of "ab" leaves "abab".
    template <typename... Args>
    void AppendFormat(LPCTSTR fmt, const Args&... args) {
        CString t;
        t.Format(fmt, args...);
        m_s += t.m_s;
    }
    // Arguments go through as they are, so a text must be given as a character pointer; Format
    // sees to that.
    void FormatRaw(LPCTSTR fmt, ...);
    // Uses up ap; the caller still owes it va_end and must not read further arguments from it.
    void FormatV(LPCTSTR fmt, va_list ap);

    CString& operator+=(const CString& o) { m_s += o.m_s; return *this; }
    CString& operator+=(LPCTSTR o) { m_s += (o ? o : ""); return *this; }
    CString& operator+=(char ch) { m_s += ch; return *this; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, LPCTSTR b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(LPCTSTR a, const CString& b) { return CString((a ? a : "") + b.m_s); }
    friend CString operator+(const CString& a, char b) { return CString(a.m_s + b); }
    friend CString operator+(char a, const CString& b) { return CString(std::string(1, a) + b.m_s); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString& a, LPCTSTR b) { return a.m_s == (b ? b : ""); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }

private:
    // Turns string objects into character pointers, because "%s" reads a pointer and not a class
    // object. The pointers lead into the caller's arguments, which outlive the formatting call.
    template <typename T>
    static decltype(auto) Pass(const T& v) {
        // The parentheses in the last branch make decltype(auto) yield a reference, so other
        // arguments are not copied here and a string literal stays an array until the call.
        if constexpr (std::is_same_v<T, CString>) return v.c_str();
        else if constexpr (std::is_same_v<T, std::string>) return v.c_str();
        else return (v);
    }

    std::string m_s;
};

// Hashes the same bytes that operator== compares, so equal texts get equal hashes and CString can
// be a key in unordered containers.
template <>
struct std::hash<CString> {
    size_t operator()(const CString& s) const noexcept { return std::hash<std::string>()(s.str()); }
};

// ASCII case folding used wherever the system compares names without case.
char AsciiLower(char c);
char AsciiUpper(char c);
bool EqualsNoCase(std::string_view a, std::string_view b);
