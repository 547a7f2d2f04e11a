// Start-up helpers: the recently used profiles, the password conversion, the
// resource library and the uninstall hand-over.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "conprofile.h"
#include "helpers.h"
#include "profilemru.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "resourcelib.h"
#include "reghelpers.h"
#include "sandbox.h"
#include "securepasswords.h"
#include "settings.h"
#include "startup_test_support.h"
#include "strtable.h"
#include "uiquestion.h"
#include "uninstall.h"

namespace fs = std::filesystem;

namespace {

// ---- Recently used profiles ----

std::vector<std::string> Names(const CProfileMRUList& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.GetSize(); ++i) names.push_back(list[i].str());
    return names;
}

using Strings = std::vector<std::string>;

TEST(ProfileMRU, TheSizeComesFromMaxMRUAndZeroMeansNoList) {
    RegistrySandbox registry;
    struct Case {
        int setting;  // -1: not set
        int size;
    } cases[] = {{-1, 4}, {0, 0}, {1, 1}, {9, 9}, {1000, CProfileMRUList::kMaxSize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        if (c.setting >= 0) WriteSetting(settings::kMaxMRU, c.setting);
        std::unique_ptr<CProfileMRUList> list = CreateProfileMRUList();
        if (c.size == 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetSize(), c.size);
    }
}

TEST(ProfileMRU, AddPutsTheNameFirstAndDropsAnEqualEntryOrTheLast) {
    CProfileMRUList list(4);
    list.Add("alpha");
    EXPECT_EQ(Names(list), (Strings{"alpha", "", "", ""}));
    list.Add("beta");
    list.Add("gamma");
    list.Add("delta");
    EXPECT_EQ(Names(list), (Strings{"delta", "gamma", "beta", "alpha"}));
    list.Add("BETA");  // equal ignoring case: that entry goes, the name is kept as given
    EXPECT_EQ(Names(list), (Strings{"BETA", "delta", "gamma", "alpha"}));
    list.Add("epsilon");  // none equal: the last goes
    EXPECT_EQ(Names(list), (Strings{"epsilon", "BETA", "delta", "gamma"}));
    list.Add("Gamma");  // equal to the last, which goes anyway
    EXPECT_EQ(Names(list), (Strings{"Gamma", "epsilon", "BETA", "delta"}));
    list.Add("gamma");  // equal to the first
    EXPECT_EQ(Names(list), (Strings{"gamma", "epsilon", "BETA", "delta"}));

    list.Remove(1);
    EXPECT_EQ(Names(list), (Strings{"gamma", "BETA", "delta", ""}));
    list.Remove(7);
    EXPECT_EQ(list.GetSize(), 4);
    EXPECT_EQ(list[9].str(), "");

    CProfileMRUList one(1);
    one.Add("a");
    one.Add("b");
    EXPECT_EQ(Names(one), (Strings{"b"}));
}

TEST(ProfileMRU, TheListIsKeptInTheRecentFileListSection) {
    RegistrySandbox registry;
    WriteProfileString("Recent File List", "File4", "stale");
    CProfileMRUList list(4);
    list.Add("one");
    list.Add("two");
    list.WriteList();
    EXPECT_EQ(GetProfileString("Recent File List", "File1", "-").str(), "two");
    EXPECT_EQ(GetProfileString("Recent File List", "File2", "-").str(), "one");
    EXPECT_EQ(GetProfileString("Recent File List", "File3", "-").str(), "-") << "empty slots are not written";
    EXPECT_EQ(GetProfileString("Recent File List", "File4", "-").str(), "-");

    WriteProfileString("Recent File List", "File3", "Three");
    std::unique_ptr<CProfileMRUList> read = CreateProfileMRUList();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Names(*read), (Strings{"two", "one", "Three", ""}));
}

// ---- Password conversion ----

class SecurePasswords : public ::testing::Test {
protected:
    static UniqueRegKey Profile(const char* name) {
        std::string path = std::string("Software\\Corvane\\Profiles\\") + name;
        return UniqueRegKey(CreateRegKeyPath(HKEY_CURRENT_USER, path.c_str()));
    }
    static void PutText(const char* profile, const char* value, const std::string& text) {
        UniqueRegKey key = Profile(profile);
        ASSERT_EQ(RegSetValueEx(key.get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    static void PutDword(const char* profile, const char* value, DWORD v) {
        UniqueRegKey key = Profile(profile);
        ASSERT_EQ(RegSetValueEx(key.get(), value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v),
                  ERROR_SUCCESS);
    }
    // The text value, or "<none>".
    static std::string Text(const char* profile, const char* value) {
        UniqueRegKey key = Profile(profile);
        CString out;
        return ReadRegString(key.get(), value, out) ? out.str() : "<none>";
    }

    RegistrySandbox m_registry;
};

TEST_F(SecurePasswords, ClearPasswordsBecomeTheStoredFormAndGo) {
    PutDword("plain", "AnonLogin", 0);
    PutText("plain", "Host", "h");
    PutText("plain", "Password", "s3cret");
    PutText("unflagged", "Password", "pw2");  // no AnonLogin counts as 0
    PutDword("anon", "AnonLogin", 1);
    PutText("anon", "Password", "me@example.org");
    PutDword("empty", "AnonLogin", 0);
    PutText("empty", "Password", "");
    PutDword("converted", "AnonLogin", 0);
    PutText("converted", "Type", EncodePassword("kept").str());

    EXPECT_TRUE(SecureStoredPasswords());
    EXPECT_EQ(ReadSetting(settings::kSecure), 1u);
    EXPECT_EQ(Text("plain", "Type"), EncodePassword("s3cret").str());
    EXPECT_EQ(Text("unflagged", "Type"), EncodePassword("pw2").str());
    for (const char* p : {"plain", "unflagged", "anon", "empty", "converted"})
        EXPECT_EQ(Text(p, "Password"), "<none>") << p;
    EXPECT_EQ(Text("anon", "Type"), "<none>");
    EXPECT_EQ(Text("empty", "Type"), "<none>");
    EXPECT_EQ(Text("converted", "Type"), EncodePassword("kept").str());

    CConProfile loaded("plain");
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.m_strPassword.str(), "s3cret");
}

TEST_F(SecurePasswords, AProfileWhoseStoredFormCannotBeWrittenKeepsItsPassword) {
    PutDword("plain", "AnonLogin", 0);
    PutText("plain", "Password", "s3cret");
    RegSetWriteFailureHook([](const char* op, HKEY, LPCTSTR name) {
        return std::strcmp(op, "RegSetValueEx") == 0 && name && std::strcmp(name, "Type") == 0;
    });
    EXPECT_TRUE(SecureStoredPasswords());
    RegSetWriteFailureHook({});
    EXPECT_EQ(Text("plain", "Password"), "s3cret");
    EXPECT_EQ(Text("plain", "Type"), "<none>");
}

TEST_F(SecurePasswords, WhenTheProfilesKeyCannotBeMadeNothingChanges) {
    RegSetWriteFailureHook([](const char* op, HKEY, LPCTSTR name) {
        return std::strcmp(op, "RegCreateKeyEx") == 0 && name && std::strcmp(name, "Profiles") == 0;
    });
    EXPECT_FALSE(SecureStoredPasswords());
    RegSetWriteFailureHook({});
    EXPECT_EQ(ReadSetting(settings::kSecure), 0u) << "the next start tries again";
}

// ---- Resource library ----

TEST(ResourceLibrary, OnlyVersionOnePointZeroFromBuildTwentyIsAccepted) {
    struct Case {
        int major, minor, build;
        bool accepted;
    } cases[] = {{1, 0, 20, true}, {1, 0, 21, true},  {1, 0, 65535, true}, {1, 0, 19, false},
                 {1, 0, 0, false}, {1, 1, 20, false}, {2, 0, 20, false},   {0, 0, 20, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsAcceptedResourceVersion(c.major, c.minor, c.build), c.accepted)
            << c.major << "." << c.minor << " build " << c.build;
    }
}

TEST(ResourceLibrary, ALibraryOfBuildNineteenIsRefusedAndOneOfTwentySuppliesTheStrings) {
    const std::string fixtures = CORVANE_KIVORES_DIR;
    const std::string builtIn = "Unable to init OLE";
    Sandbox box;
    box.writeFile("garbage/libkivores.so", "not a library");
    struct Case {
        const char* what;
        std::string folder;
    } refused[] = {
        {"missing", box.path().string() + "/"},
        {"no version record", (box.path() / "garbage").string() + "/"},
        {"build 19", fixtures + "/kivores-19/"},
    };
    for (const Case& c : refused) {
        CResourceLibrary lib;
        EXPECT_FALSE(lib.Load(c.folder.c_str())) << c.what;
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_EQ(LoadStringText(61600).str(), builtIn) << c.what;
    }
    int major = 0, minor = 0, build = 0;
    ASSERT_TRUE(GetFileVersionNumbers((fixtures + "/kivores-19/libkivores.so").c_str(), major, minor, build));
    EXPECT_EQ(build, 19) << "the fixture carries its own version record";

    CResourceLibrary lib;
    ASSERT_TRUE(lib.Load((fixtures + "/kivores-20/").c_str()));
    EXPECT_TRUE(lib.IsLoaded());
    EXPECT_EQ(LoadStringText(61600).str(), "Resource library build 20: OLE failed");
    EXPECT_EQ(LoadStringText(61602).str(), "Invalid URL specified on command line") << "the rest stay built in";
    lib.Unload();
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(LoadStringText(61600).str(), "Resource library build 20: OLE failed") << "copied, still readable";
}

// ---- Uninstall hand-over ----

class Uninstall : public ::testing::Test {
protected:
    Uninstall() : m_program(m_box.makeFolder("program")), m_temp(m_box.makeFolder("tmp")) {}

    std::string ProgramText() const { return m_program.string() + "/"; }
    std::string TempText() const { return m_temp.string() + "/"; }
    fs::path InstallStandIn() const {
        fs::path setup = m_program / "kivo-setup";
        fs::copy_file(std::string(CORVANE_TOOLS_DIR) + "/uninstall_standin", setup);
        return setup;
    }

    Sandbox m_box;
    fs::path m_program;
    fs::path m_temp;
};

std::map<std::string, std::string> ReadReport(const fs::path& file) {
    std::map<std::string, std::string> fields;
    std::istringstream in(ReadWholeFile(file));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

TEST_F(Uninstall, NoAnswersNothing) {
    fs::path setup = InstallStandIn();
    MessageBoxRecorder boxes(IDNO);
    EXPECT_EQ(StartUninstall(ProgramText().c_str(), TempText().c_str()), UninstallOutcome::Declined);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Do you want to uninstall Corvane?");
    EXPECT_EQ(boxes.boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(fs::exists(setup));
}

TEST_F(Uninstall, AMissingSetupProgramIsReported) {
    MessageBoxRecorder boxes(IDYES);
    EXPECT_EQ(StartUninstall(ProgramText().c_str(), TempText().c_str()), UninstallOutcome::SetupMissing);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text,
              "Unable to find the file kivo-setup.\r\n\r\nThis file is required to uninstall Corvane.");
    EXPECT_EQ(boxes.boxes[1].flags, MB_ICONSTOP);
}

TEST_F(Uninstall, ASetupProgramThatCannotBeMovedIsReported) {
    fs::path setup = InstallStandIn();
    MessageBoxRecorder boxes(IDYES);
    std::string noFolder = (m_box.path() / "no-such-folder").string() + "/";
    EXPECT_EQ(StartUninstall(ProgramText().c_str(), noFolder.c_str()), UninstallOutcome::MoveFailed);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text,
              "Unable to move the file kivo-setup to the temporary directory.\r\n\r\n"
              "Unable to continue uninstall process!");
    EXPECT_EQ(boxes.boxes[1].flags, MB_ICONSTOP);
    EXPECT_TRUE(fs::exists(setup));
}

// Starts the hand-over and waits for the stand-in's report.
std::map<std::string, std::string> HandOver(const std::string& program, const std::string& temp) {
    MessageBoxRecorder boxes(IDYES);
    HANDLE process = nullptr;
    EXPECT_EQ(StartUninstall(program.c_str(), temp.c_str(), &process), UninstallOutcome::Started);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    if (!process) return {};
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(process);
    return ReadReport(program + "uninstall-report");
}

TEST_F(Uninstall, TheSetupProgramIsMovedAndStartedWithAPidfdOfThisProcess) {
    InstallStandIn();
    WriteWholeFile(m_temp / "kivo-setup", "an old copy");
    auto report = HandOver(ProgramText(), TempText());
    EXPECT_FALSE(fs::exists(m_program / "kivo-setup"));
    EXPECT_TRUE(fs::exists(m_temp / "kivo-setup"));

    EXPECT_EQ(report["argv0"], TempText() + "kivo-setup");
    EXPECT_EQ(report["argv1"], "/uninstall");
    EXPECT_EQ(report["argv3"], ProgramText());
    EXPECT_EQ(report.count("argv4"), 0u);
    EXPECT_EQ(report["pidfd"], std::to_string(getpid())) << "descriptor " << report["argv2"];
    EXPECT_EQ(report["ppid"], std::to_string(getpid()));
    EXPECT_EQ(report["fds"], report["argv2"]) << "the one descriptor handed over";
}

TEST_F(Uninstall, AMoveToAnotherFileSystemCopiesTheProgram) {
    struct stat here {}, shm {};
    if (stat(m_program.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";
    std::string pattern = "/dev/shm/corvane-uninstall-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    InstallStandIn();
    auto report = HandOver(ProgramText(), pattern + "/");
    EXPECT_FALSE(fs::exists(m_program / "kivo-setup"));
    EXPECT_EQ(report["argv0"], pattern + "/kivo-setup");
    EXPECT_EQ(report["pidfd"], std::to_string(getpid()));
    fs::remove_all(pattern);
}

}  // namespace
