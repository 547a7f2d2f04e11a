// Registry helpers (see reghelpers.h).
#include "reghelpers.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view Text(LPCTSTR s) { return s ? std::string_view(s) : std::string_view(); }

std::string_view WithoutLeadingBackslashes(std::string_view path) {
    size_t first = path.find_first_not_of('\\');
    return first == std::string_view::npos ? std::string_view() : path.substr(first);
}

// Opens or creates one component below parent.
using StepFn = LONG (*)(HKEY parent, const std::string& name, HKEY* result);

LONG OpenStep(HKEY parent, const std::string& name, HKEY* result) {
    return RegOpenKeyEx(parent, name.c_str(), 0, KEY_ALL_ACCESS, result);
}

LONG CreateStep(HKEY parent, const std::string& name, HKEY* result) {
    return RegCreateKeyEx(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          result, nullptr);
}

#ifndef CORVANE_SETUP_BUILD
LONG ReadStep(HKEY parent, const std::string& name, HKEY* result) {
    return RegOpenKeyEx(parent, name.c_str(), 0, KEY_READ, result);
}
#endif

// Walks path component by component from root. Each key reached is closed
// once the next one is open, so only the last one stays open, and none at
// all on failure. Returns root when no component was taken.
HKEY WalkKeyPath(HKEY root, std::string_view path, StepFn step) {
    UniqueRegKey current;
    while (!path.empty()) {
        size_t cut = path.find('\\');
        std::string name(path.substr(0, cut));
        path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
        if (name.empty()) continue;  // "a\\b": stays at the same key
        HKEY next = nullptr;
        if (step(current ? current.get() : root, name, &next) != ERROR_SUCCESS) return nullptr;
        current.reset(next);
    }
    return current ? current.release() : root;
}

HKEY WalkFromRoot(HKEY root, LPCTSTR path, StepFn step) {
    std::string_view text = Text(path);
    if (text.empty()) return root;
    text = WithoutLeadingBackslashes(text);
    if (text.empty()) return nullptr;
    return WalkKeyPath(root, text, step);
}

}  // namespace

HKEY OpenRegKeyPath(HKEY root, LPCTSTR path) { return WalkFromRoot(root, path, OpenStep); }

HKEY CreateRegKeyPath(HKEY root, LPCTSTR path) { return WalkFromRoot(root, path, CreateStep); }

BOOL ReadRegString(HKEY key, LPCTSTR name, CString& out) {
    if (Text(name).empty()) return FALSE;
    // Another process may change the value between the size query and the read.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD type = REG_NONE, size = 0;
        if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
            return FALSE;
        std::string bytes(size, '\0');
        LONG r = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
        if (r == ERROR_MORE_DATA) continue;
        if (r != ERROR_SUCCESS || type != REG_SZ) return FALSE;
        bytes.resize(size);
        bytes.resize(strnlen(bytes.data(), bytes.size()));
        out = CString(std::move(bytes));
        return TRUE;
    }
    return FALSE;
}

#ifndef CORVANE_SETUP_BUILD

BOOL RegKeyPathExists(HKEY root, LPCTSTR path) {
    HKEY last = WalkKeyPath(root, Text(path), ReadStep);
    if (!last) return FALSE;
    RegCloseKey(last);
    return TRUE;
}

#else

BOOL WriteRegString(HKEY key, LPCTSTR name, LPCTSTR text) {
    LPCTSTR value = text ? text : "";
    return RegSetValueEx(key, name ? name : "", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                         static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
}

BOOL DeleteRegKeyTree(HKEY parent, LPCTSTR name) {
    // An empty name would walk to parent itself and empty it.
    if (WithoutLeadingBackslashes(Text(name)).empty()) return FALSE;
    UniqueRegKey key(OpenRegKeyPath(parent, name));
    if (!key) return FALSE;
    // Each deletion moves the remaining sub-keys up, so index 0 again.
    char child[260];
    DWORD size = sizeof child;
    while (RegEnumKeyEx(key.get(), 0, child, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        if (!DeleteRegKeyTree(key.get(), child)) return FALSE;
        size = sizeof child;
    }
    key.reset();
    return RegDeleteKey(parent, name) == ERROR_SUCCESS;
}

#endif
