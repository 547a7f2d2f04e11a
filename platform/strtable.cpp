#include "strtable.h"

#include <mutex>
#include <unordered_map>

#include "cstring.h"

namespace {
struct Table {
    std::mutex lock;
    std::unordered_map<UINT, const char*> texts;
};
Table& TheTable() {
    static Table t;
    return t;
}
}  // namespace

void RegisterBuiltinStrings();

void RegisterStringTable(const StringResource* table, size_t count) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    for (size_t i = 0; i < count; ++i) t.texts[table[i].id] = table[i].text;
}

const char* FindStringResource(UINT id) {
    RegisterBuiltinStrings();
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.texts.find(id);
    return it == t.texts.end() ? nullptr : it->second;
}

CString LoadStringText(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
}
