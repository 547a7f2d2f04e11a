// The temporary folder: set-up with its lock file, the private-folder
// checks and the fallback, and the clean-up rules.
#include "tempfolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ftpdir.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "settings.h"
#include "startup_test_support.h"
#include "uiquestion.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Another open of the file cannot take its lock while the owner holds it.
bool LockIsHeld(const fs::path& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

std::string LockFilesIn(const fs::path& folder) {
    std::string names;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string n = e.path().filename().string();
        if (n.starts_with("TMP") && n.ends_with(".TMP")) names += n + " ";
    }
    return names;
}

class TempFolder : public ::testing::Test {
protected:
    TempFolder()
        : m_runtime(m_box.makeFolder("runtime")),
          m_runtimeEnv("XDG_RUNTIME_DIR", m_runtime.c_str()),
          m_tmpEnv("TMPDIR", m_box.makeFolder("tmp").c_str()) {
        fs::permissions(m_runtime, fs::perms::owner_all);
    }
    ~TempFolder() override { SetListingTempDir(""); }

    // The default folder under the test's XDG_RUNTIME_DIR.
    fs::path DefaultFolder() const { return m_runtime / "kivo"; }
    std::string DefaultText() const { return DefaultFolder().string() + "/"; }

    Sandbox m_box;
    RegistrySandbox m_registry;
    fs::path m_runtime;
    ScopedEnv m_runtimeEnv;
    ScopedEnv m_tmpEnv;
};

TEST_F(TempFolder, TheDefaultIsTheRuntimeFolderElseThePerUserSystemTemporaryFolder) {
    EXPECT_EQ(CTempFolder::DefaultPath().str(), DefaultText());
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(CTempFolder::DefaultPath().str(),
              (m_box.path() / "tmp").string() + "/kivo-" + std::to_string(geteuid()) + "/");
}

TEST_F(TempFolder, SetupMakesAPrivateFolderAndHoldsItsLockFile) {
    CTempFolder temp;
    EXPECT_EQ(temp.GetPath().str(), "");
    ASSERT_TRUE(temp.Setup());
    EXPECT_EQ(temp.GetPath().str(), DefaultText());
    EXPECT_EQ(ModeOf(DefaultFolder()), 0700u);
    EXPECT_EQ(ReadSetting(settings::kTmpPath).str(), "") << "the choice stays the default";
    EXPECT_EQ(GetListingTempDir().str(), DefaultText()) << "listing files go there";

    ASSERT_TRUE(temp.IsLocked());
    fs::path lock(temp.GetLockFilePath().str());
    EXPECT_EQ(lock.parent_path(), DefaultFolder());
    std::string name = lock.filename().string();
    EXPECT_TRUE(name.starts_with("TMP") && name.ends_with(".TMP") && name.size() > 7) << name;
    EXPECT_EQ(name.substr(3, name.size() - 7).find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
    EXPECT_EQ(ModeOf(lock), 0600u);
    EXPECT_TRUE(LockIsHeld(lock));

    // A second instance sharing the folder has a lock file of its own.
    CTempFolder second;
    ASSERT_TRUE(second.Setup());
    EXPECT_NE(second.GetLockFilePath(), temp.GetLockFilePath());
    EXPECT_TRUE(LockIsHeld(lock));
}

TEST_F(TempFolder, TheChosenFolderHoldsAFolderOfTheProgramsOwn) {
    for (const std::string suffix : {"", "/"}) {
        SCOPED_TRACE("typed with \"" + suffix + "\"");
        fs::path chosen = m_box.makeFolder("chosen" + std::to_string(suffix.size()));
        const std::string typed = chosen.string() + suffix;
        WriteSetting(settings::kTmpPath, typed.c_str());
        CTempFolder temp;
        ASSERT_TRUE(temp.Setup());
        fs::path own = chosen / ("kivo-" + std::to_string(geteuid()));
        EXPECT_EQ(temp.GetPath().str(), own.string() + "/");
        EXPECT_EQ(temp.GetChosen().str(), typed);
        EXPECT_EQ(ReadSetting(settings::kTmpPath).str(), typed) << "kept as typed";
        EXPECT_EQ(ModeOf(own), 0700u);
        EXPECT_EQ(ModeOf(chosen), 0755u) << "the chosen folder is left as it is";
        EXPECT_FALSE(LockFilesIn(own).empty());
        EXPECT_TRUE(LockFilesIn(chosen).empty());
    }
}

TEST_F(TempFolder, AnEmptyChoiceOrTheStoredDefaultFolderMeansTheDefault) {
    for (const std::string& setting : {std::string(), DefaultText(), DefaultFolder().string()}) {
        SCOPED_TRACE("TmpPath \"" + setting + "\"");
        WriteSetting(settings::kTmpPath, setting.c_str());
        CTempFolder temp;
        ASSERT_TRUE(temp.Setup());
        EXPECT_EQ(temp.GetPath().str(), DefaultText()) << "never the root, never a folder inside the default";
        EXPECT_EQ(temp.GetChosen().str(), "");
        temp.Clean();
    }
}

TEST_F(TempFolder, AChoiceThatCannotBeUsedFallsBackToTheDefault) {
    const std::string ownName = "kivo-" + std::to_string(geteuid());
    fs::path target = m_box.makeFolder("target");
    fs::permissions(target, fs::perms::owner_all);
    fs::path viaLink = m_box.makeFolder("via-link");
    fs::create_directory_symlink(target, viaLink / ownName);
    fs::path viaOpen = m_box.makeFolder("via-open");
    fs::path open = viaOpen / ownName;
    fs::create_directory(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::path viaOther = m_box.makeFolder("via-other");
    fs::create_directory(viaOther / ownName);
    fs::permissions(viaOther / ownName, fs::perms::owner_all);
    const bool canChown = chown((viaOther / ownName).c_str(), 65534, 65534) == 0;
    fs::path file = m_box.writeFile("plain-file", "x");
    struct Case {
        const char* what;
        std::string setting;
    } cases[] = {
        {"missing", (m_box.path() / "missing").string()},
        {"relative", "relative/folder"},
        {"a file", file.string()},
        {"its own folder a link to a private folder", viaLink.string()},
        {"its own folder open to others", viaOpen.string()},
        {"its own folder someone else's", canChown ? viaOther.string() : (m_box.path() / "missing").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSetting(settings::kTmpPath, c.setting.c_str());
        CTempFolder temp;
        ASSERT_TRUE(temp.Setup());
        EXPECT_EQ(temp.GetPath().str(), DefaultText());
        EXPECT_EQ(temp.GetChosen().str(), "");
        EXPECT_EQ(ReadSetting(settings::kTmpPath).str(), c.setting) << "what the user typed stays";
        EXPECT_EQ(fs::path(temp.GetLockFilePath().str()).parent_path(), DefaultFolder());
        temp.Clean();
    }
    EXPECT_TRUE(fs::is_empty(target)) << "nothing was made through the link";
    EXPECT_TRUE(fs::is_empty(open));
    EXPECT_EQ(ModeOf(open), 0755u) << "a folder that is not private is left as it is";
    EXPECT_FALSE(fs::exists(m_box.path() / "missing")) << "a missing choice is not created";
}

// The user's own files in the folder they chose never go, whatever the
// clean-up settings say; a private folder such as ~/.ssh included.
TEST_F(TempFolder, FilesOfTheUserInTheChosenFolderSurviveEveryCleanUp) {
    fs::path chosen = m_box.makeFolder("dot-ssh");
    fs::permissions(chosen, fs::perms::owner_all);
    WriteWholeFile(chosen / "id_ed25519", "secret");
    WriteWholeFile(chosen / "TMP1.TMP", "the user's");
    WriteWholeFile(chosen / "dirlist.txt", "the user's too");
    fs::create_directory(chosen / "kivodrop");
    WriteSetting(settings::kTmpPath, chosen.c_str());
    WriteSetting(settings::kVerifyTempDelete, 0);
    WriteSetting(settings::kCleanUpTemp, 1);
    MessageBoxRecorder boxes(IDYES);
    for (int run = 0; run < 2; ++run) {  // a start and an end, twice
        CTempFolder temp;
        ASSERT_TRUE(temp.Setup());
        WriteWholeFile(fs::path(temp.GetPath().str()) / "listing.tmp", "ours");
        temp.Clean();
        EXPECT_FALSE(fs::exists(fs::path(temp.GetPath().str()))) << "the program's own folder goes";
    }
    EXPECT_EQ(ReadWholeFile(chosen / "id_ed25519"), "secret");
    EXPECT_EQ(ReadWholeFile(chosen / "TMP1.TMP"), "the user's");
    EXPECT_EQ(ReadWholeFile(chosen / "dirlist.txt"), "the user's too");
    EXPECT_TRUE(fs::is_directory(chosen / "kivodrop"));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(TempFolder, MoveToLocksTheNewFolderFirstAndLetsGoOfTheOld) {
    CTempFolder temp;
    ASSERT_TRUE(temp.Setup());
    const fs::path oldLock(temp.GetLockFilePath().str());
    fs::path chosen = m_box.makeFolder("new");
    fs::path own = chosen / ("kivo-" + std::to_string(geteuid()));

    ASSERT_TRUE(temp.MoveTo(chosen.c_str()));
    EXPECT_EQ(temp.GetPath().str(), own.string() + "/");
    EXPECT_EQ(GetListingTempDir().str(), own.string() + "/");
    EXPECT_EQ(temp.GetChosen().str(), chosen.string());
    EXPECT_TRUE(LockIsHeld(temp.GetLockFilePath().str()));
    EXPECT_EQ(fs::path(temp.GetLockFilePath().str()).parent_path(), own);
    EXPECT_FALSE(fs::exists(oldLock));
    EXPECT_FALSE(fs::exists(DefaultFolder())) << "the old folder had nothing else in it";

    // Back to the default; a file left in the old folder keeps it.
    WriteWholeFile(own / "opened.txt", "x");
    ASSERT_TRUE(temp.MoveTo(""));
    EXPECT_EQ(temp.GetPath().str(), DefaultText());
    EXPECT_TRUE(fs::exists(own / "opened.txt"));

    // The same choice again changes nothing.
    const CString lock = temp.GetLockFilePath();
    ASSERT_TRUE(temp.MoveTo(DefaultText().c_str()));
    EXPECT_EQ(temp.GetLockFilePath(), lock);

    // A choice that cannot be used leaves everything as it was.
    for (const std::string& bad : {(m_box.path() / "missing").string(), std::string("relative")}) {
        EXPECT_FALSE(temp.MoveTo(bad.c_str())) << bad;
        EXPECT_EQ(temp.GetPath().str(), DefaultText());
        EXPECT_EQ(temp.GetLockFilePath(), lock);
        EXPECT_TRUE(LockIsHeld(lock.str()));
    }
    temp.Clean();
}

TEST_F(TempFolder, WhenTheDefaultFailsTooTheErrorIsShownAndSetupFails) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", (m_box.path() / "no-such-folder").c_str());
    WriteSetting(settings::kTmpPath, (m_box.path() / "missing" / "deeper").c_str());
    MessageBoxRecorder boxes;
    CTempFolder temp;
    EXPECT_FALSE(temp.Setup());
    EXPECT_FALSE(temp.IsLocked());
    std::string fallback = (m_box.path() / "no-such-folder" / "kivo").string() + "/";
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Error accessing temp path: " + fallback);
    EXPECT_EQ(boxes.boxes[0].flags, MB_ICONSTOP);
    EXPECT_EQ(ReadSetting(settings::kTmpPath).str(), (m_box.path() / "missing" / "deeper").string())
        << "not written back";
}

TEST_F(TempFolder, SetPathReplacesTheFolderForListingsToo) {
    CTempFolder temp;
    temp.SetPath((m_box.path() / "other").c_str());
    EXPECT_EQ(temp.GetPath().str(), (m_box.path() / "other").string() + "/");
    EXPECT_EQ(GetListingTempDir().str(), (m_box.path() / "other").string() + "/");
}

// ---- Clean-up ----

class TempFolderClean : public TempFolder {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_temp.Setup());
        m_folder = DefaultFolder();
        m_ownLock = m_temp.GetLockFilePath().str();
    }
    fs::path Put(const std::string& name, const char* bytes = "data") const {
        fs::path p = m_folder / name;
        WriteWholeFile(p, bytes);
        return p;
    }

    CTempFolder m_temp;
    fs::path m_folder;
    fs::path m_ownLock;
};

TEST_F(TempFolderClean, OldLockFilesTheListingFileAndAnEmptyDropFolderGoWithoutAQuestion) {
    Put("TMP1A2B.TMP", "");
    Put("TMPFFFF.TMP", "");
    Put("dirlist.txt");
    fs::create_directory(m_folder / "kivodrop");
    MessageBoxRecorder boxes;
    m_temp.Clean();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(fs::exists(m_folder));
    EXPECT_FALSE(m_temp.IsLocked());
}

TEST_F(TempFolderClean, OtherFilesAreCountedAndNoKeepsEverything) {
    Put("one.txt");
    Put("two.bin");
    Put("tmp1234.tmp");  // the lock file rule is case-sensitive
    Put("DIRLIST.TXT");
    fs::create_directory(m_folder / "kivodrop");
    WriteWholeFile(m_folder / "kivodrop" / "dragged.txt", "x");
    MessageBoxRecorder boxes(IDNO);
    m_temp.Clean();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Corvane has detected 4 files in the path it uses for temporary files:\r\n\r\n" +
                                       DefaultText() + "\r\n\r\nDo you want to delete these files?");
    EXPECT_EQ(boxes.boxes[0].flags, MB_YESNO | MB_ICONEXCLAMATION);
    for (const char* name : {"one.txt", "two.bin", "tmp1234.tmp", "DIRLIST.TXT", "kivodrop/dragged.txt"})
        EXPECT_TRUE(fs::exists(m_folder / name)) << name;
    EXPECT_FALSE(fs::exists(m_ownLock)) << "this instance's lock file always goes";
}

TEST_F(TempFolderClean, YesDeletesFilesAndLinksButNoFolderAndFollowsNoLink) {
    fs::path outside = m_box.makeFolder("outside");
    WriteWholeFile(outside / "precious.txt", "keep");
    Put("one.txt");
    fs::create_symlink(outside / "precious.txt", m_folder / "file-link");
    fs::create_directory_symlink(outside, m_folder / "folder-link");
    fs::create_directory(m_folder / "sub");
    WriteWholeFile(m_folder / "sub" / "inner.txt", "x");
    MessageBoxRecorder boxes(IDYES);
    m_temp.Clean();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find(" 3 files "), std::string::npos) << boxes.boxes[0].text;
    EXPECT_FALSE(fs::exists(m_folder / "one.txt"));
    EXPECT_FALSE(fs::is_symlink(m_folder / "file-link"));
    EXPECT_FALSE(fs::is_symlink(m_folder / "folder-link"));
    EXPECT_TRUE(fs::exists(m_folder / "sub" / "inner.txt"));
    EXPECT_TRUE(fs::exists(m_folder)) << "a sub-folder keeps the folder";
    EXPECT_EQ(ReadWholeFile(outside / "precious.txt"), "keep");

    // Once only files are left, Yes removes the folder as well.
    fs::remove_all(m_folder / "sub");
    ASSERT_TRUE(m_temp.Setup());
    Put("again.txt");
    m_temp.Clean();
    EXPECT_FALSE(fs::exists(m_folder));
}

TEST_F(TempFolderClean, WithoutVerificationOtherFilesGoUnasked) {
    WriteSetting(settings::kVerifyTempDelete, 0);
    Put("one.txt");
    MessageBoxRecorder boxes(IDNO);
    m_temp.Clean();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(fs::exists(m_folder));
}

TEST_F(TempFolderClean, ALockHeldByAnotherProcessStopsTheCleanUp) {
    fs::path otherLock = Put("TMP77.TMP", "");
    Put("one.txt");
    Put("dirlist.txt");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        int fd = open(otherLock.c_str(), O_RDONLY);
        char c = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        (void)!read(release[0], &c, 1);  // until the parent closes its end
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');

    MessageBoxRecorder boxes(IDYES);
    m_temp.Clean();
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_TRUE(boxes.boxes.empty()) << "no question once another instance is seen";
    EXPECT_FALSE(fs::exists(m_ownLock));
    EXPECT_TRUE(fs::exists(otherLock));
    EXPECT_TRUE(fs::exists(m_folder / "one.txt"));
    EXPECT_TRUE(fs::exists(m_folder));

    // With the other instance gone its lock file is an old one.
    m_temp.Setup();
    m_temp.Clean();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_FALSE(fs::exists(m_folder));
}

TEST_F(TempFolderClean, WithoutALockFileNothingIsTouched) {
    Put("one.txt");
    m_temp.Clean();
    MessageBoxRecorder boxes(IDYES);
    Put("two.txt");
    m_temp.Clean();  // the lock file went with the first clean-up
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(fs::exists(m_folder / "two.txt"));
}

}  // namespace
