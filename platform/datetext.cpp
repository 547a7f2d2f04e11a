// Reading a date alone from text (see datetext.h).
#include "datetext.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A run of digits or of letters. text is a view into the caller's buffer, so a token must not
// outlive it.
struct Token {
    bool word = false;
    std::string_view text;
    int value = 0;  // numbers only
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsPunct(char c) { return c == '/' || c == '-' || c == '.' || c == ','; }

// What stands between two fields: blanks, at most one of "/-.," and blanks.
// ' ' when it is blanks alone, 0 when it is not a separator.
char ReadSeparator(std::string_view s, size_t& pos) {
    size_t p = pos;
    while (p < s.size() && IsBlank(s[p])) ++p;
    char mark = 0;
    // Takes one mark only. In "1--2" the second dash stays behind, and Tokenize refuses it because
    // no field can start with it.
    if (p < s.size() && IsPunct(s[p])) mark = s[p++];
    while (p < s.size() && IsBlank(s[p])) ++p;
    if (p == pos) return 0;
    // pos moves only when a separator was found.
    pos = p;
    return mark ? mark : ' ';
}

// Splits text into at most three fields; FALSE on any other character, a
// missing separator or too many fields.
bool Tokenize(std::string_view s, std::vector<Token>& tokens, std::vector<char>& seps) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    size_t pos = 0;
    while (pos < s.size()) {
        // Nothing precedes the first field, so seps[i] stands between tokens[i] and tokens[i + 1].
        // Text such as "12Mar" fails here for want of a separator.
        if (!tokens.empty()) {
            char sep = ReadSeparator(s, pos);
            // Trailing blanks are already gone, so reaching the end here means a dangling mark, as
            // in "3/12/".
            if (!sep || pos >= s.size()) return false;
            seps.push_back(sep);
        }
        size_t start = pos;
        Token t;
        if (IsDigit(s[pos])) {
            while (pos < s.size() && IsDigit(s[pos])) ++pos;
            // Four digits hold the value to 9999, so the sum below cannot overflow.
            if (pos - start > 4) return false;
            for (size_t i = start; i < pos; ++i) t.value = t.value * 10 + (s[i] - '0');
        } else if (IsAlpha(s[pos])) {
            t.word = true;
            while (pos < s.size() && IsAlpha(s[pos])) ++pos;
        } else {
            return false;
        }
        t.text = s.substr(start, pos - start);
        tokens.push_back(t);
        if (tokens.size() > 3) return false;
    }
    return tokens.size() >= 2;
}

// Folds only the first text; the second must already be in lower case.
bool EqualsLower(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// 1-12 for an English month name or its three-letter abbreviation, else 0.
int MonthFromName(std::string_view word) {
    static constexpr std::array<std::string_view, 12> names = {
        "january", "february", "march", "april", "may", "june",
        "july", "august", "september", "october", "november", "december"};
    for (size_t i = 0; i < names.size(); ++i) {
        // Only the full name or exactly three letters match, so "Sept" is refused here.
        if (EqualsLower(word, names[i]) || EqualsLower(word, names[i].substr(0, 3)))
            return static_cast<int>(i) + 1;
    }
    return 0;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table.
int DaysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Goes by the written length, so "012" is not a day although its value is 12.
bool IsDayOrMonthField(const Token& t) { return !t.word && t.text.size() <= 2; }

// "96" and "0012" can only be years; "12" is left open.
bool LooksLikeYear(const Token& t) { return !t.word && (t.text.size() >= 3 || t.value > 31); }

// The year of a field: one or two digits by the century window, three or
// four as written (100-9999). 0 when it is no year.
int YearOf(const Token& t) {
    if (t.word) return 0;
    // The window turns at 30: "29" is 2029 and "30" is 1930.
    if (t.text.size() <= 2) return t.value < 30 ? 2000 + t.value : 1900 + t.value;
    return t.value >= 100 ? t.value : 0;
}

struct Date {
    int year = 0, month = 0, day = 0;
};

// The order of the tests matters: DaysInMonth is reached only once the month is known to be 1 to
// 12.
bool IsValid(const Date& d) {
    return d.year >= 100 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= DaysInMonth(d.year, d.month);
}

// Day and month fields in either order, the first order tried first.
bool PickDayMonth(const Token& first, const Token& second, bool monthFirst, int year, Date& out) {
    if (!IsDayOrMonthField(first) || !IsDayOrMonthField(second)) return false;
    Date a{year, first.value, second.value};
    Date b{year, second.value, first.value};
    // Decides which reading wins when both are dates, as with 03/12. For 13/2 with the month
    // first, month 13 fails and the other reading gives 13 February.
    if (!monthFirst) std::swap(a, b);
    if (IsValid(a)) { out = a; return true; }
    if (IsValid(b)) { out = b; return true; }
    return false;
}

bool ParseNumeric(const std::vector<Token>& t, const std::vector<char>& seps, const DateTextRules& rules,
                  Date& out) {
    // Numeric dates need the same mark throughout, and blanks or commas do not serve: "3/12-96"
    // and "3 12 96" are refused.
    for (char sep : seps) {
        if (sep != seps.front() || (sep != '/' && sep != '-' && sep != '.')) return false;
    }
    bool monthFirst = rules.order != DateOrder::DayMonthYear;
    if (t.size() == 2) return PickDayMonth(t[0], t[1], monthFirst, rules.currentYear, out);
    // Under YearMonthDay "03/12/96" is first tried as 2003, where 96 fits neither day nor month.
    // It then falls through to the year-last reading, 12 March 1996.
    if (LooksLikeYear(t[0]) || rules.order == DateOrder::YearMonthDay) {
        int year = YearOf(t[0]);
        if (year && PickDayMonth(t[1], t[2], true, year, out)) return true;
        // A first field that can only be a year leaves no other reading to try.
        if (LooksLikeYear(t[0])) return false;
    }
    int year = YearOf(t[2]);
    return year && PickDayMonth(t[0], t[1], monthFirst, year, out);
}

// Needs at least one word among the fields, which ParseDateText checks before calling. The
// separators are not looked at, so marks may be mixed, as in "March 12, 1996".
bool ParseWithMonthName(const std::vector<Token>& t, const DateTextRules& rules, Date& out) {
    size_t wordAt = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        if (!t[i].word) continue;
        if (wordAt != t.size()) return false;  // a second word
        wordAt = i;
    }
    int month = MonthFromName(t[wordAt].text);
    if (!month) return false;
    const Token* dayField = nullptr;
    int year = rules.currentYear;
    if (t.size() == 2) {
        // With the word at 0 or 1, the other field is at 1 or 0.
        dayField = &t[1 - wordAt];
    } else if (wordAt == 0) {  // Mar 12 1996
        dayField = &t[1];
        year = YearOf(t[2]);
    } else if (wordAt == 1) {  // 12-Mar-96, 1996-Mar-12
        bool yearFirst = LooksLikeYear(t[0]);
        dayField = yearFirst ? &t[2] : &t[0];
        year = YearOf(yearFirst ? t[0] : t[2]);
    } else {
        return false;
    }
    if (!IsDayOrMonthField(*dayField)) return false;
    Date d{year, month, dayField->value};
    // This also refuses the 0 that YearOf gives for a field that is no year, since years start at
    // 100.
    if (!IsValid(d)) return false;
    out = d;
    return true;
}

int CurrentLocalYear() {
    time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) return 1970;
    return local.tm_year + 1900;
}

std::string UserTimeLocaleName() {
    // A variable that is set but empty counts as not set, and the search goes on to the next.
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return {};
}

// Loads a locale object of its own, so the locale of the process stays as it is. The format text
// belongs to that object and must be read before freelocale.
DateOrder OrderOfLocale(const std::string& name) {
    locale_t loc = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (!loc) return DateOrder::MonthDayYear;
    DateOrder order = DateOrderFromFormat(nl_langinfo_l(D_FMT, loc));
    freelocale(loc);
    return order;
}

}  // namespace

// Numbers the day, month and year conversions in the order they are first met, then compares the
// numbers. "%d.%m.%Y" gives day 0, month 1, year 2, hence day, month, year.
DateOrder DateOrderFromFormat(const char* dateFormat) {
    int dayAt = -1, monthAt = -1, yearAt = -1, index = 0;
    for (const char* p = dateFormat ? dateFormat : ""; *p; ++p) {
        if (*p != '%') continue;
        // Steps over flags and the E and O modifiers, so "%-d" counts as "%d" and "%Ey" as "%y".
        ++p;
        while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') ++p;
        switch (*p) {
        case 'd': case 'e': if (dayAt < 0) dayAt = index++; break;
        case 'm': case 'b': case 'B': case 'h': if (monthAt < 0) monthAt = index++; break;
        case 'y': case 'Y': case 'C': case 'G': case 'g': if (yearAt < 0) yearAt = index++; break;
        case 'D': return DateOrder::MonthDayYear;  // %m/%d/%y
        case 'F': return DateOrder::YearMonthDay;  // %Y-%m-%d
        // A lone '%' ends the format. Stepping back lets the loop's ++p land on the terminator
        // instead of passing it.
        case '\0': --p; break;
        default: break;
        }
    }
    if (dayAt < 0 || monthAt < 0 || yearAt < 0) return DateOrder::MonthDayYear;
    if (yearAt < monthAt && yearAt < dayAt) return DateOrder::YearMonthDay;
    return dayAt < monthAt ? DateOrder::DayMonthYear : DateOrder::MonthDayYear;
}

// Reads the environment on each call but loads the locale only when the name differs from the last
// one. The lock covers the check and the update together, as the cache is shared between threads.
DateOrder UserDateOrder() {
    static std::mutex lock;
    static std::string cachedName;
    static DateOrder cachedOrder = DateOrder::MonthDayYear;
    static bool cached = false;
    std::string name = UserTimeLocaleName();
    if (name.empty()) return DateOrder::MonthDayYear;
    std::lock_guard<std::mutex> guard(lock);
    if (!cached || name != cachedName) {
        cachedOrder = OrderOfLocale(name);
        cachedName = name;
        cached = true;
    }
    return cachedOrder;
}

BOOL ParseDateText(const char* text, const DateTextRules& rules, int& year, int& month, int& day) {
    std::vector<Token> tokens;
    std::vector<char> seps;
    if (!text || !Tokenize(text, tokens, seps)) return FALSE;
    bool anyWord = false;
    // One word anywhere sends the text to the month-name reader; otherwise the fields are all
    // numbers and the separators count as well.
    for (const Token& t : tokens) anyWord = anyWord || t.word;
    Date d;
    if (!(anyWord ? ParseWithMonthName(tokens, rules, d) : ParseNumeric(tokens, seps, rules, d))) return FALSE;
    year = d.year;
    month = d.month;
    day = d.day;
    return TRUE;
}

BOOL ParseDateText(const char* text, int& year, int& month, int& day) {
    DateTextRules rules{UserDateOrder(), CurrentLocalYear()};
    return ParseDateText(text, rules, year, month, day);
}
