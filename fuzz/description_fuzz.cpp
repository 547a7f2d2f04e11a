// Feeds description files through the reader that turns their text into
// names and descriptions, as the description loader does after its
// retrieval (the text first cut at each 1024-byte block's first NUL).
//
// Checked for every name found: it is not empty, holds no blank, tab or LF,
// and is part of the text; its description holds no tab or LF, begins with
// no white space and is part of the text; one that was not cut at a tab has
// no white space at its end and is neither a date nor all digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftpdir.h"
#include "helpers.h"

namespace {

bool White(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void Check(std::string_view text, const CString& name, const CString& description) {
    const bool cut = description.GetLength() > 0 && text.find(description.str() + "\t") != std::string_view::npos;
    const std::string& n = name.str();
    const std::string& d = description.str();
    if (n.empty() || n.find_first_of(" \t\n") != std::string::npos) __builtin_trap();
    if (text.find(n) == std::string_view::npos) __builtin_trap();
    if (d.find_first_of("\t\n") != std::string::npos) __builtin_trap();
    if (!d.empty()) {
        if (White(d.front()) || text.find(d) == std::string_view::npos) __builtin_trap();
        if (!cut && (White(d.back()) || IsNumeric(d.c_str()) || IsDateText(d.c_str()))) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string text = TextFromBlocks(std::string_view(reinterpret_cast<const char*>(data), size));
    if (text.find('\0') != std::string::npos) __builtin_trap();
    ReadDescriptionText(text, [&](const CString& name, const CString& description) { Check(text, name, description); });
    return 0;
}
