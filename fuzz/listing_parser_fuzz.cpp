// Feeds listing lines of every server type through the listing-line parser.
// The first byte picks the listing's starting server type (-1 to 9); the
// rest is cut into lines at CR LF, as the folder cuts a listing file, and
// the lines are parsed in order with one server-type variable.
//
// Checked for every line: the type changes only as the parser may change it
// (1 to 0 or 8; a UNIX-form type to 8), the entry is a folder or a file not
// yet looked up, its name is part of the line and its full path is the
// parent path and the name, it compares equal to itself, and its
// folder-cache record reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "listparse.h"

namespace {

constexpr std::string_view kParent = "/pub/";

bool AllowedChange(int before, int after) {
    if (before == after) return true;
    if (before == SERVER_WINDOWS_NT) return after == SERVER_OTHER || after == SERVER_GENERIC;
    bool unixForm = before != SERVER_VMS_MULTINET && before != SERVER_VMS_VAX && before != SERVER_GENERIC;
    return unixForm && after == SERVER_GENERIC;
}

std::string Record(const CFTPItem& e) {
    CArchive ar(CArchive::store);
    ar.WriteObject(&e);
    return ar.StoredBytes();
}

void CheckEntry(const CFTPItem& e, std::string_view line) {
    if (e.m_nIcon != 0 && e.m_nIcon != -1) __builtin_trap();
    if ((e.m_nIcon == 0) != (e.m_strType == "Folder")) __builtin_trap();
    if (e.m_strName.IsEmpty()) return;
    if (line.find(e.m_strName.str()) == std::string_view::npos) __builtin_trap();
    if (e.m_strFullPath.str() != std::string(kParent) + e.m_strName.str()) __builtin_trap();
    for (int code = -1; code <= 16; ++code)
        if (e.Compare(&e, code) != 0) __builtin_trap();
    (void)e.GetDateText();
    std::string bytes = Record(e);
    CArchive in(CArchive::load, bytes);
    auto back = in.ReadNewObject(RUNTIME_CLASS(CFTPItem));
    if (!back || in.BytesLeft() != 0) __builtin_trap();
    if (Record(*static_cast<CFTPItem*>(back.get())) != bytes) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    int type = data[0] % 11 - 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        size_t end = rest.find("\r\n");
        std::string line(rest.substr(0, end));  // its own allocation, so reads past it are caught
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        std::unique_ptr<CFTPItem> e(static_cast<CFTPItem*>(CFTPItem::CreateObject()));
        int before = type;
        ParseListingLine(*e, type, kParent, line);
        if (!AllowedChange(before, type)) __builtin_trap();
        CheckEntry(*e, line);
    }
    return 0;
}
