#include "shellhost.h"

#include <dlfcn.h>
#include <strings.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "registry.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kHandlersKey = "Directory\\shellex\\CopyHookHandlers";

// The value as text, without trailing NULs; empty when missing or not text.
std::string ReadString(HKEY key, const char* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return {};
    std::string text(size, '\0');
    if (size && RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
                    ERROR_SUCCESS)
        return {};
    text.resize(size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::string ReadSubKeyString(HKEY root, const std::string& subKey, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    std::string text = ReadString(key, name);
    RegCloseKey(key);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool ParseClassId(const std::string& text, GUID* out) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    std::uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-') return false;
            continue;
        }
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
        ++i;
    }
    GUID g{};
    g.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    *out = g;
    return true;
}

ShellHost::ShellHost() { Load(); }

ShellHost::~ShellHost() {
    for (auto it = m_hooks.rbegin(); it != m_hooks.rend(); ++it) {
        it->hook->Release();
        if (it->canUnloadNow() == S_OK) dlclose(it->library);
    }
}

void ShellHost::Load() {
    HKEY handlers = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, kHandlersKey, 0, KEY_READ, &handlers) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        char name[kRegMaxKeyName + 1];
        DWORD cch = sizeof name;
        LONG rc = RegEnumKeyEx(handlers, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        std::string idText = ReadSubKeyString(handlers, name, nullptr);
        GUID clsid;
        if (!ParseClassId(idText, &clsid)) continue;
        std::string server = "CLSID\\" + idText + "\\InProcServer32";
        std::string path = ReadSubKeyString(HKEY_CLASSES_ROOT, server, nullptr);
        std::string threading = ReadSubKeyString(HKEY_CLASSES_ROOT, server, "ThreadingModel");
        // Only an absolute path: never a search of the loader's folders.
        if (path.empty() || path.front() != '/' || strcasecmp(threading.c_str(), "Apartment") != 0) continue;
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) continue;
        auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(library, "DllGetClassObject"));
        auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(library, "DllCanUnloadNow"));
        IClassFactory* factory = nullptr;
        ICopyHookA* hook = nullptr;
        if (getClassObject && canUnloadNow &&
            getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK && factory) {
            if (factory->CreateInstance(nullptr, IID_IShellCopyHookA, reinterpret_cast<void**>(&hook)) != S_OK)
                hook = nullptr;
            factory->Release();
        }
        if (!hook) {
            if (!canUnloadNow || canUnloadNow() == S_OK) dlclose(library);
            continue;
        }
        m_hooks.push_back({library, hook, canUnloadNow});
    }
    RegCloseKey(handlers);
}

UINT ShellHost::Ask(UINT func, const std::string& src, const std::string& dest) {
    for (const Hook& h : m_hooks) {
        UINT answer = h.hook->CopyCallback(nullptr, func, 0, src.c_str(), 0, dest.empty() ? nullptr : dest.c_str(), 0);
        if (answer != IDYES) return answer;
    }
    return IDYES;
}

static std::string Child(const std::string& folder, const std::string& src) {
    return (fs::path(folder) / fs::path(src).filename()).string();
}

bool ShellHost::CopyFolder(const std::string& src, const std::string& destFolder) {
    std::string dest = Child(destFolder, src);
    if (Ask(FO_COPY, src, dest) != IDYES) return false;
    std::error_code ec;
    fs::copy(src, dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

bool ShellHost::MoveFolder(const std::string& src, const std::string& destFolder) {
    std::string dest = Child(destFolder, src);
    if (Ask(FO_MOVE, src, dest) != IDYES) return false;
    std::error_code ec;
    fs::rename(src, dest, ec);
    return !ec;
}

bool ShellHost::RenameFolder(const std::string& src, const std::string& newPath) {
    if (Ask(FO_RENAME, src, newPath) != IDYES) return false;
    std::error_code ec;
    fs::rename(src, newPath, ec);
    return !ec;
}

bool ShellHost::DeleteFolder(const std::string& src) {
    if (Ask(FO_DELETE, src, {}) != IDYES) return false;
    std::error_code ec;
    fs::remove_all(src, ec);
    return !ec;
}
