#include "resourcelib.h"

#include <dlfcn.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "helpers.h"

// The built-in table (resources/strings.cpp); it must be in place before a
// library's table, which has to win.
void RegisterBuiltinStrings();

namespace {

// Copies of every library's texts; they must outlive the library, since the
// string table keeps pointers to them until the process ends.
void RegisterCopies(const StringResource* table, size_t count) {
    static std::mutex lock;
    static auto* texts = new std::deque<std::string>;  // never freed: see above
    std::vector<StringResource> copies;
    copies.reserve(count);
    {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t i = 0; i < count; ++i) {
            if (!table[i].text) continue;
            texts->emplace_back(table[i].text);
            copies.push_back({table[i].id, texts->back().c_str()});
        }
    }
    RegisterBuiltinStrings();
    RegisterStringTable(copies.data(), copies.size());
}

}  // namespace

bool IsAcceptedResourceVersion(int major, int minor, int build) { return major == 1 && minor == 0 && build >= 20; }

BOOL CResourceLibrary::Load() { return Load(GetModuleDir()); }

BOOL CResourceLibrary::Load(const CString& folder) {
    if (IsLoaded() || folder.IsEmpty()) return FALSE;
    CString path = folder + kResourceLibraryName;
    int major = 0, minor = 0, build = 0;
    if (!GetFileVersionNumbers(path, major, minor, build) || !IsAcceptedResourceVersion(major, minor, build))
        return FALSE;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return FALSE;
    auto strings = reinterpret_cast<KivoresStringsFunction>(dlsym(handle, kResourceStringsEntry));
    size_t count = 0;
    const StringResource* table = strings ? strings(&count) : nullptr;
    if (!table) {
        dlclose(handle);
        return FALSE;
    }
    RegisterCopies(table, count);
    m_handle = handle;
    return TRUE;
}

void CResourceLibrary::Unload() {
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
}
