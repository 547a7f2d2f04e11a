// Registry helpers in the setup's build: writing strings and deleting whole
// key trees.
#include "reghelpers.h"

#include <gtest/gtest.h>

#include <string>

#include "registry_sandbox.h"

namespace {

using namespace std::string_literals;

// Pins how registry strings are stored and how key trees are deleted, all below HKEY_CURRENT_USER
// while a RegistrySandbox is alive. The fixture builds a small tree before each of its tests, the
// test calls DeleteRegKeyTree, and Exists then probes which keys are left. The last test needs no
// tree: it writes two values and reads them back raw, then one of them through ReadRegString.
static_assert(CORVANE_SETUP_BUILD, "these tests pin the setup's build");

// Any error from the open counts as absent, not just a missing key.
bool Exists(LPCTSTR path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A failed ASSERT leaves only this helper, so SetUp's loop goes on to the next path; the recorded
// fatal failure still keeps the test body from running.
void Make(LPCTSTR path) {
    UniqueRegKey key{CreateRegKeyPath(HKEY_CURRENT_USER, path)};
    ASSERT_TRUE(key) << path;
    ASSERT_TRUE(WriteRegString(key.get(), "v", path));
}

// Uninstall\Corvane with sub-keys two levels deep, and a sibling.
class RegistryTree : public ::testing::Test {
protected:
    void SetUp() override {
        for (LPCTSTR path : {"Uninstall\\Corvane\\A\\A1", "Uninstall\\Corvane\\A\\A2", "Uninstall\\Corvane\\B",
                             "Uninstall\\Other"})
            Make(path);
        // Uninstall\Corvane was not asked for by itself: it came into being as a parent of the
        // paths above.
        UniqueRegKey top{OpenRegKeyPath(HKEY_CURRENT_USER, "Uninstall\\Corvane")};
        ASSERT_TRUE(WriteRegString(top.get(), "DisplayName", "Corvane"));
    }

    RegistrySandbox m_sandbox;
};

TEST_F(RegistryTree, DeletesTheKeyAndEverythingBelowItButNotItsSiblings) {
    UniqueRegKey uninstall{OpenRegKeyPath(HKEY_CURRENT_USER, "Uninstall")};
    EXPECT_TRUE(DeleteRegKeyTree(uninstall.get(), "Corvane"));
    EXPECT_FALSE(Exists("Uninstall\\Corvane"));
    EXPECT_TRUE(Exists("Uninstall\\Other"));
}

TEST_F(RegistryTree, TakesAPathBelowTheParent) {
    // The leading backslash is part of the test: the path still counts from the given parent.
    EXPECT_TRUE(DeleteRegKeyTree(HKEY_CURRENT_USER, "\\Uninstall\\Corvane\\A"));
    EXPECT_FALSE(Exists("Uninstall\\Corvane\\A"));
    EXPECT_TRUE(Exists("Uninstall\\Corvane\\B"));
}

TEST_F(RegistryTree, MissingOrEmptyNamesDeleteNothing) {
    UniqueRegKey corvane{OpenRegKeyPath(HKEY_CURRENT_USER, "Uninstall\\Corvane")};
    EXPECT_FALSE(DeleteRegKeyTree(corvane.get(), "Missing"));
    // The cast lets the braced list deduce one element type; a bare nullptr would not compile
    // here.
    for (LPCTSTR name : {"", "\\", static_cast<LPCTSTR>(nullptr)}) {
        EXPECT_FALSE(DeleteRegKeyTree(corvane.get(), name)) << "an empty name would empty the parent";
        EXPECT_FALSE(DeleteRegKeyTree(HKEY_CURRENT_USER, name));
    }
    EXPECT_TRUE(Exists("Uninstall\\Corvane\\A\\A1"));
    EXPECT_TRUE(Exists("Uninstall\\Corvane\\B"));
}

TEST_F(RegistryTree, StopsAtAKeyThatWillNotGoAndKeepsWhatWasLeft) {
    // Returning true makes the named operation fail. The name may be null, and building a
    // std::string from null is undefined, hence the fallback.
    RegSetWriteFailureHook([](const char* op, HKEY, LPCTSTR name) {
        return std::string(op) == "RegDeleteKey" && std::string(name ? name : "") == "A2";
    });
    EXPECT_FALSE(DeleteRegKeyTree(HKEY_CURRENT_USER, "Uninstall\\Corvane"));
    // Takes the hook out again, so later deletions are not affected by it.
    RegSetWriteFailureHook({});
    EXPECT_FALSE(Exists("Uninstall\\Corvane\\A\\A1")) << "deleted before the failure";
    EXPECT_TRUE(Exists("Uninstall\\Corvane\\A\\A2"));
    EXPECT_TRUE(Exists("Uninstall\\Corvane\\B")) << "not reached";
}

TEST(WriteRegString, StoresTheTextWithItsNulAndAnEmptyNameIsTheDefaultValue) {
    RegistrySandbox sandbox;
    UniqueRegKey key{CreateRegKeyPath(HKEY_CURRENT_USER, "\\Software\\Corvane\\")};
    ASSERT_TRUE(key);
    ASSERT_TRUE(WriteRegString(key.get(), "Path", "/opt/corvane"));
    ASSERT_TRUE(WriteRegString(key.get(), "", "default"));

    // The s suffix keeps the embedded NUL: "/opt/corvane\0"s has 13 characters, 12 of text and the
    // NUL.
    for (auto [name, text] : {std::pair{"Path", "/opt/corvane\0"s}, std::pair{"", "default\0"s}}) {
        SCOPED_TRACE(name);
        // size goes in as the buffer's capacity and comes back as the number of bytes stored,
        // which the resize below uses.
        DWORD type = REG_NONE, size = 64;
        std::string bytes(size, '\0');
        ASSERT_EQ(RegQueryValueEx(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size),
                  ERROR_SUCCESS);
        bytes.resize(size);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(bytes, text);
    }
    CString path;
    EXPECT_TRUE(ReadRegString(key.get(), "Path", path));
    EXPECT_EQ(path, "/opt/corvane");
}

}  // namespace
