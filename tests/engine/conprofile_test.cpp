// Connection profiles: construction, the stored form written by Save and
// read by Load, FindByHost, failing writes, and the stored password form.
#include "conprofile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "registry.h"
#include "registry_sandbox.h"
#include "reghelpers.h"
#include "settings.h"

namespace {

using namespace std::string_literals;

// Checks connection profiles against the bytes they leave in the registry. A test typically fills
// one CConProfile, calls Save, inspects the values under ProfilePath with the Stored helpers, and
// has a second object Load them, so that a value must survive in the store and not just in memory.
// PutRaw and PutDword write values directly, including forms that Save does not produce. Settings
// have to be written before a profile is constructed, because the constructor takes defaults from
// them. The last group tests the password encoding by itself, without the registry.
std::string ProfilePath(LPCTSTR profile) { return "Software\\Corvane\\Profiles\\"s + profile; }

// A stored value's exact bytes, or nothing when it is missing.
std::optional<std::string> Stored(LPCTSTR profile, LPCTSTR value, DWORD* type = nullptr) {
    // The first query gets the type and size, the second fills a buffer of exactly that size, so a
    // stored NUL stays in the result. A missing key and a missing value look the same to the
    // caller.
    UniqueRegKey key{OpenRegKeyPath(HKEY_CURRENT_USER, ProfilePath(profile).c_str())};
    DWORD size = 0;
    if (!key || RegQueryValueEx(key.get(), value, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::string bytes(size, '\0');
    RegQueryValueEx(key.get(), value, nullptr, type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    return bytes;
}

// Removes one trailing NUL after checking that it is there. An empty text stored as its single NUL
// comes back as "", which is distinct from nullopt for a missing value.
std::optional<std::string> StoredText(LPCTSTR profile, LPCTSTR value) {
    DWORD type = REG_NONE;
    auto bytes = Stored(profile, value, &type);
    if (!bytes) return std::nullopt;
    EXPECT_EQ(type, REG_SZ) << value;
    EXPECT_TRUE(!bytes->empty() && bytes->back() == '\0') << value << " is stored with its NUL";
    return bytes->substr(0, bytes->empty() ? 0 : bytes->size() - 1);
}

std::optional<DWORD> StoredDword(LPCTSTR profile, LPCTSTR value) {
    DWORD type = REG_NONE;
    auto bytes = Stored(profile, value, &type);
    if (!bytes) return std::nullopt;
    EXPECT_EQ(type, REG_DWORD) << value;
    DWORD v = 0;
    // Copies only when the size is exactly that of a DWORD; a value of any other size reads as 0.
    if (bytes->size() == sizeof v) std::memcpy(&v, bytes->data(), sizeof v);
    return v;
}

// Stores exactly the bytes given, so a caller that wants a terminating NUL must include it. A
// failing ASSERT leaves only this helper, and the calling test runs on.
void PutRaw(LPCTSTR profile, LPCTSTR value, DWORD type, const std::string& bytes) {
    UniqueRegKey key{CreateRegKeyPath(HKEY_CURRENT_USER, ProfilePath(profile).c_str())};
    ASSERT_TRUE(key);
    ASSERT_EQ(RegSetValueEx(key.get(), value, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

void PutDword(LPCTSTR profile, LPCTSTR value, DWORD v) {
    PutRaw(profile, value, REG_DWORD, std::string(reinterpret_cast<const char*>(&v), sizeof v));
}

class Profiles : public ::testing::Test {
protected:
    // As a fixture member it is built anew for each TEST_F and destroyed when that test ends.
    RegistrySandbox m_sandbox;
};

// Settings that differ from the built-in defaults, so that a test sees
// which of the two a profile follows.
void UseOwnSettings() {
    WriteSetting(settings::kConnectAttempts, 3);
    WriteSetting(settings::kRetryWait, 30);
    WriteSetting(settings::kPasvMode, 1);
    WriteSetting(settings::kUseFirewall, 1);
    WriteSetting(settings::kDownloadPath, "/home/u/dl");
    WriteSetting(settings::kEmail, "me@example.org");
}

TEST_F(Profiles, ANewProfileTakesItsDefaultsFromTheSettings) {
    CConProfile plain("site");
    EXPECT_EQ(plain.m_strName, "site");
    EXPECT_EQ(plain.m_nPort, 21u);
    EXPECT_TRUE(plain.m_bAnonLogin);
    EXPECT_FALSE(plain.m_bCacheData);
    EXPECT_FALSE(plain.m_bPasvMode);
    EXPECT_FALSE(plain.m_bUseFirewall);
    EXPECT_EQ(plain.m_nRetries, 1u);
    EXPECT_EQ(plain.m_nRetryDelay, 10u);
    EXPECT_TRUE(plain.m_strDownloadPath.IsEmpty());

    // The constructor reads the settings when it runs, so own gets 3 attempts and a delay of 30
    // where plain got 1 and 10.
    UseOwnSettings();
    CConProfile own("site");
    EXPECT_TRUE(own.m_bPasvMode);
    EXPECT_TRUE(own.m_bUseFirewall);
    EXPECT_EQ(own.m_nRetries, 3u);
    EXPECT_EQ(own.m_nRetryDelay, 30u);
    EXPECT_EQ(own.m_strDownloadPath, "/home/u/dl");
}

// Values that Save deletes when they equal their default; Load then gives
// the default back.
struct DefaultedValue {
    const char* value;
    // Both callbacks take the same flag, so each case keeps the value it sets next to the value it
    // expects: for Retries, true means 3 and false means 5.
    std::function<void(CConProfile&, bool atDefault)> set;
    std::function<bool(const CConProfile&, bool atDefault)> loaded;
};

TEST_F(Profiles, ValuesEqualToTheirDefaultAreNotStoredAndLoadBack) {
    UseOwnSettings();
    const DefaultedValue cases[] = {
        {"Port", [](CConProfile& p, bool d) { p.m_nPort = d ? 21 : 2121; },
         [](const CConProfile& p, bool d) { return p.m_nPort == (d ? 21u : 2121u); }},
        {"Retries", [](CConProfile& p, bool d) { p.m_nRetries = d ? 3 : 5; },
         [](const CConProfile& p, bool d) { return p.m_nRetries == (d ? 3u : 5u); }},
        {"Retry Delay", [](CConProfile& p, bool d) { p.m_nRetryDelay = d ? 30 : 7; },
         [](const CConProfile& p, bool d) { return p.m_nRetryDelay == (d ? 30u : 7u); }},
        {"PasvMode", [](CConProfile& p, bool d) { p.m_bPasvMode = d ? 1 : 0; },
         [](const CConProfile& p, bool d) { return p.m_bPasvMode == (d ? 1 : 0); }},
        {"UseFirewall", [](CConProfile& p, bool d) { p.m_bUseFirewall = d ? 1 : 0; },
         [](const CConProfile& p, bool d) { return p.m_bUseFirewall == (d ? 1 : 0); }},
        // Compared case-sensitively.
        {"DownloadPath", [](CConProfile& p, bool d) { p.m_strDownloadPath = d ? "/home/u/dl" : "/home/u/DL"; },
         [](const CConProfile& p, bool d) { return p.m_strDownloadPath == (d ? "/home/u/dl" : "/home/u/DL"); }},
    };
    for (const DefaultedValue& c : cases) {
        for (bool atDefault : {true, false}) {
            SCOPED_TRACE(std::string(c.value) + (atDefault ? " at its default" : " changed"));
            CConProfile saved("site");
            saved.m_nPort = 2121;  // stored unless the case sets it
            // Has to follow the port assignment, so that the Port case can put 21 back over 2121.
            c.set(saved, atDefault);
            ASSERT_TRUE(saved.Save());
            EXPECT_EQ(Stored("site", c.value).has_value(), !atDefault);

            CConProfile loaded("site");
            // Load must set every value, not keep what the object had.
            loaded.m_nRetries = loaded.m_nRetryDelay = 99;
            // The port is left out of this spoiling on purpose: when Port is missing, Load keeps
            // the object's own, so the expected 21 comes from the constructor.
            loaded.m_bPasvMode = loaded.m_bUseFirewall = 0;
            loaded.m_strDownloadPath = "junk";
            ASSERT_TRUE(loaded.Load());
            EXPECT_TRUE(c.loaded(loaded, atDefault));
        }
    }
}

// Port differs from the other defaulted values: Save leaves out 21, but Load does not put 21 back.
// An object that is reused for another profile can thus keep its earlier port.
TEST_F(Profiles, AMissingPortKeepsThePortTheObjectHas) {
    CConProfile saved("site");
    ASSERT_TRUE(saved.Save());
    EXPECT_FALSE(Stored("site", "Port"));
    CConProfile loaded("site");
    loaded.m_nPort = 2121;
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.m_nPort, 2121u);
}

// Zero is corrected on both paths. Save changes the object to 1 before it compares with the
// default, so nothing is stored; Load corrects a 0 that reached the store another way.
TEST_F(Profiles, ZeroAttemptsBecomeOne) {
    CConProfile saved("site");
    saved.m_nRetries = 0;
    ASSERT_TRUE(saved.Save());
    EXPECT_EQ(saved.m_nRetries, 1u);
    EXPECT_FALSE(Stored("site", "Retries")) << "1 equals the ConnectAttempts default";

    PutDword("site", "Retries", 0);
    CConProfile loaded("site");
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.m_nRetries, 1u);
}

TEST_F(Profiles, SaveTrimsHostUserAndInitialFolderInTheStoreAndTheObject) {
    // Outer blanks go first, then at most one trailing slash: "  /pub/ " becomes "/pub/" and then
    // "/pub", while "/pub//" keeps one of its two. A lone "/" stays, as removing it would turn the
    // root into an empty path.
    const std::pair<const char*, const char*> folders[] = {
        {"/pub/", "/pub"}, {"/", "/"}, {"/pub//", "/pub/"}, {"", ""}, {"  /pub/ ", "/pub"}, {" / ", "/"},
    };
    for (auto [typed, kept] : folders) {
        SCOPED_TRACE(typed);
        CConProfile p("site");
        p.m_strHost = "  ftp.example.org \t";
        p.m_strLogin = " bob ";
        p.m_strInitialPath = typed;
        ASSERT_TRUE(p.Save());
        EXPECT_EQ(p.m_strInitialPath, kept);
        EXPECT_EQ(StoredText("site", "InitialPath"), kept);
        EXPECT_EQ(p.m_strHost, "ftp.example.org");
        EXPECT_EQ(StoredText("site", "Host"), "ftp.example.org");
        EXPECT_EQ(StoredText("site", "Login"), "bob");
    }
}

TEST_F(Profiles, AnAnonymousProfileStoresNoPasswordAndLoadsTheEmailAddress) {
    UseOwnSettings();
    CConProfile p("site");
    p.m_bAnonLogin = 0;
    p.m_strPassword = "hunter2";
    ASSERT_TRUE(p.Save());
    // Shows that there is a password to remove; otherwise the later absence of Type would prove
    // nothing about deletion.
    ASSERT_TRUE(Stored("site", "Type"));

    p.m_bAnonLogin = 1;
    ASSERT_TRUE(p.Save());
    EXPECT_FALSE(Stored("site", "Type")) << "the old password went";
    EXPECT_EQ(StoredDword("site", "AnonLogin"), 1u);

    CConProfile loaded("site");
    // This must not survive: for an anonymous profile Load replaces the object's password with the
    // Email setting.
    loaded.m_strPassword = "whatever";
    ASSERT_TRUE(loaded.Load());
    EXPECT_TRUE(loaded.m_bAnonLogin);
    EXPECT_EQ(loaded.m_strPassword, "me@example.org");
}

TEST_F(Profiles, APasswordIsStoredOnlyInItsEncodedForm) {
    CConProfile p("site");
    p.m_bAnonLogin = 0;
    p.m_strLogin = "bob";
    p.m_strPassword = "s3cret pass";
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(StoredText("site", "Type"), EncodePassword("s3cret pass").str());
    // Looks for the plain text in the raw bytes of every text value, so a password written under
    // the wrong name would show up too. Values that were not stored are skipped.
    for (LPCTSTR value : {"Host", "Login", "Type", "InitialPath", "Description", "DownloadPath"}) {
        auto bytes = Stored("site", value);
        if (bytes) {
            EXPECT_EQ(bytes->find("s3cret"), std::string::npos) << value;
        }
    }
    CConProfile loaded("site");
    ASSERT_TRUE(loaded.Load());
    EXPECT_FALSE(loaded.m_bAnonLogin);
    EXPECT_EQ(loaded.m_strPassword, "s3cret pass");
}

// AnonLogin has three cases in Load: missing means not anonymous with the password left alone, 0
// means the password is decoded from Type, and 1 means the Email setting is used.
TEST_F(Profiles, WithoutAnonLoginAProfileIsNotAnonymousAndKeepsThePassword) {
    // The s suffix keeps the embedded NUL in the string; converted from a plain literal, the text
    // would end before it and be stored unterminated.
    PutRaw("old", "Host", REG_SZ, "ftp.example.org\0"s);
    PutRaw("old", "Type", REG_SZ, EncodePassword("stored").str() + '\0');
    CConProfile loaded("old");
    loaded.m_strPassword = "in memory";
    ASSERT_TRUE(loaded.Load());
    EXPECT_FALSE(loaded.m_bAnonLogin);
    EXPECT_EQ(loaded.m_strPassword, "in memory") << "Type is read only when AnonLogin is 0";

    PutDword("old", "AnonLogin", 0);
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.m_strPassword, "stored");
}

// The user name alone decides. An empty name or "anonymous" in mixed case gives the lower-case
// login and swaps the site's "pw" for the Email setting, while "bob" keeps both.
TEST_F(Profiles, ImportedSitesFollowTheAnonymousRule) {
    WriteSetting(settings::kEmail, "me@example.org");
    struct Case {
        const char* user;
        bool anonymous;
        const char* login;
        const char* password;
    };
    const Case cases[] = {
        {"AnonyMous", true, "anonymous", "me@example.org"},
        {"", true, "anonymous", "me@example.org"},
        {"bob", false, "bob", "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // Port 40000 is above 32767, so it would not survive a trip through a signed 16-bit
        // number.
        SiteRecord site{"Imported", "ftp.example.org", c.user, "pw", "/pub", "/home/u", "a comment", 40000};
        CConProfile p(site);
        EXPECT_EQ(p.m_bAnonLogin, c.anonymous ? 1 : 0);
        EXPECT_EQ(p.m_strLogin, c.login);
        EXPECT_EQ(p.m_strPassword, c.password);
        EXPECT_EQ(p.m_strName, "Imported");
        EXPECT_EQ(p.m_strInitialPath, "/pub");
        EXPECT_EQ(p.m_strDownloadPath, "/home/u");
        EXPECT_EQ(p.m_strDescription, "a comment");
        EXPECT_EQ(p.m_nPort, 40000u);
    }
}

TEST_F(Profiles, LoadOfAProfileNeverSavedFailsAndChangesNothing) {
    CConProfile p("nowhere");
    p.m_strHost = "kept";
    EXPECT_FALSE(p.Load());
    EXPECT_EQ(p.m_strHost, "kept");
}

TEST_F(Profiles, ANameMustBeOneKeyName) {
    // A backslash separates registry keys, so "a\b" would name a nested key. Also refused are an
    // empty name, control characters including 0x7F, and 256 characters, one more than a key name
    // may have.
    for (std::string name : {""s, "a\\b"s, "\\"s, "tab\there"s, "bell\x7f"s, "line\n"s, std::string(256, 'n')}) {
        SCOPED_TRACE(name);
        CConProfile p(name.c_str());
        p.m_strHost = "ftp.example.org";
        EXPECT_FALSE(p.Save());
        EXPECT_FALSE(p.Load());
        EXPECT_EQ(p.m_strHost, "ftp.example.org");
    }
    UniqueRegKey profiles{OpenRegKeyPath(HKEY_CURRENT_USER, "Software\\Corvane\\Profiles")};
    // The refused saves may or may not have created the parent key. If it exists, it must hold
    // neither a subkey nor a value, which also catches an empty name writing into the parent
    // itself.
    if (profiles) {
        char name[300];
        DWORD cch = sizeof name;
        EXPECT_EQ(RegEnumKeyEx(profiles.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
        // The count is both input and output, so it is set back to the full buffer size before the
        // second call.
        cch = sizeof name;
        EXPECT_EQ(RegEnumValue(profiles.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    }
    // Blanks, parentheses and a forward slash are fine, since only the backslash separates keys.
    CConProfile fine("My site / mirror (2)");
    EXPECT_TRUE(fine.Save());
    EXPECT_TRUE(fine.Load());
}

TEST_F(Profiles, TextValuesOverTheReadLimitReadAsMissing) {
    UseOwnSettings();
    PutDword("long", "AnonLogin", 1);
    // With its NUL, the 1023-character text takes 1024 bytes and is still read. The 1024-character
    // text is too long both with a NUL, as DownloadPath, and without one, as Description.
    const std::string fits(1023, 'h'), tooLong(1024, 'h');
    PutRaw("long", "Host", REG_SZ, fits + '\0');
    PutRaw("long", "Login", REG_SZ, "bob"s);  // no NUL
    // Reading ends at the first NUL, so what follows it is dropped.
    PutRaw("long", "InitialPath", REG_SZ, "/pub\0junk\0"s);
    PutRaw("long", "Description", REG_SZ, tooLong);
    PutRaw("long", "DownloadPath", REG_SZ, tooLong + '\0');
    CConProfile p("long");
    // Shows that an unreadable Description is set to empty and does not keep the object's earlier
    // text.
    p.m_strDescription = "before";
    ASSERT_TRUE(p.Load());
    EXPECT_EQ(p.m_strHost, fits);
    EXPECT_EQ(p.m_strLogin, "bob");
    EXPECT_EQ(p.m_strInitialPath, "/pub");
    EXPECT_EQ(p.m_strDescription, "");
    EXPECT_EQ(p.m_strDownloadPath, "/home/u/dl") << "falls back to the setting";
}

TEST_F(Profiles, FindByHostTakesTheFirstExactMatchInEnumerationOrder) {
    // b-site is saved before a-site, yet a-site is found, because the order of enumeration and not
    // that of saving decides.
    for (auto [name, host, login] : {std::tuple{"b-site", "ftp.example.org", "second"},
                                     std::tuple{"a-site", "ftp.example.org", "first"},
                                     std::tuple{"c-site", "other.example.org", "third"}}) {
        CConProfile p(name);
        p.m_strHost = host;
        p.m_strLogin = login;
        ASSERT_TRUE(p.Save());
    }
    // Its name sorts ahead of a-site, so the search meets it first and has to carry on past a
    // profile without a Host value.
    PutRaw("0-no-host", "Login", REG_SZ, "x\0"s);  // skipped

    // FindByHost takes the host to look for from m_strName. On success the object becomes the
    // profile found, name included; on failure the name still holds the host. Capitals do not
    // match, as the comparison is case-sensitive.
    CConProfile capitals("FTP.EXAMPLE.ORG");
    EXPECT_FALSE(capitals.FindByHost());
    EXPECT_EQ(capitals.m_strName, "FTP.EXAMPLE.ORG");
    EXPECT_TRUE(capitals.m_strLogin.IsEmpty());

    CConProfile found("ftp.example.org");
    ASSERT_TRUE(found.FindByHost());
    EXPECT_EQ(found.m_strName, "a-site");
    EXPECT_EQ(found.m_strLogin, "first");
}

TEST_F(Profiles, FindByHostWithNoProfilesIsFalse) {
    CConProfile p("ftp.example.org");
    EXPECT_FALSE(p.FindByHost());
    EXPECT_EQ(p.m_strName, "ftp.example.org");
}

// Save's writes in their order; a failure of one of the first eight fails
// Save at once, the later ones are ignored.
TEST(ProfileSave, AFailingWriteStopsSaveOnlyWhereItCounts) {
    // The positions must match the sequence of writes in Save, because the checks below work out
    // from them which values should exist.
    const char* order[] = {"Host",     "Login",    "Type",        "InitialPath",  "AnonLogin",
                           "Retries",  "Retry Delay", "Port",     "CacheData",    "PasvMode",
                           "UseFirewall", "DownloadPath", "Description"};
    constexpr size_t kCounting = 8;
    for (size_t failing = 0; failing < std::size(order); ++failing) {
        SCOPED_TRACE(order[failing]);
        // A new sandbox for each round, so that a value stored in one round cannot pass for
        // written in the next.
        RegistrySandbox sandbox;
        CConProfile p("site");
        p.m_strHost = " ftp.example.org ";
        p.m_bAnonLogin = 0;
        p.m_strPassword = "pw";
        // From here to the download path, each field is moved off its default. Save does not write
        // a value that equals its default, so the hook would have nothing to fail.
        p.m_nRetries = 4;
        p.m_nRetryDelay = 5;
        p.m_nPort = 2121;
        p.m_bPasvMode = p.m_bUseFirewall = 1;
        p.m_strDownloadPath = "/home/u";
        p.m_strDescription = "d";
        // Returning true makes a write fail, and matching on the value name limits that to one
        // value per round. The name pointer is checked because a std::string must not be built
        // from null.
        RegSetWriteFailureHook([name = std::string(order[failing])](const char* op, HKEY, LPCTSTR value) {
            return std::string(op) == "RegSetValueEx" && name == (value ? value : "");
        });
        EXPECT_EQ(p.Save(), failing < kCounting ? FALSE : TRUE);
        RegSetWriteFailureHook({});
        // This holds even when Host itself is the failing write, so the trimming comes before the
        // first write.
        EXPECT_EQ(p.m_strHost, "ftp.example.org");
        for (size_t i = 0; i < std::size(order); ++i) {
            // A failure at Port, index 7, leaves indexes 0 to 6 written and nothing after them. A
            // failure at CacheData, index 8, leaves out CacheData alone.
            bool written = i < failing || (i > failing && failing >= kCounting);
            EXPECT_EQ(Stored("site", order[i]).has_value(), written) << order[i];
        }
    }
}

TEST(ProfileSave, FailedDeletionsAreIgnored) {
    RegistrySandbox sandbox;
    CConProfile p("site");
    p.m_nPort = 2121;
    ASSERT_TRUE(p.Save());
    RegSetWriteFailureHook([](const char* op, HKEY, LPCTSTR) { return std::string(op) == "RegDeleteValue"; });
    // Going back to the default is what makes Save delete the stored Port, and that deletion is
    // the call the hook refuses.
    p.m_nPort = 21;
    EXPECT_TRUE(p.Save());
}

// ---- Stored password form ----

bool IsPair(const std::string& pair) {
    // Accepts capitals only, as %2X writes them.
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    // "%2X": a blank and one digit below 16, else two digits, never a leading 0.
    return pair.size() == 2 && hex(pair[1]) && (pair[0] == ' ' || (hex(pair[0]) && pair[0] != '0'));
}

TEST(PasswordForm, EveryByteValueAtEveryPositionRoundTrips) {
    int blankPairs = 0;
    for (size_t length : {1, 2, 3, 16, 255, 256, 259, 260, 600}) {
        // Below 256 characters all 255 shifts run, so each position sees every byte value from 1
        // to 255. Longer passwords use just five shifts, 0 to 204 in steps of 51, to keep the test
        // short.
        for (unsigned shift = 0; shift < 255; shift += (length < 256 ? 1 : 51)) {
            std::string password;
            // Cycles through 1 to 255 and leaves out 0, which would end the C string. With shift
            // 254, position 0 gets 255 and position 1 wraps round to 1.
            for (size_t i = 0; i < length; ++i) password += static_cast<char>((i + shift) % 255 + 1);
            SCOPED_TRACE("length " + std::to_string(length) + " shift " + std::to_string(shift));
            std::string stored = EncodePassword(password.c_str()).str();
            ASSERT_EQ(stored.size(), 2 * length);
            for (size_t k = 0; k < stored.size(); k += 2) {
                ASSERT_TRUE(IsPair(stored.substr(k, 2))) << "'" << stored.substr(k, 2) << "'";
                blankPairs += stored[k] == ' ';
            }
            ASSERT_EQ(DecodePassword(stored.c_str()).str(), password);
        }
    }
    EXPECT_GT(blankPairs, 0) << "codes below 16 are written as a blank and one digit";
    EXPECT_EQ(EncodePassword(""), "");
    EXPECT_EQ(DecodePassword(""), "");
    EXPECT_EQ(DecodePassword(nullptr), "");
}

// Stored passwords must stay readable: the constants are part of the format.
TEST(PasswordForm, TheStoredTextOfAKnownPasswordDoesNotChange) {
    // A round trip would still succeed if encoding and decoding changed together, so the text is
    // fixed here. The blank belongs to the pair for "n"; trimming blanks out of stored text would
    // misalign the pairs after it.
    EXPECT_EQ(EncodePassword("Corvane!").str(), "8ECBDFF4F0 E16E3");  // "n" is raised to 0x0E
}

// The offset belonging to position i, modulo 256. A zero character there would be stored as the
// offset itself, which is how the next test builds one.
unsigned OffsetAt(size_t i) { return (StoredPasswordForm::kFirstOffset + i * StoredPasswordForm::kStep) % 256; }

TEST(PasswordForm, DecodingStopsAtAZeroCharacterAndReadsALoneLastDigit) {
    CString stop;
    // Position 2 is the one right after "ab"; the same pair elsewhere would not in general decode
    // to zero.
    stop.Format("%2X", OffsetAt(2));  // decodes to code 0 at position 2
    // The text for "cd" shows that decoding ends at the zero character and does not merely skip
    // it.
    EXPECT_EQ(DecodePassword(EncodePassword("ab") + stop + EncodePassword("cd")), "ab");

    std::string odd = EncodePassword("abc").str();
    // Five characters remain: two whole pairs and a lone one. The pairs must decode exactly, but
    // the rest may yield one more character or none, so only the length is bounded.
    odd.pop_back();
    CString decoded = DecodePassword(odd.c_str());
    ASSERT_GE(decoded.GetLength(), 2);
    EXPECT_EQ(decoded.Left(2), "ab");
    EXPECT_LE(decoded.GetLength(), 3);
}

}  // namespace
