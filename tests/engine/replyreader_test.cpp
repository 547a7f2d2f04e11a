// Reply lines and reply ends, fed line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replyreader.h"

namespace {

// Feeds the bytes and returns the final lines found, in order.
std::vector<std::string> Finals(const std::string& bytes, std::string* rest = nullptr) {
    // CutReplyLine takes one line off the front of buffer and fails when no complete line is left,
    // so an unfinished tail stays there for rest. state is kept across lines because a line's
    // meaning depends on whether a multi-line reply is open.
    CString buffer(bytes);
    ReplyState state;
    CString line;
    std::vector<std::string> out;
    while (CutReplyLine(buffer, line))
        if (ClassifyReplyLine(line, state) == ReplyLine::Final) out.push_back(line.str());
    if (rest) *rest = buffer.str();
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> finals;
};

TEST(ReplyReader, FindsTheEndOfEveryReplyForm) {
    // In "230-first, 231 other, 230-more, 230 done" the first line opens a reply with code 230.
    // The second has the form of an ending but the wrong code, the third has the code but a
    // hyphen, so only the fourth is final.
    const Case cases[] = {
        {"single line", "200 OK\r\n", {"200 OK\r\n"}},
        {"multi-line ends at code and blank", "230-first\r\n230-second\r\n230 last\r\n", {"230 last\r\n"}},
        {"banner with a blank line and plain text", "220-Welcome\r\n\r\nPrivate\r\n220 Ready\r\n", {"220 Ready\r\n"}},
        {"indented lines inside", "230-first\r\n 230 indented\r\n230 last\r\n", {"230 last\r\n"}},
        {"another code inside does not end it", "230-first\r\n231 other\r\n230-more\r\n230 done\r\n", {"230 done\r\n"}},
        {"a bare code ends it", "211-Features\r\n MDTM\r\n211\r\n", {"211\r\n"}},
        {"two replies in one segment", "200 a\r\n331 b\r\n", {"200 a\r\n", "331 b\r\n"}},
        {"preliminary then final", "150 Opening\r\n226 Done\r\n", {"150 Opening\r\n", "226 Done\r\n"}},
        {"bare LF line ends", "220-x\n220 y\n", {"220 y\r\n"}},
        {"a leading blank outside a reply is text", " note\r\n200 ok\r\n", {"200 ok\r\n"}},
        {"a short line is final", "OK\r\n", {"OK\r\n"}},
        {"hyphen after a non-code is text", "abc-def\r\n200 ok\r\n", {"200 ok\r\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Finals(c.bytes), c.finals) << c.name;
}

TEST(ReplyReader, KeepsAnIncompleteLineAndWhatFollowsTheFinalLine) {
    std::string rest;
    EXPECT_EQ(Finals("200 done\r\n220 par", &rest), std::vector<std::string>{"200 done\r\n"});
    EXPECT_EQ(rest, "220 par");
}

TEST(ReplyReader, DropsNulBytesFromLines) {
    // The length 9 is given because the text would otherwise end at its NUL, after "200 a".
    EXPECT_EQ(Finals(std::string("200 a\0b\r\n", 9)), std::vector<std::string>{"200 ab\r\n"});
}

TEST(ReplyReader, AReplyPastItsLimitIsTooLong) {
    ReplyState state;
    CString line("230-x\r\n");
    ASSERT_EQ(ClassifyReplyLine(line, state), ReplyLine::Continuation);
    CString filler(std::string(60000, 'a') + "\r\n");
    ReplyLine r = ReplyLine::Continuation;
    // Each filler adds 60002 characters, so the limit must be met within about 2.4 million; the
    // count keeps a missing limit from looping forever.
    for (int i = 0; i < 40 && r == ReplyLine::Continuation; ++i) r = ClassifyReplyLine(filler, state);
    EXPECT_EQ(r, ReplyLine::TooLong);
    // Were the 230 reply still open, this line would be text inside it.
    EXPECT_EQ(ClassifyReplyLine(CString("200 ok\r\n"), state), ReplyLine::Final) << "the state starts over";
}

}  // namespace
