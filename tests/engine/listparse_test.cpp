// The listing-line parser: one table-driven suite per listing form, read
// from the annotated corpus in tests/fixtures/listings (see its README),
// then the rules that span several lines of one listing.
#include "listparse.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datetime.h"
#include "ftpcontrol.h"
#include "ftpitem.h"

namespace {

// The closing slash is needed: the expected full path is this text with the name put straight
// behind it.
constexpr const char* kParent = "/pub/";

// --- The corpus ---

enum class Kind { File, Folder, None };

// A key the corpus leaves out keeps the default given here, and ExpectEntry checks that default
// too. A file line without an owner key therefore demands an empty owner.
struct ListingCase {
    std::string file;
    int lineNo = 0;
    std::string title;
    std::string line;
    int type = 0;
    // Left unset when the line must not change the type; ExpectEntry then compares with the type
    // that went in.
    std::optional<int> typeOut;
    Kind kind = Kind::None;
    std::string name, perms, owner, group, target, description;
    unsigned long long size = 0;
    std::string date;  // "YYYY-MM-DD HH:MM:SS", "invalid" or "now"
    bool link = false;
    std::string now;
    std::string error;  // a fault in the corpus file itself
};

// GoogleTest finds this function by its argument type and uses it to print the parameter; without
// it the struct would show up as raw bytes.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.file << ":" << c.lineNo; }

std::string Unescape(const std::string& s) {
    std::string out;
    // A backslash with t gives a tab and with s a space, which keeps blanks at the end of a line
    // visible in the corpus. Before another character the backslash is dropped, so a doubled one
    // gives one. A single backslash at the very end stays as it is.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 't' ? '\t' : c == 's' ? ' ' : c;
    }
    return out;
}

Kind KindOf(const std::string& v, std::string& error) {
    if (v == "file") return Kind::File;
    if (v == "folder") return Kind::Folder;
    // None is also a proper kind, so the return value alone cannot show an unknown word; the error
    // text does, and Check fails on it.
    if (v != "none") error = "unknown kind " + v;
    return Kind::None;
}

void SetField(ListingCase& c, const std::string& key, const std::string& value) {
    // Just the line value is unescaped; the other texts are taken as written. The number
    // conversions throw on text that is not a number, and LoadCases turns that into the error of
    // the case.
    if (key == "line") c.line = Unescape(value);
    else if (key == "type") c.type = std::stoi(value);
    else if (key == "type out") c.typeOut = std::stoi(value);
    else if (key == "kind") c.kind = KindOf(value, c.error);
    else if (key == "name") c.name = value;
    else if (key == "size") c.size = std::stoull(value);
    else if (key == "date") c.date = value;
    else if (key == "perms") c.perms = value;
    else if (key == "owner") c.owner = value;
    else if (key == "group") c.group = value;
    else if (key == "target") c.target = value;
    else if (key == "description") c.description = value;
    else if (key == "link") c.link = value == "yes";
    else if (key == "now") c.now = value;
    else c.error = "unknown key " + key;
}

// The cases are loaded while the tests are being registered, when there is no running test that
// could fail. A missing or empty corpus file is therefore returned as one case with its error set,
// which Check reports when that case runs.
std::vector<ListingCase> LoadCases(const std::string& file) {
    std::vector<ListingCase> cases;
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/fixtures/listings/" + file);
    ListingCase bad;
    bad.file = file;
    if (!in) {
        bad.error = "cannot read the corpus file";
        return {bad};
    }
    std::string text, fileNow;
    // The counter also moves on for skipped comments and empty lines, so lineNo is the line an
    // editor shows.
    for (int lineNo = 1; std::getline(in, text); ++lineNo) {
        if (text.empty() || text[0] == '#') continue;
        // The cut is at the first colon followed by a space, so the colons inside 10:30:13 stay in
        // the value. A key with nothing after its colon has no such cut: the whole text becomes
        // the key, its colon is removed below and the value is empty.
        size_t colon = text.find(": ");
        std::string key = colon == std::string::npos ? text : text.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : text.substr(colon + 2);
        if (key.back() == ':') key.pop_back();
        if (key == "case") {
            ListingCase c;
            c.file = file;
            c.lineNo = lineNo;
            c.title = value;
            // A now line above the first case serves as the default for the whole file. A now key
            // inside a case replaces it for that case alone.
            c.now = fileNow;
            cases.push_back(c);
        } else if (cases.empty()) {
            if (key == "now") fileNow = value;
        } else {
            // Catching here confines a bad number to its own case: that test fails with the key
            // named, and the rest of the file is still loaded.
            try {
                SetField(cases.back(), key, value);
            } catch (const std::exception&) {
                cases.back().error = "bad value for " + key;
            }
        }
    }
    if (cases.empty()) {
        bad.error = "no cases";
        return {bad};
    }
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<ListingCase>& info) {
    // GoogleTest wants names that are unique in the suite and made of letters, digits and
    // underscores. The line number gives both, while the title may hold spaces.
    return "line" + std::to_string(info.param.lineNo);
}

// --- Time for the tests: UTC, and a clock fixed by each case ---

time_t UtcOf(const std::string& text) {
    // The fields are zeroed because strptime sets just those named in the format. Text that does
    // not match gives 0, the start of 1970, and timegm reads the fields as UTC whatever TZ says.
    tm t{};
    if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t)) return 0;
    return timegm(&t);
}

// The zone and the test clock are global to the process, so this object changes them for its own
// lifetime and puts them back when it goes. Constructing it sets the zone alone; the time stays
// unfixed until Set is called.
class FixedClock {
public:
    FixedClock() {
        // The value is copied because a later setenv may make the pointer from getenv useless. The
        // optional also tells an unset TZ from an empty one, so the destructor restores either
        // state exactly.
        if (const char* tz = getenv("TZ")) m_oldTz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~FixedClock() {
        if (m_oldTz) setenv("TZ", m_oldTz->c_str(), 1);
        else unsetenv("TZ");
        tzset();
        ResetCurrentTimeForTesting();
    }
    void Set(const std::string& now) { SetCurrentTimeForTesting(UtcOf(now)); }

private:
    std::optional<std::string> m_oldTz;
};

std::string DateText(const COleDateTime& d) {
    // Invalid and null get separate texts because the corpus can ask for an invalid date, and a
    // null one must not pass for it.
    if (d.GetStatus() == COleDateTime::invalid) return "invalid";
    if (d.GetStatus() == COleDateTime::null) return "null";
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.GetYear(), d.GetMonth(), d.GetDay(), d.GetHour(),
             d.GetMinute(), d.GetSecond());
    return buf;
}

void ExpectEntry(const ListingCase& c, const CFTPItem& e, int typeOut) {
    EXPECT_EQ(typeOut, c.typeOut.value_or(c.type)) << "server type out";
    // For a line without an entry nothing more is compared than the type, checked above, and the
    // empty name. The other fields are left open.
    if (c.kind == Kind::None) {
        EXPECT_EQ(e.GetName(), "") << "a line that yields no entry leaves the name empty";
        return;
    }
    EXPECT_EQ(e.GetName(), c.name.c_str());
    EXPECT_EQ(e.GetFullPath(), (kParent + c.name).c_str());
    EXPECT_EQ(e.GetIcon(), c.kind == Kind::Folder ? 0 : -1);
    EXPECT_EQ(e.GetTypeText(), c.kind == Kind::Folder ? "Folder" : "");
    EXPECT_EQ(e.GetSize(), c.size);
    // The word now is resolved at the time of the check, so the clock must still stand at the
    // value it had during parsing. Callers keep their FixedClock alive across both steps.
    std::string expectedDate = c.date == "now" ? DateText(COleDateTime::GetCurrentTime()) : c.date;
    EXPECT_EQ(DateText(e.GetDate()), expectedDate);
    EXPECT_EQ(e.GetPermissions(), c.perms.c_str());
    EXPECT_EQ(e.GetOwner(), c.owner.c_str());
    EXPECT_EQ(e.GetGroup(), c.group.c_str());
    EXPECT_EQ(e.GetLinkTarget(), c.target.c_str());
    EXPECT_EQ(e.GetDescription(), c.description.c_str());
    EXPECT_EQ(e.IsLink(), c.link ? TRUE : FALSE);
}

class ListingLines : public ::testing::TestWithParam<ListingCase> {
protected:
    void Check() {
        const ListingCase& c = GetParam();
        ASSERT_EQ(c.error, "") << c.file << ":" << c.lineNo;
        // Without this check an empty text would make UtcOf return 0 and the line would be parsed
        // as if in 1970, giving misleading date failures.
        ASSERT_FALSE(c.now.empty()) << "the corpus names no current time";
        SCOPED_TRACE(c.file + ":" + std::to_string(c.lineNo) + " " + c.title + "\n    " + c.line);
        m_clock.Set(c.now);
        // The parser may write a new type through the pointer. It gets a copy, so that the result
        // can be compared with the case's own values.
        int type = c.type;
        CFTPItem entry(&type, kParent, c.line.c_str(), nullptr);
        ExpectEntry(c, entry, type);
    }

    FixedClock m_clock;
};

// The subclasses add nothing but a suite name. Each is bound to its own corpus file below, so
// names such as line12 cannot clash between files.
class UnixListingLines : public ListingLines {};
class WindowsNtListingLines : public ListingLines {};
class VmsListingLines : public ListingLines {};
class MacosListingLines : public ListingLines {};
class GenericListingLines : public ListingLines {};

TEST_P(UnixListingLines, GiveTheEntryTheLineDescribes) { Check(); }
TEST_P(WindowsNtListingLines, GiveTheEntryTheLineDescribes) { Check(); }
TEST_P(VmsListingLines, GiveTheEntryTheLineDescribes) { Check(); }
TEST_P(MacosListingLines, GiveTheEntryTheLineDescribes) { Check(); }
TEST_P(GenericListingLines, GiveTheEntryTheLineDescribes) { Check(); }

INSTANTIATE_TEST_SUITE_P(Corpus, UnixListingLines, ::testing::ValuesIn(LoadCases("unix.txt")), CaseName);
INSTANTIATE_TEST_SUITE_P(Corpus, WindowsNtListingLines, ::testing::ValuesIn(LoadCases("windows_nt.txt")), CaseName);
INSTANTIATE_TEST_SUITE_P(Corpus, VmsListingLines, ::testing::ValuesIn(LoadCases("vms.txt")), CaseName);
INSTANTIATE_TEST_SUITE_P(Corpus, MacosListingLines, ::testing::ValuesIn(LoadCases("macos.txt")), CaseName);
INSTANTIATE_TEST_SUITE_P(Corpus, GenericListingLines, ::testing::ValuesIn(LoadCases("generic.txt")), CaseName);

// --- Rules that span the lines of one listing ---

struct Parsed {
    std::string name;
    int typeAfter;
};

// One type variable runs through the whole listing, so each line is parsed under the form the line
// before it left behind. A line without an entry still gets a result with an empty name, which
// keeps result indexes equal to line indexes.
std::vector<Parsed> ParseListing(int type, const std::vector<std::string>& lines) {
    std::vector<Parsed> out;
    for (const std::string& line : lines) {
        CFTPItem e(&type, kParent, line.c_str(), nullptr);
        out.push_back({e.GetName().str(), type});
    }
    return out;
}

TEST(ListingSequence, AWindowsNtListingThatIsNotOneTakesTheUnixFormForTheRest) {
    FixedClock clock;
    clock.Set("2024-06-15 12:00:00");
    // The third line is a proper Windows NT line. It is there to show that the switch made by the
    // first line holds: its first word is now taken as the name.
    auto r = ParseListing(SERVER_WINDOWS_NT, {
        "-rw-r--r--   1 owner    group          1234 Mar 12 14:30 first.txt",
        "-rw-r--r--   1 owner    group          1234 Mar 12 14:30 second.txt",
        "03-12-96  02:30PM       <DIR>          pub",
    });
    EXPECT_EQ(r[0].name, "first.txt");
    EXPECT_EQ(r[0].typeAfter, SERVER_OTHER);
    EXPECT_EQ(r[1].name, "second.txt");
    EXPECT_EQ(r[1].typeAfter, SERVER_OTHER);
    // No longer read as Windows NT: the digit switches to the generic form.
    EXPECT_EQ(r[2].name, "03-12-96");
    EXPECT_EQ(r[2].typeAfter, SERVER_GENERIC);
}

TEST(ListingSequence, SummaryAndBlankLinesLeaveTheFormOfTheListing) {
    FixedClock clock;
    clock.Set("2024-06-15 12:00:00");
    auto unix = ParseListing(SERVER_OTHER, {
        "Total 2",
        "-rw-r--r--   1 user     staff          10 Mar 12 14:30 a.txt",
        "   ",
        "drwxr-xr-x   2 user     staff        4096 Mar 12 14:30 b",
    });
    EXPECT_EQ(unix[0].name, "");
    EXPECT_EQ(unix[1].name, "a.txt");
    EXPECT_EQ(unix[2].name, "");
    EXPECT_EQ(unix[3].name, "b");
    for (const Parsed& p : unix) EXPECT_EQ(p.typeAfter, SERVER_OTHER);

    // A line of another form would move a Windows NT listing to the Unix form, as the test above
    // shows. Empty lines and lines of blanks must not count as such, or readme.txt would be read
    // wrongly.
    auto nt = ParseListing(SERVER_WINDOWS_NT, {
        "03-12-96  02:30PM       <DIR>          pub",
        "",
        "\t ",
        "03-12-96  02:30PM                 1234 readme.txt",
    });
    EXPECT_EQ(nt[3].name, "readme.txt");
    EXPECT_EQ(nt[3].typeAfter, SERVER_WINDOWS_NT);
}

TEST(ListingSequence, ThePipeLineAndTheGenericFormKeepTheirTypes) {
    FixedClock clock;
    clock.Set("2024-06-15 12:00:00");
    // The pipe line gives no entry yet leaves SVR4 in force. The second line moves the listing to
    // the generic form, and there is no way back: the Unix line after it yields its permissions
    // column as the name.
    auto r = ParseListing(SERVER_UNIX_SVR4, {
        "prw-r--r--   1 root     root            0 Jun 12 09:15 fifo",
        "NAME 12 described",
        "-rw-r--r--   1 user     staff          10 Mar 12 14:30 late.txt",
    });
    EXPECT_EQ(r[0].name, "");
    EXPECT_EQ(r[0].typeAfter, SERVER_UNIX_SVR4);
    EXPECT_EQ(r[1].name, "NAME");
    EXPECT_EQ(r[1].typeAfter, SERVER_GENERIC);
    EXPECT_EQ(r[2].name, "-rw-r--r--");
    EXPECT_EQ(r[2].typeAfter, SERVER_GENERIC);
}

TEST(UnixListingDates, ATimeOfDayNeverLiesMoreThanADayAhead) {
    // A column with a time has no year. It takes the current one unless that lands more than a day
    // ahead, or the day does not exist in it; then the year before is used. At noon on 10 January
    // 2024, Jan 11 11:59 stays in 2024 and Jan 11 12:01 becomes 2023. The next year is not tried:
    // on 31 December 2024, Jan 1 08:00 is the past January.
    struct Case {
        const char* now;
        const char* column;
        const char* expected;
    } cases[] = {
        {"2024-01-10 12:00:00", "Dec 31 23:59", "2023-12-31 23:59:00"},
        {"2024-01-10 12:00:00", "Jan 11 11:59", "2024-01-11 11:59:00"},  // just under a day ahead
        {"2024-01-10 12:00:00", "Jan 11 12:01", "2023-01-11 12:01:00"},  // just over
        {"2024-06-15 12:00:00", "Jun 15 11:00", "2024-06-15 11:00:00"},
        {"2025-02-10 12:00:00", "Feb 29 10:00", "2024-02-29 10:00:00"},  // no 29 February this year
        {"2024-12-31 23:00:00", "Jan  1 08:00", "2024-01-01 08:00:00"},
        {"2024-01-10 12:00:00", "Dec 31  2030", "2030-12-31 00:00:00"},  // a year is taken as written
        // Dates at and beyond the ends of 1900-2099, the years built from a table.
        {"2100-01-01 12:00:00", "Dec 31 23:59", "2099-12-31 23:59:00"},
        {"2100-01-01 12:00:00", "Jan  1 08:00", "2100-01-01 08:00:00"},
        {"1900-01-01 12:00:00", "Dec 31 23:59", "1899-12-31 23:59:00"},
        {"2024-01-10 12:00:00", "Mar 12  1850", "1850-03-12 00:00:00"},
        {"2024-01-10 12:00:00", "Feb 29  2100", "invalid"},
    };
    FixedClock clock;
    for (const Case& c : cases) {
        clock.Set(c.now);
        std::string line = std::string("-rw-r--r--   1 user     staff          10 ") + c.column + " f";
        // Set anew for each case, so that a type changed by one line cannot affect the next.
        int type = SERVER_OTHER;
        CFTPItem e(&type, kParent, line.c_str(), nullptr);
        EXPECT_EQ(DateText(e.GetDate()), c.expected) << c.now << " / " << c.column;
        EXPECT_EQ(e.GetName(), "f");
    }
}

// A line is parsed at the clock of "2024-06-15 12:00:00" and every field of
// its entry checked.
void ExpectLine(const ListingCase& c) {
    SCOPED_TRACE(c.title + "\n    " + c.line);
    FixedClock clock;
    clock.Set("2024-06-15 12:00:00");
    int type = c.type;
    CFTPItem entry(&type, kParent, c.line.c_str(), nullptr);
    ExpectEntry(c, entry, type);
}

// Name, size, date and the other columns keep their defaults, so the caller must fill in what the
// line shows. The date is always needed, since DateText does not return an empty text.
ListingCase FileLine(std::string title, int type, std::string line) {
    ListingCase c;
    c.title = std::move(title);
    c.type = type;
    c.line = std::move(line);
    c.kind = Kind::File;
    return c;
}

// SVR4 cuts a group that runs into the size only where a name stands in
// front of the digits: a line without a group has a size of ten or more
// digits in the same place.
TEST(UnixListingGroups, ASizeOfTenOrMoreDigitsIsNotCutForAGroup) {
    // The same line is parsed under two types, as the size must survive both with and without the
    // SVR4 cutting. In the last two cases the cut differs: all ten digits after longgroup are the
    // size, but of the thirteen after staff the first four stay in the group and nine remain,
    // 123456789.
    const std::string big = "-rw-r--r--    1 1043              5368709120 Dec 11 00:22 big.iso";
    struct Case {
        const char* title;
        int type;
        std::string line;
        const char* owner;
        const char* group;
        unsigned long long size;
    } cases[] = {
        {"no group column, 5 GiB (SVR4)", SERVER_UNIX_SVR4, big, "1043", "", 5368709120ull},
        {"no group column, 5 GiB (another type)", SERVER_OTHER, big, "1043", "", 5368709120ull},
        {"a group and a 20-digit size", SERVER_UNIX_SVR4,
         "-rw-r--r--    1 ftp      ftp      18446744073709551615 Dec 11 00:22 big.iso", "ftp", "ftp",
         18446744073709551615ull},
        {"a long group run into a 5 GiB size", SERVER_UNIX_SVR4,
         "-rw-r--r--    1 owner    longgroup5368709120 Dec 11 00:22 big.iso", "owner", "longgroup", 5368709120ull},
        {"a group ending in digits run into the size", SERVER_UNIX_SVR4,
         "-rw-r--r--    1 owner    staff2000123456789 Dec 11 00:22 big.iso", "owner", "staff2000", 123456789ull},
    };
    for (const Case& k : cases) {
        ListingCase c = FileLine(k.title, k.type, k.line);
        c.name = "big.iso";
        c.perms = "-rw-r--r--";
        c.owner = k.owner;
        c.group = k.group;
        c.size = k.size;
        c.date = "2023-12-11 00:22:00";
        ExpectLine(c);
    }
}

// VMS may show the time to the hundredth of a second; the date reads as it
// does without them, and the columns after it are still cut.
TEST(VmsListingDates, ReadTheTimeWithoutItsHundredths) {
    // One or two digits after the seconds are dropped, not rounded: 09:05:59.9 stays at 59. Three
    // digits make the date invalid, but the owner and permissions behind it must still be found.
    struct Case {
        int type;
        const char* line;
        const char* date;
        const char* owner;
        const char* perms;
    } cases[] = {
        {SERVER_VMS_MULTINET, "NOTES.TXT;1  4  29-JAN-1996 10:30:13.64  [GROUP,OWNER]  (RWED,RWED,RE,)",
         "1996-01-29 10:30:13", "[GROUP,OWNER]", "(RWED,RWED,RE,)"},
        {SERVER_VMS_MULTINET, "NOTES.TXT;1  4  2-FEB-1996 09:05:59.9  [GROUP,OWNER]  (RWED,RWED,RE,)",
         "1996-02-02 09:05:59", "[GROUP,OWNER]", "(RWED,RWED,RE,)"},
        {SERVER_VMS_MULTINET, "NOTES.TXT;1  4  29-JAN-1996 10:30:13.64", "1996-01-29 10:30:13", "", ""},
        {SERVER_VMS_MULTINET, "NOTES.TXT;1  4  29-JAN-1996 10:30:13  [GROUP,OWNER]  (RWED,RWED,RE,)",
         "1996-01-29 10:30:13", "[GROUP,OWNER]", "(RWED,RWED,RE,)"},
        {SERVER_VMS_MULTINET, "NOTES.TXT;1  4  29-JAN-1996 10:30  [GROUP,OWNER]  (RWED,RWED,RE,)",
         "1996-01-29 10:30:00", "[GROUP,OWNER]", "(RWED,RWED,RE,)"},
        {SERVER_VMS_MULTINET, "NOTES.TXT;1  4  29-JAN-1996 10:30:13.645  [GROUP,OWNER]  (RWED,RWED,RE,)",
         "invalid", "[GROUP,OWNER]", "(RWED,RWED,RE,)"},
    };
    for (const Case& k : cases) {
        ListingCase c = FileLine(k.date, k.type, k.line);
        c.name = "NOTES.TXT";
        // Four blocks of 450 bytes.
        c.size = 1800;
        c.date = k.date;
        c.owner = k.owner;
        c.perms = k.perms;
        ExpectLine(c);
    }
}

// Texts longer than an entry holds inside itself.
TEST(ListingLongTexts, AreKeptWhole) {
    const std::string owner(30, 'o'), group(20, 'g'), name(100, 'n'), target(70, 't');
    // The kind stays File although the line is a link: ExpectEntry then wants the icon and type
    // text of a file, and the link shows in its own flag and target.
    ListingCase c = FileLine("long texts", SERVER_OTHER,
                             "lrwxrwxrwx    1 " + owner + " " + group + " 12 Mar 12  2020 " + name + ".x -> " + target);
    c.name = name + ".x";
    c.perms = "lrwxrwxrwx";
    c.owner = owner;
    c.group = group;
    c.target = target;
    c.size = 12;
    c.date = "2020-03-12 00:00:00";
    c.link = true;
    ExpectLine(c);

    ListingCase g = FileLine("a long description", SERVER_GENERIC, "name 12 " + std::string(80, 'd'));
    g.name = "name";
    g.size = 12;
    g.description = std::string(80, 'd');
    // The generic line has no date column, so the entry keeps the time at which it was read.
    g.date = "now";
    ExpectLine(g);
}

// The entries of one listing share their folder's path, and the parent
// text the caller passes may change or go away after each line.
TEST(ListingFullPaths, KeepTheFolderTheyWereParsedIn) {
    FixedClock clock;
    clock.Set("2024-06-15 12:00:00");
    std::string parent = "/pub/aaaa/";
    int type = SERVER_OTHER;
    // The view of the parent is built afresh in each call, so the parser sees whatever the string
    // holds at that moment.
    auto parse = [&](const char* name) {
        const std::string line = std::string("-rw-r--r--   1 u  g   1 Mar 12  2020 ") + name;
        return std::make_unique<CFTPItem>(&type, std::string_view(parent), std::string_view(line), nullptr);
    };
    auto a = parse("a");
    // Changing the bytes in place keeps address and length the same. A parser that knew the folder
    // again by those two alone would give b the path of a, so the text itself has to be compared.
    parent[5] = parent[6] = parent[7] = parent[8] = 'b';  // same place, same length
    auto b = parse("b");
    parent = "/pub/aaaa/";
    auto c = parse("c");
    parent = "";
    auto d = parse("d");
    // The paths are read after this last overwrite, so an entry that merely pointed into the
    // caller's string would now show other text.
    parent.assign(100, 'p');
    EXPECT_EQ(a->GetFullPath(), "/pub/aaaa/a");
    EXPECT_EQ(b->GetFullPath(), "/pub/bbbb/b");
    EXPECT_EQ(c->GetFullPath(), "/pub/aaaa/c");
    EXPECT_EQ(d->GetFullPath(), "d");
}

TEST(ListingSizes, AreSixtyFourBitsAndSaturate) {
    // Leading blanks are skipped and reading stops at the first character that is not a digit, so
    // a minus sign gives 0. The value 18446744073709551616 is one more than 64 bits hold and must
    // stay at the maximum instead of wrapping to 0.
    struct Case {
        const char* text;
        unsigned long long value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"-5", 0},
        {"  42x", 42},
        {"007", 7},
        {"4294967296", 4294967296ull},
        {"18446744073709551615", ULLONG_MAX},
        {"18446744073709551616", ULLONG_MAX},
        {"99999999999999999999999999999", ULLONG_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(ListingDecimalValue(c.text), c.value) << c.text;

    FixedClock clock;
    clock.Set("2024-06-15 12:00:00");
    int type = SERVER_VMS_MULTINET;
    // The block count of seventeen nines fits in 64 bits by itself; it is the product with 450,
    // about 4.5 times ten to the nineteenth, that passes the limit of about 1.8.
    CFTPItem vms(&type, kParent, "HUGE.DAT;1  99999999999999999  29-JAN-1996 03:33:12  [A]  (RWED)", nullptr);
    EXPECT_EQ(vms.GetSize(), ULLONG_MAX) << "blocks times 450 saturates too";
}

TEST(ListingLineConstructor, TakesMissingTextsAsEmpty) {
    int type = SERVER_OTHER;
    CFTPItem noLine(&type, kParent, nullptr, nullptr);
    EXPECT_EQ(noLine.GetName(), "");
    EXPECT_EQ(type, SERVER_OTHER);
    // With no type pointer the line is still read in the Unix form, and there is nowhere to report
    // a change. A null parent adds nothing, so the full path is the bare name.
    CFTPItem noType(nullptr, nullptr, "drwxr-xr-x   2 u  g   512 Jan 29  1997 etc", nullptr);
    EXPECT_EQ(noType.GetName(), "etc");
    EXPECT_EQ(noType.GetFullPath(), "etc");
}

TEST(ListingLineConstructor, StartsWithTheTimeOfReadingAndTheFolderGiven) {
    FixedClock clock;
    clock.Set("2024-06-15 12:00:00");
    int type = SERVER_GENERIC;
    // The pointer leads to no CFTPDir. The test holds only while the entry keeps it and hands it
    // back without reading through it, in its destructor too.
    auto* folder = reinterpret_cast<CFTPDir*>(0x1000);
    CFTPItem e(&type, kParent, "name 12 text", folder);
    EXPECT_EQ(e.GetFolder(), folder);
    EXPECT_EQ(DateText(e.GetDate()), "2024-06-15 12:00:00");
    EXPECT_EQ(e.GetLinkItem(), nullptr);
}

}  // namespace
