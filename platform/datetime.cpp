// COleDateTime and the date-text reader (see datetime.h).
#include "datetime.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace {

// --- Calendar arithmetic ---

constexpr double kMinDate = -657434.0;  // 1 January 100
// This is midnight at the start of the last day, so valid values run up to, but not including,
// kMaxDate + 1.
constexpr double kMaxDate = 2958465.0;  // 31 December 9999
// Adding it to an OLE day number gives days since 1970, and subtracting it goes back: 1970-01-01
// is OLE day 25569.
constexpr long long kOleEpochDays = -25569;  // 1899-12-30 counted from 1970-01-01

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table.
int DaysIn(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(int y, int m, int d) {
    // January and February count with the year before, so each year starts in March and a leap day
    // falls at its very end.
    y -= m <= 2;
    // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment makes
    // the division round down for negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // (153 * months + 2) / 5 gives the days before a month counted from March: for April, 155 / 5
    // = 31.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 counted from 1 March of year 0. For that date the sum
    // is 4 * 146097 + 135080 = 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, going from era to year of the era, then day of the year and month,
// all counted from March.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Takes the leap days out of the day of the era, so that dividing by 365 gives a year from 0
    // to 399.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the month formula: day 31 of a March-based year gives (155 + 2) / 153 = 1, which is
    // April, and the next line makes it the 1st.
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the calendar year they belong to.
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// The month is tested before DaysIn uses it as an index. A second of 60 is refused, so callers
// must deal with leap seconds first.
bool FieldsInRange(int y, int mo, int d, int h, int mi, int s) {
    return y >= 100 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= DaysIn(y, mo) && h >= 0 && h <= 23 &&
           mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
}

DATE DateFromFields(int y, int mo, int d, int h, int mi, int s) {
    double days = static_cast<double>(DaysFromCivil(y, mo, d) - kOleEpochDays);
    double frac = (h * 3600 + mi * 60 + s) / 86400.0;
    // The fraction is the time of day and grows away from zero, also for days before 1899-12-30:
    // 06:00 on 1899-12-29 is -1.25, not -0.75.
    return days >= 0 ? days + frac : days - frac;
}

// Splits a valid value into its calendar day and its second of the day,
// rounded to the nearest second.
void SplitDate(DATE dt, long long& days, int& secs) {
    // trunc cuts towards zero, matching how DateFromFields joins the parts: -1.25 splits into day
    // -1 and 21600 seconds.
    double whole = std::trunc(dt);
    double frac = std::fabs(dt - whole);
    days = static_cast<long long>(whole);
    long long s = std::llround(frac * 86400.0);
    // A fraction just short of a full day can round up to 86400, which is second 0 of the
    // following day.
    if (s >= 86400) {
        s -= 86400;
        ++days;
    }
    secs = static_cast<int>(s);
}

// --- The clock ---

constexpr long long kNoFixedTime = INT64_MIN;
// Seconds since 1970 that replace the system clock, or kNoFixedTime when the real clock is to be
// read.
std::atomic<long long> g_fixedTime{kNoFixedTime};
// Raised on each change to the fixed time, so that a thread's NowCache from before the change no
// longer matches.
std::atomic<unsigned> g_clockGeneration{0};

struct NowCache {
    time_t utc = 0;
    // Differs from the counter's starting value of 0, so a new cache is filled on first use.
    unsigned generation = ~0u;
    COleDateTime local;
};

// --- Date-text scanning ---

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Left uninitialised on purpose: clearing them showed in the listing
// parser's profile, and only the first `count` are ever read.
struct Field {
    // Points into the scanned text, which must outlive the field.
    const char* begin;
    int length;
    int value;  // numbers only
    bool word;
    std::string_view Text() const { return std::string_view(begin, static_cast<size_t>(length)); }
};

// Entries below count are filled in; seps[0] is 0, since nothing stands before the first field.
struct Scan {
    Field fields[3];
    char seps[3];  // separator before field i (i >= 1): ' ' or the mark
    int count = 0;
    bool hasTime = false;
    int hour = 0, minute = 0, second = 0;
};

// A cursor over a view of the text. Reading moves it forward; Seek is used to step over a colon or
// to put back what was read.
class Scanner {
public:
    explicit Scanner(std::string_view s) : m_s(s) {}

    bool AtEnd() const { return m_pos >= m_s.size(); }
    // The '\0' at the end is no digit, letter or mark, so tests on the result simply fail there.
    char Peek() const { return AtEnd() ? '\0' : m_s[m_pos]; }

    size_t SkipBlanks() {
        size_t start = m_pos;
        while (!AtEnd() && IsBlank(m_s[m_pos])) ++m_pos;
        return m_pos - start;
    }

    // Blanks, at most one of "/-.," and blanks: ' ' for blanks alone, the
    // mark otherwise, 0 when there is no separator.
    char Separator() {
        size_t start = m_pos;
        SkipBlanks();
        char mark = 0;
        if (!AtEnd() && (Peek() == '/' || Peek() == '-' || Peek() == '.' || Peek() == ',')) mark = m_s[m_pos++];
        SkipBlanks();
        if (m_pos == start) return 0;
        return mark ? mark : ' ';
    }

    // Up to maxDigits digits; false when there are none or more.
    bool Number(int maxDigits, int& value, size_t& length) {
        size_t start = m_pos;
        value = 0;
        while (!AtEnd() && IsDigit(Peek())) {
            // Stops in the middle of the digits, so after false the position is of no use and the
            // whole text is given up. The limit also keeps value small enough for an int.
            if (m_pos - start >= static_cast<size_t>(maxDigits)) return false;
            value = value * 10 + (m_s[m_pos++] - '0');
        }
        length = m_pos - start;
        return length > 0;
    }

    std::string_view Word() {
        size_t start = m_pos;
        while (!AtEnd() && IsAlpha(Peek())) ++m_pos;
        return m_s.substr(start, m_pos - start);
    }

    size_t Pos() const { return m_pos; }
    void Seek(size_t pos) { m_pos = pos; }

private:
    std::string_view m_s;
    size_t m_pos = 0;
};

// 1 for AM, 2 for PM, 0 when the word is neither.
int MeridiemOf(std::string_view w) {
    // The "m" may be left off, so "2:30p" is read like "2:30pm".
    if (w.size() < 1 || w.size() > 2) return 0;
    if (w.size() == 2 && Lower(w[1]) != 'm') return 0;
    char c = Lower(w[0]);
    return c == 'a' ? 1 : c == 'p' ? 2 : 0;
}

// After the hour and its colon: MM[:SS] and an optional AM/PM.
bool ReadTimeRest(Scanner& sc, int hour, Scan& out) {
    int minute = 0, second = 0;
    size_t len = 0;
    // One digit is enough, so "2:5" is five past two.
    if (!sc.Number(2, minute, len)) return false;
    if (sc.Peek() == ':') {
        sc.Seek(sc.Pos() + 1);
        if (!sc.Number(2, second, len)) return false;
    }
    size_t beforeBlanks = sc.Pos();
    sc.SkipBlanks();
    int meridiem = MeridiemOf(sc.Word());
    // Puts back the word and the blanks before it. ScanText then finds text after the time and
    // refuses the whole.
    if (!meridiem) sc.Seek(beforeBlanks);
    if (meridiem) {
        if (hour < 1 || hour > 12) return false;
        // The remainder sends 12 to 0 first: 12 AM is hour 0, 12 PM is 12 and 2 PM is 14.
        hour = hour % 12 + (meridiem == 2 ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
    out.hasTime = true;
    out.hour = hour;
    out.minute = minute;
    out.second = second;
    return true;
}

// Date fields and an optional final time; false on anything else.
bool ScanText(std::string_view s, Scan& out) {
    Scanner sc(s);
    sc.SkipBlanks();
    while (!sc.AtEnd()) {
        char sep = 0;
        if (out.count > 0) {
            sep = sc.Separator();
            if (!sep) return false;
            // Blanks may trail but a mark may not: "12 Mar " passes and "12 Mar -" does not.
            if (sc.AtEnd()) return sep == ' ' && out.count >= 2;  // trailing blanks
        }
        if (IsDigit(sc.Peek())) {
            int value = 0;
            size_t len = 0;
            if (!sc.Number(4, value, len)) return false;
            if (sc.Peek() == ':') {
                // A colon makes the number an hour, which needs at least two date fields and plain
                // blanks before it. "3/12 14:30" passes; "14:30" alone does not.
                if (out.count < 2 || sep != ' ' || len > 2) return false;
                sc.Seek(sc.Pos() + 1);
                if (!ReadTimeRest(sc, value, out)) return false;
                sc.SkipBlanks();
                // The time has to come last.
                return sc.AtEnd();
            }
            // Tested here and not at the top of the loop, because a time may still follow three
            // fields.
            if (out.count == 3) return false;
            // The scanner already stands behind the digits, so len leads back to the first of
            // them.
            out.fields[out.count] = Field{s.data() + sc.Pos() - len, static_cast<int>(len), value, false};
        } else if (IsAlpha(sc.Peek())) {
            if (out.count == 3) return false;
            std::string_view w = sc.Word();
            out.fields[out.count] = Field{w.data(), static_cast<int>(w.size()), 0, true};
        } else {
            return false;
        }
        out.seps[out.count] = sep;
        ++out.count;
    }
    return out.count >= 2;
}

// 1-12 for an English month name or its three-letter abbreviation (and
// "Sept"), any case; 0 otherwise.
int MonthFromName(std::string_view w) {
    static constexpr std::array<std::string_view, 12> names = {
        "january", "february", "march", "april", "may", "june",
        "july", "august", "september", "october", "november", "december"};
    // At least three letters keep the reads of w[0] to w[2] in range; nine is the length of
    // "september".
    if (w.size() < 3 || w.size() > 9) return 0;
    // Packs the first three letters into one number, so each month costs a single comparison.
    const unsigned key = (static_cast<unsigned>(Lower(w[0])) << 16) | (static_cast<unsigned>(Lower(w[1])) << 8) |
                         static_cast<unsigned>(Lower(w[2]));
    for (size_t i = 0; i < names.size(); ++i) {
        std::string_view n = names[i];
        unsigned k = (static_cast<unsigned>(n[0]) << 16) | (static_cast<unsigned>(n[1]) << 8) | static_cast<unsigned>(n[2]);
        if (k != key) continue;
        bool sept = i == 8 && w.size() == 4;
        // No two month names share their first three letters, so once the key matches, a wrong
        // length or a wrong later letter settles the answer as 0.
        if (w.size() != 3 && w.size() != n.size() && !sept) return 0;
        for (size_t j = 3; j < w.size(); ++j)
            if (Lower(w[j]) != n[j]) return 0;
        return static_cast<int>(i) + 1;
    }
    return 0;
}

bool IsDayOrMonth(const Field& f) { return !f.word && f.length <= 2; }
bool LooksLikeYear(const Field& f) { return !f.word && (f.length >= 3 || f.value > 31); }

// One or two digits by the century window; three or four as written.
int YearOf(const Field& f) {
    if (f.word) return 0;
    // "05" becomes 2005 and "96" becomes 1996.
    if (f.length <= 2) return f.value < 30 ? 2000 + f.value : 1900 + f.value;
    return f.value >= 100 ? f.value : 0;
}

// Without a year the day is checked against a leap year.
bool DayFits(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1) return false;
    // 29 February passes without a year. ParseDateTime fills in the year later, and SetDateTime
    // then refuses the day if that year has none.
    return day <= DaysIn(year ? year : 2000, month);
}

// A year of 0 means none was given. out is written only on success, so a caller can try another
// reading after a failure.
bool SetDate(DateTimeFields& out, int year, int month, int day) {
    if (!DayFits(year, month, day)) return false;
    out.year = year;
    out.month = month;
    out.day = day;
    out.hasYear = year != 0;
    return true;
}

bool PickDayMonth(const Field& a, const Field& b, bool monthFirst, int year, DateTimeFields& out) {
    if (!IsDayOrMonth(a) || !IsDayOrMonth(b)) return false;
    int m1 = monthFirst ? a.value : b.value, d1 = monthFirst ? b.value : a.value;
    // With the month first, "13/02" fails as month 13 and then passes as 13 February. When both
    // readings are dates, the first wins.
    return SetDate(out, year, m1, d1) || SetDate(out, year, d1, m1);
}

bool ResolveNumeric(const Scan& sc, std::optional<DateOrder> givenOrder, DateTimeFields& out) {
    // The mark before the second field; ScanText accepts no text with fewer than two fields.
    char sep = sc.seps[1];
    // Blanks or a comma between numbers are refused, so "3 12 96" is no date.
    if (sep != '/' && sep != '-' && sep != '.') return false;
    if (sc.count == 3 && sc.seps[2] != sep) return false;
    // The user's order is looked up only when none was given, as that reads the environment and
    // takes a lock.
    DateOrder order = givenOrder ? *givenOrder : UserDateOrder();
    bool monthFirst = order != DateOrder::DayMonthYear;
    const Field* f = sc.fields;
    if (sc.count == 2) return PickDayMonth(f[0], f[1], monthFirst, 0, out);
    // Under YearMonthDay "03/12/96" is tried as 2003 first. 96 is no day or month, so it falls
    // through to the year-last reading, 12 March 1996.
    if (LooksLikeYear(f[0]) || order == DateOrder::YearMonthDay) {
        int year = YearOf(f[0]);
        if (year && PickDayMonth(f[1], f[2], true, year, out)) return true;
        if (LooksLikeYear(f[0])) return false;
    }
    int year = YearOf(f[2]);
    return year && PickDayMonth(f[0], f[1], monthFirst, year, out);
}

// Needs at least one word among the fields, which ParseFields checks before calling; otherwise
// wordAt would stay at -1 and be used as an index.
bool ResolveWithMonthName(const Scan& sc, DateTimeFields& out) {
    int wordAt = -1;
    for (int i = 0; i < sc.count; ++i) {
        if (!sc.fields[i].word) continue;
        if (wordAt >= 0) return false;
        wordAt = i;
    }
    int month = MonthFromName(sc.fields[wordAt].Text());
    if (!month) return false;
    const Field* f = sc.fields;
    const Field* day = nullptr;
    int year = 0;
    if (sc.count == 2) {
        // With the word at 0 or 1, the other field is at 1 or 0.
        day = &f[1 - wordAt];
    } else if (wordAt == 0) {  // Mar 12 1996
        day = &f[1];
        year = YearOf(f[2]);
    } else if (wordAt == 1) {  // 12-Mar-96, 1996-Mar-12
        bool yearFirst = LooksLikeYear(f[0]);
        day = yearFirst ? &f[2] : &f[0];
        year = YearOf(yearFirst ? f[0] : f[2]);
    } else {
        return false;
    }
    // SetDate takes year 0 as "not given", so a third field that is no year has to be refused here
    // or it would pass unnoticed.
    if (!IsDayOrMonth(*day) || (sc.count == 3 && !year)) return false;
    return SetDate(out, year, month, day->value);
}

// --- Locale formats ---

std::string UserTimeLocaleName() {
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "C";
}

// The locale object is never freed, because Format goes on using it after the lock in UserFormats
// is released.
struct LocaleFormats {
    std::string name;
    locale_t loc = static_cast<locale_t>(nullptr);
    std::string date, time;
};

// The user's date format with the year always in full.
std::string FullYearDateFormat(const char* fmt) {
    std::string f = fmt && *fmt ? fmt : "%m/%d/%Y";
    // Both forms have two characters, so the letter is changed in place and the search moves on
    // behind it.
    for (size_t p = 0; (p = f.find("%y", p)) != std::string::npos; p += 2) f[p + 1] = 'Y';
    // The replacement contains no "%D", so searching again from the same place comes to an end.
    for (size_t p = 0; (p = f.find("%D", p)) != std::string::npos;) f.replace(p, 2, "%m/%d/%Y");
    return f;
}

// Formats live as long as the program: a changed locale gets a new entry.
const LocaleFormats& UserFormats() {
    static std::mutex lock;
    static LocaleFormats* current = nullptr;
    std::string name = UserTimeLocaleName();
    std::lock_guard<std::mutex> guard(lock);
    // The environment is read on each call, so a changed variable takes effect at once, while the
    // locale is loaded only when the name differs.
    if (current && current->name == name) return *current;
    auto* f = new LocaleFormats;
    f->name = name;
    f->loc = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    // An unknown locale name falls back to the "C" formats.
    if (!f->loc) f->loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    f->date = FullYearDateFormat(f->loc ? nl_langinfo_l(D_FMT, f->loc) : nullptr);
    const char* t = f->loc ? nl_langinfo_l(T_FMT, f->loc) : nullptr;
    f->time = t && *t ? t : "%H:%M:%S";
    current = f;  // an earlier entry may still be in use by another thread
    return *current;
}

// strftime returns 0 when the result and its terminator do not fit in 256 bytes, so such a result
// comes out as an empty text.
CString StrFTime(const std::string& fmt, const tm& t, locale_t loc) {
    char buf[256];
    size_t n = loc ? strftime_l(buf, sizeof buf, fmt.c_str(), &t, loc) : strftime(buf, sizeof buf, fmt.c_str(), &t);
    return CString(buf, static_cast<int>(n));
}

}  // namespace

// --- The clock ---

time_t CurrentUtcTime() {
    long long fixed = g_fixedTime.load(std::memory_order_relaxed);
    return fixed == kNoFixedTime ? time(nullptr) : static_cast<time_t>(fixed);
}

// Stops the clock for CurrentUtcTime and everything built on it until ResetCurrentTimeForTesting
// is called.
void SetCurrentTimeForTesting(time_t utc) {
    g_fixedTime.store(static_cast<long long>(utc));
    g_clockGeneration.fetch_add(1);
}

void ResetCurrentTimeForTesting() {
    g_fixedTime.store(kNoFixedTime);
    g_clockGeneration.fetch_add(1);
}

// --- Date texts ---

namespace {

int Digit(char c) { return IsDigit(c) ? c - '0' : -1; }

// -1 when either character is no digit, so callers test for a negative result before using the
// number.
int TwoDigits(char a, char b) {
    int x = Digit(a), y = Digit(b);
    return x < 0 || y < 0 ? -1 : x * 10 + y;
}

// The two columns every UNIX listing line carries, read by position: the
// general reader gives the same fields for them, only slower.
//   "Mar 12 14:30"  "Mar  1 14:30"  "Mar 12  1996"
bool ParseLsColumn(std::string_view t, DateTimeFields& out) {
    // The length is tested first, which keeps the fixed positions below in range. A refusal here
    // only means that the general reader gets its turn.
    if (t.size() != 12 || t[3] != ' ' || t[6] != ' ' || !IsAlpha(t[0]) || !IsAlpha(t[1]) || !IsAlpha(t[2]))
        return false;
    int month = MonthFromName(t.substr(0, 3));
    // A one-digit day is padded with a blank, as in "Mar  1".
    int day = t[4] == ' ' ? Digit(t[5]) : TwoDigits(t[4], t[5]);
    if (!month || day < 0) return false;
    DateTimeFields f;
    // A colon at position 9 marks the form with a time, which carries no year; otherwise positions
    // 8 to 11 hold the year.
    if (t[9] == ':') {
        int hour = TwoDigits(t[7], t[8]), minute = TwoDigits(t[10], t[11]);
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
        f.hour = hour;
        f.minute = minute;
        f.hasTime = true;
        if (!SetDate(f, 0, month, day)) return false;
    } else {
        // Year 1996 is read as 19 and 96. Asking for at least 1 in the first pair refuses years
        // below 100 as well as non-digits.
        int high = TwoDigits(t[8], t[9]), low = TwoDigits(t[10], t[11]);
        if (t[7] != ' ' || high < 1 || low < 0 || !SetDate(f, high * 100 + low, month, day)) return false;
    }
    out = f;
    return true;
}

// The Windows NT column "03-12-96  02:30PM", month first.
bool ParseNtColumn(std::string_view t, std::optional<DateOrder> order, DateTimeFields& out) {
    // Taken only when the caller itself asked for month, day, year. With no order given, the text
    // goes to the general reader, which looks up the user's order.
    if (t.size() != 17 || !order || *order != DateOrder::MonthDayYear || t[2] != '-' || t[5] != '-' ||
        t[8] != ' ' || t[9] != ' ' || t[12] != ':' || (t[16] != 'M' && t[16] != 'm'))
        return false;
    int month = TwoDigits(t[0], t[1]), day = TwoDigits(t[3], t[4]), year = TwoDigits(t[6], t[7]);
    int hour = TwoDigits(t[10], t[11]), minute = TwoDigits(t[13], t[14]);
    int meridiem = MeridiemOf(t.substr(15, 2));
    if (month < 1 || month > 12 || day < 0 || year < 0 || hour < 1 || hour > 12 || minute < 0 || minute > 59 ||
        !meridiem)
        return false;
    DateTimeFields f;
    if (!SetDate(f, year < 30 ? 2000 + year : 1900 + year, month, day)) return false;
    // 02:30PM gives 2 + 12 = 14, 12 AM gives 0 and 12 PM gives 12.
    f.hour = hour % 12 + (meridiem == 2 ? 12 : 0);
    f.minute = minute;
    f.hasTime = true;
    out = f;
    return true;
}

bool ParseFields(std::string_view text, std::optional<DateOrder> order, DateTimeFields& out) {
    // Both column readers leave out alone when they refuse, so the general scan starts afresh.
    if (ParseLsColumn(text, out) || ParseNtColumn(text, order, out)) return true;
    Scan sc;
    if (!ScanText(text, sc)) return false;
    DateTimeFields f;
    bool anyWord = false;
    for (int i = 0; i < sc.count; ++i) anyWord = anyWord || sc.fields[i].word;
    // A month name fixes the meaning of the fields, so the date order matters only for texts made
    // of numbers alone.
    if (anyWord) {
        for (int i = 1; i < sc.count; ++i)
            if (sc.seps[i] == 0) return false;
        if (!ResolveWithMonthName(sc, f)) return false;
    } else if (!ResolveNumeric(sc, order, f)) {
        return false;
    }
    f.hasTime = sc.hasTime;
    f.hour = sc.hour;
    f.minute = sc.minute;
    f.second = sc.second;
    out = f;
    return true;
}

}  // namespace

bool ParseDateTimeFields(std::string_view text, DateOrder order, DateTimeFields& out) {
    return ParseFields(text, order, out);
}

bool ParseDateTimeFields(std::string_view text, DateTimeFields& out) { return ParseFields(text, std::nullopt, out); }

// NaN fails both comparisons and so counts as invalid.
bool IsValidOleDate(DATE value) { return value >= kMinDate && value < kMaxDate + 1.0; }

// --- COleDateTime ---

COleDateTime::COleDateTime(DATE value) : m_dt(value), m_status(IsValidOleDate(value) ? valid : invalid) {}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    SetDateTime(year, month, day, hour, minute, second);
}

// Returns 0 on success and 1 when a field is out of range; the value is then set to zero and
// marked invalid.
int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (!FieldsInRange(year, month, day, hour, minute, second)) {
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    m_dt = DateFromFields(year, month, day, hour, minute, second);
    m_status = valid;
    return 0;
}

COleDateTime COleDateTime::FromUtcTime(time_t utc) {
    tm local{};
    if (!localtime_r(&utc, &local)) {
        COleDateTime bad;
        bad.m_status = invalid;
        return bad;
    }
    // A leap second can arrive as 60, which FieldsInRange would refuse, so it is held at 59.
    return COleDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec > 59 ? 59 : local.tm_sec);
}

COleDateTime COleDateTime::GetCurrentTime() {
    thread_local NowCache cache;
    time_t now = CurrentUtcTime();
    unsigned generation = g_clockGeneration.load(std::memory_order_relaxed);
    // Each thread converts to local time again only when the second or the generation has changed;
    // calls within the same second reuse the result.
    if (cache.generation != generation || cache.utc != now) {
        cache.local = FromUtcTime(now);
        cache.utc = now;
        cache.generation = generation;
    }
    return cache.local;
}

bool COleDateTime::GetFields(DateTimeFields& out) const {
    if (m_status != valid || !IsValidOleDate(m_dt)) return false;
    long long days = 0;
    int secs = 0;
    SplitDate(m_dt, days, secs);
    DateTimeFields f;
    // Shifts the OLE day number to days since 1970: 25569 becomes 0, which is 1970-01-01.
    CivilFromDays(days + kOleEpochDays, f.year, f.month, f.day);
    f.hour = secs / 3600;
    f.minute = secs / 60 % 60;
    f.second = secs % 60;
    f.hasYear = f.hasTime = true;
    out = f;
    return true;
}

// This and the getters below each split the whole value again and give -1 when it is not valid.
// GetFields gets all parts in one go.
int COleDateTime::GetYear() const { DateTimeFields f; return GetFields(f) ? f.year : -1; }
int COleDateTime::GetMonth() const { DateTimeFields f; return GetFields(f) ? f.month : -1; }
int COleDateTime::GetDay() const { DateTimeFields f; return GetFields(f) ? f.day : -1; }
int COleDateTime::GetHour() const { DateTimeFields f; return GetFields(f) ? f.hour : -1; }
int COleDateTime::GetMinute() const { DateTimeFields f; return GetFields(f) ? f.minute : -1; }
int COleDateTime::GetSecond() const { DateTimeFields f; return GetFields(f) ? f.second : -1; }

int COleDateTime::GetDayOfWeek() const {
    DateTimeFields f;
    if (!GetFields(f)) return -1;
    long long days = DaysFromCivil(f.year, f.month, f.day);  // 1970-01-01 was a Thursday
    // Sunday is 1. Day 0 gives 11 % 7 + 1 = 5, a Thursday. Adding 11 also keeps the sum positive
    // for days before 1970, where the remainder goes down to -6: day -1 gives 4, a Wednesday.
    return static_cast<int>(((days % 7) + 11) % 7) + 1;
}

bool COleDateTime::ParseDateTime(LPCTSTR text, DWORD flags, LCID) {
    DateTimeFields f;
    if (!text || !ParseDateTimeFields(text, f)) {
        m_dt = 0.0;
        m_status = invalid;
        return false;
    }
    // Comes from GetCurrentTime, so a clock fixed for testing decides the year too.
    if (!f.hasYear) f.year = GetCurrentTime().GetYear();
    if (flags & VAR_DATEVALUEONLY) f.hour = f.minute = f.second = 0;
    // 1899-12-30 is day 0, so the value is the time fraction alone: 06:00 becomes 0.25.
    if (flags & VAR_TIMEVALUEONLY) {
        f.year = 1899;
        f.month = 12;
        f.day = 30;
    }
    return SetDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second) == 0;
}

CString COleDateTime::Format(DWORD flags, LCID) const {
    if (m_status == null) return CString();
    DateTimeFields f;
    if (!GetFields(f)) return CString("Invalid DateTime");
    long long days = 0;
    int secs = 0;
    // Uses the same rounding as GetFields, so the choice of parts below agrees with the fields
    // that are printed.
    SplitDate(m_dt, days, secs);
    // Without flags, day 0 stands for "time only" and second 0 for "date only": 0.25 prints just
    // the time, 2.0 just the date and 2.25 both. 0.0 prints its date, so the text is not empty.
    bool showDate = !(flags & VAR_TIMEVALUEONLY) && (days != 0 || secs == 0 || (flags & VAR_DATEVALUEONLY));
    bool showTime = !(flags & VAR_DATEVALUEONLY) && (secs != 0 || (flags & VAR_TIMEVALUEONLY));
    const LocaleFormats& fmt = UserFormats();
    std::string pattern;
    if (showDate) pattern = fmt.date;
    if (showDate && showTime) pattern += ' ';
    if (showTime) pattern += fmt.time;
    return Format(pattern.c_str());
}

namespace {
// The broken-down time of the fields (week and year days left to the caller).
tm ToTm(const DateTimeFields& f) {
    tm t{};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    return t;
}
}  // namespace

CString COleDateTime::Format(LPCTSTR format) const {
    DateTimeFields f;
    // An invalid value gives an empty text here, while the overload with flags gives "Invalid
    // DateTime".
    if (!format || !GetFields(f)) return CString();
    tm t = ToTm(f);
    // strftime does not work these out from the date, so the weekday (Sunday is 0) and the day of
    // the year are set by hand for conversions such as %a and %j.
    t.tm_wday = GetDayOfWeek() - 1;
    // Counts from 0 on 1 January: 1 March 1996 gives 31 + 29 = 60.
    t.tm_yday = static_cast<int>(DaysFromCivil(f.year, f.month, f.day) - DaysFromCivil(f.year, 1, 1));
    t.tm_isdst = -1;
    return StrFTime(format, t, UserFormats().loc);
}

bool COleDateTime::GetAsUtcTime(time_t& out) const {
    DateTimeFields f;
    if (!GetFields(f)) return false;
    tm t = ToTm(f);
    t.tm_isdst = -1;  // let the zone's rules at that date decide
    // An impossible weekday serves as a marker: mktime replaces it with 0 to 6 on success. Its
    // return value cannot tell, since -1 is also the second before 1970.
    t.tm_wday = -1;
    time_t r;
    {
        // mktime re-reads the zone each call; the C library's own lock is
        // invisible to the thread sanitizer, ours is not.
        static std::mutex zoneLock;
        std::lock_guard<std::mutex> guard(zoneLock);
        r = mktime(&t);
    }
    if (t.tm_wday < 0) return false;  // mktime failed (a valid -1 sets tm_wday)
    out = r;
    return true;
}

// Gives a number that grows with time, which raw values before 1899-12-30 do not: 06:00 and 18:00
// on 1899-12-29 are -1.25 and -1.75, but come out here as -0.75 and -0.25.
double COleDateTime::TimeOrderValue() const {
    // NaN compares false with everything and would upset a sort, so it is placed before all dates.
    if (std::isnan(m_dt)) return -HUGE_VAL;
    if (m_dt >= 0) return m_dt;
    double whole = std::trunc(m_dt);
    return whole + std::fabs(m_dt - whole);
}
