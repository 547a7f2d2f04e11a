// The place a direct-save target names for a drag out of the file list.
#include "dragout.h"

#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"

namespace {

struct AnswerCase {
    const char* name;
    const char* uri;     // "@" stands for the sandbox's root
    const char* folder;  // the expected folder; "" for a refusal
};

const AnswerCase kAnswers[] = {
    {"existing folder", "file://@/in/kivodrop", "@/in/"},
    {"localhost", "file://localhost@/in/kivodrop", "@/in/"},
    {"kivodrop also earlier in the path", "file://@/kivodrop-old/in/kivodrop", "@/kivodrop-old/in/"},
    {"percent-encoded blank and UTF-8", "file://@/a%20b%C3%A4/kivodrop", "@/a b\xC3\xA4/"},
    {"another host", "file://example.org@/in/kivodrop", ""},
    {"no host part", "file:@/in/kivodrop", ""},
    {"not a file URI", "http://localhost@/in/kivodrop", ""},
    {"bare path", "@/in/kivodrop", ""},
    {"other name", "file://@/in/x", ""},
    {"upper case", "file://@/in/KIVODROP", ""},
    {"longer last component", "file://@/in/kivodrop2", ""},
    {"trailing slash", "file://@/in/kivodrop/", ""},
    {"encoded last component", "file://@/in/kivodro%70", "@/in/"},
    {"encoded slash", "file://@/in%2Fkivodrop", ""},
    {"encoded NUL", "file://@/in%00/kivodrop", ""},
    {"broken escape", "file://@/in%zz/kivodrop", ""},
    {"cut escape", "file://@/in/kivodrop%2", ""},
    {"query", "file://@/in/kivodrop?x", ""},
    {"parent missing", "file://@/gone/kivodrop", ""},
    {"parent a plain file", "file://@/file/kivodrop", ""},
    {"empty", "", ""},
};

std::string Expand(const char* text, const std::string& root) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '@') out += root;
        else out += *p;
    }
    return out;
}

TEST(DirectSaveFolder, AnswerTable) {
    Sandbox box;
    box.makeFolder("in");
    box.makeFolder("kivodrop-old/in");
    box.makeFolder("a b\xC3\xA4");
    box.writeFile("file", "x");
    for (const AnswerCase& c : kAnswers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DirectSaveFolder(Expand(c.uri, box.path().string())), Expand(c.folder, box.path().string()));
    }
}

}  // namespace
