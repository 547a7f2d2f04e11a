// CIniFile and the code-page conversions: how an initialisation file from
// another system is read, and what becomes of its 8-bit text.
#include "inifile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "codepage.h"
#include "sandbox.h"
#include "test_text.h"

namespace {

using namespace std::string_literals;

TEST(CodePages, Windows1252BecomesUtf8AndUndefinedBytesBecomeReplacements) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"Caf\xE9", "Caf\xC3\xA9"},                                            // é
        {"\x80 \x9F \xA0 \xFF", "\xE2\x82\xAC \xC5\xB8 \xC2\xA0 \xC3\xBF"},  // € Ÿ nbsp ÿ
        {"\x81\x8D\x8F\x90\x9D", R + R + R + R + R},
        {"a\0b"s, "a\0b"s},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(Utf8FromWindows1252(c.in)), Hex(c.out)) << Hex(c.in);
}

TEST(CodePages, OnlyWellFormedUtf8IsPassedOn) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"ok \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "ok \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC0\xAF", R + R},                 // overlong "/"
        {"\xE0\x80\xAF", R + R + R},         // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},         // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
        {"\xE2\x82", R + R},                 // cut short at the end
        {"\xE2\x82x", R + R + "x"},          // cut short before ASCII
        {"\x80\xBF", R + R},                 // lone continuation bytes
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(ValidUtf8(c.in)), Hex(c.out)) << Hex(c.in);
}

TEST(CodePages, Utf16InEitherOrderWithPairsAndLoneSurrogates) {
    const std::string R = "\xEF\xBF\xBD";
    EXPECT_EQ(Utf8FromUtf16("A\0\xE9\0"s), "A\xC3\xA9");
    EXPECT_EQ(Utf8FromUtf16("\0A\0\xE9"s, true), "A\xC3\xA9");
    EXPECT_EQ(Hex(Utf8FromUtf16("\x3D\xD8\x00\xDE"s)), Hex("\xF0\x9F\x98\x80"));  // a pair
    EXPECT_EQ(Hex(Utf8FromUtf16("\x3D\xD8" "A\0"s)), Hex(R + "A"));               // high alone
    EXPECT_EQ(Hex(Utf8FromUtf16("\x00\xDE"s)), Hex(R));                            // low alone
    EXPECT_EQ(Utf8FromUtf16("A\0B"s), "A") << "an odd last byte is dropped";
}

// ---- Reading ----

TEST(IniFile, FindsSectionsAndKeysInAnyCaseAndTheFirstMatchWins) {
    const CIniFile ini(
        "[Site One]\n"
        "Host=first\n"
        "HOST=second\n"
        "[other]\n"
        "host=elsewhere\n"
        "[SITE ONE]\n"
        "Host=third\n"
        "Extra=only in the repeat\n"s);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"Site One", "Host", "first"}, {"site one", "HOST", "first"}, {"SITE ONE", "host", "first"},
        {"Other", "Host", "elsewhere"}, {"Site One", "Extra", "(default)"}, {"Site", "Host", "(default)"},
        {"Site One", "Hos", "(default)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(ini.GetString(c.section, c.key, "(default)")), c.value) << c.section << "/" << c.key;
    const std::vector<CString> names = ini.GetSectionNames();
    ASSERT_EQ(names.size(), 2u) << "a repeated section is listed once";
    EXPECT_EQ(std::string(names[0]), "Site One");
    EXPECT_EQ(std::string(names[1]), "other");
}

TEST(IniFile, LinesCommentsBlanksAndQuotes) {
    const CIniFile ini(
        "Orphan=before any section\r\n"
        "  [  Spaced  ]  \r\n"
        "; HOST=commented out\r\n"
        "   ;COMMENT=also commented\r\n"
        "\tHOST \t=  ftp.example.org \t\r\n"
        "DIR=\"/pub/with space \"\r\n"
        "LOCDIR='/home/u'\r\n"
        "UID=\"unbalanced\r\n"
        "PWD=\"\"\r\n"
        "COMMENT=a; not a comment = still the value\r\n"
        "NOEQUALS\r\n"
        "=no key\r\n"
        "[Last]\n"
        "K=no line end at the end"s);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"Spaced", "HOST", "ftp.example.org"},
        {"Spaced", "DIR", "/pub/with space "},
        {"Spaced", "LOCDIR", "/home/u"},
        {"Spaced", "UID", "\"unbalanced"},
        {"Spaced", "PWD", ""},
        {"Spaced", "COMMENT", "a; not a comment = still the value"},
        {"Spaced", "NOEQUALS", ""},
        {"Last", "K", "no line end at the end"},
        {"Spaced", "Orphan", "(default)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(ini.GetString(c.section, c.key, "(default)")), c.value) << c.section << "/" << c.key;
    const std::vector<CString> names = ini.GetSectionNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(std::string(names[0]), "Spaced");
}

TEST(IniFile, ValuesAreReadWholeWhateverTheirLength) {
    const std::string longValue(70000, 'x');
    const CIniFile ini("[s]\nCOMMENT=" + longValue + "\nDIR=/after\n");
    EXPECT_EQ(ini.GetString("s", "COMMENT", "").str(), longValue);
    EXPECT_EQ(std::string(ini.GetString("s", "DIR", "")), "/after");
}

TEST(IniFile, TheByteOrderMarkGivesTheEncodingAndWindows1252IsTheRest) {
    const std::string eAcute = "\xC3\xA9";
    struct Case {
        const char* what;
        std::string bytes;
        std::string section;
        std::string value;
    };
    const Case cases[] = {
        {"no mark: Windows-1252", "[Caf\xE9]\nK=\x80 5\n", "Caf" + eAcute, "\xE2\x82\xAC 5"},
        {"UTF-8 mark", "\xEF\xBB\xBF[Caf\xC3\xA9]\nK=\xE2\x82\xAC 5\n", "Caf" + eAcute, "\xE2\x82\xAC 5"},
        {"UTF-8 mark, broken text", "\xEF\xBB\xBF[s]\nK=\xE9\n", "s", "\xEF\xBF\xBD"},
        {"UTF-16LE mark", "\xFF\xFE[\0s\0]\0\r\0\n\0K\0=\0\xE9\0"s, "s", eAcute},
        {"UTF-16BE mark", "\xFE\xFF\0[\0s\0]\0\n\0K\0=\0\xE9"s, "s", eAcute},
    };
    for (const Case& c : cases) {
        const CIniFile ini(c.bytes);
        const std::vector<CString> names = ini.GetSectionNames();
        ASSERT_EQ(names.size(), 1u) << c.what;
        EXPECT_EQ(Hex(names[0].str()), Hex(c.section)) << c.what;
        EXPECT_EQ(Hex(ini.GetString(c.section.c_str(), "K", "").str()), Hex(c.value)) << c.what;
    }
}

TEST(IniFile, NumbersAreTheLeadingDigitsAndMissingOrEmptyGiveTheDefault) {
    const CIniFile ini(
        "[s]\nA=1\nB=2\nC= 1 \nD=1abc\nE=abc\nF=-3\nG=+7\nH=\nI=99999999999\nJ=-99999999999\nK=4294967297\n"s);
    struct Case {
        const char* key;
        int value;
    };
    const Case cases[] = {
        {"A", 1}, {"B", 2}, {"C", 1}, {"D", 1}, {"E", 0}, {"F", -3}, {"G", 7}, {"H", 42},
        {"I", INT_MAX}, {"J", INT_MIN}, {"K", INT_MAX}, {"missing", 42},
    };
    for (const Case& c : cases) EXPECT_EQ(ini.GetInt("s", c.key, 42), c.value) << c.key;
}

TEST(IniFile, LoadReadsRegularFilesOnlyAndWithinItsBound) {
    Sandbox box;
    CIniFile ini;
    const auto file = box.writeFile("ws_ftp.ini", "[s]\nK=v\n");
    ASSERT_TRUE(ini.Load(file.c_str()));
    EXPECT_EQ(std::string(ini.GetString("s", "K", "")), "v");

    EXPECT_FALSE(ini.Load(box.file("missing.ini").c_str()));
    EXPECT_TRUE(ini.GetSectionNames().empty()) << "a failed load leaves nothing of the last one";
    EXPECT_FALSE(ini.Load(box.makeFolder("folder.ini").c_str()));
    const auto fifo = box.file("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ini.Load(fifo.c_str())) << "a FIFO is refused without waiting for a writer";

    const auto big = box.writeFile("big.ini", "[s]\n");
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(CIniFile::kMaxFileBytes) + 1), 0);
    EXPECT_FALSE(ini.Load(big.c_str()));
}

}  // namespace
