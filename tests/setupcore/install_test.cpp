// Installing the distribution: every file byte for byte, the checks before
// the copy, the failures that keep what was there, the progress scaling.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install.h"
#include "sandbox.h"
#include "small_distribution.h"

namespace fs = std::filesystem;

namespace {

struct Recorder : CopyProgress {
    int range = -1;
    std::vector<int> positions;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> errors;
    size_t cancelAfter = SIZE_MAX;  // files shown before Cancel is pressed

    void SetRange(int upper) override { range = upper; }
    void SetPosition(int position) override { positions.push_back(position); }
    void ShowFile(const CString& copying, const CString& to) override { files.emplace_back(copying.str(), to.str()); }
    void ShowError(const CString& text) override { errors.push_back(text.str()); }
    bool CancelRequested() override { return files.size() >= cancelAfter; }
};

ino_t Inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Also a second time over the first installation, with read-only files.
TEST(InstallTest, EveryFileLandsByteForByteWithItsMode) {
    const struct {
        const char* folder;
        bool again;
    } cases[] = {{"install", false}, {"install/", false}, {"install", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.again ? " again" : ""));
        const char* folderText = c.folder;
        Sandbox box;
        const auto expected = MakeDistribution(box.file("dist"));
        box.makeFolder("install");
        if (c.again) {
            for (const DistributionFile& f : DistributionFiles()) {
                const fs::path at = box.file(f.systemFolder ? "sys/lib" : "install") / f.target;
                WriteWholeFile(at, "an older version");
                fs::permissions(at, fs::perms::owner_read);
            }
        }
        CString installDir = box.file(folderText).c_str();
        Recorder rec;
        ASSERT_EQ(CopyInstallFiles(box.file("dist").c_str(), installDir, box.file("sys/lib").c_str(), rec),
                  CopyResult::Succeeded);
        EXPECT_EQ(installDir.str(), box.file("install").string() + "/");
        EXPECT_TRUE(rec.errors.empty());
        for (const DistributionFile& f : DistributionFiles()) {
            const fs::path at = box.file(f.systemFolder ? "sys/lib" : "install") / f.target;
            EXPECT_EQ(ReadWholeFile(at), expected.at(f.target)) << at;
            struct stat st {};
            ASSERT_EQ(::stat(at.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, f.mode) << at;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(box.file("install")), {}), 5) << "a temporary file stayed";
        ASSERT_EQ(rec.files.size(), DistributionFiles().size());
        EXPECT_EQ(rec.files[0].first, box.file("dist/kivo_").string());
        EXPECT_EQ(rec.files[0].second, box.file("install/kivo").string());
        EXPECT_EQ(rec.files.back().second, box.file("sys/lib/libkivoext.so").string());
        ASSERT_FALSE(rec.positions.empty());
        EXPECT_EQ(rec.positions.back(), rec.range);
    }
}

TEST(InstallTest, AMissingSourceIsNamedAndNothingIsCopied) {
    for (const DistributionFile& missing : DistributionFiles()) {
        SCOPED_TRACE(missing.source);
        Sandbox box;
        MakeDistribution(box.file("dist"));
        fs::remove(box.file("dist") / missing.source);
        box.makeFolder("install");
        CString installDir = box.file("install").c_str();
        Recorder rec;
        EXPECT_EQ(CopyInstallFiles(box.file("dist").c_str(), installDir, box.file("sys").c_str(), rec),
                  CopyResult::MissingSource);
        ASSERT_EQ(rec.errors.size(), 1u);
        EXPECT_EQ(rec.errors[0], "Unable to find file: " + (box.file("dist") / missing.source).string() +
                                     "\r\n\r\nThis file is required to complete the installation.");
        EXPECT_TRUE(rec.files.empty());
        EXPECT_TRUE(fs::is_empty(box.file("install")));
        EXPECT_FALSE(fs::exists(box.file("sys")));
    }
}

// Setup started from the install folder: the plain files are already in
// place and are left alone, the compressed ones are expanded beside them.
TEST(InstallTest, SetupRunFromTheInstallFolder) {
    const struct {
        const char* name;
        bool throughLink;
    } cases[] = {{"the folder itself", false}, {"a link to it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const auto expected = MakeDistribution(box.file("app"));
        fs::path install = box.file("app");
        if (c.throughLink) {
            fs::create_directory_symlink(box.file("app"), box.file("link"));
            install = box.file("link");
        }
        const ino_t readme = Inode(box.file("app/readme.txt"));
        CString installDir = install.c_str();
        Recorder rec;
        ASSERT_EQ(CopyInstallFiles(box.file("app").c_str(), installDir, box.file("sys").c_str(), rec),
                  CopyResult::Succeeded);
        for (const char* name : {"readme.txt", "kivo-setup", "kivo", "kivo.html", "libkivores.so"})
            EXPECT_EQ(box.readFile(std::string("app/") + name), expected.at(name)) << name;
        EXPECT_EQ(Inode(box.file("app/readme.txt")), readme) << "the file in place was written again";
    }
}

TEST(InstallTest, SameFileIsToldByDeviceAndInode) {
    Sandbox box;
    const auto file = box.writeFile("dir/readme.txt", "the readme");
    fs::create_symlink(file, box.file("link.txt"));
    fs::create_hard_link(file, box.file("hard.txt"));
    fs::create_directory_symlink(box.file("dir"), box.file("dirlink"));
    box.writeFile("other.txt", "the readme");
    const struct {
        const char* name;
        fs::path other;
        bool same;
    } cases[] = {
        {"itself", file, true},
        {"through a file link", box.file("link.txt"), true},
        {"a hard link", box.file("hard.txt"), true},
        {"through a folder link", box.file("dirlink/readme.txt"), true},
        {"dot components", box.file("dir/./../dir/readme.txt"), true},
        {"equal bytes elsewhere", box.file("other.txt"), false},
        {"missing", box.file("none.txt"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSameFile(file.c_str(), c.other.c_str()), c.same);
        EXPECT_EQ(IsSameFile(c.other.c_str(), file.c_str()), c.same);
        if (c.same) {
            EXPECT_TRUE(ExpandCopyFile(c.other.c_str(), file.c_str(), 0644));
            EXPECT_EQ(box.readFile("dir/readme.txt"), "the readme");
        }
    }
}

TEST(InstallTest, AFailedCopyKeepsTheOldFile) {
    Sandbox box;
    Compress(box.writeFile("good", SampleContent("good", 20000)));
    const std::string packed = box.readFile("good_");
    const struct {
        const char* name;
        std::string source;  // empty: missing
    } cases[] = {
        {"compressed and cut short", packed.substr(0, packed.size() - 100)},
        {"compressed with a bad method", packed.substr(0, 8) + "Z" + packed.substr(9)},
        {"missing source", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dest = box.writeFile("install/kivo", "the working copy");
        const fs::path source = c.source.empty() ? box.file("none_") : box.writeFile("bad_", c.source);
        EXPECT_FALSE(ExpandCopyFile(source.c_str(), dest.c_str(), 0755));
        EXPECT_EQ(box.readFile("install/kivo"), "the working copy");
        EXPECT_EQ(std::distance(fs::directory_iterator(box.file("install")), {}), 1) << "a temporary file stayed";
    }
    EXPECT_TRUE(ExpandCopyFile(box.file("good_").c_str(), box.file("install/kivo").c_str(), 0755));
    EXPECT_EQ(box.readFile("install/kivo"), SampleContent("good", 20000));
    EXPECT_FALSE(ExpandCopyFile(box.file("good_").c_str(), box.file("no/folder/kivo").c_str(), 0755));
}

// A copy that fails part way names its source and keeps the files before.
TEST(InstallTest, ACopyFailureEndsTheRun) {
    Sandbox box;
    const auto expected = MakeDistribution(box.file("dist"));
    box.makeFolder("install/readme.txt");  // a folder where the file goes
    CString installDir = box.file("install").c_str();
    Recorder rec;
    EXPECT_EQ(CopyInstallFiles(box.file("dist").c_str(), installDir, box.file("sys").c_str(), rec),
              CopyResult::CopyFailed);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], "Unable to copy file: " + box.file("dist/readme.txt").string());
    EXPECT_EQ(box.readFile("install/kivo"), expected.at("kivo"));
    EXPECT_FALSE(fs::exists(box.file("install/kivo-setup")));
    EXPECT_FALSE(fs::exists(box.file("sys")));
}

TEST(InstallTest, CancelStopsBetweenFiles) {
    Sandbox box;
    const auto expected = MakeDistribution(box.file("dist"));
    box.makeFolder("install");
    CString installDir = box.file("install").c_str();
    Recorder rec;
    rec.cancelAfter = 2;
    EXPECT_EQ(CopyInstallFiles(box.file("dist").c_str(), installDir, box.file("sys").c_str(), rec),
              CopyResult::Cancelled);
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(box.readFile("install/kivo"), expected.at("kivo"));
    EXPECT_EQ(box.readFile("install/kivo.html"), expected.at("kivo.html"));
    EXPECT_FALSE(fs::exists(box.file("install/libkivores.so")));
}

TEST(InstallTest, ProgressDivisorKeepsTheBoundsIn16Bits) {
    const struct {
        ULONGLONG total, divisor;
    } cases[] = {
        {0, 1}, {65535, 1}, {65536, 2}, {131071, 2}, {131072, 4}, {150000, 4},
        {5ull << 30, 1ull << 17},  // 5 GiB
        {~0ull, 1ull << 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(ProgressDivisor(c.total), c.divisor);
        EXPECT_LE(c.total / ProgressDivisor(c.total), 65535u);
    }
    EXPECT_EQ(150000 / ProgressDivisor(150000), 37500u);
}

#ifdef KIVOEXT_PATH
// A program that has the installed library loaded keeps working while the
// library is replaced, and the new file is in place afterwards.
TEST(InstallTest, ReplacingALoadedLibrary) {
    Sandbox box;
    const auto lib = box.file("install/libkivoext.so");
    fs::create_directories(lib.parent_path());
    fs::copy_file(KIVOEXT_PATH, lib);
    const auto replacement = box.writeFile("dist/libkivoext.so_", SampleContent("new library", 9000));

    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string tool = std::string(CORVANE_TOOLS_DIR) + "/load_library";
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(lib.c_str()),
                    const_cast<char*>("DllCanUnloadNow"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    auto readLine = [&] {
        std::string line;
        char c;
        while (::read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
        return line;
    };
    EXPECT_EQ(readLine(), "loaded");

    EXPECT_TRUE(ExpandCopyFile(replacement.c_str(), lib.c_str(), 0755));
    EXPECT_EQ(ReadWholeFile(lib), SampleContent("new library", 9000));

    ASSERT_EQ(::write(toChild[1], "\n", 1), 1);
    EXPECT_EQ(readLine(), "called");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program using the library failed: " << status;
    ::close(toChild[1]);
    ::close(fromChild[0]);
}
#endif

}  // namespace
