// The line ends of ASCII transfers: CR LF from the network becomes LF, also
// when a block ends between the two; LF becomes CR LF on the way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lineends.h"

namespace {

// The local form of the blocks, received one after another.
std::string ToLocal(const std::vector<std::string>& blocks) {
    CTextToLocal text;
    std::string out;
    for (const std::string& block : blocks) {
        std::string part(block.size() + 1, '\0');
        part.resize(text.Convert(block.data(), block.size(), part.data()));
        out += part;
    }
    char last = 0;
    if (text.Finish(&last)) out += last;
    return out;
}

std::string ToNetwork(const std::string& text) {
    std::string out(2 * text.size(), '\0');
    out.resize(TextToNetwork(text.data(), text.size(), out.data()));
    return out;
}

TEST(LineEnds, NetworkTextGetsLocalLineEndsAcrossBlocks) {
    const struct {
        const char* name;
        std::vector<std::string> blocks;
        std::string local;
    } cases[] = {
        {"lines", {"one\r\ntwo\r\n"}, "one\ntwo\n"},
        {"no line end at the end", {"one\r\ntwo"}, "one\ntwo"},
        {"split between CR and LF", {"one\r", "\ntwo\r", "\n"}, "one\ntwo\n"},
        {"a lone CR stays", {"a\rb\r\n"}, "a\rb\n"},
        {"a lone CR at a block's end stays", {"a\r", "b"}, "a\rb"},
        {"a CR before the split CR LF stays", {"a\r\r", "\n"}, "a\r\n"},
        {"CR CR LF", {"a\r\r\nb"}, "a\r\nb"},
        {"a CR block after a CR block", {"a\r", "\r", "\nb"}, "a\r\nb"},
        {"a CR at the very end stays", {"a\r\nb\r"}, "a\nb\r"},
        {"a CR alone at the very end stays", {"a", "\r"}, "a\r"},
        {"an empty block keeps the held CR", {"a\r", "", "\nb"}, "a\nb"},
        {"LF alone stays", {"a\nb\n"}, "a\nb\n"},
        {"LF first", {"\r\n\r\n", "\n"}, "\n\n\n"},
        {"nothing", {}, ""},
        {"NUL bytes pass", {std::string("a\0\r", 3), std::string("\n\0", 2)}, std::string("a\0\n\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToLocal(c.blocks), c.local);
    }
}

TEST(LineEnds, LocalTextGetsNetworkLineEnds) {
    const struct {
        std::string local;
        std::string network;
    } cases[] = {
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"no end", "no end"},
        {"\n\n", "\r\n\r\n"},
        {"a\rb", "a\rb"},
        // A CR of the file is text: it comes back as it was.
        {"a\r\nb", "a\r\r\nb"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(ToNetwork(c.local), c.network);
        EXPECT_EQ(ToLocal({c.network}), c.local) << "the way back";
    }
}

}  // namespace
