// The registry store: types and bytes, names, enumeration, key lifetime, the
// write-failure hook, write batches, the profile calls, file modes and
// several writers.
#include "registry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry_sandbox.h"

extern char** environ;

namespace {

using namespace std::string_literals;

// Closes the key at the end of the scope.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
    operator HKEY() const { return h; }
};

Key Create(LPCTSTR path, HKEY root = HKEY_CURRENT_USER) {
    Key key;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr), ERROR_SUCCESS)
        << path;
    return key;
}

LONG Set(HKEY key, LPCTSTR name, DWORD type, const std::string& bytes) {
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
}

std::string Dword(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// Reads a value whole, asking for its size first.
LONG Get(HKEY key, LPCTSTR name, DWORD* type, std::string* bytes) {
    DWORD size = 0;
    if (LONG r = RegQueryValueEx(key, name, nullptr, type, nullptr, &size); r != ERROR_SUCCESS) return r;
    bytes->assign(size, '\0');
    return RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<BYTE*>(bytes->data()), &size);
}

std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof name;
        LONG r = RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) {
            EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name, cch);
    }
}

std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof name;
        LONG r = RegEnumValue(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) {
            EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name, cch);
    }
}

bool KeyExists(LPCTSTR path) {
    Key key;
    return RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, &key.h) == ERROR_SUCCESS;
}

mode_t ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

class RegistryTest : public ::testing::Test {
protected:
    RegistrySandbox sandbox;
};

TEST_F(RegistryTest, ValuesReadBackWithTheirTypeAndExactBytes) {
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
    } cases[] = {
        {"sz with NUL", REG_SZ, "text\0"s},
        {"sz without NUL", REG_SZ, "text"},
        {"embedded NUL", REG_SZ, "a\0b\0"s},
        {"dword", REG_DWORD, Dword(0xDEADBEEF)},
        {"binary", REG_BINARY, "\xFF\x00\x01\x80"s},
        {"empty binary", REG_BINARY, ""},
        {"expand", REG_EXPAND_SZ, "%HOME%/x\0"s},
        {"multi", REG_MULTI_SZ, "a\0bc\0\0"s},
        {"none", REG_NONE, "raw"},
        {"ünïcode näme", REG_SZ, "wert\0"s},
    };
    Key key = Create("Software\\Types");
    for (const auto& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.bytes), ERROR_SUCCESS) << c.name;
    RegCloseStore();  // read back from the file, not from anything kept in memory
    for (const auto& c : cases) {
        DWORD type = 99;
        std::string bytes;
        ASSERT_EQ(Get(key, c.name, &type, &bytes), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
    // Overwriting replaces type and bytes.
    ASSERT_EQ(Set(key, "dword", REG_SZ, "now text"), ERROR_SUCCESS);
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(Get(key, "dword", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(bytes, "now text");
}

TEST_F(RegistryTest, QueryReportsSizesAndRefusesBadBuffers) {
    Key key = Create("Software\\Sizes");
    ASSERT_EQ(Set(key, "v", REG_BINARY, "12345678"), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, REG_BINARY);

    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::string(small, 4), "xxxx");

    EXPECT_EQ(RegQueryValueEx(key, "missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr),
              ERROR_INVALID_PARAMETER);

    std::string tooBig(kRegMaxValueBytes + 1, 'z');
    EXPECT_EQ(Set(key, "big", REG_BINARY, tooBig), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueEx(key, "null", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ValueNames(key), std::vector<std::string>{"v"});
}

TEST_F(RegistryTest, EmptyAndNullValueNamesAreTheDefaultValue) {
    Key key = Create("Software\\Default");
    ASSERT_EQ(Set(key, nullptr, REG_SZ, "dflt\0"s), ERROR_SUCCESS);
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(Get(key, "", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, "dflt\0"s);
    EXPECT_EQ(RegDeleteValue(key, ""), ERROR_SUCCESS);
    EXPECT_EQ(Get(key, nullptr, &type, &bytes), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseTheyWereMadeWith) {
    Key made = Create("Software\\MixedCase");
    ASSERT_EQ(Set(made, "ValueName", REG_DWORD, Dword(1)), ERROR_SUCCESS);

    Key again;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\mixedcase", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &again.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(Set(again, "VALUENAME", REG_DWORD, Dword(2)), ERROR_SUCCESS);

    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(Get(made, "valuename", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, Dword(2));
    EXPECT_EQ(ValueNames(made), std::vector<std::string>{"ValueName"});
    Key software = Create("software");
    EXPECT_EQ(SubkeyNames(software), std::vector<std::string>{"MixedCase"});
    EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER), std::vector<std::string>{"Software"});
}

TEST_F(RegistryTest, EnumerationIsByNameIgnoringCaseAndEndsWithNoMoreItems) {
    const std::vector<std::string> made = {"b", "C", "a", "B2", "ä", "A1"};
    const std::vector<std::string> sorted = {"a", "A1", "b", "B2", "C", "ä"};
    Key key = Create("Software\\Order");
    for (const auto& name : made) {
        Create(("Software\\Order\\" + name).c_str());
        ASSERT_EQ(Set(key, name.c_str(), REG_SZ, name), ERROR_SUCCESS);
    }
    EXPECT_EQ(SubkeyNames(key), sorted);
    EXPECT_EQ(ValueNames(key), sorted);

    // RegEnumValue hands over the data with the name.
    char name[8];
    DWORD cch = sizeof name, type = 0, size = 8;
    char data[8];
    ASSERT_EQ(RegEnumValue(key, 3, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, cch), "B2");
    EXPECT_EQ(std::string(data, size), "B2");
    EXPECT_EQ(type, REG_SZ);

    // A name buffer too small reports the size it needs, NUL included.
    cch = 2;
    EXPECT_EQ(RegEnumKeyEx(key, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(cch, 3u);
}

TEST_F(RegistryTest, OpeningAMissingKeyFailsWhileCreateMakesEveryLevel) {
    Key missing;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "One\\Two\\Three", 0, KEY_READ, &missing.h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.h, nullptr);

    Key deep;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "One\\Two\\Three", 0, nullptr, 0, KEY_WRITE, nullptr, &deep.h,
                             &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(KeyExists("One"));
    EXPECT_TRUE(KeyExists("One\\Two"));
    EXPECT_FALSE(KeyExists("Two"));

    // The same path under another root is another key.
    Key other;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "One", 0, KEY_READ, &other.h), ERROR_FILE_NOT_FOUND);

    // An empty subkey opens the same key again.
    Key same;
    ASSERT_EQ(RegOpenKeyEx(deep, "", 0, KEY_READ, &same.h), ERROR_SUCCESS);
    ASSERT_EQ(Set(deep, "v", REG_DWORD, Dword(7)), ERROR_SUCCESS);
    DWORD type = 0;
    std::string bytes;
    EXPECT_EQ(Get(same, "v", &type, &bytes), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeleteKeyRefusesAKeyWithSubkeysAndTakesItsValues) {
    Key child = Create("Parent\\Child");
    Key parent = Create("Parent");
    ASSERT_EQ(Set(parent, "v", REG_DWORD, Dword(1)), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Parent"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(KeyExists("Parent\\Child"));
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Parent\\CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Parent"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Parent"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);

    Key remade = Create("Parent");
    EXPECT_TRUE(ValueNames(remade).empty());
}

TEST_F(RegistryTest, AHandleToADeletedKeyReportsKeyDeletedEvenAfterTheKeyIsMadeAgain) {
    Key gone = Create("Gone");
    ASSERT_EQ(Set(gone, "v", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Gone"), ERROR_SUCCESS);
    Key remade = Create("Gone");

    DWORD size = 0;
    char name[16];
    DWORD cch = sizeof name;
    Key sub;
    EXPECT_EQ(RegQueryValueEx(gone, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(Set(gone, "v", REG_DWORD, Dword(2)), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValue(gone, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyEx(gone, "Sub", 0, nullptr, 0, KEY_WRITE, nullptr, &sub.h, nullptr), ERROR_KEY_DELETED);
    EXPECT_TRUE(ValueNames(remade).empty());

    EXPECT_EQ(RegCloseKey(gone.h), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(gone.h), ERROR_INVALID_HANDLE);
    gone.h = nullptr;
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, WritesTheHookRefusesFailWithCantWriteAndChangeNothing) {
    Key hooked = Create("Hooked");
    ASSERT_EQ(Set(hooked, "kept", REG_DWORD, Dword(1)), ERROR_SUCCESS);

    std::vector<std::string> seen;
    RegSetWriteFailureHook([&](const char* op, HKEY, LPCTSTR name) {
        seen.push_back(std::string(op) + ":" + (name ? name : ""));
        return true;
    });
    Key sub;
    EXPECT_EQ(Set(hooked, "kept", REG_DWORD, Dword(2)), ERROR_CANTWRITE);
    EXPECT_EQ(Set(hooked, "new", REG_DWORD, Dword(3)), ERROR_CANTWRITE);
    EXPECT_EQ(RegDeleteValue(hooked, "kept"), ERROR_CANTWRITE);
    EXPECT_EQ(RegCreateKeyEx(hooked, "New", 0, nullptr, 0, KEY_WRITE, nullptr, &sub.h, nullptr), ERROR_CANTWRITE);
    EXPECT_EQ(sub.h, nullptr);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Hooked"), ERROR_CANTWRITE);
    EXPECT_FALSE(WriteProfileInt("S", "e", 1));
    EXPECT_EQ(seen, (std::vector<std::string>{"RegSetValueEx:kept", "RegSetValueEx:new", "RegDeleteValue:kept",
                                              "RegCreateKeyEx:New", "RegDeleteKey:Hooked",
                                              "RegCreateKeyEx:Software\\Corvane\\Corvane\\S"}));
    RegSetWriteFailureHook({});

    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(Get(hooked, "kept", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, Dword(1));
    EXPECT_EQ(ValueNames(hooked), std::vector<std::string>{"kept"});
    EXPECT_TRUE(SubkeyNames(hooked).empty());
    EXPECT_FALSE(KeyExists("Software"));
}

TEST_F(RegistryTest, ABatchKeepsItsWritesOnlyWhenCommittedAndEachFailedWriteChangesNothing) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        Key made;
        {
            RegWriteBatch batch;
            ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Batch\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made.h,
                                     nullptr),
                      ERROR_SUCCESS);
            EXPECT_EQ(Set(made, "a", REG_DWORD, Dword(1)), ERROR_SUCCESS);
            RegSetWriteFailureHook([](const char*, HKEY, LPCTSTR name) { return name && name == "b"s; });
            EXPECT_EQ(Set(made, "b", REG_DWORD, Dword(2)), ERROR_CANTWRITE);
            RegSetWriteFailureHook({});
            EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Batch"), ERROR_ACCESS_DENIED);
            EXPECT_EQ(Set(made, "c", REG_DWORD, Dword(3)), ERROR_SUCCESS) << "a failed write does not end the batch";
            EXPECT_EQ(ValueNames(made), (std::vector<std::string>{"a", "c"}));
            if (commit) EXPECT_TRUE(batch.Commit());
        }
        if (commit) {
            EXPECT_EQ(ValueNames(made), (std::vector<std::string>{"a", "c"}));
            ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Batch\\Sub"), ERROR_SUCCESS);
            ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Batch"), ERROR_SUCCESS);
        } else {
            EXPECT_FALSE(KeyExists("Batch"));
            Key remade = Create("Batch\\Sub");  // may get the rolled-back row ids
            EXPECT_EQ(Set(made, "d", REG_DWORD, Dword(4)), ERROR_INVALID_HANDLE);
            EXPECT_TRUE(ValueNames(remade).empty());
        }
    }
}

TEST_F(RegistryTest, AnotherThreadsWritesDuringABatchAreNotPartOfIt) {
    std::thread other;
    // The hook stays set until the other thread is joined: what it reads
    // lives as long.
    std::promise<void> writing;
    std::once_flag once;
    const std::thread::id self = std::this_thread::get_id();
    {
        RegWriteBatch batch;
        Key mine = Create("Mine");
        RegSetWriteFailureHook([&](const char*, HKEY, LPCTSTR) {
            if (std::this_thread::get_id() != self) std::call_once(once, [&] { writing.set_value(); });
            return false;
        });
        other = std::thread([] { EXPECT_TRUE(WriteProfileInt("Other", "v", 7)); });
        writing.get_future().wait();  // its first write is on its way
        for (DWORD i = 0; i < 100; ++i) {
            EXPECT_EQ(Set(mine, "v", REG_DWORD, Dword(i)), ERROR_SUCCESS);
            std::this_thread::yield();
        }
    }  // rolled back
    other.join();
    RegSetWriteFailureHook({});
    EXPECT_FALSE(KeyExists("Mine"));
    EXPECT_EQ(GetProfileInt("Other", "v", 0), 7u);
}

TEST_F(RegistryTest, ABatchWhoseStoreClosesKeepsNothingAndLaterWritesWork) {
    Key before = Create("Before");
    {
        RegWriteBatch batch;
        EXPECT_EQ(Set(before, "a", REG_DWORD, Dword(1)), ERROR_SUCCESS);
        RegCloseStore();
        EXPECT_EQ(Set(before, "b", REG_DWORD, Dword(2)), ERROR_CANTWRITE);
        EXPECT_FALSE(batch.Commit());
    }
    EXPECT_TRUE(ValueNames(before).empty());
    EXPECT_EQ(Set(before, "c", REG_DWORD, Dword(3)), ERROR_SUCCESS) << "a handle from before the batch";
    EXPECT_EQ(ValueNames(before), std::vector<std::string>{"c"});
}

TEST_F(RegistryTest, ProfileReadsGiveTheDefaultForMissingOrOtherTypes) {
    ASSERT_TRUE(WriteProfileInt("Settings", "Number", -5));
    ASSERT_TRUE(WriteProfileString("Settings", "Text", "hello"));
    Key raw = Create("Software\\Corvane\\Corvane\\Settings");
    ASSERT_EQ(Set(raw, "NoNul", REG_SZ, "bare"), ERROR_SUCCESS);
    ASSERT_EQ(Set(raw, "Binary", REG_BINARY, "\x01\x00\x00\x00"s), ERROR_SUCCESS);
    ASSERT_EQ(Set(raw, "ShortDword", REG_DWORD, "\x01\x00"s), ERROR_SUCCESS);
    ASSERT_EQ(Set(raw, "Expand", REG_EXPAND_SZ, "x\0"s), ERROR_SUCCESS);

    struct Case {
        const char* section;
        const char* entry;
        UINT number;
        const char* text;
    } cases[] = {
        {"Settings", "Number", static_cast<UINT>(-5), "dflt"},
        {"Settings", "number", static_cast<UINT>(-5), "dflt"},
        {"Settings", "Text", 42, "hello"},
        {"Settings", "NoNul", 42, "bare"},
        {"Settings", "Binary", 42, "dflt"},
        {"Settings", "ShortDword", 42, "dflt"},
        {"Settings", "Expand", 42, "dflt"},
        {"Settings", "Missing", 42, "dflt"},
        {"NoSection", "Number", 42, "dflt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetProfileInt(c.section, c.entry, 42), c.number) << c.entry;
        EXPECT_EQ(GetProfileString(c.section, c.entry, "dflt"), c.text) << c.entry;
    }
    EXPECT_EQ(GetProfileString("Settings", "Missing"), "");
    EXPECT_FALSE(KeyExists("Software\\Corvane\\Corvane\\NoSection"));

    // The stored forms: REG_SZ with its NUL, REG_DWORD.
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(Get(raw, "Text", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(bytes, "hello\0"s);
    ASSERT_EQ(Get(raw, "Number", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(bytes, Dword(static_cast<DWORD>(-5)));
}

TEST_F(RegistryTest, ProfileWritesWithNullDeleteTheEntryOrTheSection) {
    ASSERT_TRUE(WriteProfileString("Gone", "a", "1"));
    ASSERT_TRUE(WriteProfileString("Gone", "b", "2"));
    EXPECT_TRUE(WriteProfileString("Gone", "a", nullptr));
    EXPECT_TRUE(WriteProfileString("Gone", "a", nullptr));
    EXPECT_EQ(GetProfileString("Gone", "a", "none"), "none");
    EXPECT_EQ(GetProfileString("Gone", "b"), "2");

    EXPECT_TRUE(WriteProfileString("Gone", nullptr, nullptr));
    EXPECT_FALSE(KeyExists("Software\\Corvane\\Corvane\\Gone"));
    EXPECT_TRUE(WriteProfileString("Gone", nullptr, nullptr));

    Key app{GetAppRegistryKey()};
    Key section{GetSectionKey("Fresh")};
    ASSERT_NE(app.h, nullptr);
    ASSERT_NE(section.h, nullptr);
    EXPECT_EQ(SubkeyNames(app), std::vector<std::string>{"Fresh"});
}

TEST_F(RegistryTest, TheStoreFileIsPrivateToTheUser) {
    struct Case {
        const char* label;
        bool useDefault;
    } cases[] = {{"CORVANE_REGISTRY", false}, {"XDG_CONFIG_HOME", true}};
    for (const auto& c : cases) {
        auto base = sandbox.dir() / c.label;
        if (c.useDefault) sandbox.UseDefaultLocation(base);
        else sandbox.UseFile(base / "deeper" / "registry.db");
        ASSERT_TRUE(WriteProfileInt("S", "e", 1)) << c.label;
        auto file = sandbox.path();
        EXPECT_EQ(ModeOf(file), 0600u) << c.label;
        EXPECT_EQ(ModeOf(file.parent_path()), 0700u) << c.label;
        EXPECT_EQ(ModeOf(base), 0700u) << c.label;
        for (const char* extra : {"-wal", "-shm"}) {
            auto side = file.string() + extra;
            if (std::filesystem::exists(side)) {
                EXPECT_EQ(ModeOf(side), 0600u) << side;
            }
        }
    }
    // A store file others can read is made private when opened.
    auto loose = sandbox.dir() / "loose.db";
    std::ofstream(loose).close();
    chmod(loose.c_str(), 0644);
    sandbox.UseFile(loose);
    EXPECT_EQ(GetProfileInt("S", "e", 3), 3u);
    EXPECT_EQ(ModeOf(loose), 0600u);
}

TEST_F(RegistryTest, AFileThatIsNotADatabaseGivesBadDb) {
    std::ofstream(sandbox.path()) << "this is not a database, just some text long enough to look like a header";
    Key key;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_WRITE, nullptr, &key.h, nullptr), ERROR_BADDB);
    EXPECT_EQ(RegSetValueEx(HKEY_CURRENT_USER, "v", 0, REG_DWORD, nullptr, 0), ERROR_BADDB);
    EXPECT_FALSE(WriteProfileInt("S", "e", 1));
    EXPECT_EQ(GetProfileInt("S", "e", 9), 9u);
}

TEST_F(RegistryTest, ChangingCorvaneRegistryOpensTheOtherStore) {
    Key first = Create("First");
    ASSERT_TRUE(WriteProfileInt("S", "e", 1));
    {
        RegistrySandbox other;
        EXPECT_EQ(GetProfileInt("S", "e", 0), 0u);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueEx(first, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(KeyExists("First"));
    }
    EXPECT_EQ(GetProfileInt("S", "e", 0), 1u);
}

TEST_F(RegistryTest, ThreadsCanShareOneHandle) {
    Key key = Create("Threads");
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string name = std::to_string(t) + "-" + std::to_string(i);
                DWORD type = 0;
                std::string bytes;
                EXPECT_EQ(Set(key, name.c_str(), REG_SZ, name), ERROR_SUCCESS);
                EXPECT_EQ(Get(key, name.c_str(), &type, &bytes), ERROR_SUCCESS);
                EXPECT_EQ(bytes, name);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kThreads * kEach));
}

// Starts a writer that waits for its standard input to close.
pid_t StartWriter(int startFd, const std::string& prefix, int count) {
    std::string tool = std::string(CORVANE_TOOLS_DIR) + "/registry_writer";
    std::string countText = std::to_string(count);
    std::vector<char*> argv = {tool.data(), const_cast<char*>("Software\\Stress"), const_cast<char*>(prefix.c_str()),
                               countText.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, startFd, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << tool;
    return rc == 0 ? pid : -1;
}

// The child's exit code, or -1 if it did not end before the deadline.
int WaitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryTest, SeveralProcessesWritingAtOnceLoseNothing) {
    constexpr int kWriters = 3, kEach = 300;
    int start[2];
    ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) pids.push_back(StartWriter(start[0], "w" + std::to_string(w), kEach));
    close(start[0]);
    close(start[1]);  // all writers start on a store not yet made

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (pid_t pid : pids) {
        if (pid > 0) {
            EXPECT_EQ(WaitForExit(pid, deadline), 0);
        }
    }

    Key key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Stress", 0, KEY_READ, &key.h), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kWriters * kEach));
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kEach; ++i) {
            std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
            DWORD type = 0;
            std::string bytes;
            ASSERT_EQ(Get(key, name.c_str(), &type, &bytes), ERROR_SUCCESS) << name;
            ASSERT_EQ(bytes, Dword(static_cast<DWORD>(i))) << name;
        }
    }
}

}  // namespace
