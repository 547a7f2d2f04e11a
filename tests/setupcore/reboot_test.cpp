// The delayed file operations, done at once, and the "[rename]" writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "reboot.h"
#include "sandbox.h"

namespace {

TEST(RebootTest, OperationsHappenAtOnceWithTheirResult) {
    Sandbox box;
    const auto existing = box.writeFile("lib.so", "old");
    const auto fresh = box.writeFile("lib.so.new", "new");
    EXPECT_TRUE(ReplaceFileOnReboot(fresh.c_str(), existing.c_str()));
    EXPECT_EQ(box.readFile("lib.so"), "new");
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_FALSE(ReplaceFileOnReboot(fresh.c_str(), existing.c_str()));  // gone already

    EXPECT_TRUE(DeleteFileOnReboot(existing.c_str()));
    EXPECT_FALSE(std::filesystem::exists(existing));
    EXPECT_FALSE(DeleteFileOnReboot(existing.c_str()));
}

TEST(RebootTest, RenameLinesPutTheExistingFileLeft) {
    EXPECT_EQ(RenameDeleteLine("/tmp/setup").str(), "NUL=/tmp/setup");
    EXPECT_EQ(RenameReplaceLine("/sys/kivoext.so", "/tmp/kivoext.so").str(), "/sys/kivoext.so=/tmp/kivoext.so");
}

TEST(RebootTest, LineGoesFirstIntoTheSection) {
    const struct {
        const char* name;
        const char* before;  // nullptr: no file
        std::vector<const char*> lines;
        const char* after;
    } cases[] = {
        {"no file", nullptr, {"NUL=/tmp/SETUP"}, "[rename]\r\nNUL=/tmp/SETUP\r\n"},
        {"empty file", "", {"NUL=/a"}, "[rename]\r\nNUL=/a\r\n"},
        {"header in another case", "[Rename]\r\nNUL=/old\r\n", {"NUL=/new"}, "[Rename]\r\nNUL=/new\r\nNUL=/old\r\n"},
        {"other sections only", "[boot]\nshell=x  \n\n[386enh]\r\nkey=1", {"NUL=/a"},
         "[boot]\r\nshell=x\r\n\r\n[386enh]\r\nkey=1\r\n[rename]\r\nNUL=/a\r\n"},
        {"section among others", "[a]\r\nx=1\r\n[rename]\t\r\nNUL=/old\r\n[b]\r\ny=2\r\n", {"NUL=/new"},
         "[a]\r\nx=1\r\n[rename]\r\nNUL=/new\r\nNUL=/old\r\n[b]\r\ny=2\r\n"},
        {"two calls", nullptr, {"NUL=/first", "/x=/y"}, "[rename]\r\n/x=/y\r\nNUL=/first\r\n"},
        {"header text inside a line", "[a]\r\npath=/d/[rename]x\r\n", {"NUL=/a"},
         "[a]\r\npath=/d/[rename]x\r\n[rename]\r\nNUL=/a\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        if (c.before) box.writeFile("wininit.ini", c.before);
        for (const char* line : c.lines) EXPECT_TRUE(AddRenameSectionLine(box.file("wininit.ini").c_str(), line));
        EXPECT_EQ(box.readFile("wininit.ini"), c.after);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.path()), {}), 1) << "a temporary file stayed";
    }
}

TEST(RebootTest, FailuresLeaveTheFileUntouched) {
    Sandbox box;
    const std::string before = "[rename]\r\nNUL=/old\r\n[other]\r\nkey=value\r\n";
    const auto ini = box.writeFile("wininit.ini", before);
    ::chmod(ini.c_str(), 0640);

    g_renameSectionReadLimit = 12;  // the read fails after the first line
    EXPECT_FALSE(AddRenameSectionLine(ini.c_str(), "NUL=/new"));
    g_renameSectionReadLimit = -1;
    EXPECT_EQ(box.readFile("wininit.ini"), before);

    for (const char* bad : {"NUL=/a\r\n[boot]", "NUL=/a\nx", "NUL=/a\r"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(AddRenameSectionLine(ini.c_str(), bad));
    }
    EXPECT_FALSE(AddRenameSectionLine(box.file("no/folder/wininit.ini").c_str(), "NUL=/a"));
    EXPECT_EQ(box.readFile("wininit.ini"), before);

    EXPECT_TRUE(AddRenameSectionLine(ini.c_str(), "NUL=/new"));
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its mode";
}

TEST(RebootTest, WritersAtOnceLoseNoLine) {
    Sandbox box;
    const std::string ini = box.file("wininit.ini").string();
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w)
        writers.emplace_back([&ini, w] {
            for (int i = 0; i < 25; ++i)
                EXPECT_TRUE(AddRenameSectionLine(ini.c_str(), "NUL=/w" + std::to_string(w) + "/" + std::to_string(i)));
        });
    for (auto& t : writers) t.join();
    const std::string text = box.readFile("wininit.ini");
    for (int w = 0; w < 6; ++w)
        for (int i = 0; i < 25; ++i)
            EXPECT_NE(text.find("NUL=/w" + std::to_string(w) + "/" + std::to_string(i) + "\r\n"), std::string::npos);
    EXPECT_EQ(text.find("[rename]"), text.rfind("[rename]"));
}

}  // namespace
