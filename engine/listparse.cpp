// The listing-line parser (see listparse.h): one function per form.
//
// Cut rules used throughout: "the rest" is a view of the line that columns
// are cut from; trimming removes leading white space (blank, tab, CR, LF,
// VT, FF); "the first blank" is the first 0x20 (a tab is not one). A cut at
// a position that is not found takes an empty text and leaves the rest whole;
// a cut beyond the end takes the whole rest.
#include "listparse.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "datetime.h"
#include "ftpcontrol.h"
#include "ftpitem.h"

namespace {

using Text = std::string_view;
constexpr size_t npos = Text::npos;

struct SpaceTable {
    bool space[256] = {};
    constexpr SpaceTable() {
        for (unsigned char c : {' ', '\t', '\r', '\n', '\v', '\f'}) space[c] = true;
    }
};
constexpr SpaceTable kSpaces;

bool IsSpace(char c) { return kSpaces.space[static_cast<unsigned char>(c)]; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The helpers below run several times per line: kept inline, and short
// searches done by hand (a library call costs more than these lines take).
// Where 16 bytes remain, one vector step finds the end of a run of blanks
// or the next blank: the column padding of a listing has random widths, and
// a loop per character mispredicts its exit on nearly every column.
#ifdef __SSE2__
// Bit i set where byte i of the 16 at p is white space (blank, or 9-13).
[[gnu::always_inline]] inline unsigned SpaceMask16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8('\t'));  // 9-13 become 0-4
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(4)), shifted);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control)));
}

[[gnu::always_inline]] inline unsigned BlankMask16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
}
#endif

[[gnu::always_inline]] inline Text TrimLeft(Text s) {
    // Most columns are apart by one blank, or none is left to skip.
    if (s.empty() || !IsSpace(s[0])) return s;
    if (s.size() > 1 && !IsSpace(s[1])) return Text(s.data() + 1, s.size() - 1);
    size_t i = 0;
#ifdef __SSE2__
    while (i + 16 <= s.size()) {
        const unsigned other = ~SpaceMask16(s.data() + i) & 0xFFFFu;
        if (other) return s.substr(i + static_cast<size_t>(__builtin_ctz(other)));
        i += 16;
    }
#endif
    while (i < s.size() && IsSpace(s[i])) ++i;
    return Text(s.data() + i, s.size() - i);
}

[[gnu::always_inline]] inline Text TrimRight(Text s) {
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

[[gnu::always_inline]] inline Text TrimBoth(Text s) { return TrimRight(TrimLeft(s)); }

[[gnu::always_inline]] inline size_t FirstBlank(Text s) {
    size_t i = 0;
#ifdef __SSE2__
    while (i + 16 <= s.size()) {
        if (const unsigned blanks = BlankMask16(s.data() + i)) return i + static_cast<size_t>(__builtin_ctz(blanks));
        i += 16;
    }
#endif
    for (; i < s.size(); ++i)
        if (s[i] == ' ') return i;
    return npos;
}

// The number of blanks (0x20 alone) that open s.
[[gnu::always_inline]] inline size_t BlankRun(Text s) {
    size_t i = 0;
#ifdef __SSE2__
    while (i + 16 <= s.size()) {
        const unsigned other = ~BlankMask16(s.data() + i) & 0xFFFFu;
        if (other) return i + static_cast<size_t>(__builtin_ctz(other));
        i += 16;
    }
#endif
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

// The number of digits that open s.
[[gnu::always_inline]] inline size_t DigitRun(Text s) {
    size_t i = 0;
#ifdef __SSE2__
    while (i + 16 <= s.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8('0'));  // digits become 0-9
        const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(9)), shifted);
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(digits)) & 0xFFFFu;
        if (other) return i + static_cast<size_t>(__builtin_ctz(other));
        i += 16;
    }
#endif
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i;
}

// The text before pos; empty when pos was not found.
[[gnu::always_inline]] inline Text Before(Text s, size_t pos) { return pos == npos ? Text() : Text(s.data(), pos); }

// The text from pos on; the whole text when pos was not found.
[[gnu::always_inline]] inline Text From(Text s, size_t pos) {
    if (pos == npos) return s;
    return pos >= s.size() ? Text() : Text(s.data() + pos, s.size() - pos);
}

[[gnu::always_inline]] inline Text Left(Text s, size_t n) { return Text(s.data(), n < s.size() ? n : s.size()); }

bool AllDigits(Text s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsDigit(c)) return false;
    return true;
}

bool StartsWithNoCase(Text s, Text prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(s[i]) != prefix[i]) return false;
    return true;
}

unsigned long long SaturatingMultiply(unsigned long long a, unsigned long long b) {
    constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
    return b != 0 && a > kMax / b ? kMax : a * b;
}

void SetFolder(CFTPItem& e) {
    e.m_nIcon = 0;
    e.m_strType.Assign("Folder");
}

void SetFile(CFTPItem& e) {
    e.m_nIcon = -1;
    e.m_strType.Empty();
}

// Equal texts; those of up to 32 characters compared a word at a time.
bool SameText(Text a, Text b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    if (n < 8 || n > 32) return a == b;
    auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    auto differ = [&](size_t at) { return word(a.data() + at) ^ word(b.data() + at); };
    std::uint64_t any = differ(0) | differ(n - 8);
    if (n > 16) any |= differ(8) | differ(n - 16);
    return any == 0;
}

// The folder part of the full paths: the entries of a listing share one
// copy of their parent path.
std::shared_ptr<const std::string> SharedParent(Text parent) {
    if (parent.empty()) return nullptr;
    thread_local std::shared_ptr<const std::string> last;
    if (!last || !SameText(*last, parent)) last = std::make_shared<const std::string>(parent);
    return last;
}

void SetNameAndPath(CFTPItem& e, Text parent, Text name) {
    e.m_strName.Assign(name);
    e.m_strFullPath.Set(SharedParent(parent), name);
}

// --- Dates ---

bool Fail(COleDateTime& out) {
    out.SetDateTime(0, 0, 0, 0, 0, 0);  // value 0, invalid
    return false;
}

// 1 January of the years 1900-2099 as date values (days from 30 December
// 1899): nearly every listing date falls in those years, and such a date is
// then built without the calendar arithmetic.
class YearStarts {
public:
    static constexpr int kFirst = 1900, kLast = 2099;

    constexpr YearStarts() {
        long long day = 2;  // 1 January 1900
        for (int y = kFirst; y <= kLast; ++y) {
            const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
            m_firstDay[y - kFirst] = day;
            m_leap[y - kFirst] = leap;
            day += leap ? 366 : 365;
        }
    }
    constexpr bool Has(int year) const { return year >= kFirst && year <= kLast; }
    constexpr long long FirstDay(int year) const { return m_firstDay[year - kFirst]; }
    constexpr bool Leap(int year) const { return m_leap[year - kFirst]; }

private:
    long long m_firstDay[kLast - kFirst + 1] = {};
    bool m_leap[kLast - kFirst + 1] = {};
};

constexpr YearStarts kYears;
static_assert(kYears.FirstDay(2000) == 36526 && kYears.FirstDay(2099) == 72686);

// The date value of fields in range (month 1-12, day from 1, the time of
// day) in a year of YearStarts; false when the month has no such day.
[[gnu::always_inline]] inline bool DayValueInRange(int year, const DateTimeFields& f, double& value) {
    static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = kYears.Leap(year);
    if (f.day > kDays[f.month - 1] + (leap && f.month == 2)) return false;
    const long long days = kYears.FirstDay(year) + kDaysBefore[f.month - 1] + (leap && f.month > 2) + f.day - 1;
    // The days count from 30 December 1899: after it the time of day is
    // simply added.
    value = static_cast<double>(days) + (f.hour * 3600 + f.minute * 60 + f.second) / 86400.0;
    return true;
}

// COleDateTime::SetDateTime: the same value and status, and for the years
// of YearStarts the same without a call.
[[gnu::always_inline]] inline bool Store(int year, const DateTimeFields& f, COleDateTime& out) {
    if (!kYears.Has(year)) return out.SetDateTime(year, f.month, f.day, f.hour, f.minute, f.second) == 0;
    double value = 0.0;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 ||
        f.second < 0 || f.second > 59 || !DayValueInRange(year, f, value))
        return Fail(out);
    out.m_dt = value;
    out.m_status = COleDateTime::valid;
    return true;
}

bool Store(const DateTimeFields& f, COleDateTime& out) { return Store(f.year, f, out); }

// The current local time and its year, worked out once per second.
struct Now {
    COleDateTime value;
    int year = 0;
    double latest = 0.0;  // the time order value a day ahead of now
};

// What one line's parse keeps: the time, fetched once when a date needs it
// (or given by the caller), and the last UNIX date read, as the column
// cutting may read the same text more than once (a line without a group).
struct LineState {
    bool haveGiven = false;
    COleDateTime given;  // the caller's "now" (a copy: it may be the entry's date)
    const Now* now = nullptr;
    const char* memoData = nullptr;
    size_t memoSize = 0;
    bool memoOk = false;
    COleDateTime memoValue;
};
thread_local LineState t_line;

const Now& CurrentTime() {
    LineState& s = t_line;
    if (s.now) return *s.now;
    thread_local Now cached;
    const COleDateTime now = s.haveGiven ? s.given : COleDateTime::GetCurrentTime();
    if (now.m_dt != cached.value.m_dt || now.GetStatus() != cached.value.GetStatus() || cached.year == 0) {
        cached.value = now;
        cached.year = now.GetYear();
        cached.latest = now.TimeOrderValue() + 1.0;
    }
    s.now = &cached;
    return cached;
}

// 1-12 for three letters (IsAlpha) that abbreviate an English month in any
// case, else 0. A hash of the three letters picks the one month to compare
// with.
[[gnu::always_inline]] inline int MonthFromAbbreviation(char a, char b, char c) {
    static constexpr char kNames[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    struct Table {
        signed char month[32] = {};
        constexpr Table() {
            for (int m = 0; m < 12; ++m) month[Slot(kNames[3 * m], kNames[3 * m + 1], kNames[3 * m + 2])] = m + 1;
        }
        static constexpr unsigned Slot(char x, char y, char z) {
            return (static_cast<unsigned char>(x) * 2u + static_cast<unsigned char>(y) * 9u +
                    static_cast<unsigned char>(z)) & 31u;
        }
    };
    static constexpr Table kTable;
    const char x = static_cast<char>(a | 0x20), y = static_cast<char>(b | 0x20), z = static_cast<char>(c | 0x20);
    const int m = kTable.month[Table::Slot(x, y, z)];
    if (m == 0) return 0;
    const char* n = kNames + 3 * (m - 1);
    return n[0] == x && n[1] == y && n[2] == z ? m : 0;
}

[[gnu::always_inline]] inline int Digit(char c) { return IsDigit(c) ? c - '0' : -1; }

[[gnu::always_inline]] inline int TwoDigits(char a, char b) {
    int x = Digit(a), y = Digit(b);
    return x < 0 || y < 0 ? -1 : x * 10 + y;
}

bool IsAlpha(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// The day of a month, checked against the year (a leap year when none).
[[gnu::always_inline]] inline bool DayFits(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day < 1) return false;
    if (month != 2) return day <= kDays[month - 1];
    const int y = year ? year : 2000;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return day <= (leap ? 29 : 28);
}

// The VMS date "12-MAR-1995" or "2-MAR-1995", with or without the time
// "12:30:45" after one blank, read by position, giving the fields the date
// reader would; false for any other text, which then goes to the reader
// (`out` as for ParseLsColumn below).
bool ParseVmsColumn(Text t, DateTimeFields& out) {
    const size_t d = t.size() > 1 && t[1] == '-' ? 1 : 2;  // digits of the day
    const size_t dateLength = d + 9;
    if (t.size() != dateLength && t.size() != dateLength + 9) return false;
    const int day = d == 1 ? Digit(t[0]) : TwoDigits(t[0], t[1]);
    if (day < 0 || day > 31 || t[d] != '-' || t[d + 4] != '-' || !IsAlpha(t[d + 1]) || !IsAlpha(t[d + 2]) ||
        !IsAlpha(t[d + 3]))
        return false;
    const int month = MonthFromAbbreviation(t[d + 1], t[d + 2], t[d + 3]);
    const int high = TwoDigits(t[d + 5], t[d + 6]), low = TwoDigits(t[d + 7], t[d + 8]);
    if (!month || high < 1 || low < 0 || !DayFits(high * 100 + low, month, day)) return false;
    DateTimeFields& f = out;  // fields set one by one: a struct copy stalls here
    if (t.size() > dateLength) {
        Text c = t.substr(dateLength);
        const int hour = TwoDigits(c[1], c[2]), minute = TwoDigits(c[4], c[5]), second = TwoDigits(c[7], c[8]);
        if (c[0] != ' ' || c[3] != ':' || c[6] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
            second < 0 || second > 59)
            return false;
        f.hour = hour;
        f.minute = minute;
        f.second = second;
        f.hasTime = true;
    }
    f.year = high * 100 + low;
    f.month = month;
    f.day = day;
    f.hasYear = true;
    return true;
}

// A date text without a year takes the current year, as the platform
// parser does. Numeric dates in the given order, or the user's.
bool ParseDate(Text text, const DateOrder* order, COleDateTime& out) {
    DateTimeFields f;
    if (!ParseVmsColumn(text, f) && !(order ? ParseDateTimeFields(text, *order, f) : ParseDateTimeFields(text, f)))
        return Fail(out);
    if (!f.hasYear) f.year = CurrentTime().year;
    return Store(f, out);
}

// The IIS column "03-12-96  02:30PM" read by position, month first, giving
// the fields the date reader would; false for any other text.
bool ParseNtColumn(Text t, DateTimeFields& out) {
    if (t.size() != 17 || t[2] != '-' || t[5] != '-' || t[8] != ' ' || t[9] != ' ' || t[12] != ':') return false;
    const int month = TwoDigits(t[0], t[1]), day = TwoDigits(t[3], t[4]), year = TwoDigits(t[6], t[7]);
    const int hour = TwoDigits(t[10], t[11]), minute = TwoDigits(t[13], t[14]);
    const char meridiem = Lower(t[15]);
    if (month < 1 || month > 12 || day < 1 || year < 0 || hour < 1 || hour > 12 || minute < 0 || minute > 59 ||
        (meridiem != 'a' && meridiem != 'p') || Lower(t[16]) != 'm')
        return false;
    const int fullYear = year < 30 ? 2000 + year : 1900 + year;
    if (!DayFits(fullYear, month, day)) return false;
    DateTimeFields& f = out;
    f.year = fullYear;
    f.month = month;
    f.day = day;
    f.hour = hour % 12 + (meridiem == 'p' ? 12 : 0);
    f.minute = minute;
    f.hasYear = true;
    f.hasTime = true;
    return true;
}

// ls shows the time of day instead of the year for recent files, so such a
// date never lies in the future: one that would lie more than a day ahead
// of now (a day for the clocks of server and client) is last year's.
// The 12-character ls column ("Mar 12 14:30", "Mar  1 14:30", "Mar 12
// 1996") read by position, giving the fields the date reader would; false
// for any other text, which then goes to the date reader. `out` is a fresh
// value and may be partly written on false.
[[gnu::always_inline]] inline bool ParseLsColumn(Text t, DateTimeFields& out) {
    if (t.size() != 12 || t[3] != ' ' || t[6] != ' ' || !IsAlpha(t[0]) || !IsAlpha(t[1]) || !IsAlpha(t[2]))
        return false;
    const int month = MonthFromAbbreviation(t[0], t[1], t[2]);
    const int day = t[4] == ' ' ? Digit(t[5]) : TwoDigits(t[4], t[5]);
    if (!month || day < 0) return false;
    DateTimeFields& f = out;  // fields set one by one: a struct copy stalls here
    int year = 0;
    if (t[9] == ':') {
        const int hour = TwoDigits(t[7], t[8]), minute = TwoDigits(t[10], t[11]);
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
        f.hour = hour;
        f.minute = minute;
        f.hasTime = true;
    } else {
        const int high = TwoDigits(t[8], t[9]), low = TwoDigits(t[10], t[11]);
        if (t[7] != ' ' || high < 1 || low < 0) return false;
        year = high * 100 + low;
    }
    if (!DayFits(year, month, day)) return false;
    f.year = year;
    f.month = month;
    f.day = day;
    f.hasYear = year != 0;
    return true;
}

bool ParseUnixDateOnce(Text text, COleDateTime& out);

bool ParseUnixDate(Text text, COleDateTime& out) {
    LineState& s = t_line;
    if (s.memoData != text.data() || s.memoSize != text.size() || !s.memoData) {
        s.memoOk = ParseUnixDateOnce(text, s.memoValue);
        s.memoData = text.data();
        s.memoSize = text.size();
    }
    out = s.memoValue;
    return s.memoOk;
}

bool IsDateGap(char c) { return c == ' ' || c == '\t' || c == '/' || c == '-' || c == '.' || c == ','; }

// The date reader fails on a text that opens with two numbers unless one of
// "/-." stands between them (a numeric date's mark) and no word follows
// them (a month name is the first or the second field). With no such mark
// the text fails however it goes on, so every start of it fails as well.
enum class TwoNumbers { WithoutMark, ThenWord, Other };

TwoNumbers OpensWithTwoNumbers(Text t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i == t.size() || !IsDigit(t[i])) return TwoNumbers::Other;
    while (i < t.size() && IsDigit(t[i])) ++i;
    bool mark = false;
    for (; i < t.size() && IsDateGap(t[i]); ++i) mark = mark || (t[i] != ' ' && t[i] != '\t' && t[i] != ',');
    if (i == t.size() || !IsDigit(t[i])) return TwoNumbers::Other;
    if (!mark) return TwoNumbers::WithoutMark;
    while (i < t.size() && IsDigit(t[i])) ++i;
    while (i < t.size() && IsDateGap(t[i])) ++i;
    return i < t.size() && IsAlpha(t[i]) ? TwoNumbers::ThenWord : TwoNumbers::Other;
}

// False when the date reader surely fails on the text: a date needs a month
// name, or a numeric date needs one of "/-." between its fields. Columns such
// as a device's "12,  34" or "12,  34 Jan" then skip the reader.
bool MayBeDate(Text t) {
    for (char c : t) {
        if (IsAlpha(c) || c == '/' || c == '-' || c == '.') {
            const TwoNumbers opening = OpensWithTwoNumbers(t);
            return opening != TwoNumbers::WithoutMark && opening != TwoNumbers::ThenWord;
        }
    }
    return false;
}

// A date without a year takes this year, unless that lies more than a day
// ahead (see ParseLsColumn).
[[gnu::always_inline]] inline bool StoreWithoutYear(const DateTimeFields& f, COleDateTime& out) {
    const Now& now = CurrentTime();
    if (Store(now.year, f, out) && (out.m_dt >= 0 ? out.m_dt : out.TimeOrderValue()) <= now.latest) return true;
    return Store(now.year - 1, f, out);
}

bool ParseUnixDateOnce(Text text, COleDateTime& out) {
    DateTimeFields f;
    if (!ParseLsColumn(text, f) && !(MayBeDate(text) && ParseDateTimeFields(text, f))) return Fail(out);
    return f.hasYear ? Store(f, out) : StoreWithoutYear(f, out);
}

// The first `count` blank-separated words of s (with the blanks between
// them); empty when s has fewer.
Text FirstWords(Text s, int count) {
    size_t p = 0;
    for (int w = 0; w < count; ++w) {
        while (p < s.size() && s[p] == ' ') ++p;
        if (p == s.size()) return Text();
        while (p < s.size() && s[p] != ' ') ++p;
    }
    return s.substr(0, p);
}

// A date column that is not 12 characters wide: "Mar 1 2020" (day not
// padded) or "2020-03-12 14:30" (ISO style). Its length, 0 when none.
size_t WordDateLength(Text rest, COleDateTime& out) {
    for (int words : {3, 2}) {
        Text t = FirstWords(rest, words);
        COleDateTime d;
        if (!t.empty() && ParseUnixDate(t, d)) {
            out = d;
            return t.size();
        }
    }
    return 0;
}

// --- Generic form: name [size] [description] ---

void ParseGenericForm(CFTPItem& e, int& type, Text parent, Text line) {
    type = SERVER_GENERIC;
    size_t b = FirstBlank(line);
    if (b == npos) return;
    Text name = line.substr(0, b);
    Text rest = TrimLeft(line.substr(b));
    if (!name.empty() && name.back() == '/') {
        SetFolder(e);
        name.remove_suffix(1);
    } else {
        SetFile(e);
    }
    SetNameAndPath(e, parent, name);
    b = FirstBlank(rest);
    if (b == npos) return;
    Text word = rest.substr(0, b);
    rest = TrimLeft(rest.substr(b));
    if (AllDigits(word)) e.m_nSize = ListingDecimalValue(word);
    if (!rest.empty()) e.m_strDescription.Assign(rest);
}

// --- Windows NT form: 03-12-96  02:30PM  <DIR> name | size name ---

// The date and time column: the first two words, and an AM/PM standing
// apart after the time. IIS writes "03-12-96  02:30PM" (17 characters), or
// "03-12-2020  02:30PM" with four-digit years.
size_t NtDateColumnLength(Text line) {
    auto blanks = [line](size_t p) { return p + BlankRun(Text(line.data() + p, line.size() - p)); };
    auto word = [line](size_t p) {
        const size_t b = FirstBlank(Text(line.data() + p, line.size() - p));
        return b == npos ? line.size() : p + b;
    };
    const size_t p = word(blanks(word(blanks(0))));
    const size_t q = blanks(p);
    Text next = line.substr(q);
    bool meridiem = next.size() >= 2 && (Lower(next[0]) == 'a' || Lower(next[0]) == 'p') && Lower(next[1]) == 'm' &&
                    (next.size() == 2 || next[2] == ' ');
    return meridiem ? q + 2 : p;
}

// IIS writes month-day-year whatever the user's locale.
bool ParseNtDate(Text column, COleDateTime& out) {
    static constexpr DateOrder kMonthFirst = DateOrder::MonthDayYear;
    DateTimeFields f;
    if (ParseNtColumn(column, f)) return Store(f, out);
    return ParseDate(column, &kMonthFirst, out);
}

void ParseWindowsNtForm(CFTPItem& e, Text parent, Text line, size_t dateLength) {
    Text rest = TrimLeft(From(line, dateLength));
    if (rest.substr(0, 5) == "<DIR>") {
        SetFolder(e);
        rest = TrimLeft(From(rest, 5));
    } else {
        SetFile(e);
        size_t b = FirstBlank(rest);
        if (b != npos && b > 0) {
            e.m_nSize = ListingDecimalValue(rest.substr(0, b));
            rest = TrimLeft(rest.substr(b));
        }
    }
    SetNameAndPath(e, parent, rest);
}

// --- VMS form: NAME.EXT;1  size  date [time]  owner  protection ---

// VMS counts blocks; this program takes a block as 450 bytes.
constexpr unsigned long long kVmsBlockBytes = 450;

// The date text and what follows it. MultiNet (type 2): the date and time
// words; VAX (type 6): one word. A date that ends the line is still read.
Text CutVmsDate(Text rest, int type, Text& after) {
    size_t b1 = FirstBlank(rest);
    if (b1 == npos) {
        after = Text();
        return rest;
    }
    if (type == SERVER_VMS_VAX) {
        after = rest.substr(b1);
        return rest.substr(0, b1);
    }
    size_t b2 = rest.find(' ', b1 + 1);
    after = b2 == npos ? Text() : rest.substr(b2 + 1);
    return b2 == npos ? rest : rest.substr(0, b2);
}

// VMS may give the time to the hundredth of a second ("10:30:13.64"): the
// date is read without the hundredths.
Text WithoutHundredths(Text date) {
    for (size_t digits = 1; digits <= 2; ++digits) {
        if (date.size() < digits + 7) break;
        const size_t dot = date.size() - digits - 1;
        if (date[dot] == '.' && date[dot - 3] == ':' && date[dot - 6] == ':' && AllDigits(date.substr(dot + 1)))
            return date.substr(0, dot);
    }
    return date;
}

// The first ".DIR" of a VMS name.
size_t FindDirSuffix(Text name) {
    for (size_t from = 0; from + 4 <= name.size();) {
        const void* found = std::memchr(name.data() + from, '.', name.size() - 3 - from);
        if (!found) return npos;
        const size_t dot = static_cast<size_t>(static_cast<const char*>(found) - name.data());
        if (name[dot + 1] == 'D' && name[dot + 2] == 'I' && name[dot + 3] == 'R') return dot;
        from = dot + 1;
    }
    return npos;
}

void ParseVmsForm(CFTPItem& e, int type, Text parent, Text line) {
    const char sep = type == SERVER_VMS_MULTINET ? ' ' : '\t';
    size_t semi = line.find(';');
    if (semi == npos) return;
    Text token = line.substr(0, semi);
    Text rest = line.substr(semi);
    const size_t k = FindDirSuffix(token);
    if (k != npos) {
        SetFolder(e);
        token = token.substr(0, k);
    } else {
        SetFile(e);
    }
    SetNameAndPath(e, parent, token);
    rest = TrimLeft(From(rest, rest.find(sep)));  // drop the version
    if (!rest.empty() && rest.front() == '%') {   // a message in place of the columns
        e.m_strName.Empty();
        return;
    }
    size_t b = rest.find(sep);
    if (b == npos) return;
    if (e.m_nIcon != 0) e.m_nSize = SaturatingMultiply(ListingDecimalValue(rest.substr(0, b)), kVmsBlockBytes);
    rest = TrimLeft(rest.substr(b));
    Text after;
    Text date = CutVmsDate(rest, type, after);
    ParseDate(WithoutHundredths(date), nullptr, e.m_date);
    rest = TrimLeft(after);
    b = FirstBlank(rest);
    if (b == npos) return;
    e.m_strOwner.Assign(rest.substr(0, b));
    e.m_strPermissions.Assign(TrimBoth(rest.substr(b + 1)));
}

// --- UNIX form: mode links owner [group] size date name [-> target] ---

// A "total 12" line in any case (the folder skips only the lower-case one).
bool IsTotalLine(Text line) {
    return StartsWithNoCase(line, "total") && (line.size() == 5 || line[5] == ' ' || line[5] == '\t' || line[5] == ':');
}

// The first "->" of a name column: the first ">" with a "-" before it (a
// name holds many "-" and seldom a ">").
size_t FindArrow(Text s) {
    for (size_t from = 1; from < s.size();) {
        const void* found = std::memchr(s.data() + from, '>', s.size() - from);
        if (!found) return npos;
        const size_t gt = static_cast<size_t>(static_cast<const char*>(found) - s.data());
        if (s[gt - 1] == '-') return gt - 1;
        from = gt + 1;
    }
    return npos;
}

// Type 4 (SVR4) prints a group of more than 8 characters straight into the
// size: "longgroup12345 Jan 29 03:26". The word is such a pair when its
// characters from the tenth on are digits, its first nine are not digits
// alone (a line without a group has a size there: "5368709120 Dec 11") and
// a date follows it.
[[gnu::noinline]] bool GroupRunsIntoSize(Text rest, size_t wordEnd) {
    if (wordEnd == npos || wordEnd <= 9 || AllDigits(rest.substr(0, 9)) || !AllDigits(rest.substr(9, wordEnd - 9)))
        return false;
    COleDateTime d;
    Text after = TrimLeft(rest.substr(wordEnd));
    return ParseUnixDate(TrimBoth(Left(after, 12)), d) || WordDateLength(after, d) > 0;
}

// CutGroup's test for the lines its quick look leaves open (kept out of
// line: the usual line never needs it).
[[gnu::noinline]] bool GroupAbsent(Text after) {
    Text t = TrimBoth(Left(after, 12));
    Text w = TrimBoth(Before(t, FirstBlank(t)));
    // A date has at least two words: with W empty (T one word) T is none.
    COleDateTime d;
    return !w.empty() && !AllDigits(w) && (ParseUnixDate(t, d) || WordDateLength(TrimLeft(after), d) > 0);
}

// The column after the owner is the group unless it is already the size:
// the group counts as absent when the word after it is not a number and
// what follows it is a date. A 12-character cut that does not read may
// still begin a narrower or wider date when that word is there and is not
// a number ("4096 Mar 12" would read as a year, month and day).
Text CutGroup(CFTPItem& e, int type, Text rest, bool device) {
    size_t n = FirstBlank(rest);
    if (type == SERVER_UNIX_SVR4 && GroupRunsIntoSize(rest, n)) {
        e.m_strGroup.Assign(rest.substr(0, 9));
        return TrimLeft(rest.substr(9));
    }
    if (device && n != npos && n > 0 && rest[n - 1] == ',') return rest;  // "major, minor": no group
    Text after = From(rest, n == npos ? 0 : n + 1);
    if (n != npos) {
        // The usual lines: digits (the size) open the cut, up to a blank or
        // beyond it, so its first word is digits or it has one word only; or
        // two numbers without a date's mark between them ("major, minor")
        // open it and whatever the cuts below take from it reads as no date.
        const Text next = TrimLeft(after);
        const size_t k = DigitRun(next);
        const size_t end = static_cast<size_t>(next.data() - after.data()) + k;
        if (k > 0 && (k == next.size() || next[k] == ' ' || end >= 12 ||
                      OpensWithTwoNumbers(next) == TwoNumbers::WithoutMark)) {
            e.m_strGroup.Assign(Before(rest, n));
            return next;
        }
    }
    if (GroupAbsent(after)) return rest;
    e.m_strGroup.Assign(Before(rest, n));
    return TrimLeft(From(rest, n));
}

Text CutOwnerAndGroup(CFTPItem& e, int type, Text rest, bool device) {
    rest = TrimLeft(From(rest, FirstBlank(rest)));  // the link count
    size_t b = FirstBlank(rest);
    e.m_strOwner.Assign(Before(rest, b));
    rest = TrimLeft(From(rest, b));
    return CutGroup(e, type, rest, device);
}

// MACOS (NetPresenz and the like): "folder  2" or two counts before the size.
Text SkipMacColumns(Text rest) {
    if (rest.substr(0, 6) == "folder") return TrimLeft(rest.substr(6));
    rest = TrimLeft(From(rest, FirstBlank(rest)));
    rest = TrimLeft(From(rest, FirstBlank(rest)));
    return rest;
}

// The size column. A device shows "major, minor" there: size 0.
Text CutSize(CFTPItem& e, Text rest, bool device) {
    size_t b = FirstBlank(rest);
    Text word = Before(rest, b);
    rest = TrimLeft(From(rest, b));
    if (device && word.find(',') != npos) {
        if (word.back() == ',') rest = TrimLeft(From(rest, FirstBlank(rest)));  // the minor number
        return rest;
    }
    e.m_nSize = ListingDecimalValue(word);
    return rest;
}

enum class LsDate { None, Valid, Invalid };

// ParseUnixDateOnce for an ls column; None for any other text.
LsDate ReadLsColumn(Text text, COleDateTime& out) {
    DateTimeFields f;
    if (!ParseLsColumn(text, f)) return LsDate::None;
    if (f.hasYear) return Store(f, out) ? LsDate::Valid : LsDate::Invalid;
    // The usual case first: this year's date, not ahead of now.
    const Now& now = CurrentTime();
    double value = 0.0;
    if (kYears.Has(now.year) && DayValueInRange(now.year, f, value) && value <= now.latest) {
        out.m_dt = value;
        out.m_status = COleDateTime::valid;
        return LsDate::Valid;
    }
    return StoreWithoutYear(f, out) ? LsDate::Valid : LsDate::Invalid;
}

// The date column is 12 characters ("Mar 12 14:30", "Mar 12  1996"); when
// those do not read as a date, the words of a narrower or wider date.
Text CutDate(CFTPItem& e, Text rest) {
    const Text column = Left(rest, 12);
    const LineState& s = t_line;
    const bool read = s.memoData == column.data() && s.memoSize == column.size();  // already, by CutGroup
    const LsDate ls = read ? LsDate::None : ReadLsColumn(column, e.m_date);
    if (ls == LsDate::Valid || (ls == LsDate::None && ParseUnixDate(column, e.m_date)))
        return TrimLeft(From(rest, 12));
    COleDateTime d;
    if (size_t n = WordDateLength(rest, d)) {
        e.m_date = d;
        return TrimLeft(From(rest, n));
    }
    return TrimLeft(From(rest, 12));
}

// An access-list or security-context mark right after the mode ("+", ".",
// "@") belongs to the permissions.
size_t ModeLength(Text line) {
    if (line.size() > 10 && (line[10] == '+' || line[10] == '.' || line[10] == '@')) return 11;
    return 10;
}

void ParseUnixForm(CFTPItem& e, int& type, Text parent, Text line) {
    switch (line.empty() ? '\0' : line.front()) {
    case 'd': SetFolder(e); e.m_bLink = FALSE; break;
    case 'l': e.m_bLink = TRUE; SetFolder(e); break;
    case '-': case 'b': case 'c': case 's': SetFile(e); break;
    case 'p': return;
    default:
        if (IsTotalLine(line)) return;
        ParseGenericForm(e, type, parent, line);
        return;
    }
    const bool device = line.front() == 'b' || line.front() == 'c';
    size_t modeLength = ModeLength(line);
    e.m_strPermissions.Assign(Left(line, modeLength));
    Text rest = TrimLeft(From(line, modeLength));
    rest = type == SERVER_MACOS ? SkipMacColumns(rest) : CutOwnerAndGroup(e, type, rest, device);
    rest = CutSize(e, rest, device);
    Text name = CutDate(e, rest);
    size_t arrow = FindArrow(name);
    if (arrow != npos) {
        e.m_strLinkTarget.Assign(TrimLeft(name.substr(arrow + 2)));
        name = TrimRight(name.substr(0, arrow));
    }
    SetNameAndPath(e, parent, name);
    if (e.m_bLink && name.find('.') != npos) SetFile(e);
}

bool IsWhiteSpaceOnly(Text line) { return TrimLeft(line).empty(); }

constexpr unsigned kNotEightDigits = ~0u;

// The value of eight digits at p, read as one word; kNotEightDigits when
// one of the eight characters is not a digit.
unsigned EightDigits(const char* p) {
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (((w & 0xF0F0F0F0F0F0F0F0ull) | (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) !=
        0x3333333333333333ull)
        return kNotEightDigits;
    w -= 0x3030303030303030ull;            // the first digit in the lowest byte
    w = w * 10 + (w >> 8);                 // pairs of digits in bytes 0, 2, 4, 6
    w = ((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
         ((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >> 32;
    return static_cast<unsigned>(w);
}

// The value of v followed by the leading digits of rest, or the 64-bit
// maximum when that does not fit.
[[gnu::noinline]] unsigned long long WithMoreDigits(unsigned long long v, Text rest) {
    constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
    constexpr auto kMaxTenth = kMax / 10;
    constexpr unsigned kMaxLastDigit = kMax % 10;
    for (char c : rest) {
        if (!IsDigit(c)) break;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (v > kMaxTenth || (v == kMaxTenth && digit > kMaxLastDigit)) return kMax;
        v = v * 10 + digit;
    }
    return v;
}

}  // namespace

unsigned long long ListingDecimalValue(std::string_view text) {
    const Text t = TrimLeft(text);
    // Nineteen digits always fit: only a longer number is checked for the
    // 64-bit limit.
    const size_t unchecked = t.size() < 19 ? t.size() : 19;
    unsigned long long v = 0;
    size_t i = 0;
    if (unchecked >= 8) {
        const unsigned eight = EightDigits(t.data());
        if (eight != kNotEightDigits) {
            v = eight;
            i = 8;
            const unsigned next = unchecked >= 16 ? EightDigits(t.data() + 8) : kNotEightDigits;
            if (next != kNotEightDigits) {
                v = v * 100000000 + next;
                i = 16;
            }
        }
    }
    for (; i < unchecked; ++i) {
        const unsigned digit = static_cast<unsigned char>(t[i]) - static_cast<unsigned>('0');
        if (digit > 9) return v;
        v = v * 10 + digit;
    }
    return unchecked == t.size() ? v : WithMoreDigits(v, t.substr(unchecked));
}

COleDateTime ListingLineTime() {
    const LineState& s = t_line;
    if (s.now) return s.now->value;
    return s.haveGiven ? s.given : COleDateTime::GetCurrentTime();
}

void ParseListingLine(CFTPItem& e, int& type, std::string_view parent, std::string_view line) {
    ParseListingLine(e, type, parent, line, nullptr);
}

void ParseListingLine(CFTPItem& e, int& type, std::string_view parent, std::string_view line,
                      const COleDateTime* now) {
    LineState& s = t_line;
    s.haveGiven = now != nullptr;
    if (now) s.given = *now;
    s.now = nullptr;
    s.memoData = nullptr;
    if (IsWhiteSpaceOnly(line)) return;
    if (type == SERVER_WINDOWS_NT) {
        size_t length = NtDateColumnLength(line);
        if (ParseNtDate(line.substr(0, length), e.m_date)) {
            ParseWindowsNtForm(e, parent, line, length);
            return;
        }
        type = SERVER_OTHER;
    }
    switch (type) {
    case SERVER_VMS_MULTINET:
    case SERVER_VMS_VAX: ParseVmsForm(e, type, parent, line); return;
    case SERVER_GENERIC: ParseGenericForm(e, type, parent, line); return;
    default: ParseUnixForm(e, type, parent, line); return;
    }
}
