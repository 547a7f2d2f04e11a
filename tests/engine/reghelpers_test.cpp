// Registry helpers in the main program's build: path walks, string reads and
// the existence test.
#include "reghelpers.h"

#include <gtest/gtest.h>

#include <string>

#include "registry_sandbox.h"

namespace {

using namespace std::string_literals;

// Runs the registry helpers against a RegistrySandbox that each test sets up first. SetRaw stores
// bytes exactly as given, so a test decides whether a value has its NUL, and Exists asks
// RegOpenKeyEx directly, so a check on a path walk does not rest on the walk itself. The tests on
// spellings and empty paths put OpenRegKeyPath and CreateRegKeyPath through one table, because
// both must read a path alike.
LONG SetRaw(HKEY key, LPCTSTR name, DWORD type, const std::string& bytes) {
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
}

// Whether the path exists, looked at with the store's own call.
bool Exists(LPCTSTR path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

using WalkFn = HKEY (*)(HKEY, LPCTSTR);

struct Walk {
    const char* name;
    WalkFn fn;
};

const Walk kWalks[] = {{"OpenRegKeyPath", OpenRegKeyPath}, {"CreateRegKeyPath", CreateRegKeyPath}};

TEST(RegistryPathWalk, SpellingsOfOnePathReachTheSameKey) {
    RegistrySandbox sandbox;
    UniqueRegKey made{CreateRegKeyPath(HKEY_CURRENT_USER, "Software\\Corvane")};
    ASSERT_TRUE(made);
    // The s suffix keeps the written NUL: "here\0"s has 5 bytes, while a string built from the
    // plain literal would stop after 4.
    ASSERT_EQ(SetRaw(made.get(), "marker", REG_SZ, "here\0"s), ERROR_SUCCESS);

    for (const Walk& walk : kWalks) {
        // A handle alone would prove little, since CreateRegKeyPath could make a new key for an
        // odd spelling. Reading the marker back shows that it is the key made above.
        for (LPCTSTR path : {"\\Software\\Corvane", "Software\\Corvane", "Software\\Corvane\\",
                             "\\\\Software\\Corvane\\", "Software\\\\Corvane"}) {
            SCOPED_TRACE(std::string(walk.name) + " " + path);
            UniqueRegKey key{walk.fn(HKEY_CURRENT_USER, path)};
            ASSERT_TRUE(key);
            CString marker;
            EXPECT_TRUE(ReadRegString(key.get(), "marker", marker));
            EXPECT_EQ(marker, "here");
        }
    }
}

TEST(RegistryPathWalk, EmptyPathIsTheRootAndBackslashesAloneAreNothing) {
    RegistrySandbox sandbox;
    for (const Walk& walk : kWalks) {
        SCOPED_TRACE(walk.name);
        // An empty or null path returns the very handle passed in, not a newly opened one, so
        // these results are compared bare and not put into a UniqueRegKey.
        EXPECT_EQ(walk.fn(HKEY_CURRENT_USER, ""), HKEY_CURRENT_USER);
        EXPECT_EQ(walk.fn(HKEY_LOCAL_MACHINE, nullptr), HKEY_LOCAL_MACHINE);
        EXPECT_EQ(walk.fn(HKEY_CURRENT_USER, "\\"), nullptr);
        EXPECT_EQ(walk.fn(HKEY_CURRENT_USER, "\\\\"), nullptr);
    }
}

TEST(RegistryPathWalk, CreateMakesEveryMissingLevelAndOpenFindsIt) {
    RegistrySandbox sandbox;
    EXPECT_EQ(OpenRegKeyPath(HKEY_CURRENT_USER, "A\\B\\C"), nullptr);
    EXPECT_FALSE(Exists("A")) << "opening creates nothing";

    UniqueRegKey created{CreateRegKeyPath(HKEY_CURRENT_USER, "A\\B\\C")};
    ASSERT_TRUE(created);
    ASSERT_EQ(SetRaw(created.get(), "v", REG_SZ, "inner\0"s), ERROR_SUCCESS);

    for (const Walk& walk : kWalks) {
        SCOPED_TRACE(walk.name);
        UniqueRegKey again{walk.fn(HKEY_CURRENT_USER, "A\\B\\C")};
        ASSERT_TRUE(again);
        CString v;
        EXPECT_TRUE(ReadRegString(again.get(), "v", v));
        EXPECT_EQ(v, "inner");
    }
    EXPECT_EQ(OpenRegKeyPath(created.get(), ""), created.get()) << "an empty path below an open key is that key";
}

TEST(RegistryPathWalk, CreateThatFailsHalfWayKeepsTheLevelsBeforeAndReturnsNull) {
    RegistrySandbox sandbox;
    // Returning true makes the write fail. Only the creation of Two is refused, so One is made
    // before it and Three is never reached. A null name becomes "" because std::string cannot be
    // built from a null pointer.
    RegSetWriteFailureHook([](const char* op, HKEY, LPCTSTR name) {
        return std::string(op) == "RegCreateKeyEx" && std::string(name ? name : "") == "Two";
    });
    EXPECT_EQ(CreateRegKeyPath(HKEY_CURRENT_USER, "One\\Two\\Three"), nullptr);
    RegSetWriteFailureHook({});
    EXPECT_TRUE(Exists("One"));
    EXPECT_FALSE(Exists("One\\Two"));
}

// One stored value and what reading it must give. When found is false, text is what out held
// before the call.
struct ReadCase {
    const char* what;
    DWORD type;
    std::string bytes;
    bool found;
    const char* text;  // the result, or what out keeps
};

TEST(ReadRegString, ReadsStringValuesUpToTheirFirstNulAndNothingElse) {
    RegistrySandbox sandbox;
    UniqueRegKey key{CreateRegKeyPath(HKEY_CURRENT_USER, "Software\\Corvane\\Read")};
    ASSERT_TRUE(key);
    const ReadCase cases[] = {
        {"with its NUL", REG_SZ, "abc\0"s, true, "abc"},
        {"without a NUL", REG_SZ, "abc"s, true, "abc"},
        {"embedded NUL", REG_SZ, "ab\0cd\0"s, true, "ab"},
        {"zero bytes", REG_SZ, ""s, true, ""},
        {"a DWORD is not text", REG_DWORD, "\x31\x32\x33\x00"s, false, "untouched"},
        {"binary is not text", REG_BINARY, "xyz\0"s, false, "untouched"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The description also serves as the value's name, so each case has its own value under
        // the one key.
        ASSERT_EQ(SetRaw(key.get(), c.what, c.type, c.bytes), ERROR_SUCCESS);
        // Starting from a known text separates two outcomes: the zero-byte string must succeed and
        // empty out, while a value of another type must fail and leave it.
        CString out("untouched");
        EXPECT_EQ(ReadRegString(key.get(), c.what, out), c.found ? TRUE : FALSE);
        EXPECT_EQ(out, c.text);
    }
}

TEST(ReadRegString, MissingAndEmptyNamesAreFalseAndLeaveTheOutputAlone) {
    RegistrySandbox sandbox;
    UniqueRegKey key{CreateRegKeyPath(HKEY_CURRENT_USER, "Software\\Corvane\\Read")};
    ASSERT_TRUE(key);
    // The default value holds text here, so the empty name below is refused although there is
    // something to read.
    ASSERT_EQ(SetRaw(key.get(), "", REG_SZ, "default\0"s), ERROR_SUCCESS);
    CString out("kept");
    EXPECT_FALSE(ReadRegString(key.get(), "missing", out));
    EXPECT_FALSE(ReadRegString(key.get(), "", out)) << "the default value is not read";
    EXPECT_FALSE(ReadRegString(key.get(), nullptr, out));
    EXPECT_EQ(out, "kept");
}

TEST(RegKeyPathExists, IsTrueOnlyWhenEveryLevelOpens) {
    RegistrySandbox sandbox;
    UniqueRegKey made{CreateRegKeyPath(HKEY_CURRENT_USER, "Software\\Inso\\Quick View Plus")};
    ASSERT_TRUE(made);
    EXPECT_TRUE(RegKeyPathExists(HKEY_CURRENT_USER, ""));
    EXPECT_TRUE(RegKeyPathExists(HKEY_CURRENT_USER, "Software\\Inso\\Quick View Plus"));
    EXPECT_TRUE(RegKeyPathExists(HKEY_CURRENT_USER, "software\\INSO"));
    // Software exists and Missing does not, so a test of the first level alone would wrongly say
    // true.
    EXPECT_FALSE(RegKeyPathExists(HKEY_CURRENT_USER, "Software\\Missing\\Quick View Plus"));
    EXPECT_FALSE(RegKeyPathExists(HKEY_LOCAL_MACHINE, "Software\\Inso"));
    EXPECT_FALSE(Exists("Software\\Missing")) << "the test creates nothing";
}

}  // namespace
