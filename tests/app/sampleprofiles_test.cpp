// The sample profiles against a fresh profile store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conprofile.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "sampleprofiles.h"
#include "settings.h"

namespace {

constexpr LPCTSTR kProfiles = "Software\\Corvane\\Profiles";

std::vector<std::string> ProfileNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kProfiles, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

// The raw value: type and bytes; type REG_NONE when missing.
struct RawValue {
    DWORD type = REG_NONE;
    std::string bytes;
};

RawValue Raw(const std::string& profile, LPCTSTR value) {
    RawValue raw;
    HKEY key = nullptr;
    std::string path = std::string(kProfiles) + "\\" + profile;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return raw;
    BYTE data[4096];
    DWORD size = sizeof data;
    if (RegQueryValueEx(key, value, nullptr, &raw.type, data, &size) == ERROR_SUCCESS)
        raw.bytes.assign(reinterpret_cast<char*>(data), size);
    else raw.type = REG_NONE;
    RegCloseKey(key);
    return raw;
}

class SampleProfilesTest : public ::testing::Test {
protected:
    RegistrySandbox m_registry;
};

TEST_F(SampleProfilesTest, FourteenAnonymousRowsBesideTheUsersOwn) {
    CConProfile mine("zz mine");
    mine.m_strHost = "127.0.0.1";
    ASSERT_TRUE(mine.Save());
    WriteSetting(settings::kEmail, "me@example.org");
    WriteSetting(settings::kRetryWait, 33);

    EXPECT_TRUE(CreateSampleProfiles());

    std::vector<std::string> names = ProfileNames();
    EXPECT_EQ(names.size(), 15u);
    EXPECT_EQ(names.back(), "zz mine");

    CConProfile simtel("SimTel");
    ASSERT_TRUE(simtel.Load());
    EXPECT_EQ(std::string(simtel.m_strInitialPath), "/SimTel");
    EXPECT_EQ(std::string(simtel.m_strLogin), "anonymous");
    EXPECT_EQ(simtel.m_bAnonLogin, 1);
    EXPECT_EQ(std::string(simtel.m_strPassword), "me@example.org");
    EXPECT_FALSE(simtel.m_strHost.IsEmpty());
    EXPECT_EQ(std::string(simtel.m_strDescription),
              "Huge software repository of games, MS-DOS, Windows and OS/2 software");
    EXPECT_EQ(simtel.m_nPort, 21u);
    EXPECT_EQ(simtel.m_nRetries, 1u);
    EXPECT_EQ(simtel.m_nRetryDelay, 33u);
    EXPECT_EQ(simtel.m_bCacheData, 0);
}

TEST_F(SampleProfilesTest, WritesOnlyTheListedValuesAsTheyAreStored) {
    CreateSampleProfiles();
    RawValue host = Raw("Papa WinSock-L", "Host");
    EXPECT_EQ(host.type, REG_SZ);
    ASSERT_FALSE(host.bytes.empty());
    EXPECT_EQ(host.bytes.back(), '\0');  // with its terminating NUL
    RawValue type = Raw("Papa WinSock-L", "Type");
    EXPECT_EQ(type.type, REG_SZ);
    EXPECT_EQ(type.bytes, std::string(EncodePassword("")) + '\0');
    EXPECT_EQ(Raw("Papa WinSock-L", "InitialPath").bytes, std::string("/winsock-l") + '\0');
    EXPECT_EQ(Raw("Winsite", "InitialPath").bytes, std::string(1, '\0'));
    RawValue anon = Raw("Papa WinSock-L", "AnonLogin");
    EXPECT_EQ(anon.type, REG_DWORD);
    EXPECT_EQ(anon.bytes, std::string("\x01\0\0\0", 4));
    for (LPCTSTR absent : {"Port", "Retries", "Retry Delay", "CacheData", "PasvMode", "UseFirewall", "DownloadPath"})
        EXPECT_EQ(Raw("Papa WinSock-L", absent).type, REG_NONE) << absent;
}

TEST_F(SampleProfilesTest, TwiceLeavesFourteenRewritten) {
    CreateSampleProfiles();
    CConProfile changed("Qualcomm");
    ASSERT_TRUE(changed.Load());
    changed.m_strHost = "elsewhere.example";
    changed.m_strDescription = "mine now";
    ASSERT_TRUE(changed.Save());

    CreateSampleProfiles();

    EXPECT_EQ(ProfileNames().size(), 14u);
    CConProfile again("Qualcomm");
    ASSERT_TRUE(again.Load());
    EXPECT_NE(std::string(again.m_strHost), "elsewhere.example");
    EXPECT_EQ(std::string(again.m_strDescription), "Eudora support");
}

TEST_F(SampleProfilesTest, AUserProfileOfASampleNameKeepsItsDownloadFolder) {
    CConProfile intel("Intel");
    intel.m_strHost = "127.0.0.1";
    intel.m_strLogin = "bob";
    intel.m_strPassword = "secret";
    intel.m_bAnonLogin = 0;
    intel.m_strInitialPath = "/pub";
    intel.m_strDescription = "my mirror";
    intel.m_strDownloadPath = "/home/bob/intel";
    ASSERT_TRUE(intel.Save());

    CreateSampleProfiles();

    CConProfile loaded("Intel");
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(std::string(loaded.m_strDownloadPath), "/home/bob/intel");
    EXPECT_NE(std::string(loaded.m_strHost), "127.0.0.1");
    EXPECT_EQ(std::string(loaded.m_strLogin), "anonymous");
    EXPECT_EQ(std::string(loaded.m_strInitialPath), "");
    EXPECT_EQ(loaded.m_bAnonLogin, 1);
    EXPECT_EQ(std::string(loaded.m_strDescription), "Intel files and support");
    // The old password is overwritten, not left behind encoded.
    EXPECT_EQ(Raw("Intel", "Type").bytes, std::string(EncodePassword("")) + '\0');
}

TEST_F(SampleProfilesTest, AFailingWriteEndsThatRowOnlyAndAMissingKeySkipsIt) {
    RegSetWriteFailureHook([](const char* op, HKEY, LPCTSTR name) {
        std::string what = name ? name : "";
        return (std::string(op) == "RegSetValueEx" && what == "InitialPath") ||
               (std::string(op) == "RegCreateKeyEx" && what == "NCSA");
    });
    EXPECT_TRUE(CreateSampleProfiles());
    RegSetWriteFailureHook({});

    std::vector<std::string> names = ProfileNames();
    EXPECT_EQ(names.size(), 13u);
    EXPECT_EQ(Raw("SimTel", "Type").type, REG_SZ);  // written before the failure
    EXPECT_EQ(Raw("SimTel", "InitialPath").type, REG_NONE);
    EXPECT_EQ(Raw("SimTel", "AnonLogin").type, REG_NONE);
    EXPECT_EQ(Raw("Happy Puppy", "Host").type, REG_SZ);
}

TEST_F(SampleProfilesTest, ANameThatIsNotOneKeyWritesNothing) {
    EXPECT_FALSE(WriteSampleProfile("", "h", "anonymous", "", "", nullptr));
    EXPECT_FALSE(WriteSampleProfile("a\\b", "h", "anonymous", "", "", nullptr));
    EXPECT_TRUE(ProfileNames().empty());

    // An empty user is anonymous; no description leaves none.
    EXPECT_TRUE(WriteSampleProfile("plain", "h", "", "x", "", nullptr));
    EXPECT_EQ(Raw("plain", "Login").bytes, std::string("anonymous") + '\0');
    EXPECT_EQ(Raw("plain", "Description").type, REG_NONE);
    // A named user gets no stored password from the sample writer.
    EXPECT_TRUE(WriteSampleProfile("named", "h", "bob", "secret", "", "d"));
    EXPECT_EQ(Raw("named", "Type").type, REG_NONE);
    EXPECT_EQ(Raw("named", "AnonLogin").bytes, std::string("\0\0\0\0", 4));
}

}  // namespace
