// CFTPItem beyond the parser: sorting, date texts and file times, the small
// edits, and the folder-cache record.
#include "ftpitem.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "datetime.h"
#include "ftpcontrol.h"
#include "test_text.h"

namespace {

// The class factory hands back a base pointer to a new object, so it is cast down and wrapped at
// once; the caller owns the entry and can set its fields directly, with no listing line to parse.
std::unique_ptr<CFTPItem> Blank() {
    return std::unique_ptr<CFTPItem>(static_cast<CFTPItem*>(CFTPItem::CreateObject()));
}

// A short description of one entry that Make turns into a CFTPItem. The constructor is not
// explicit, so a table row can be as brief as {"b", false, 10}. The setters return the same Row,
// so the less common columns can be chained on, as in Row("b").Type("Text").
struct Row {
    Row(const char* n, bool f = false, ULONGLONG s = 0, COleDateTime d = COleDateTime())
        : name(n), folder(f), size(s), date(d) {}
    Row& Type(const char* v) { type = v; return *this; }
    Row& Perms(const char* v) { perms = v; return *this; }
    Row& Owner(const char* v) { owner = v; return *this; }
    Row& Group(const char* v) { group = v; return *this; }
    Row& Description(const char* v) { description = v; return *this; }

    // The text fields are borrowed pointers. The tests pass string literals, which outlive the
    // table rows that hold them.
    const char* name;
    bool folder;
    ULONGLONG size;
    COleDateTime date;
    const char* type = "";
    const char* perms = "";
    const char* owner = "";
    const char* group = "";
    const char* description = "";
};

// Sets the fields directly, so an entry can hold combinations that no listing line has to produce.
// The icon is what marks a folder: 0 for a folder, -1 for a file. A folder's type text is always
// "Folder", and a type given in the Row is then ignored.
std::unique_ptr<CFTPItem> Make(const Row& s) {
    auto e = Blank();
    e->m_strName = s.name;
    e->m_nIcon = s.folder ? 0 : -1;
    e->m_strType = s.folder ? "Folder" : s.type;
    e->m_nSize = s.size;
    e->m_date = s.date;
    e->m_strPermissions = s.perms;
    e->m_strOwner = s.owner;
    e->m_strGroup = s.group;
    e->m_strDescription = s.description;
    return e;
}

// Compare promises only the sign of its result, so the tests reduce it to -1, 0 or 1 before
// checking it; a result of -32 counts as -1.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Keeps the numeric value and changes only the status, so Invalid(d1.m_dt) differs from d1 in
// nothing but validity.
COleDateTime Invalid(double value) {
    COleDateTime d(value);
    d.SetStatus(COleDateTime::invalid);
    return d;
}

// --- Compare ---

TEST(CompareEntries, OrdersByTheColumnOfEachSortCode) {
    COleDateTime d1(2020, 1, 1, 0, 0, 0), d2(2021, 1, 1, 0, 0, 0);
    // Each row names two entries, a sort code and the expected sign. Codes 0 to 7 pick a column
    // and adding 8 reverses it, so 2 is ascending size and 10 descending size. Where a column
    // should decide, the names often point the other way: with code 4, "b" of 2020 must come
    // before "a" of 2021, which a comparison by name would turn round.
    struct Case {
        const char* what;
        Row a, b;
        int code;
        int expected;
    } cases[] = {
        {"name without case", {"apple"}, {"Banana"}, 0, -1},
        {"equal names without case tie", {"README"}, {"readme"}, 0, 0},
        {"description", Row("x").Description("beta"), Row("y").Description("Alpha"), 1, 1},
        {"size smaller first", {"b", false, 10}, {"a", false, 20}, 2, -1},
        {"size ties by byte order of the names: upper case first", {"a", false, 10}, {"B", false, 10}, 2, 1},
        {"descending size ties by the name without case, reversed", {"a", false, 10}, {"B", false, 10}, 10, 1},
        {"sizes of more than 4 GiB", {"a", false, 5ull << 30}, {"b", false, 1ull << 30}, 2, 1},
        {"type text, then name", Row("b").Type("Text"), Row("a").Type("text"), 3, 1},
        {"earlier date first", {"b", false, 0, d1}, {"a", false, 0, d2}, 4, -1},
        {"equal dates tie by name", {"b", false, 0, d1}, {"a", false, 0, d1}, 4, 1},
        {"same value, valid before invalid", {"b", false, 0, d1}, {"a", false, 0, Invalid(d1.m_dt)}, 4, -1},
        {"permissions", Row("a").Perms("-rw"), Row("b").Perms("-RX"), 5, -1},
        {"owner", Row("a").Owner("zed"), Row("b").Owner("Amy"), 6, 1},
        {"group ties", Row("a").Group("staff"), Row("b").Group("STAFF"), 7, 0},
        {"descending name", {"apple"}, {"Banana"}, 8, 1},
        {"descending date", {"b", false, 0, d1}, {"a", false, 0, d2}, 12, 1},
        {"descending date tie reverses the name", {"b", false, 0, d1}, {"a", false, 0, d1}, 12, -1},
        {"another code compares equal", {"apple"}, {"Banana"}, 16, 0},
        {"a negative code compares equal", {"apple", true}, {"Banana"}, -1, 0},
    };
    for (const Case& c : cases) {
        auto a = Make(c.a), b = Make(c.b);
        EXPECT_EQ(Sign(a->Compare(b.get(), c.code)), c.expected) << c.what;
        // The swapped call must give the opposite sign, which catches a tie-break that looks at
        // one side only. For a tie both calls must give 0.
        EXPECT_EQ(Sign(b->Compare(a.get(), c.code)), -c.expected) << c.what << " (swapped)";
    }
}

// The names are chosen to work against the folder rule in both directions. With code 0 the name
// alone would put "aaa" first, yet the folder "zzz" leads; with code 8 the reversed name would put
// "zzz" first, yet the folder comes last.
TEST(CompareEntries, PutsFoldersFirstUpToTheDateColumnAndLastAfterIt) {
    auto folder = Make({"zzz", true});
    auto file = Make({"aaa"});
    for (int code = 0; code <= 17; ++code) {
        // The switch lies between codes 4 and 5. The descending codes 8 to 15 and the codes 16 and
        // 17, which compare two files as equal, also put the folder last.
        int expected = code <= 4 ? -1 : 1;
        EXPECT_EQ(Sign(folder->Compare(file.get(), code)), expected) << "code " << code;
        EXPECT_EQ(Sign(file->Compare(folder.get(), code)), -expected) << "code " << code;
    }
}

// Random entries drawn from small value sets, so that ties are common.
std::vector<std::unique_ptr<CFTPItem>> RandomEntries(std::mt19937& rng, int n) {
    const char* names[] = {"a", "A", "b", "B", "ab", "aB", "", "z"};
    const char* texts[] = {"", "x", "X", "y"};
    // In OLE dates the fraction of a negative value counts forward from midnight, so -1.75 (18:00)
    // is later than -1.25 (06:00) on the same day, although it is the smaller number. The repeated
    // 45000.25 makes equal dates more frequent.
    const double dates[] = {0.0, 1.5, -1.25, -1.75, 45000.25, 45000.25};
    std::vector<std::unique_ptr<CFTPItem>> out;
    // Gives an index from 0 to k - 1. Each k below has to match the length of the array it
    // indexes: 8 names, 4 texts and 6 dates.
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    for (int i = 0; i < n; ++i) {
        COleDateTime d(dates[pick(6)]);
        // The status is drawn apart from the value, so equal values meet with different statuses.
        // The cast relies on 0, 1 and 2 being declared statuses.
        d.SetStatus(static_cast<COleDateTime::DateTimeStatus>(pick(3)));
        // The sizes are 0, 2 GiB and 4 GiB. The middle one sets the top bit of a 32-bit number and
        // the last has 32 zero low bits, so a comparison cut down to 32 bits would get the sign
        // wrong or take 4 GiB for 0.
        Row s(names[pick(8)], pick(3) == 0, static_cast<ULONGLONG>(pick(3)) << 31, d);
        s.Type(texts[pick(4)]).Perms(texts[pick(4)]).Owner(texts[pick(4)]).Group(texts[pick(4)]);
        s.Description(texts[pick(4)]);
        out.push_back(Make(s));
    }
    return out;
}

// std::sort has undefined behaviour when its predicate is not a strict weak ordering, so the
// properties are checked on their own before anything is sorted. The fixed seed gives the same
// generator sequence on each run. With 36 entries there are 46656 triples for each of the 19
// codes.
TEST(CompareEntries, IsAStrictWeakOrderingForEverySortCode) {
    std::mt19937 rng(20240615);
    auto entries = RandomEntries(rng, 36);
    const size_t n = entries.size();
    for (int code = -1; code <= 17; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        auto cmp = [&](size_t i, size_t j) { return Sign(entries[i]->Compare(entries[j].get(), code)); };
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(cmp(i, i), 0) << "irreflexive";
            for (size_t j = 0; j < n; ++j) {
                ASSERT_EQ(cmp(i, j), -cmp(j, i)) << "antisymmetric " << i << " " << j;
                for (size_t k = 0; k < n; ++k) {
                    if (cmp(i, j) < 0 && cmp(j, k) < 0) {
                        ASSERT_LT(cmp(i, k), 0) << "transitive";
                    }
                    // A strict weak ordering also needs ties to carry over: if i ties with j and j
                    // with k, then i must tie with k. Mixing rules in one comparison, such as
                    // names with and without case, can break this while the check above still
                    // holds.
                    if (cmp(i, j) == 0 && cmp(j, k) == 0) {
                        ASSERT_EQ(cmp(i, k), 0) << "ties are transitive";
                    }
                }
            }
        }
        std::vector<CFTPItem*> order;
        for (auto& e : entries) order.push_back(e.get());
        // Turns the three-way result into the predicate std::sort expects; ties must give false in
        // both directions.
        auto less = [&](CFTPItem* a, CFTPItem* b) { return a->Compare(b, code) < 0; };
        std::sort(order.begin(), order.end(), less);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), less));
    }
}

// --- Date text and file time ---

TEST(EntryDates, ShowAsTheLocaleDateABlankOrNothing) {
    // The date text follows the locale, so it is pinned to "C" for the month/day/year form
    // expected below.
    ScopedTimeEnv locale("LC_ALL", "C");
    auto e = Blank();
    e->m_date = COleDateTime(2024, 3, 12, 14, 30, 0);
    EXPECT_EQ(e->GetDateText(), "03/12/2024 14:30:00");
    // At exactly midnight the time part is left out of the text.
    e->m_date = COleDateTime(1997, 1, 29, 0, 0, 0);
    EXPECT_EQ(e->GetDateText(), "01/29/1997");
    // The value stays in place and only the status changes, so the status alone decides between
    // the date, a single blank and an empty text.
    e->m_date.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(e->GetDateText(), " ");
    e->m_date.SetStatus(COleDateTime::null);
    EXPECT_EQ(e->GetDateText(), "");
}

// Works out the expected value without the code under test. timegm reads the fields as UTC
// whatever TZ says, whereas mktime would apply the zone the test has set. The sum moves the start
// from 1970 to 1601, where FILETIME begins, and the factor turns seconds into units of 100
// nanoseconds.
ULONGLONG FileTimeOfUtc(const char* text) {
    tm t{};
    strptime(text, "%Y-%m-%d %H:%M:%S", &t);
    return (static_cast<ULONGLONG>(timegm(&t)) + 11644473600ull) * 10000000ull;
}

TEST(EntryDates, BecomeFileTimesWithTheOffsetInForceAtTheDate) {
    ScopedTimeEnv tz("TZ", "Europe/Berlin");
    // With the clock in winter, the July case fails if the conversion applies today's offset:
    // 12:00 would become 11:00 UTC instead of 10:00.
    SetCurrentTimeForTesting(1704888000);  // 10 January 2024: winter time today
    struct Case {
        COleDateTime local;
        const char* utc;
    } cases[] = {
        {COleDateTime(2024, 7, 1, 12, 0, 0), "2024-07-01 10:00:00"},  // summer time, +2
        {COleDateTime(2024, 1, 15, 12, 0, 0), "2024-01-15 11:00:00"},  // winter time, +1
        {COleDateTime(1996, 3, 12, 14, 30, 0), "1996-03-12 13:30:00"},
    };
    for (const Case& c : cases) {
        auto e = Blank();
        e->m_date = c.local;
        FILETIME ft;
        // ASSERT rather than EXPECT, because ft holds no value to compare when the call fails.
        ASSERT_TRUE(e->GetModifiedFileTime(&ft)) << c.utc;
        EXPECT_EQ(FileTimeValue(ft), FileTimeOfUtc(c.utc)) << c.utc;
    }
}

TEST(EntryDates, GiveNoFileTimeWhenNotValidOrBefore1601) {
    ScopedTimeEnv tz("TZ", "UTC");
    auto e = Blank();
    FILETIME ft;
    // Recognisable values, checked again further down to show that a refused conversion leaves the
    // caller's FILETIME untouched.
    ft.dwLowDateTime = 0x1234;
    ft.dwHighDateTime = 0x5678;
    e->m_date = COleDateTime(2024, 7, 1, 12, 0, 0);
    e->m_date.SetStatus(COleDateTime::invalid);
    EXPECT_FALSE(e->GetModifiedFileTime(&ft));
    // The new date replaces the invalid one together with its status, so this refusal comes from
    // the year alone. The year 1500 is a valid OLE date, but FILETIME cannot express it.
    e->m_date = COleDateTime(1500, 1, 1, 0, 0, 0);
    EXPECT_FALSE(e->GetModifiedFileTime(&ft));
    EXPECT_EQ(ft.dwLowDateTime, 0x1234u);
    EXPECT_EQ(ft.dwHighDateTime, 0x5678u);
    // One second after the start of FILETIME is 10000000 units, which fixes both the lower limit
    // and the scale.
    e->m_date = COleDateTime(1601, 1, 1, 0, 0, 1);
    EXPECT_TRUE(e->GetModifiedFileTime(&ft));
    EXPECT_EQ(FileTimeValue(ft), 10000000ull);
}

// --- Edits ---

TEST(EntryEdits, ToggleFolderSwitchesBetweenFolderAndFile) {
    auto e = Make({"x"});
    // Starts from a file with an icon and type of its own, to show that toggling twice does not
    // bring them back: the entry ends with icon -1 and an empty type.
    e->m_nIcon = 4;
    e->m_strType = "Text Document";
    EXPECT_TRUE(e->ToggleFolder());
    EXPECT_EQ(e->GetIcon(), 0);
    EXPECT_EQ(e->GetTypeText(), "Folder");
    EXPECT_TRUE(e->ToggleFolder());
    EXPECT_EQ(e->GetIcon(), -1);
    EXPECT_EQ(e->GetTypeText(), "");
}

TEST(EntryEdits, AResolvedLinkTakesItsTargetsIconTypeSizeAndDate) {
    // The link starts out as a folder with size 0, so each property checked below has to change,
    // except the name, which stays the link's own.
    auto link = Make({"current", true});
    link->m_bLink = TRUE;
    link->m_strLinkTarget = "release-2.tar.gz";
    COleDateTime when(2023, 5, 6, 7, 8, 9);
    // The target's date is marked invalid, so the copy is also tested for a date that cannot be
    // used.
    when.SetStatus(COleDateTime::invalid);
    auto target = Make(Row("release-2.tar.gz", false, 6ull << 30, when).Type("Archive"));
    target->m_nIcon = 5;
    // The link keeps a plain pointer and does not own the target, which still belongs to the
    // test's unique_ptr. Being declared later, the target is destroyed first, so the link's
    // destructor must not touch it.
    link->SetLinkTarget(target.get());
    EXPECT_EQ(link->GetLinkItem(), target.get());
    EXPECT_EQ(link->GetIcon(), 5);
    EXPECT_EQ(link->GetTypeText(), "Archive");
    EXPECT_EQ(link->GetSize(), 6ull << 30);
    EXPECT_TRUE(link->GetDate() == when);
    EXPECT_EQ(link->GetName(), "current");
}

TEST(EntryEdits, DescriptionAndFullPathAreReplaced) {
    auto e = Make({"x"});
    e->SetDescription("A description");
    EXPECT_EQ(e->GetDescription(), "A description");
    EXPECT_TRUE(e->SetFullPath("/new/x"));
    EXPECT_EQ(e->GetFullPath(), "/new/x");
}

// --- Texts held inside the entry or beyond it ---

TEST(EntryTexts, KeepEveryLengthAndTakeAPartOfThemselves) {
    auto e = Blank();
    EXPECT_STREQ(e->m_strName.c_str(), "");
    // The lengths sit on and around multiples of 8 and 16, where a change of storage or a missing
    // place for the terminator is likely to show, and 200 goes well past them.
    for (size_t n : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 49, 200}) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
        // The two fields take the text by different routes, one from a C string and one from a
        // std::string.
        e->m_strName = text.c_str();
        e->m_strGroup = text;
        EXPECT_EQ(e->GetName().str(), text) << n;
        EXPECT_EQ(e->GetGroup().str(), text) << n;
        EXPECT_EQ(std::string(e->m_strGroup.c_str()), text) << "terminated, " << n;
    }
    struct Case {
        const char* what;
        size_t length, from;  // the text, then its part from `from` on
    } cases[] = {
        {"inside, a part of itself", 40, 3},
        {"on the heap, a part that stays there", 120, 10},
        {"from the heap back inside", 120, 100},
    };
    for (const Case& c : cases) {
        const std::string text(c.length, 'x');
        std::string expected = text.substr(c.from);
        e->m_strName = text;
        // The source is a view into the very buffer being assigned to. The assignment must not
        // free or overwrite those characters before it has copied them. In the last case 20
        // characters remain of 120, so they move from the heap to the inside storage while the old
        // block is still their source.
        e->m_strName = e->m_strName.View().substr(c.from);
        EXPECT_EQ(e->GetName().str(), expected) << c.what;
    }
    e->m_strName = std::string(120, 'x');
    e->m_strName.Empty();
    EXPECT_EQ(e->GetName(), "");
    EXPECT_STREQ(e->m_strName.c_str(), "");
}

TEST(EntryTexts, LongOnesKeepTheirRecordAndSortOrder) {
    auto a = Make({""});
    // Both names have 61 characters and differ only in the case of the last one, so a comparison
    // that stops early cannot tell them apart.
    const std::string longName = std::string(60, 'n') + "A", longOther = std::string(60, 'n') + "a";
    a->m_strName = longName;
    a->SetDescription(std::string(90, 'd').c_str());
    a->SetFullPath(("/" + std::string(70, 'p') + "/" + longName).c_str());
    CArchive out(CArchive::store);
    out.WriteObject(a.get());
    CArchive in(CArchive::load, out.StoredBytes());
    auto back = in.ReadNewObject(RUNTIME_CLASS(CFTPItem));
    // The pointer is borrowed; back keeps ownership and has to outlive it.
    auto* b = static_cast<CFTPItem*>(back.get());
    EXPECT_EQ(b->GetName().str(), longName);
    EXPECT_EQ(b->GetDescription().str(), std::string(90, 'd'));
    EXPECT_EQ(b->GetFullPath().str(), "/" + std::string(70, 'p') + "/" + longName);
    auto other = Make({""});
    other->m_strName = longOther;
    EXPECT_EQ(a->Compare(other.get(), SORT_NAME), 0) << "the same name without case";
    EXPECT_LT(a->Compare(other.get(), SORT_SIZE), 0) << "equal sizes: by bytes, upper case first";
}

// --- The folder-cache record ---

std::string Bytes(const char* hex) {
    std::string out;
    for (const char* p = hex; *p;) {
        if (*p == ' ' || *p == '\n') {
            ++p;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return out;
}

// An entry parsed from a listing line, with a description.
std::unique_ptr<CFTPItem> SampleEntry() {
    ScopedTimeEnv tz("TZ", "UTC");
    SetCurrentTimeForTesting(1718452800);  // 15 June 2024
    int type = SERVER_OTHER;
    auto e = std::make_unique<CFTPItem>(&type, "/pub/",
                                        "-rw-r--r--    1 ftp      ftp          4096 Mar 12 14:30 README", nullptr);
    e->SetDescription("Read me");
    return e;
}

// Numbers are little-endian, so 00 10 00 00 is 0x1000, or 4096, and each text follows a byte with
// its length. The record has 85 bytes. AMalformedRecordFailsCleanly changes bytes by their offset,
// so a change of layout here must be carried over there.
const char* kSampleRecord =
    "FF FF 00 00 08 00 43 46 54 50 49 74 65 6D"  // new class, schema 0, "CFTPItem"
    " 00 00 00 00"                               // not a link
    " 00 10 00 00"                               // size 4096
    " FF FF FF FF"                               // icon -1
    " 00 00 00 00 55 55 55 55 73 26 E6 40"       // valid, 45363.604166... (2024-03-12 14:30)
    " 07 52 65 61 64 20 6D 65"                   // description "Read me"
    " 03 66 74 70"                               // group
    " 06 52 45 41 44 4D 45"                      // name
    " 03 66 74 70"                               // owner
    " 0B 2F 70 75 62 2F 52 45 41 44 4D 45"       // full path "/pub/README"
    " 0A 2D 72 77 2D 72 2D 2D 72 2D 2D"          // permissions
    " 00";                                       // type text

TEST(EntryRecord, IsStoredByteForByte) {
    auto e = SampleEntry();
    CArchive ar(CArchive::store);
    ar.WriteObject(e.get());
    EXPECT_EQ(Hex(ar.StoredBytes()), Hex(Bytes(kSampleRecord)));
    // Writing the same object again adds only the two-byte reference 02 00. The class took number
    // 1 when it was first written and the entry number 2. A different entry then starts with 01
    // 80, which is class number 1 with the top bit set, in place of the class name.
    ar.WriteObject(e.get());
    auto second = Make({"b"});
    ar.WriteObject(second.get());
    std::string tail = ar.StoredBytes().substr(Bytes(kSampleRecord).size());
    EXPECT_EQ(Hex(tail.substr(0, 4)), "02 00 01 80 ") << "a reference to object 2, then an object of class 1";
}

TEST(EntryRecord, LoadsBackWithFileIconsToBeLookedUpAgain) {
    auto e = SampleEntry();
    e->m_nIcon = 3;
    e->m_bLink = TRUE;
    // Cut to 32 bits this size would come back as 1 GiB + 7, so the check after loading shows that
    // the upper half survives.
    e->m_nSize = (5ull << 30) + 7;  // past 32 bits: the mark 0xFFFFFFFF and 64 bits
    auto folder = Make({"pub", true, 0, COleDateTime(1996, 1, 1, 0, 0, 0)});
    CArchive out(CArchive::store);
    out.WriteObject(e.get());
    out.WriteObject(folder.get());

    CArchive in(CArchive::load, out.StoredBytes());
    auto loaded = in.ReadNewObject(RUNTIME_CLASS(CFTPItem));
    auto loadedFolder = in.ReadNewObject(RUNTIME_CLASS(CFTPItem));
    // Nothing may be left over: loading must consume exactly what storing wrote, or the next
    // object in the archive would start at the wrong byte.
    EXPECT_EQ(in.BytesLeft(), 0u);
    auto* a = static_cast<CFTPItem*>(loaded.get());
    auto* b = static_cast<CFTPItem*>(loadedFolder.get());
    // The stored icon 3 is dropped on loading, while the folder's 0 is kept because it is what
    // marks a folder.
    EXPECT_EQ(a->GetIcon(), -1);
    EXPECT_EQ(b->GetIcon(), 0);
    EXPECT_EQ(a->GetSize(), (5ull << 30) + 7);
    EXPECT_TRUE(a->IsLink());
    EXPECT_EQ(a->GetName(), "README");
    EXPECT_EQ(a->GetFullPath(), "/pub/README");
    EXPECT_EQ(a->GetDescription(), "Read me");
    EXPECT_EQ(a->GetOwner(), "ftp");
    EXPECT_EQ(a->GetGroup(), "ftp");
    EXPECT_EQ(a->GetPermissions(), "-rw-r--r--");
    EXPECT_TRUE(a->GetDate() == e->GetDate());
    EXPECT_EQ(b->GetTypeText(), "Folder");
    // The record has no field for the folder pointer or the link target, so a loaded entry has
    // neither, even when it is marked as a link.
    EXPECT_EQ(a->GetFolder(), nullptr);
    EXPECT_EQ(a->GetLinkTarget(), "");
}

TEST(EntryRecord, AMalformedRecordFailsCleanly) {
    const std::string good = Bytes(kSampleRecord);
    // Tries the 85 shorter lengths from 0 to 84. Even the last cut must throw, because the final
    // byte is the length of the type text, which is needed although the text is empty.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        CArchive in(CArchive::load, good.substr(0, cut));
        EXPECT_THROW(in.ReadNewObject(RUNTIME_CLASS(CFTPItem)), CArchiveException) << "cut at " << cut;
    }
    // Each case changes one byte of a good record. Offset 2 is the schema, 6 the first letter of
    // the class name, 26 the date status and 38 the length of the description. There 7F announces
    // 127 characters where only 46 bytes follow.
    struct Case {
        const char* what;
        size_t at;
        char byte;
        CArchiveException::Cause cause;
    } cases[] = {
        {"another schema", 2, 1, CArchiveException::badSchema},
        {"a date status that does not exist", 26, 7, CArchiveException::genericException},
        {"a string longer than the bytes left", 38, '\x7F', CArchiveException::endOfFile},
        {"an unknown class name", 6, 'X', CArchiveException::badClass},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        bad[c.at] = c.byte;
        CArchive in(CArchive::load, bad);
        // Written out instead of EXPECT_THROW because the cause inside the exception is checked as
        // well as its type.
        try {
            in.ReadNewObject(RUNTIME_CLASS(CFTPItem));
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, c.cause) << c.what;
        }
    }
}

}  // namespace
