// The drop folder of a drag out and the reading of the drop file the copy
// hook writes into it.
#include "dropfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logqueue.h"

#ifdef KIVOEXT_PATH
#include <dlfcn.h>

#include "comtypes.h"
#endif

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

void DrainLog() {
    CString line;
    while (g_logQueue.Pop(line)) {}
}

bool LogHasLine() {
    CString line;
    bool any = false;
    while (g_logQueue.Pop(line)) any = true;
    return any;
}

// A fresh folder with an "in" folder, a folder "kivodrop-old/in", a plain
// file "file" and the drop folder "tmp/kivodrop".
class DropSandbox {
public:
    DropSandbox() {
        std::string pattern = (fs::temp_directory_path() / "corvane-drop-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        m_root = pattern;
        fs::create_directories(m_root / "in");
        fs::create_directories(m_root / "kivodrop-old" / "in");
        WriteFile(m_root / "file", "x");
        fs::create_directories(m_root / "tmp" / "kivodrop");
    }
    ~DropSandbox() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    const fs::path& root() const { return m_root; }
    fs::path dropFolder() const { return m_root / "tmp" / "kivodrop"; }
    fs::path dropFile() const { return dropFolder() / "kivodrop.dir"; }

    // "@" in text stands for the root folder.
    std::string Expand(const char* text) const {
        std::string out;
        for (const char* p = text; *p; ++p) {
            if (*p == '@') out += m_root.string();
            else out += *p;
        }
        return out;
    }

private:
    fs::path m_root;
};

struct DropCase {
    const char* name;
    const char* content;  // the drop file; "@" is the sandbox's root
    const char* target;   // the expected result; "" for none
};

const DropCase kDropCases[] = {
    {"destination in an existing folder", "@/in/kivodrop\r\n", "@/in/"},
    {"kivodrop also earlier in the path", "@/kivodrop-old/in/kivodrop\r\n", "@/kivodrop-old/in/"},
    {"redundant slashes", "@//in//kivodrop\r\n", "@//in//"},
    {"kivodrop only earlier in the path", "@/kivodrop-old/in/x\r\n", ""},
    {"no kivodrop at all", "@/in/x\r\n", ""},
    {"relative path", "in/kivodrop\r\n", ""},
    {"bare name", "kivodrop\r\n", ""},
    {"upper case", "@/in/KIVODROP\r\n", ""},
    {"longer last component", "@/in/kivodrop2\r\n", ""},
    {"trailing slash", "@/in/kivodrop/\r\n", ""},
    {"parent missing", "@/gone/kivodrop\r\n", ""},
    {"parent a plain file", "@/file/kivodrop\r\n", ""},
    {"no line end yet", "@/in/kivodrop", ""},
    {"half a line end", "@/in/kivodrop\r", ""},
    {"LF only", "@/in/kivodrop\n", ""},
    {"empty file", "", ""},
    {"empty line", "\r\n", ""},
    {"two lines", "@/in/kivodrop\r\n@/kivodrop-old/in/kivodrop\r\n", ""},
    {"LF inside the line", "@/x\n@/in/kivodrop\r\n", ""},
};

TEST(DropFile, ContentTable) {
    for (const auto& c : kDropCases) {
        SCOPED_TRACE(c.name);
        DropSandbox box;
        WriteFile(box.dropFile(), box.Expand(c.content));
        DrainLog();
        int served = 0;
        CString target = ReadDropTarget(CString(box.dropFolder().string()), 0, [&] { ++served; });
        EXPECT_EQ(std::string(target.c_str()), box.Expand(c.target));
        EXPECT_EQ(LogHasLine(), *c.target == '\0');
        EXPECT_FALSE(fs::exists(fs::symlink_status(box.dropFile())));
    }
}

TEST(DropFile, NulInsideTheLineIsRefused) {
    DropSandbox box;
    WriteFile(box.dropFile(), box.Expand("@/x") + std::string(1, '\0') + box.Expand("/in/kivodrop\r\n"));
    DrainLog();
    EXPECT_TRUE(ReadDropTarget(CString(box.dropFolder().string()), 0, nullptr).IsEmpty());
    EXPECT_TRUE(LogHasLine());
    EXPECT_FALSE(fs::exists(box.dropFile()));
}

TEST(DropFile, WaitServesEventsUntilTheWholeLineArrives) {
    // The file arrives in two writes, from the event callback, as a slow
    // copy would leave it; the wait is long enough never to end first.
    DropSandbox box;
    const std::string dest = box.Expand("@/in/kivodrop");
    int served = 0;
    CString target = ReadDropTarget(CString(box.dropFolder().string()), 600000, [&] {
        ++served;
        if (served == 2) WriteFile(box.dropFile(), dest.substr(0, 5));
        if (served == 4) WriteFile(box.dropFile(), dest + "\r\n");
    });
    EXPECT_EQ(std::string(target.c_str()), box.Expand("@/in/"));
    EXPECT_EQ(served, 4);
    EXPECT_FALSE(fs::exists(box.dropFile()));
}

TEST(DropFile, MissingFileGivesNothing) {
    DropSandbox box;
    DrainLog();
    int served = 0;
    EXPECT_TRUE(ReadDropTarget(CString(box.dropFolder().string()), 0, [&] { ++served; }).IsEmpty());
    EXPECT_TRUE(LogHasLine());
    EXPECT_EQ(served, 0);
}

TEST(DropFile, LinkIsNotFollowed) {
    // A drop file that is a link to a file holding a good line is not read,
    // and the file it points to stays.
    DropSandbox box;
    const std::string line = box.Expand("@/in/kivodrop\r\n");
    WriteFile(box.root() / "elsewhere", line);
    fs::create_symlink(box.root() / "elsewhere", box.dropFile());
    DrainLog();
    EXPECT_TRUE(ReadDropTarget(CString(box.dropFolder().string()), 0, nullptr).IsEmpty());
    EXPECT_TRUE(LogHasLine());
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.dropFile())));
    EXPECT_EQ(ReadAll(box.root() / "elsewhere"), line);
}

TEST(DropFolder, MadeFreshInTheTemporaryFolder) {
    DropSandbox box;
    const fs::path temp = box.root() / "fresh";
    fs::create_directory(temp);
    for (const std::string& tempPath : {temp.string(), temp.string() + "/"}) {
        SCOPED_TRACE(tempPath);
        // Made when missing, private.
        fs::remove_all(temp / "kivodrop");
        CString folder = PrepareDropFolder(CString(tempPath));
        EXPECT_EQ(std::string(folder.c_str()), (temp / "kivodrop").string());
        struct stat st {};
        ASSERT_EQ(lstat((temp / "kivodrop").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // A drop file of an earlier drag is deleted.
        WriteFile(temp / "kivodrop" / "kivodrop.dir", box.Expand("@/in/kivodrop\r\n"));
        EXPECT_EQ(std::string(PrepareDropFolder(CString(tempPath)).c_str()), (temp / "kivodrop").string());
        EXPECT_FALSE(fs::exists(temp / "kivodrop" / "kivodrop.dir"));
    }
}

TEST(DropFolder, LinkOrFileInItsPlaceIsRefused) {
    DropSandbox box;
    const fs::path temp = box.root() / "linked";
    fs::create_directories(box.root() / "other");
    WriteFile(box.root() / "other" / "kivodrop.dir", "keep");
    fs::create_directory(temp);
    fs::create_directory_symlink(box.root() / "other", temp / "kivodrop");
    EXPECT_TRUE(PrepareDropFolder(CString(temp.string())).IsEmpty());
    EXPECT_EQ(ReadAll(box.root() / "other" / "kivodrop.dir"), "keep");

    const fs::path temp2 = box.root() / "filed";
    fs::create_directory(temp2);
    WriteFile(temp2 / "kivodrop", "x");
    EXPECT_TRUE(PrepareDropFolder(CString(temp2.string())).IsEmpty());
}

#ifdef KIVOEXT_PATH
TEST(DropFile, WrittenByTheCopyHook) {
    void* lib = dlopen(KIVOEXT_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    void* p = nullptr;
    ASSERT_EQ(getClassObject(CLSID_KivoCopyHook, IID_IClassFactory, &p), S_OK);
    auto* factory = static_cast<IClassFactory*>(p);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellCopyHookA, &p), S_OK);
    factory->Release();
    auto* hook = static_cast<ICopyHookA*>(p);

    struct HookCase {
        const char* dest;
        const char* target;
    };
    const HookCase cases[] = {
        {"@/in/kivodrop", "@/in/"},
        {"@/kivodrop-old/in/kivodrop", "@/kivodrop-old/in/"},
        {"@/gone/kivodrop", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        DropSandbox box;
        CString folder = PrepareDropFolder(CString((box.root() / "tmp").string()));
        ASSERT_FALSE(folder.IsEmpty());
        const std::string dest = box.Expand(c.dest);
        EXPECT_EQ(hook->CopyCallback(nullptr, FO_COPY, 0, folder.c_str(), 0, dest.c_str(), 0), IDCANCEL);
        CString target = ReadDropTarget(folder, 0, nullptr);
        EXPECT_EQ(std::string(target.c_str()), box.Expand(c.target));
        EXPECT_FALSE(fs::exists(box.dropFile()));
    }
    hook->Release();
    dlclose(lib);
}
#endif

}  // namespace
