// The copy-hook library through its exports (dlopen of the built library)
// and through the shell host with the hook registered in a sandboxed store.
#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "comtypes.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "shellhost.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh folder for one test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "corvane-copyhook-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        m_dir = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const fs::path& path() const { return m_dir; }

private:
    fs::path m_dir;
};

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Library {
public:
    Library() {
        m_handle = dlopen(KIVOEXT_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) return;
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(m_handle, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(m_handle, "DllCanUnloadNow"));
    }
    ~Library() {
        if (m_handle) dlclose(m_handle);
    }
    bool ok() const { return m_handle && getClassObject && canUnloadNow; }
    void* handle() const { return m_handle; }

    IClassFactory* Factory() {
        void* p = nullptr;
        EXPECT_EQ(getClassObject(CLSID_KivoCopyHook, IID_IClassFactory, &p), S_OK);
        return static_cast<IClassFactory*>(p);
    }
    ICopyHookA* Hook() {
        IClassFactory* f = Factory();
        if (!f) return nullptr;
        void* p = nullptr;
        EXPECT_EQ(f->CreateInstance(nullptr, IID_IShellCopyHookA, &p), S_OK);
        f->Release();
        return static_cast<ICopyHookA*>(p);
    }

    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;

private:
    void* m_handle = nullptr;
};

// The names the library's file defines in its dynamic symbol table.
std::vector<std::string> DefinedDynamicSymbols(const char* path) {
    std::string image = ReadAll(path);
    std::vector<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    if (eh->e_shoff + size_t(eh->e_shnum) * sizeof(Elf64_Shdr) > image.size()) return names;
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
        const char* strtab = image.data() + sh[sh[i].sh_link].sh_offset;
        const auto* sym = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
        for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
            if (sym[k].st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym[k].st_info) == STB_LOCAL) continue;
            if (ELF64_ST_TYPE(sym[k].st_info) == STT_SECTION) continue;
            names.push_back(strtab + sym[k].st_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CopyHookLibrary, ExportsOnlyTheTwoEntryPoints) {
    Library lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    EXPECT_EQ(DefinedDynamicSymbols(KIVOEXT_PATH), (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
}

struct CallbackCase {
    const char* name;
    UINT func;
    const char* destLast;  // last component of the destination
    UINT answer;
    bool dropFile;
};

const CallbackCase kCallbackCases[] = {
    {"copy to kivodrop", FO_COPY, "kivodrop", IDCANCEL, true},
    {"move", FO_MOVE, "kivodrop", IDYES, false},
    {"rename", FO_RENAME, "kivodrop", IDYES, false},
    {"delete", FO_DELETE, "kivodrop", IDYES, false},
    {"upper case", FO_COPY, "KIVODROP", IDYES, false},
    {"longer name", FO_COPY, "kivodrop2", IDYES, false},
    {"prefix", FO_COPY, "xkivodrop", IDYES, false},
};

TEST(CopyHookLibrary, CopyCallbackTable) {
    Library lib;
    ASSERT_TRUE(lib.ok());
    for (const auto& c : kCallbackCases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fs::path src = tmp.path() / "kivodrop";
        fs::create_directory(src);
        std::string dest = (tmp.path() / "target" / c.destLast).string();
        ICopyHookA* hook = lib.Hook();
        ASSERT_NE(hook, nullptr);
        EXPECT_EQ(hook->CopyCallback(nullptr, c.func, 0, src.c_str(), 0, dest.c_str(), 0), c.answer);
        hook->Release();
        if (c.dropFile) {
            EXPECT_EQ(ReadAll(src / "kivodrop.dir"), dest + "\r\n");
            EXPECT_EQ(Names(src), std::vector<std::string>{"kivodrop.dir"});
        } else {
            EXPECT_TRUE(fs::is_empty(src));
        }
    }
}

TEST(CopyHookLibrary, DropFileEdgeCases) {
    Library lib;
    ASSERT_TRUE(lib.ok());
    ICopyHookA* hook = lib.Hook();
    ASSERT_NE(hook, nullptr);

    {  // A second copy replaces the older, longer line.
        TempDir tmp;
        fs::path src = tmp.path() / "kivodrop";
        fs::create_directory(src);
        WriteFile(src / "kivodrop.dir", std::string(500, 'x') + "\r\n");
        std::string dest = (tmp.path() / "kivodrop").string();
        EXPECT_EQ(hook->CopyCallback(nullptr, FO_COPY, 0, src.c_str(), 0, dest.c_str(), 0), IDCANCEL);
        EXPECT_EQ(ReadAll(src / "kivodrop.dir"), dest + "\r\n");
    }
    {  // A source folder whose path is 300 characters long.
        TempDir tmp;
        fs::path src = tmp.path();
        while (src.string().size() < 300 - std::string("/kivodrop").size())
            src /= std::string(std::min<size_t>(40, 300 - 10 - src.string().size()), 'd');
        src /= "kivodrop";
        ASSERT_EQ(src.string().size(), 300u);
        fs::create_directories(src);
        std::string dest = (tmp.path() / "to" / "kivodrop").string();
        EXPECT_EQ(hook->CopyCallback(nullptr, FO_COPY, 0, src.c_str(), 0, dest.c_str(), 0), IDCANCEL);
        EXPECT_EQ(ReadAll(src / "kivodrop.dir"), dest + "\r\n");
    }
    {  // kivodrop.dir as a link to a file elsewhere: that file stays untouched.
        TempDir tmp;
        fs::path src = tmp.path() / "kivodrop";
        fs::create_directory(src);
        WriteFile(tmp.path() / "elsewhere", "keep");
        fs::create_symlink(tmp.path() / "elsewhere", src / "kivodrop.dir");
        std::string dest = (tmp.path() / "to" / "kivodrop").string();
        EXPECT_EQ(hook->CopyCallback(nullptr, FO_COPY, 0, src.c_str(), 0, dest.c_str(), 0), IDCANCEL);
        EXPECT_EQ(ReadAll(tmp.path() / "elsewhere"), "keep");
        EXPECT_FALSE(fs::is_symlink(src / "kivodrop.dir"));
        EXPECT_EQ(ReadAll(src / "kivodrop.dir"), dest + "\r\n");
    }
    for (const char* bad : {"/t\r\n/x/kivodrop", "/t\n/kivodrop", "/t\r/kivodrop"}) {
        SCOPED_TRACE(bad);  // a line break in the destination: refused, no drop file
        TempDir tmp;
        fs::path src = tmp.path() / "kivodrop";
        fs::create_directory(src);
        EXPECT_EQ(hook->CopyCallback(nullptr, FO_COPY, 0, src.c_str(), 0, bad, 0), IDCANCEL);
        EXPECT_TRUE(fs::is_empty(src));
    }
    {  // A source folder that does not exist: refused, nothing written anywhere.
        TempDir tmp;
        fs::path src = tmp.path() / "gone" / "kivodrop";
        std::string dest = (tmp.path() / "kivodrop").string();
        EXPECT_EQ(hook->CopyCallback(nullptr, FO_COPY, 0, src.c_str(), 0, dest.c_str(), 0), IDCANCEL);
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
    hook->Release();
}

TEST(CopyHookLibrary, ObjectsAndReferenceCounts) {
    Library lib;
    ASSERT_TRUE(lib.ok());
    EXPECT_EQ(lib.canUnloadNow(), S_OK);

    IClassFactory* factory = lib.Factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->LockServer(1), E_NOTIMPL);

    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->QueryInterface(IID_IShellCopyHookA, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(factory));
    EXPECT_EQ(factory->Release(), 1u);

    // Aggregation is refused and leaves no object behind.
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(factory, IID_IShellCopyHookA, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    void* h = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellCopyHookA, &h), S_OK);
    auto* hook = static_cast<ICopyHookA*>(h);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE);  // the hook lives on
    EXPECT_EQ(hook->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(hook->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(hook->Release(), 1u);
    EXPECT_EQ(hook->Release(), 0u);
    EXPECT_EQ(lib.canUnloadNow(), S_OK);

    // Another class id or an interface the factory lacks: nothing lives.
    GUID other = CLSID_KivoCopyHook;
    other.Data4[7] ^= 1;
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(lib.getClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(lib.getClassObject(CLSID_KivoCopyHook, IID_IShellCopyHookA, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST(CopyHookLibrary, TracesLoadAndCallsWhenAsked) {
    // A child process, so the library is loaded fresh with the variable set.
    TempDir tmp;
    fs::path out = tmp.path() / "trace";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("KIVOEXT_TRACE", "1", 1);
        FILE* f = freopen(out.c_str(), "w", stderr);
        if (!f) _exit(2);
        void* h = dlopen(KIVOEXT_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!h) _exit(3);
        auto can = reinterpret_cast<DllCanUnloadNowFn>(dlsym(h, "DllCanUnloadNow"));
        can();
        dlclose(h);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(out), "kivext: DllMain()\nkivext: DllCanUnloadNow()\nkivext: DllMain()\n");
}

// The hook registered as it is installed, under the handler name "Corvane".
void RegisterHook(const std::string& library, const char* threading = "Apartment") {
    auto set = [](const std::string& key, const char* name, const std::string& value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    };
    const std::string id = "{5d1c7e42-9a3b-4f60-8c2d-71e0b94a3f16}";
    set("CLSID\\" + id, nullptr, "Corvane Shell Extension");
    set("CLSID\\" + id + "\\InProcServer32", nullptr, library);
    set("CLSID\\" + id + "\\InProcServer32", "ThreadingModel", threading);
    set("Directory\\shellex\\CopyHookHandlers\\Corvane", nullptr, id);
}

TEST(ShellHost, LoadsOnlyWellRegisteredHooks) {
    struct Row {
        const char* name;
        std::string library;
        const char* threading;
        size_t hooks;
    };
    const Row rows[] = {
        {"installed", KIVOEXT_PATH, "Apartment", 1},
        // Relative to the working folder, where dlopen would find it.
        {"relative path", fs::relative(KIVOEXT_PATH, fs::current_path()).string(), "Apartment", 0},
        {"other threading", KIVOEXT_PATH, "Free", 0},
        {"missing library", "/nonexistent/libkivoext.so", "Apartment", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RegistrySandbox reg;
        RegisterHook(r.library, r.threading);
        ShellHost host;
        EXPECT_EQ(host.HookCount(), r.hooks);
    }
    RegistrySandbox reg;
    ShellHost none;
    EXPECT_EQ(none.HookCount(), 0u);
}

TEST(ShellHost, AsksTheHookBeforeEveryFolderOperation) {
    enum Op { Copy, Move, Rename, Delete };
    struct Row {
        const char* name;
        Op op;
        const char* folder;
        bool refused;
    };
    const Row rows[] = {
        {"copy of kivodrop", Copy, "kivodrop", true},   {"copy of KIVODROP", Copy, "KIVODROP", false},
        {"copy of kivodrop2", Copy, "kivodrop2", false}, {"move of kivodrop", Move, "kivodrop", false},
        {"rename of kivodrop", Rename, "kivodrop", false}, {"delete of kivodrop", Delete, "kivodrop", false},
    };
    RegistrySandbox reg;
    RegisterHook(KIVOEXT_PATH);
    ShellHost host;
    ASSERT_EQ(host.HookCount(), 1u);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir tmp;
        fs::path src = tmp.path() / "from" / r.folder;
        fs::path target = tmp.path() / "to";
        fs::create_directories(src);
        fs::create_directories(target);
        WriteFile(src / "inside", "data");
        bool done = false;
        switch (r.op) {
        case Copy: done = host.CopyFolder(src, target); break;
        case Move: done = host.MoveFolder(src, target); break;
        case Rename: done = host.RenameFolder(src, (tmp.path() / "from" / "renamed").string()); break;
        case Delete: done = host.DeleteFolder(src); break;
        }
        EXPECT_EQ(done, !r.refused);
        if (r.refused) {
            EXPECT_TRUE(fs::is_empty(target));  // nothing copied
            EXPECT_EQ(ReadAll(src / "kivodrop.dir"), (target / r.folder).string() + "\r\n");
            continue;
        }
        EXPECT_FALSE(fs::exists(src / "kivodrop.dir"));
        switch (r.op) {
        case Copy:
            EXPECT_EQ(ReadAll(target / r.folder / "inside"), "data");
            EXPECT_TRUE(fs::exists(src));
            break;
        case Move: EXPECT_EQ(ReadAll(target / r.folder / "inside"), "data"); break;
        case Rename: EXPECT_EQ(ReadAll(tmp.path() / "from" / "renamed" / "inside"), "data"); break;
        case Delete: EXPECT_FALSE(fs::exists(src)); break;
        }
        if (r.op != Copy) {
            EXPECT_FALSE(fs::exists(src));
        }
    }
}

TEST(ShellHost, ASecondDropReplacesTheFirstAndALongSourceWorks) {
    RegistrySandbox reg;
    RegisterHook(KIVOEXT_PATH);
    ShellHost host;
    ASSERT_EQ(host.HookCount(), 1u);
    TempDir tmp;
    fs::path src = tmp.path();
    while (src.string().size() < 290) src /= std::string(30, 'p');
    src /= "kivodrop";
    fs::create_directories(src);
    fs::path longTarget = tmp.path() / std::string(60, 'a') / std::string(60, 'b');
    fs::path shortTarget = tmp.path() / "t";
    fs::create_directories(longTarget);
    fs::create_directories(shortTarget);
    EXPECT_FALSE(host.CopyFolder(src, longTarget));
    EXPECT_EQ(ReadAll(src / "kivodrop.dir"), (longTarget / "kivodrop").string() + "\r\n");
    EXPECT_FALSE(host.CopyFolder(src, shortTarget));
    EXPECT_EQ(ReadAll(src / "kivodrop.dir"), (shortTarget / "kivodrop").string() + "\r\n");
    EXPECT_TRUE(fs::is_empty(shortTarget));
    EXPECT_TRUE(fs::is_empty(longTarget));
}

TEST(ShellHost, ReadsClassIds) {
    GUID g;
    ASSERT_TRUE(ParseClassId("{5D1C7E42-9a3b-4f60-8c2d-71e0b94a3f16}", &g));
    EXPECT_TRUE(IsEqualGUID(g, CLSID_KivoCopyHook));
    for (const char* bad : {"5d1c7e42-9a3b-4f60-8c2d-71e0b94a3f16", "{5d1c7e42-9a3b-4f60-8c2d-71e0b94a3f1}",
                            "{5d1c7e42-9a3b-4f60-8c2d-71e0b94a3f1g}", "{5d1c7e42+9a3b-4f60-8c2d-71e0b94a3f16}", ""})
        EXPECT_FALSE(ParseClassId(bad, &g)) << bad;
}

}  // namespace
