// CFile and CMemFile: open modes, 64-bit positions, errors as exceptions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "file.h"
#include "sandbox.h"

namespace {

TEST(CFileModes, CreateTruncatesUnlessNoTruncateAndReadFindsTheBytes) {
    Sandbox box;
    const std::string path = box.writeFile("f.bin", "0123456789").string();
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate));
    EXPECT_EQ(f.GetLength(), 10u);
    EXPECT_EQ(f.SeekToEnd(), 10u);
    f.Write("ab", 2);
    f.Close();
    EXPECT_EQ(box.readFile("f.bin"), "0123456789ab");

    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeWrite | CFile::modeCreate));
    EXPECT_EQ(f.GetLength(), 0u);
    f.Write("xyz", 3);
    f.Close();
    char buf[8] = {};
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(f.Read(buf, sizeof buf), 3u);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
}

TEST(CFileModes, PositionsBeyondFourGigabytesAreKept) {
    Sandbox box;
    const std::string path = box.file("sparse").string();
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeReadWrite | CFile::modeCreate));
    const ULONGLONG far = (5ULL << 30) + 7;
    EXPECT_EQ(f.Seek(static_cast<LONGLONG>(far), CFile::begin), far);
    f.Write("z", 1);
    EXPECT_EQ(f.GetLength(), far + 1);
    EXPECT_EQ(f.GetPosition(), far + 1);
}

TEST(CFileModes, FailuresReportTheirCause) {
    Sandbox box;
    CFile f;
    CFileException e(CFileException::none, 0, "");
    EXPECT_FALSE(f.Open(box.file("missing/x").c_str(), CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    box.makeFolder("dir");
    EXPECT_FALSE(f.Open(box.file("dir").c_str(), CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::accessDenied);
    ASSERT_TRUE(f.Open(box.writeFile("ro", "x").c_str(), CFile::modeRead));
    EXPECT_THROW(f.Write("y", 1), CFileException);
}

TEST(CMemFileData, WritesReadBackAndSeekPastTheEndFillsWithZeros) {
    CMemFile m;
    m.Write("hello", 5);
    m.Seek(7, CFile::begin);
    m.Write("!", 1);
    EXPECT_EQ(m.Data(), std::string("hello\0\0!", 8));
    m.SeekToBegin();
    char buf[4];
    EXPECT_EQ(m.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "hell");
    EXPECT_THROW(m.Seek(-1, CFile::begin), CFileException);
}

TEST(FileTimes, AreSetOnTheFile) {
    Sandbox box;
    const std::string path = box.writeFile("t", "x").string();
    ASSERT_TRUE(SetFileTimes(path.c_str(), 1000000000, 1000000100));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000100);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_FALSE(SetFileTimes(box.file("nope").c_str(), 1, 1));
}

}  // namespace
