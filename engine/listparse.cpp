// The listing-line parser (see listparse.h): one function per form.
//
// Cut rules used throughout: "the rest" is a view of the line that columns
// are cut from; trimming removes leading white space (blank, tab, CR, LF,
// VT, FF); "the first blank" is the first 0x20 (a tab is not one). A cut at
// a position that is not found takes an empty text and leaves the rest whole;
// a cut beyond the end takes the whole rest.
#include "listparse.h"

#include <limits>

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

// The text before pos; empty when pos was not found.
Text Before(Text s, size_t pos) { return pos == npos ? Text() : s.substr(0, pos); }

// The text from pos on; the whole text when pos was not found.
Text From(Text s, size_t pos) {
    if (pos == npos) return s;
    return pos >= s.size() ? Text() : s.substr(pos);
}

Text Left(Text s, size_t n) { return s.substr(0, n < s.size() ? n : s.size()); }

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

void Assign(CString& field, Text value) { field.str().assign(value.data(), value.size()); }

void SetFolder(CFTPItem& e) {
    e.m_nIcon = 0;
    e.m_strType.str().assign("Folder");
}

void SetFile(CFTPItem& e) {
    e.m_nIcon = -1;
    e.m_strType.Empty();
}

void SetNameAndPath(CFTPItem& e, Text parent, Text name) {
    Assign(e.m_strName, name);
    std::string& path = e.m_strFullPath.str();
    path.reserve(parent.size() + name.size());
    path.assign(parent.data(), parent.size());
    path.append(name.data(), name.size());
}

// --- Dates ---

bool Store(const DateTimeFields& f, COleDateTime& out) {
    return out.SetDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second) == 0;
}

// The current local time and its year, worked out once per second.
struct Now {
    COleDateTime value;
    int year;
    double latest;  // the time order value a day ahead of now
};

// What one line's parse keeps: the time, fetched once per line (or given by
// the caller), and the last UNIX date read, as the column cutting reads the
// same text more than once (a line without a group, a device line).
struct LineState {
    bool haveGiven = false;
    COleDateTime given;  // the caller's "now" (a copy: it may be the entry's date)
    bool haveNow = false;
    Now now{COleDateTime(), 0, 0.0};
    const char* memoData = nullptr;
    size_t memoSize = 0;
    bool memoOk = false;
    COleDateTime memoValue;
};
thread_local LineState t_line;

const Now& CurrentTime() {
    LineState& s = t_line;
    if (s.haveNow) return s.now;
    thread_local Now cached{COleDateTime(), 0, 0.0};
    COleDateTime now = s.haveGiven ? s.given : COleDateTime::GetCurrentTime();
    if (now.m_dt != cached.value.m_dt || now.GetStatus() != cached.value.GetStatus() || cached.year == 0)
        cached = Now{now, now.GetYear(), now.TimeOrderValue() + 1.0};
    s.now = cached;
    s.haveNow = true;
    return s.now;
}

bool Fail(COleDateTime& out) {
    out.SetDateTime(0, 0, 0, 0, 0, 0);  // value 0, invalid
    return false;
}

// 1-12 for a three-letter English month abbreviation in any case, else 0.
// A hash of the three letters picks the one month to compare with.
int MonthFromAbbreviation(char a, char b, char c) {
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
    const char x = Lower(a), y = Lower(b), z = Lower(c);
    const int m = kTable.month[Table::Slot(x, y, z)];
    if (m == 0) return 0;
    const char* n = kNames + 3 * (m - 1);
    return n[0] == x && n[1] == y && n[2] == z ? m : 0;
}

int Digit(char c) { return IsDigit(c) ? c - '0' : -1; }

int TwoDigits(char a, char b) {
    int x = Digit(a), y = Digit(b);
    return x < 0 || y < 0 ? -1 : x * 10 + y;
}

bool IsAlpha(char c) { return (Lower(c) >= 'a' && Lower(c) <= 'z'); }

// The day of a month, checked against the year (a leap year when none).
bool DayFits(int year, int month, int day) {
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

// ls shows the time of day instead of the year for recent files, so such a
// date never lies in the future: one that would lie more than a day ahead
// of now (a day for the clocks of server and client) is last year's.
// The 12-character ls column ("Mar 12 14:30", "Mar  1 14:30", "Mar 12
// 1996") read by position, giving the fields the date reader would; false
// for any other text, which then goes to the date reader. `out` is a fresh
// value and may be partly written on false.
bool ParseLsColumn(Text t, DateTimeFields& out) {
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

// False when the date reader surely fails on the text: a date needs a month
// name, or a numeric date needs one of "/-." between its fields. Columns such
// as a device's "12,  34" then skip the reader.
bool MayBeDate(Text t) {
    for (char c : t)
        if (IsAlpha(c) || c == '/' || c == '-' || c == '.') return true;
    return false;
}

bool ParseUnixDateOnce(Text text, COleDateTime& out) {
    DateTimeFields f;
    if (!ParseLsColumn(text, f) && !(MayBeDate(text) && ParseDateTimeFields(text, f))) return Fail(out);
    if (f.hasYear) return Store(f, out);
    const Now& now = CurrentTime();
    f.year = now.year;
    COleDateTime candidate;
    bool ok = Store(f, candidate);
    if (!ok || candidate.TimeOrderValue() > now.latest) {
        --f.year;
        ok = Store(f, candidate);
    }
    out = candidate;
    return ok;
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
    if (!rest.empty()) Assign(e.m_strDescription, rest);
}

// --- Windows NT form: 03-12-96  02:30PM  <DIR> name | size name ---

// The date and time column: the first two words, and an AM/PM standing
// apart after the time. IIS writes "03-12-96  02:30PM" (17 characters), or
// "03-12-2020  02:30PM" with four-digit years.
size_t NtDateColumnLength(Text line) {
    size_t p = 0;
    while (p < line.size() && line[p] == ' ') ++p;
    while (p < line.size() && line[p] != ' ') ++p;
    while (p < line.size() && line[p] == ' ') ++p;
    while (p < line.size() && line[p] != ' ') ++p;
    size_t q = p;
    while (q < line.size() && line[q] == ' ') ++q;
    Text next = line.substr(q);
    bool meridiem = next.size() >= 2 && (Lower(next[0]) == 'a' || Lower(next[0]) == 'p') && Lower(next[1]) == 'm' &&
                    (next.size() == 2 || next[2] == ' ');
    return meridiem ? q + 2 : p;
}

// IIS writes month-day-year whatever the user's locale.
bool ParseNtDate(Text column, COleDateTime& out) {
    static constexpr DateOrder kMonthFirst = DateOrder::MonthDayYear;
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

void ParseVmsForm(CFTPItem& e, int type, Text parent, Text line) {
    const char sep = type == SERVER_VMS_MULTINET ? ' ' : '\t';
    size_t semi = line.find(';');
    if (semi == npos) return;
    Text token = line.substr(0, semi);
    Text rest = line.substr(semi);
    size_t k = token.find(".DIR");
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
    ParseDate(date, nullptr, e.m_date);
    rest = TrimLeft(after);
    b = FirstBlank(rest);
    if (b == npos) return;
    Assign(e.m_strOwner, rest.substr(0, b));
    Assign(e.m_strPermissions, TrimBoth(rest.substr(b + 1)));
}

// --- UNIX form: mode links owner [group] size date name [-> target] ---

// A "total 12" line in any case (the folder skips only the lower-case one).
bool IsTotalLine(Text line) {
    return StartsWithNoCase(line, "total") && (line.size() == 5 || line[5] == ' ' || line[5] == '\t' || line[5] == ':');
}

// The first "->" of a name column. Names hold many "-", each a restart
// of a library search; here 16 positions are tested at a time.
size_t FindArrow(Text s) {
    size_t i = 0;
#ifdef __SSE2__
    while (i + 17 <= s.size()) {
        const char* p = s.data() + i;
        const __m128i dash = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('-'));
        const __m128i gt =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), _mm_set1_epi8('>'));
        if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(dash, gt))))
            return i + static_cast<size_t>(__builtin_ctz(m));
        i += 16;
    }
#endif
    for (; i + 1 < s.size(); ++i)
        if (s[i] == '-' && s[i + 1] == '>') return i;
    return npos;
}

// Type 4 (SVR4) prints a group of more than 8 characters straight into the
// size: "longgroup12345 Jan 29 03:26". The word is such a pair when its
// characters from the tenth on are digits and a date follows it.
bool GroupRunsIntoSize(Text rest, size_t wordEnd) {
    if (wordEnd == npos || wordEnd <= 9 || !AllDigits(rest.substr(9, wordEnd - 9))) return false;
    COleDateTime d;
    Text after = TrimLeft(rest.substr(wordEnd));
    return ParseUnixDate(TrimBoth(Left(after, 12)), d) || WordDateLength(after, d) > 0;
}

// The column after the owner is the group unless it is already the size:
// the group counts as absent when the word after it is not a number and
// what follows it is a date. A 12-character cut that does not read may
// still begin a narrower or wider date when that word is there and is not
// a number ("4096 Mar 12" would read as a year, month and day).
Text CutGroup(CFTPItem& e, int type, Text rest, bool device) {
    size_t n = FirstBlank(rest);
    if (type == SERVER_UNIX_SVR4 && GroupRunsIntoSize(rest, n)) {
        Assign(e.m_strGroup, rest.substr(0, 9));
        return TrimLeft(rest.substr(9));
    }
    if (device && n != npos && n > 0 && rest[n - 1] == ',') return rest;  // "major, minor": no group
    Text after = From(rest, n == npos ? 0 : n + 1);
    Text t = TrimBoth(Left(after, 12));
    Text w = TrimBoth(Before(t, FirstBlank(t)));
    // A date has at least two words: with W empty (T one word) T is none.
    COleDateTime d;
    bool absent = !w.empty() && !AllDigits(w) && (ParseUnixDate(t, d) || WordDateLength(TrimLeft(after), d) > 0);
    if (absent) return rest;
    Assign(e.m_strGroup, Before(rest, n));
    return TrimLeft(From(rest, n));
}

Text CutOwnerAndGroup(CFTPItem& e, int type, Text rest, bool device) {
    rest = TrimLeft(From(rest, FirstBlank(rest)));  // the link count
    size_t b = FirstBlank(rest);
    Assign(e.m_strOwner, Before(rest, b));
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

// The date column is 12 characters ("Mar 12 14:30", "Mar 12  1996"); when
// those do not read as a date, the words of a narrower or wider date.
Text CutDate(CFTPItem& e, Text rest) {
    if (ParseUnixDate(Left(rest, 12), e.m_date)) return TrimLeft(From(rest, 12));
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
    Assign(e.m_strPermissions, Left(line, modeLength));
    Text rest = TrimLeft(From(line, modeLength));
    rest = type == SERVER_MACOS ? SkipMacColumns(rest) : CutOwnerAndGroup(e, type, rest, device);
    rest = CutSize(e, rest, device);
    Text name = CutDate(e, rest);
    size_t arrow = FindArrow(name);
    if (arrow != npos) {
        Assign(e.m_strLinkTarget, TrimLeft(name.substr(arrow + 2)));
        name = TrimRight(name.substr(0, arrow));
    }
    SetNameAndPath(e, parent, name);
    if (e.m_bLink && name.find('.') != npos) SetFile(e);
}

bool IsWhiteSpaceOnly(Text line) { return TrimLeft(line).empty(); }

}  // namespace

unsigned long long ListingDecimalValue(std::string_view text) {
    constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
    constexpr auto kMaxTenth = kMax / 10;
    constexpr unsigned kMaxLastDigit = kMax % 10;
    Text t = TrimLeft(text);
    unsigned long long v = 0;
    for (char c : t) {
        if (!IsDigit(c)) break;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (v > kMaxTenth || (v == kMaxTenth && digit > kMaxLastDigit)) return kMax;
        v = v * 10 + digit;
    }
    return v;
}

void ParseListingLine(CFTPItem& e, int& type, std::string_view parent, std::string_view line) {
    ParseListingLine(e, type, parent, line, nullptr);
}

void ParseListingLine(CFTPItem& e, int& type, std::string_view parent, std::string_view line,
                      const COleDateTime* now) {
    LineState& s = t_line;
    s.haveGiven = now != nullptr;
    if (now) s.given = *now;
    s.haveNow = false;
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
