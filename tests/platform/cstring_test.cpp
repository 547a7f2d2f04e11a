// CString members whose edge behaviour the system relies on.
#include <gtest/gtest.h>

#include "cstring.h"
#include "strtable.h"

namespace {

TEST(CStringText, SlicesClampToTheText) {
    CString s("abcdef");
    EXPECT_EQ(s.Left(3), "abc");
    EXPECT_EQ(s.Left(99), "abcdef");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Right(2), "ef");
    EXPECT_EQ(s.Right(99), "abcdef");
    EXPECT_EQ(s.Mid(4), "ef");
    EXPECT_EQ(s.Mid(9), "");
    EXPECT_EQ(s.Mid(1, 2), "bc");
    EXPECT_EQ(s.Mid(5, 9), "f");
}

TEST(CStringText, SearchTrimCaseAndReplace) {
    CString s("  Path/To/File.TXT \r\n");
    EXPECT_EQ(s.Find('/'), 6);
    EXPECT_EQ(s.ReverseFind('/'), 9);
    EXPECT_EQ(s.Find("To"), 7);
    EXPECT_EQ(s.Find('/', 7), 9);
    EXPECT_EQ(s.Find('#'), -1);
    s.Trim();
    EXPECT_EQ(s, "Path/To/File.TXT");
    EXPECT_EQ(s.CompareNoCase("path/to/file.txt"), 0);
    EXPECT_LT(CString("a").CompareNoCase("B"), 0);
    CString u = s;
    u.MakeUpper();
    EXPECT_EQ(u, "PATH/TO/FILE.TXT");
    EXPECT_EQ(s.Replace("/", "\\"), 2);
    EXPECT_EQ(s, "Path\\To\\File.TXT");
}

TEST(CStringText, FormatTakesCStringArgumentsAndLongResults) {
    CString name("world");
    CString s;
    s.Format("hello %s %d", name, 42);
    EXPECT_EQ(s, "hello world 42");
    CString big(std::string(1000, 'x'));
    s.Format("[%s]", big);
    EXPECT_EQ(s.GetLength(), 1002);
}

TEST(CStringText, KeepsEmbeddedNulBytes) {
    CString s(std::string("a\0b", 3));
    EXPECT_EQ(s.GetLength(), 3);
}

TEST(StringTable, LoadsRegisteredTextsAndEmptyForUnknownIds) {
    CString s;
    EXPECT_TRUE(s.LoadString(61645));
    EXPECT_EQ(s, "Connection Closed\r\n");
    EXPECT_FALSE(s.LoadString(1));
    EXPECT_EQ(s, "");
}

}  // namespace
