// The registry-backed string lists: defaults, loading, extension rules,
// saving back, and rebuilds while other threads read.
#include "stringlists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "registry.h"
#include "registry_sandbox.h"
#include "reghelpers.h"

namespace {

using Names = std::vector<std::string>;

constexpr LPCTSTR kAsciiKey = "Software\\Corvane\\AsciiFiles";
constexpr LPCTSTR kDescKey = "Software\\Corvane\\DescriptionFiles";

Names Entries(const CRegStringList& list) {
    Names names;
    for (const CString& s : *list.Snapshot()) names.push_back(s.str());
    return names;
}

// The key's values in enumeration order; each must be an empty REG_SZ.
Names StoredNames(LPCTSTR path) {
    UniqueRegKey key{OpenRegKeyPath(HKEY_CURRENT_USER, path)};
    EXPECT_TRUE(key) << path;
    Names names;
    if (!key) return names;
    for (DWORD i = 0;; ++i) {
        char name[1024];
        DWORD cch = sizeof name, type = REG_NONE, size = 99;
        if (RegEnumValue(key.get(), i, name, &cch, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        EXPECT_EQ(type, REG_SZ) << name;
        EXPECT_EQ(size, 0u) << name;
        names.emplace_back(name, cch);
    }
    return names;
}

void StoreNames(LPCTSTR path, const Names& names) {
    UniqueRegKey key{CreateRegKeyPath(HKEY_CURRENT_USER, path)};
    ASSERT_TRUE(key);
    for (const std::string& name : names)
        ASSERT_EQ(RegSetValueEx(key.get(), name.c_str(), 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
}

TEST(StringLists, AFreshStoreGetsTheDefaultsInEnumerationOrder) {
    RegistrySandbox sandbox;
    CAsciiExtList ascii;
    ascii.Load();
    EXPECT_EQ(StoredNames(kAsciiKey), (Names{".htm", ".html", ".txt"}));
    EXPECT_EQ(Entries(ascii), StoredNames(kAsciiKey));

    CDescFileList desc;
    desc.Load();
    EXPECT_EQ(StoredNames(kDescKey), (Names{"00-index.txt", "00_index.txt", "00index", "index", "index.txt"}));
    EXPECT_EQ(Entries(desc), StoredNames(kDescKey));
}

TEST(StringLists, LoadAppendsStoredNamesTheAsciiListAsExtensions) {
    RegistrySandbox sandbox;
    StoreNames(kAsciiKey, {"TXT", "readme.md", ".tar.gz"});
    CAsciiExtList ascii;
    ascii.AddExtension(".c");
    ascii.Load();
    EXPECT_EQ(Entries(ascii), (Names{".c", ".tar.gz", ".md", ".TXT"}));
    EXPECT_EQ(StoredNames(kAsciiKey), (Names{".tar.gz", "readme.md", "TXT"})) << "no defaults added";
}

TEST(StringLists, AnExistingEmptyKeyGivesAnEmptyList) {
    RegistrySandbox sandbox;
    StoreNames(kDescKey, {});
    CDescFileList desc;
    desc.Load();
    EXPECT_EQ(desc.GetCount(), 0);
}

TEST(StringLists, ANameTooLongForTheLoadBufferIsSkippedNotTheRest) {
    RegistrySandbox sandbox;
    StoreNames(kDescKey, {"00index", std::string(260, 'a'), "index"});
    CDescFileList desc;
    desc.Load();
    EXPECT_EQ(Entries(desc), (Names{"00index", "index"}));
}

TEST(StringLists, AStoreThatCannotMakeTheKeyLeavesTheListEmpty) {
    RegistrySandbox sandbox;
    RegSetWriteFailureHook([](const char* op, HKEY, LPCTSTR) { return std::string(op) == "RegCreateKeyEx"; });
    CAsciiExtList ascii;
    ascii.Load();
    EXPECT_EQ(ascii.GetCount(), 0);
    EXPECT_FALSE(ascii.Contains(".txt"));
    EXPECT_FALSE(ascii.Save());
}

TEST(AsciiExtList, ContainsIgnoresCaseButNeedsTheDot) {
    RegistrySandbox sandbox;
    CAsciiExtList ascii;
    ascii.Load();
    const std::pair<LPCTSTR, bool> cases[] = {
        {".TXT", true}, {".Html", true}, {".txt", true},  {"txt", false},
        {".tx", false}, {"", false},     {".txt ", false}, {nullptr, false},
    };
    for (auto [ext, expected] : cases) {
        SCOPED_TRACE(ext ? ext : "(null)");
        EXPECT_EQ(ascii.Contains(ext), expected ? TRUE : FALSE);
    }
}

TEST(AsciiExtList, AddExtensionTurnsTextIntoAnExtension) {
    const std::pair<LPCTSTR, LPCTSTR> cases[] = {
        {"txt", ".txt"},          // no dot: one is put in front
        {".tar.gz", ".tar.gz"},   // begins with a dot: kept whole
        {"archive.tar.gz", ".gz"},  // a file name gives its last extension
        {"README.TXT", ".TXT"},   // case kept
        {"", "."},
        {"name.", "."},
    };
    CAsciiExtList ascii;
    Names expected;
    for (auto [text, extension] : cases) {
        ascii.AddExtension(text);
        expected.push_back(extension);
    }
    ascii.AddExtension("txt");
    expected.push_back(".txt");  // appended again
    EXPECT_EQ(Entries(ascii), expected);
}

TEST(DescFileList, MatchesRemoteNamesIgnoringCase) {
    CDescFileList desc;
    desc.Replace({"README", "index.txt"});
    EXPECT_TRUE(desc.Contains("readme"));
    EXPECT_TRUE(desc.Contains("INDEX.TXT"));
    EXPECT_FALSE(desc.Contains("readme.txt"));
    EXPECT_FALSE(desc.Contains(nullptr));
}

TEST(StringLists, SaveLeavesTheKeyHoldingExactlyTheList) {
    RegistrySandbox sandbox;
    StoreNames(kAsciiKey, {".c", ".h", ".txt", ".log"});
    CAsciiExtList ascii;
    ascii.Load();
    ASSERT_EQ(ascii.GetCount(), 4);
    // The options page removed ".h", retyped ".txt" in capitals and left an
    // empty row.
    ascii.Replace({".c", ".TXT", ".log", ""});
    EXPECT_TRUE(ascii.Save());
    EXPECT_EQ(StoredNames(kAsciiKey), (Names{".c", ".log", ".TXT"}));
}

TEST(StringLists, SaveEndsAndReportsFailureWhenAValueWillNotGo) {
    RegistrySandbox sandbox;
    StoreNames(kDescKey, {"index", "stuck", "old"});
    RegSetWriteFailureHook([](const char* op, HKEY, LPCTSTR name) {
        return std::string(op) == "RegDeleteValue" && std::string(name) == "stuck";
    });
    CDescFileList desc;
    desc.Replace({"index", "new"});
    EXPECT_FALSE(desc.Save());
    RegSetWriteFailureHook({});
    EXPECT_EQ(StoredNames(kDescKey), (Names{"index", "new", "stuck"})) << "the rest of the work was done";
    EXPECT_TRUE(desc.Save());
    EXPECT_EQ(StoredNames(kDescKey), (Names{"index", "new"}));
}

// Readers on several threads must only ever see one whole list or the
// other while the options thread keeps swapping them.
TEST(StringLists, ReadersSeeWholeListsWhileTheListIsRebuilt) {
    const CRegStringList::Entries first{".txt", ".htm"};
    const CRegStringList::Entries second{".txt", ".c", ".h", ".cpp"};
    CAsciiExtList ascii;
    ascii.Replace(first);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, missing{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto snapshot = ascii.Snapshot();
                if (*snapshot != first && *snapshot != second) ++torn;
                if (!ascii.Contains(".TXT")) ++missing;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 2000 || (reads.load() < 2000 && i < 10'000'000); ++i) ascii.Replace(i % 2 ? first : second);
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(missing.load(), 0);
}

// The File Types page hands the typed texts over whole: a transfer worker
// deciding the mode of a text file meanwhile always finds its extension.
TEST(AsciiExtList, ReplacingFromTypedTextsNeverShowsAListWithoutTheExtension) {
    const CRegStringList::Entries typedFirst{"txt", ".htm"};
    const CRegStringList::Entries typedSecond{".c", "readme.txt", "h"};
    CAsciiExtList ascii;
    ascii.ReplaceExtensions(typedFirst);
    EXPECT_EQ(Entries(ascii), (Names{".txt", ".htm"}));
    ascii.ReplaceExtensions(typedSecond);
    EXPECT_EQ(Entries(ascii), (Names{".c", ".txt", ".h"}));

    std::atomic<bool> stop{false};
    std::atomic<int> missing{0}, reads{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                if (!ascii.Contains(".txt")) ++missing;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 2000 || (reads.load() < 2000 && i < 10'000'000); ++i)
        ascii.ReplaceExtensions(i % 2 ? typedFirst : typedSecond);
    stop = true;
    for (auto& t : workers) t.join();
    EXPECT_EQ(missing.load(), 0);
}

}  // namespace
