// LZ expansion: SZDD files as mscompress makes them are expanded byte for
// byte, other files copied unchanged, damaged ones refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lz.h"
#include "sandbox.h"

namespace {

// Text with long repeats and varied bytes, so that matches reach back across
// the whole window and literals of every value occur.
std::string SampleBytes(size_t size) {
    std::string s;
    unsigned x = 12345;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        if ((x >> 16) % 3 == 0 && s.size() > 5000)
            s += s.substr(s.size() - 4000 - (x >> 20) % 500, 20 + (x >> 8) % 200);
        else
            s += static_cast<char>(x >> 24);
    }
    s.resize(size);
    return s;
}

// Compresses the file with mscompress; returns the compressed file's path.
std::string Compress(const std::filesystem::path& file) {
    const std::string command = "mscompress '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file.string() + "_";
}

// Runs LZCopy from source to a new file dest; the result and dest's bytes.
LONGLONG Expand(const std::string& source, const std::filesystem::path& dest) {
    const int in = LZOpenFile(source.c_str(), OF_READ);
    const int out = LZOpenFile(dest.c_str(), OF_CREATE);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    const LONGLONG n = LZCopy(in, out);
    LZClose(in);
    LZClose(out);
    return n;
}

TEST(LzTest, CompressedFilesExpandByteForByte) {
    const struct {
        const char* name;
        size_t size;
    } cases[] = {{"empty", 0}, {"sixteen bytes", 16}, {"inside the window", 3000}, {"many windows", 300000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const std::string bytes = SampleBytes(c.size);
        const std::string packed = Compress(box.writeFile("data.bin", bytes));
        ASSERT_NE(box.readFile("data.bin_"), bytes);
        EXPECT_EQ(Expand(packed, box.file("out")), static_cast<LONGLONG>(bytes.size()));
        EXPECT_EQ(box.readFile("out"), bytes);
    }
}

TEST(LzTest, OtherFilesAreCopiedUnchanged) {
    const std::string cases[] = {"", "SZ", "SZDD", "SZDD\x88\xF0\x27", "readme\r\nline two\r\n",
                                 SampleBytes(200000)};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 20));
        Sandbox box;
        EXPECT_EQ(Expand(box.writeFile("plain", bytes).string(), box.file("out")),
                  static_cast<LONGLONG>(bytes.size()));
        EXPECT_EQ(box.readFile("out"), bytes);
    }
}

TEST(LzTest, APipeIsCopiedAsItComes) {
    Sandbox box;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string bytes = "SZDD\x88\xF0\x27\x33 read from a pipe";
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    const int out = LZOpenFile(box.file("out").c_str(), OF_CREATE);
    EXPECT_EQ(LZCopy(fds[0], out), static_cast<LONGLONG>(bytes.size()));
    LZClose(out);
    LZClose(fds[0]);
    EXPECT_EQ(box.readFile("out"), bytes);
}

TEST(LzTest, DamagedCompressedFilesFail) {
    Sandbox box;
    const std::string packed = box.readFile(
        std::filesystem::path(Compress(box.writeFile("data.bin", SampleBytes(20000)))).filename().string());
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"header only", packed.substr(0, 14)},
        {"cut in the middle", packed.substr(0, packed.size() / 2)},
        {"cut before the length", packed.substr(0, 10)},
        {"unknown method", packed.substr(0, 8) + "B" + packed.substr(9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(Expand(box.writeFile("bad_", c.bytes).string(), box.file("out")), 0);
    }
}

TEST(LzTest, BadHandlesAreRefused) {
    Sandbox box;
    EXPECT_EQ(LZOpenFile(box.file("missing").c_str(), OF_READ), LZERROR_BADINHANDLE);
    EXPECT_EQ(LZOpenFile(box.file("no/such/folder").c_str(), OF_CREATE), LZERROR_BADOUTHANDLE);
    EXPECT_EQ(LZCopy(-1, 1), LZERROR_BADINHANDLE);
    EXPECT_EQ(LZCopy(0, -1), LZERROR_BADOUTHANDLE);
}

}  // namespace
