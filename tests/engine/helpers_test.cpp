// The general helpers in the main program's build, and the date-text parser
// the listing parsers reach through IsDateText.
#include "helpers.h"

#include "conprofile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datetext.h"
#include "registry_sandbox.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// The ull suffix makes the shift 64-bit, so multiples such as 5 * kGiB keep their upper bits.
constexpr ULONGLONG kGiB = 1ull << 30;

// Sets or unsets an environment variable for one test.
class ScopedEnv {
public:
    // The old value is copied into m_old before the change, because the pointer from getenv may
    // not outlive a setenv. An empty optional removes the variable, while an empty string sets it
    // to empty text; the TMPDIR cases rely on that difference.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = getenv(name)) m_old = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // Puts back what the constructor found. Nested scopes unwind in reverse order of declaration,
    // so setting the same name twice still ends at the first value.
    ~ScopedEnv() {
        if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Holds no value if the variable was not set, which is kept apart from a variable set to empty
    // text.
    std::optional<std::string> m_old;
};

// Runs a test body in another current folder.
class ScopedCwd {
public:
    // The old folder is read in the initializer, before the body leaves it. The current folder
    // belongs to the whole process, so relative paths in other code change too while the object
    // lives. Tests that enter a Sandbox declare this after it, so the folder is left again before
    // the Sandbox is destroyed.
    explicit ScopedCwd(const fs::path& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

// Gives the names directly inside the folder, without "." and "..", and does not go down into
// subfolders. A set is used because directory order is unspecified. A missing folder throws.
std::set<std::string> Entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// --- Path splitting ---

struct SplitCase {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    // Includes the dot, so "b." has the extension "." and "noext" has an empty one.
    const char* ext;
    // For a drive letter this is drive plus directory: "C:" and "\a\" give "C:\a\". For a share it
    // equals the directory alone, since that already begins with the server and share.
    const char* folder;
};

TEST(PathSplitting, SplitsTextsByTheDriveDirectoryNameExtensionRule) {
    // The parts of a share path overlap: for "\\srv\sh" the drive is the whole text, while the
    // directory is "\\srv\" and the name is "sh". Joining drive, directory and name therefore does
    // not rebuild a share path. A backslash also separates folders here, unlike in
    // CreateDirectoryPath below.
    const SplitCase cases[] = {
        {"/home/u/file.txt", "", "/home/u/", "file", ".txt", "/home/u/"},
        {"archive.tar.gz", "", "", "archive.tar", ".gz", ""},
        {"noext", "", "", "noext", "", ""},
        {"/usr/lib/", "", "/usr/lib/", "", "", "/usr/lib/"},
        {"dir.d/file", "", "dir.d/", "file", "", "dir.d/"},
        {".profile", "", "", "", ".profile", ""},  // the extension runs from the last dot
        {"a/b.", "", "a/", "b", ".", "a/"},
        {"mixed/a\\b.c", "", "mixed/a\\", "b", ".c", "mixed/a\\"},
        {"C:\\a\\b.txt", "C:", "\\a\\", "b", ".txt", "C:\\a\\"},
        {"C:b.txt", "C:", "", "b", ".txt", "C:"},
        {"C:", "C:", "", "", "", "C:"},
        {"\\\\srv\\sh\\dir\\f.txt", "\\\\srv\\sh", "\\\\srv\\sh\\dir\\", "f", ".txt", "\\\\srv\\sh\\dir\\"},
        {"\\\\srv\\sh", "\\\\srv\\sh", "\\\\srv\\", "sh", "", "\\\\srv\\"},
        {"\\\\server", "\\\\server", "\\\\", "server", "", "\\\\"},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetPathDrive(c.path), c.drive);
        EXPECT_EQ(GetPathDir(c.path), c.dir);
        EXPECT_EQ(GetPathName(c.path), c.name);
        EXPECT_EQ(GetPathExt(c.path), c.ext);
        EXPECT_EQ(GetPathFileName(c.path), CString(c.name) + c.ext);
        EXPECT_EQ(GetPathFolder(c.path), c.folder);
    }
}

TEST(PathSplitting, NullPathGivesEmptyParts) {
    EXPECT_EQ(GetPathDrive(nullptr), "");
    EXPECT_EQ(GetPathFolder(nullptr), "");
    EXPECT_EQ(GetPathFileName(nullptr), "");
}

// --- First-match search ---

class FileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        box.makeFolder("empty");
        box.writeFile("docs/a.txt", "hello");
        box.writeFile("plain/README", "x");
        box.writeFile(".hidden", "");
        // The target "gone" is not created, so a lookup that followed the link would fail; the
        // test expects the link itself to be found.
        fs::create_symlink(box.file("gone"), box.file("dangling"));
    }
    // Returns a temporary string. A c_str() taken from it is valid just to the end of the full
    // expression, so pass it straight to a call and do not store it.
    std::string p(const char* rel) const { return box.file(rel).string(); }
    // GoogleTest builds a new fixture for each test, so changed permissions, file times or added
    // files do not carry over to the next one.
    Sandbox box;
};

TEST_F(FileSearch, ExistenceFollowsTheFirstMatchRules) {
    struct Case {
        std::string path;
        BOOL exists;
    } cases[] = {
        {p("empty"), TRUE},
        {p("empty") + "/", FALSE},  // a search needs a name
        {"/", FALSE},
        {p("missing"), FALSE},
        {p("dangling"), TRUE},  // the link itself is an entry
        {p("docs/*.txt"), TRUE},
        {p("docs/*.doc"), FALSE},
        {p("docs/?.txt"), TRUE},
        {p("docs/??.txt"), FALSE},
        {p("plain/*.*"), TRUE},  // also names without a dot
        {p("plain/README.*"), TRUE},
        {p("plain/READ?E"), TRUE},
        {p("plain/r*"), FALSE},  // case counts
        {p("empty/*.txt"), FALSE},
        {p("empty/*"), TRUE},  // "." is an entry
        {p("missing/*.*"), FALSE},
        {"", FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileExists(c.path.c_str()), c.exists);
    }
    EXPECT_FALSE(FileExists(nullptr));
}

TEST_F(FileSearch, FindFileDataDescribesTheFileFound) {
    // utimensat takes the access time first and the modification time second. The 500 nanoseconds
    // are five 100-nanosecond units, so a write time cut to whole seconds would fail the
    // comparison below.
    timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, p("docs/a.txt").c_str(), times, 0), 0);
    WIN32_FIND_DATA data;
    // The folder holds a single entry, so the result does not depend on the order in which the
    // folder is read.
    ASSERT_TRUE(FindFileData(p("docs/*.txt").c_str(), data));
    EXPECT_STREQ(data.cFileName, "a.txt");
    EXPECT_EQ(data.FileSize(), 5u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(FileTimeValue(data.ftLastWriteTime), FileTimeValue(FileTimeFromTimespec(times[1])));
    EXPECT_EQ(FileTimeValue(data.ftLastAccessTime), FileTimeValue(FileTimeFromTime(1000000000)));
    // The creation time cannot be set through utimensat, so the test asks just for a value other
    // than zero.
    EXPECT_NE(FileTimeValue(data.ftCreationTime), 0u);
}

TEST_F(FileSearch, AttributesMarkFoldersReadOnlyAndDotNames) {
    // Replaces the whole mode with 0440. With no write bit left, the file must be reported as
    // read-only.
    fs::permissions(box.file("plain/README"), fs::perms::owner_read | fs::perms::group_read);
    // Attributes are compared as whole values, not by mask. FILE_ATTRIBUTE_NORMAL therefore stands
    // alone, and a folder or a dot name must not carry it beside its own flag.
    struct Case {
        const char* rel;
        DWORD attributes;
    } cases[] = {
        {"docs", FILE_ATTRIBUTE_DIRECTORY},
        {"plain/README", FILE_ATTRIBUTE_READONLY},
        {".hidden", FILE_ATTRIBUTE_HIDDEN},
        {"docs/a.txt", FILE_ATTRIBUTE_NORMAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        WIN32_FIND_DATA data;
        ASSERT_TRUE(FindFileData(p(c.rel).c_str(), data));
        EXPECT_EQ(data.dwFileAttributes, c.attributes);
    }
    WIN32_FIND_DATA folder;
    ASSERT_TRUE(FindFileData(p("docs").c_str(), folder));
    // A folder's size must read as zero, although stat usually reports some size for the folder
    // itself.
    EXPECT_EQ(folder.FileSize(), 0u);
}

TEST_F(FileSearch, SizesOfFourGibibytesAndMoreAreKept) {
    {
        int fd = open(p("big").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data, so the test needs almost no disk space on file
        // systems with sparse files. The cast is applied to the finished 64-bit sum.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(5 * kGiB + 3)), 0);  // sparse
        close(fd);
    }
    WIN32_FIND_DATA data;
    ASSERT_TRUE(FindFileData(p("big").c_str(), data));
    // 5 GiB + 3 is one full 4 GiB plus 1 GiB + 3, so the high half is 1 and the low half is
    // 1073741827. Losing the high half would report little more than 1 GiB.
    EXPECT_EQ(data.nFileSizeHigh, 1u);
    EXPECT_EQ(data.FileSize(), 5 * kGiB + 3);
}

TEST(FileTimes, CountHundredNanosecondsSince1601) {
    // The years 1601 to 1970 span 11644473600 seconds; at 10000000 units per second that gives the
    // constant.
    EXPECT_EQ(FileTimeValue(FileTimeFromTime(0)), 116444736000000000ull);
    // One second adds 10000000 units and 250 nanoseconds add 2, with the remaining 50 nanoseconds
    // dropped.
    EXPECT_EQ(FileTimeValue(FileTimeFromTimespec({1, 250})), 116444736000000000ull + 10000000ull + 2ull);
    EXPECT_EQ(FileTimeValue(FileTimeFromTime(-11644473600LL)), 0u);
    // One second before the start of the count would be negative. It is held at zero, because
    // wrapping in an unsigned value would give a date in the far future.
    EXPECT_EQ(FileTimeValue(FileTimeFromTime(-11644473601LL)), 0u);  // before 1601
}

// --- Folder creation ---

TEST(CreateDirectoryPath, CreatesEveryMissingFolderAlongThePath) {
    Sandbox box;
    std::string path = box.file("a/b/c").string();
    EXPECT_TRUE(CreateDirectoryPath(path.c_str()));
    EXPECT_TRUE(fs::is_directory(box.file("a/b/c")));
}

TEST(CreateDirectoryPath, ExistingPathIsTrueWithOrWithoutTrailingSlash) {
    Sandbox box;
    box.makeFolder("a/b");
    // Besides the result, the listings below prove that nothing extra was created at any of the
    // three levels, for instance by treating the text after the last slash as one more folder.
    for (std::string path : {box.file("a/b").string(), box.file("a/b").string() + "/"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(CreateDirectoryPath(path.c_str()));
        EXPECT_EQ(Entries(box.path()), std::set<std::string>{"a"});
        EXPECT_EQ(Entries(box.file("a")), std::set<std::string>{"b"});
        EXPECT_TRUE(Entries(box.file("a/b")).empty());
    }
    // The trailing slash must work for a folder that does not exist yet as well, where the last
    // part of the path is empty.
    EXPECT_TRUE(CreateDirectoryPath((box.file("new") .string() + "/").c_str()));
    EXPECT_TRUE(fs::is_directory(box.file("new")));
}

TEST(CreateDirectoryPath, EmptyFolderAlongThePathCountsAsExisting) {
    // An empty folder holds no entry a wildcard search would find; its
    // existence is tested on the folder itself.
    Sandbox box;
    box.makeFolder("empty");
    EXPECT_TRUE(CreateDirectoryPath(box.file("empty/inner").c_str()));
    EXPECT_TRUE(fs::is_directory(box.file("empty/inner")));
}

TEST(CreateDirectoryPath, FileInTheWayFails) {
    Sandbox box;
    box.writeFile("f", "x");
    // A plain file with the wanted name must not pass as an existing folder, and the next call
    // checks a file in the middle of the path.
    EXPECT_FALSE(CreateDirectoryPath(box.file("f").c_str()));
    EXPECT_FALSE(CreateDirectoryPath(box.file("f/sub").c_str()));
    EXPECT_TRUE(fs::is_regular_file(box.file("f")));
}

TEST(CreateDirectoryPath, FoldersMadeBeforeAFailureStay) {
    Sandbox box;
    // 300 characters exceed the usual limit of 255 for one name, so creation succeeds for "made"
    // and fails one level deeper. There is no rollback: callers may find part of the path on disk
    // after FALSE.
    std::string path = box.file("made").string() + "/" + std::string(300, 'n');  // name too long
    EXPECT_FALSE(CreateDirectoryPath(path.c_str()));
    EXPECT_TRUE(fs::is_directory(box.file("made")));
}

TEST(CreateDirectoryPath, DriveAndShareRootsCreateNothing) {
    Sandbox box;
    // To the file system "C:/a/b" is an ordinary relative path that could be created. Working
    // inside the empty sandbox makes such a folder show up in the final listing instead of
    // somewhere in the source tree.
    ScopedCwd cwd(box.path());
    for (const char* path : {"C:\\a\\b", "C:/a/b", "c:", "\\\\srv\\sh\\in\\new", "\\\\srv", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(CreateDirectoryPath(path));
    }
    EXPECT_FALSE(CreateDirectoryPath(nullptr));
    EXPECT_TRUE(Entries(box.path()).empty());
}

TEST(CreateDirectoryPath, BackslashIsPartOfAName) {
    Sandbox box;
    // Must create one folder whose name contains a backslash, not "x" with "y" inside it.
    EXPECT_TRUE(CreateDirectoryPath((box.file("x").string() + "\\y").c_str()));
    EXPECT_EQ(Entries(box.path()), std::set<std::string>{"x\\y"});
}

TEST(CreateDirectoryPath, RelativePathsAndDoubledSlashesWork) {
    Sandbox box;
    ScopedCwd cwd(box.path());
    // The empty part between the two slashes and the "." part must be passed over without an error
    // and without a folder of their own.
    EXPECT_TRUE(CreateDirectoryPath("rel//deep/./er"));
    EXPECT_TRUE(fs::is_directory(box.file("rel/deep/er")));
}

TEST(CreateDirectoryPath, NewFoldersTakeTheUmask) {
    Sandbox box;
    // The umask belongs to the whole process. It is restored before the first ASSERT, which could
    // leave the function early and pass the changed mask on to later tests.
    mode_t old = umask(027);
    BOOL made = CreateDirectoryPath(box.file("m/n").c_str());
    umask(old);
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(stat(box.file("m/n").c_str(), &st), 0);
    // 0777 without the bits of 027 is 0750. The inner folder is checked, so the mask must hold
    // below the first new level too.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// --- Free space ---

ULONGLONG StatvfsFree(const fs::path& dir) {
    // Uses f_bavail, the blocks open to unprivileged users, not f_bfree, which includes the
    // reserved ones. The cast comes before the multiplication so that the product is formed in 64
    // bits. Zero means failure: the first test below stops on it and the second one skips.
    struct statvfs vfs {};
    if (statvfs(dir.c_str(), &vfs) != 0) return 0;
    return static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
}

void ExpectNear(ULONGLONG got, ULONGLONG expected) {
    // The allowance is 256 MiB or two percent, whichever is larger: 10 GiB free allows 256 MiB,
    // and 100 GiB allows 2 GiB.
    ULONGLONG tolerance = std::max<ULONGLONG>(kGiB / 4, expected / 50);  // other tests write meanwhile
    // The values are unsigned, so the smaller is taken from the larger; a plain difference could
    // wrap to a huge number.
    ULONGLONG diff = got > expected ? got - expected : expected - got;
    EXPECT_LE(diff, tolerance) << "got " << got << ", statvfs says " << expected;
}

TEST(GetDiskFreeBytes, ReportsTheFreeSpaceOfTheFolderOrItsNearestExistingParent) {
    Sandbox box;
    ULONGLONG expected = StatvfsFree(box.path());
    ASSERT_GT(expected, 0u);
    ExpectNear(GetDiskFreeBytes(box.path().c_str()), expected);
    // None of the three parts exists, so the search has to climb back to the sandbox folder before
    // it can ask for the free space.
    ExpectNear(GetDiskFreeBytes(box.file("not/yet/there.bin").c_str()), expected);
    ExpectNear(GetDiskFreeBytes((box.path().string() + "/").c_str()), expected);
}

TEST(GetDiskFreeBytes, FreeSpaceAboveFourGibibytesIsNotCut) {
    Sandbox box;
    ULONGLONG expected = StatvfsFree(box.path());
    // A value cut to 32 bits stays below 4 GiB, so the check needs more than that free. Asking for
    // 5 GiB leaves room for other programs writing between the two measurements.
    if (expected < 5 * kGiB) GTEST_SKIP() << "less than 5 GiB free here";
    ULONGLONG got = GetDiskFreeBytes(box.path().c_str());
    EXPECT_GT(got, 4 * kGiB);
    ExpectNear(got, expected);
}

TEST(GetDiskFreeBytes, UnreadableShareIsUnlimitedAndOtherFailuresAreZero) {
    // The largest 64-bit value stands for unlimited, so a test for enough space passes on a share
    // that cannot be queried.
    EXPECT_EQ(GetDiskFreeBytes("\\\\srv\\sh\\file.zip"), ~0ull);
    EXPECT_EQ(GetDiskFreeBytes("\\\\srv"), ~0ull);
    // Zero is returned for these failures and would also be the answer for a full disk, so the
    // value alone does not tell the two apart.
    EXPECT_EQ(GetDiskFreeBytes("C:\\file.zip"), 0u);
    EXPECT_EQ(GetDiskFreeBytes(""), 0u);
    EXPECT_EQ(GetDiskFreeBytes(nullptr), 0u);
}

// --- Program folders ---

TEST(ProgramFolders, TempDirIsTmpdirWhenItIsAFolderElseTmp) {
    Sandbox box;
    box.writeFile("file", "");
    struct Case {
        // No value means TMPDIR is unset, while an empty string means it is set to nothing. Both
        // must lead to "/tmp/", and a usable folder comes back with exactly one slash at its end.
        std::optional<std::string> tmpdir;
        std::string expected;
    } cases[] = {
        {box.path().string(), box.path().string() + "/"},
        {box.path().string() + "/", box.path().string() + "/"},
        {box.file("file").string(), "/tmp/"},
        {box.file("missing").string(), "/tmp/"},
        {std::string(), "/tmp/"},
        {std::nullopt, "/tmp/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
        ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(GetTempDir(), c.expected.c_str());
    }
}

TEST(ProgramFolders, SystemDirIsTheOverrideOrUnderHome) {
    {
        // The override loses its trailing slash, so callers must add their own separator, unlike
        // with GetTempDir and GetModuleDir.
        ScopedEnv dir("CORVANE_SYSTEM_DIR", "/opt/corvane/lib/");
        EXPECT_EQ(GetSystemDir(), "/opt/corvane/lib");
    }
    // Removes the override for the rest of the test, so that a value set on the machine running it
    // cannot hide the result taken from HOME.
    ScopedEnv dir("CORVANE_SYSTEM_DIR", std::nullopt);
    {
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(GetSystemDir(), "/home/someone/.local/lib/corvane");
    }
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(GetSystemDir(), "");
}

TEST(ProgramFolders, DownloadsGoToTheNamedFolderTheDownloadsFolderOrHome) {
    Sandbox box;
    const fs::path home = box.path();
    ScopedEnv homeEnv("HOME", home.string());
    {
        ScopedEnv xdg("XDG_DOWNLOAD_DIR", "/srv/incoming");
        EXPECT_EQ(GetDownloadDir(), "/srv/incoming");
    }
    // A relative XDG_DOWNLOAD_DIR is ignored. The sandbox has no "Downloads" folder yet, so the
    // answer falls through to the home folder itself.
    ScopedEnv xdg("XDG_DOWNLOAD_DIR", "relative/folder");
    EXPECT_EQ(GetDownloadDir(), home.string().c_str());
    // The same call gives a different answer once the folder exists, so the result must be worked
    // out anew and not kept from the first call.
    fs::create_directory(home / "Downloads");
    EXPECT_EQ(GetDownloadDir(), (home / "Downloads").string().c_str());
    // A profile's own folder comes first.
    RegistrySandbox registry;
    CConProfile profile("site");
    // An empty path in the profile means no choice of its own, and the general download folder is
    // used.
    profile.m_strDownloadPath = "";
    EXPECT_EQ(profile.GetDownloadFolder(), (home / "Downloads").string().c_str());
    profile.m_strDownloadPath = "/data/ftp";
    EXPECT_EQ(profile.GetDownloadFolder(), "/data/ftp");
}

TEST(ProgramFolders, ModuleDirIsTheFolderOfTheRunningProgram) {
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(GetModuleDir(), (exe.parent_path().string() + "/").c_str());
}

// --- Starting programs ---

struct ChildReport {
    std::string cwd;
    // The descriptor numbers found open in the child, by which the test for leaks judges
    // RunProgram.
    std::set<int> fds;
    // Begins with the program name and the report path, so a test's own arguments start at index
    // 2.
    std::vector<std::string> argv;
};

// The report is a row of fields, each ended by a zero byte: the folder, the descriptor numbers
// parted by blanks, then the arguments. For example "/w", "0 1 2", "prog" and an empty field give
// that folder, three descriptors and the arguments "prog" and "". Bytes after the last zero byte
// are dropped.
ChildReport ReadReport(const fs::path& file) {
    std::string bytes = ReadWholeFile(file);
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A field is cut at its zero byte, so an empty argument survives as an empty field and
        // arguments may hold blanks, tabs or quotes.
        if (bytes[i] != '\0') continue;
        fields.push_back(bytes.substr(start, i - start));
        start = i + 1;
    }
    ChildReport r;
    // Without the folder and descriptor fields the report stays empty, so later checks fail
    // instead of reading past the vector.
    if (fields.size() < 2) return r;
    r.cwd = fields[0];
    std::istringstream fds(fields[1]);
    for (int fd; fds >> fd;) r.fds.insert(fd);
    r.argv.assign(fields.begin() + 2, fields.end());
    return r;
}

const std::string kPrintArgs = std::string(CORVANE_TOOLS_DIR) + "/print_args";

// Waits for the child's end and gives its exit code.
DWORD WaitForExit(HANDLE h) {
    // The 60-second limit turns a hanging child into a failed test. EXPECT is needed here because
    // a fatal ASSERT cannot be used in a function that returns a value, and the handle still gets
    // closed.
    EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
    // A start value other than zero keeps a code that was not written from passing as success.
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    CloseHandle(h);
    return code;
}

// Runs print_args with the report file and extra arguments.
ChildReport RunPrintArgs(const Sandbox& box, const std::vector<CString>& extra, LPCTSTR folder = nullptr,
                         const std::vector<int>& handOver = {}) {
    std::string report = box.file("report").string();
    // The report path goes first, since print_args writes its findings to the file named there.
    std::vector<CString> args{CString(report)};
    args.insert(args.end(), extra.begin(), extra.end());
    HANDLE h = RunProgram(kPrintArgs.c_str(), args, folder, SW_SHOW, handOver);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h == INVALID_HANDLE_VALUE) return {};
    EXPECT_EQ(WaitForExit(h), 0u);
    // Read after the child has ended, when the report is complete.
    return ReadReport(report);
}

TEST(RunProgram, ArgumentsArriveExactly) {
    Sandbox box;
    // These are texts that a shell or a joined command line would change: blanks, quotes, an empty
    // argument, "$HOME" and "*". They must arrive byte for byte, including the UTF-8 text.
    std::vector<CString> args{"plain", "with blank", "\"quoted\"", "", "it's", "back\\slash", "$HOME",
                              "*", "  lead and trail  ", "tab\there", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
                              CString(std::string(5000, 'L'))};  // far beyond 259 characters
    ChildReport r = RunPrintArgs(box, args);
    // Two more than the test passed: the program name and the report path.
    ASSERT_EQ(r.argv.size(), args.size() + 2);
    EXPECT_EQ(r.argv[0], kPrintArgs);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(r.argv[i + 2], args[i].str()) << "argument " << i;
}

TEST(RunProgram, ChildStartsInTheGivenFolderOrTheCallers) {
    Sandbox box;
    fs::path work = box.makeFolder("work dir");
    // The child reports its folder with links resolved, so the expected path is resolved too; the
    // temporary folder may lie behind a link.
    EXPECT_EQ(RunPrintArgs(box, {}, work.c_str()).cwd, fs::canonical(work).string());
    EXPECT_EQ(RunPrintArgs(box, {}, nullptr).cwd, fs::current_path().string());
}

TEST(RunProgram, RelativeProgramPathIsTheCallersNotTheChilds) {
    Sandbox box;
    fs::path work = box.makeFolder("work");
    fs::path tools(CORVANE_TOOLS_DIR);
    // The relative program path exists from here but not from "work", the child's folder. The
    // start succeeds just when the path is resolved before the child changes folder.
    ScopedCwd cwd(tools.parent_path());
    std::string relative = tools.filename().string() + "/print_args";
    std::string report = box.file("report").string();
    HANDLE h = RunProgram(relative.c_str(), {CString(report)}, work.c_str(), SW_SHOW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForExit(h), 0u);
    ChildReport r = ReadReport(report);
    EXPECT_EQ(r.cwd, fs::canonical(work).string());
    ASSERT_FALSE(r.argv.empty());
    // The child sees the program name as the caller wrote it, not as a resolved path.
    EXPECT_EQ(r.argv[0], relative);
}

TEST(RunProgram, ProgramWithoutSlashIsFoundOnPath) {
    HANDLE ok = RunProgram("true", {}, nullptr, SW_HIDE);
    ASSERT_NE(ok, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForExit(ok), 0u);
    // An exit code of 1 is no failure to start: RunProgram still gives a valid handle and the code
    // is read from it.
    HANDLE fails = RunProgram("false", {}, nullptr, SW_HIDE);
    ASSERT_NE(fails, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForExit(fails), 1u);
}

TEST(RunProgram, ProgramThatCannotStartFails) {
    Sandbox box;
    box.writeFile("not-executable", "#!/bin/sh\n");
    fs::path folder = box.makeFolder("folder");
    // Failure must come back from RunProgram itself, even where it shows up late, at the change of
    // folder or at the execution of the program. The last case has a good program and a bad
    // folder, and must not fall back to running elsewhere.
    struct Case {
        std::string program;
        const char* folder;
    } cases[] = {
        {"/nonexistent/program", nullptr},
        {"corvane-no-such-program-on-path", nullptr},
        {box.file("not-executable").string(), nullptr},
        {folder.string(), nullptr},
        {"", nullptr},
        {kPrintArgs, "/nonexistent/folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        HANDLE h = RunProgram(c.program.c_str(), {box.file("report").c_str()}, c.folder, SW_SHOW);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // print_args would have created this file, so its absence shows that the program did not run
    // in spite of the reported failure.
    EXPECT_FALSE(fs::exists(box.file("report")));
}

TEST(RunProgram, OnlyHandedOverDescriptorsReachTheChild) {
    Sandbox box;
    int inheritable = open("/dev/null", O_RDONLY);              // not close-on-exec
    int handed = open("/dev/null", O_RDONLY | O_CLOEXEC);       // close-on-exec, handed over anyway
    int handedPlain = open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    ASSERT_GE(handed, 0);
    ASSERT_GE(handedPlain, 0);
    // The descriptors have to be open while the child starts. They are closed right after, and the
    // checks below use just their numbers.
    ChildReport r = RunPrintArgs(box, {}, nullptr, {handed, handedPlain});
    close(inheritable);
    close(handed);
    close(handedPlain);
    EXPECT_EQ(r.fds.count(inheritable), 0u);
    EXPECT_EQ(r.fds.count(handed), 1u);
    EXPECT_EQ(r.fds.count(handedPlain), 1u);
    // Covers descriptors this test did not open as well, such as one left behind by RunProgram;
    // standard input, output and error are allowed.
    for (int fd : r.fds) EXPECT_TRUE(fd <= 2 || fd == handed || fd == handedPlain) << "leaked " << fd;
}

TEST(RunProgram, ReturnsWithoutWaitingForTheProgram) {
    HANDLE h = RunProgram("sleep", {"60"}, nullptr, SW_SHOW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A timeout of zero asks for the state without waiting, so a started program that is still
    // running gives WAIT_TIMEOUT.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // Must be a fatal check: kill with 0 would signal the test's own process group, and with -1
    // every process it may signal.
    ASSERT_GT(GetProcessId(h), 0);
    kill(GetProcessId(h), SIGKILL);
    // The handle must become signalled after a death by signal too, not just after a normal exit.
    EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
    CloseHandle(h);
}

// --- Version numbers ---

// A version record as a file holds it, built from pieces so that this test
// program carries no second record of its own.
std::string VersionRecord(int major, int minor, int build, int check) {
    // The record is a zero byte, the 20-character marker, another zero byte and four 16-bit
    // numbers, 30 bytes together. The tests below cut and place it by that size.
    std::string r(1, '\0');
    r += "CORVANE";
    r += "-FILE-";
    r += "VERSION";
    r += '\0';
    for (int v : {major, minor, build, check}) {
        // Low byte first: 300 is 0x012C and is stored as 2C 01.
        r += static_cast<char>(v & 0xFF);
        r += static_cast<char>((v >> 8) & 0xFF);
    }
    return r;
}

std::string ValidRecord(int major, int minor, int build) {
    // The check word ties the three numbers together. For 7, 8 and 300 their exclusive-or is
    // 0x0123, and with 0xC0DE that gives 0xC1FD.
    return VersionRecord(major, minor, build, 0xC0DE ^ major ^ minor ^ build);
}

TEST(VersionNumbers, VersionStringsComeFromTheBuild) {
    // Both texts start with other content, so the test shows that they are replaced and not
    // appended to.
    CString version = "old", build = "old";
    EXPECT_TRUE(GetVersionStrings(version, build));
    EXPECT_EQ(version, "1.00");
    EXPECT_EQ(build, "020");
}

TEST(VersionNumbers, TheRunningProgramCarriesItsVersionRecord) {
    int major = -1, minor = -1, build = -1;
    // Reads the record out of the test program's own file. The numbers 1, 0 and 20 must agree with
    // the texts "1.00" and "020" above, so a new version changes both tests.
    ASSERT_TRUE(GetFileVersionNumbers("/proc/self/exe", major, minor, build));
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(build, 20);
}

TEST(VersionNumbers, FilesWithoutARecordLeaveTheNumbersUntouched) {
    Sandbox box;
    const size_t record = ValidRecord(1, 2, 3).size();
    box.writeFile("plain.txt", "just text");
    // The last byte is the high half of the check word. For 7, 8 and 9 that word is 0xC0D8, so 01
    // in place of C0 leaves the marker and the numbers intact but breaks the check.
    box.writeFile("bad-check", ValidRecord(7, 8, 9).substr(0, record - 1) + "\x01");
    // One byte short at the end of the file: the marker is there, but the check word is
    // incomplete.
    box.writeFile("cut-short", std::string(100, 'x') + ValidRecord(7, 8, 9).substr(0, record - 1));
    box.makeFolder("folder");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // blocking open would hang the test.
    ASSERT_EQ(mkfifo(box.file("fifo").c_str(), 0600), 0);  // must not block
    for (std::string path : {box.file("plain.txt").string(), box.file("fifo").string(), box.file("bad-check").string(),
                             box.file("cut-short").string(), box.file("folder").string(),
                             box.file("missing").string(), kPrintArgs /* a program without the helpers */}) {
        SCOPED_TRACE(path);
        // Three different start values reveal a partial write as well as numbers stored in the
        // wrong places.
        int major = -1, minor = -2, build = -3;
        EXPECT_FALSE(GetFileVersionNumbers(path.c_str(), major, minor, build));
        EXPECT_EQ(major, -1);
        EXPECT_EQ(minor, -2);
        EXPECT_EQ(build, -3);
    }
}

TEST(VersionNumbers, RecordIsFoundAcrossChunkBoundariesAndPastFalseMarkers) {
    Sandbox box;
    // The build number 300 does not fit in one byte, so both halves of a stored number have to be
    // read.
    const std::string rec = ValidRecord(7, 8, 300);
    struct Case {
        const char* name;
        // With a 30-byte record, "spans-boundary" leaves 10 bytes in the first chunk,
        // "check-word-spans" leaves 29, and "marker-starts-last" leaves just the leading zero
        // byte. A scan has to carry enough bytes from one chunk to the next. In "after-bad-check"
        // the right check word would be 0xC0DF, so the scan must go on past a complete record that
        // fails.
        std::string bytes;
    } cases[] = {
        {"at-start", rec},
        {"spans-boundary", std::string(kVersionScanChunk - 10, 'a') + rec},
        {"check-word-spans", std::string(kVersionScanChunk - rec.size() + 1, 'b') + rec},
        {"marker-starts-last", std::string(kVersionScanChunk - 1, 'c') + rec + "tail"},
        {"far-in", std::string(3 * kVersionScanChunk + 12345, 'd') + rec},
        {"after-bad-check", VersionRecord(1, 1, 1, 0) + std::string(kVersionScanChunk, 'e') + rec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = box.writeFile(c.name, c.bytes);
        int major = 0, minor = 0, build = 0;
        ASSERT_TRUE(GetFileVersionNumbers(file.c_str(), major, minor, build));
        EXPECT_EQ(major, 7);
        EXPECT_EQ(minor, 8);
        EXPECT_EQ(build, 300);
    }
}

// --- Text tests ---

TEST(TextTests, IsNumericWantsDigitsOnly) {
    const std::pair<const char*, BOOL> cases[] = {
        {"0123", TRUE}, {"7", TRUE}, {"", FALSE}, {"12a", FALSE}, {"-12", FALSE},
        {" 12", FALSE}, {"1.5", FALSE}, {"\xd9\xa3", FALSE},  // an Arabic-Indic digit
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(IsNumeric(text), expected) << text;
    EXPECT_FALSE(IsNumeric(nullptr));
}

TEST(TextTests, IsDateTextRewritesDigitRunsAndParsesTheRest) {
    // LC_ALL outranks LC_TIME and LANG, so this one variable fixes the order whatever the
    // machine's settings are.
    ScopedEnv lcAll("LC_ALL", "C");  // month, day, year
    // A run of digits keeps its first two, next two and last two digits. In an eight-digit text
    // the fifth and sixth are lost: "19960312" drops the "03", so a date with a four-digit year
    // and no separators is refused.
    const std::pair<const char*, BOOL> cases[] = {
        {"12-Mar-96", TRUE},
        {"03/12/96", TRUE},
        {"13/12/96", TRUE},    // no 13th month: read day first
        {"960312", TRUE},      // 96/03/12
        {"19960312", FALSE},   // read as 19/96/12: first two, next two, last two digits
        {"20240312", FALSE},   // 20/24/12
        {"241231", TRUE},      // 24/12/31
        {"961332", FALSE},     // 96/13/32
        {"12345", FALSE},      // fewer than six characters
        {"-12345678", FALSE},  // its only "-" is the first character and it is not all digits
        {"/12/03/96", FALSE},  // its first "/" is its first character
        {"12/03-96", FALSE},   // parsed unchanged; mixed separators are no date
        {"Mar 12 1996", FALSE},  // no "-" or "/", not digits
        {"12-Mar-96 10:15", FALSE},
        {"1996-03-12", TRUE},
        {"abc-def", FALSE},
        {"", FALSE},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(IsDateText(text), expected) << text;
}

TEST(TextTests, DirHasEntriesIsTrueForEveryReadableFolder) {
    Sandbox box;
    box.makeFolder("empty");
    box.writeFile("file", "");
    EXPECT_TRUE(DirHasEntries(box.file("empty").c_str()));
    EXPECT_TRUE(DirHasEntries((box.file("empty").string() + "/").c_str()));
    EXPECT_FALSE(DirHasEntries(box.file("file").c_str()));
    EXPECT_FALSE(DirHasEntries(box.file("missing").c_str()));
    EXPECT_FALSE(DirHasEntries(""));
}

TEST(TextTests, BinaryFileTypesAreTheNineteenExtensions) {
    // Just the last extension of the last path part counts, in upper or lower case.
    // "notes.zip.txt" is therefore no binary type, nor is a file inside a folder named "dir.zip",
    // nor the bare name "zip".
    const std::pair<const char*, BOOL> cases[] = {
        {"archive.tar.gz", TRUE}, {"PIC.gif", TRUE}, {"/a/b/setup.EXE", TRUE}, {"x.z", TRUE},
        {"x.Zip", TRUE},          {"lib.dll", TRUE}, {"C:\\dir.zip\\readme", FALSE},
        {"notes.zip.txt", FALSE}, {"README", FALSE}, {"zip", FALSE}, {"x.gzip", FALSE}, {"", FALSE},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(IsBinaryFileType(path), expected) << path;
    for (const char* ext : {"arj", "avi", "bmp", "dll", "dbf", "exe", "gif", "gz", "jpg", "lib", "lzh",
                            "mdb", "obj", "tif", "tga", "tgz", "xls", "z", "zip"}) {
        EXPECT_TRUE(IsBinaryFileType((std::string("f.") + ext).c_str())) << ext;
    }
}

// --- Date text ---

struct DateCase {
    const char* text;
    DateOrder order;
    BOOL ok;
    // Zeros in the rows that must fail are fillers and are not compared.
    int year, month, day;
};

constexpr DateOrder MDY = DateOrder::MonthDayYear;
constexpr DateOrder DMY = DateOrder::DayMonthYear;
constexpr DateOrder YMD = DateOrder::YearMonthDay;

TEST(ParseDateText, ReadsTheFormsOfListingsAndDescriptionFiles) {
    // The order decides first, then day and month are exchanged if that gives no date: "13/12/96"
    // becomes 13 December. A leading number such as 96 is taken as the year even in a month-first
    // order. Two-digit years up to 29 belong to 2000 and those from 30 to 1900. Month names must
    // be the three-letter form or the full English word, so "Marc" is refused.
    const DateCase cases[] = {
        // Numeric, locale order.
        {"03/12/96", MDY, TRUE, 1996, 3, 12},
        {"03/12/96", DMY, TRUE, 1996, 12, 3},
        {"03-12-1996", MDY, TRUE, 1996, 3, 12},   // Windows NT listings
        {"12.03.1996", DMY, TRUE, 1996, 3, 12},
        {"3/4/5", MDY, TRUE, 2005, 3, 4},
        {" 03/12/96\t", MDY, TRUE, 1996, 3, 12},
        // Day and month swapped when the locale order makes no date.
        {"13/12/96", MDY, TRUE, 1996, 12, 13},
        {"12/13/96", DMY, TRUE, 1996, 12, 13},
        {"13/13/96", MDY, FALSE, 0, 0, 0},
        // A leading year.
        {"96/03/12", MDY, TRUE, 1996, 3, 12},
        {"96/03/12", DMY, TRUE, 1996, 3, 12},
        {"1996-03-12", DMY, TRUE, 1996, 3, 12},
        {"2024/02/29", MDY, TRUE, 2024, 2, 29},
        {"96/13/12", MDY, TRUE, 1996, 12, 13},
        {"12/03/04", YMD, TRUE, 2012, 3, 4},
        {"12/03/96", YMD, TRUE, 1996, 12, 3},  // no date as 2012/03/96: month, day, year
        // Two-digit years.
        {"01/01/00", MDY, TRUE, 2000, 1, 1},
        {"01/01/29", MDY, TRUE, 2029, 1, 1},
        {"01/01/30", MDY, TRUE, 1930, 1, 1},
        {"01/01/99", MDY, TRUE, 1999, 1, 1},
        // Month names.
        {"12-Mar-96", MDY, TRUE, 1996, 3, 12},
        {"12-MAR-1996", DMY, TRUE, 1996, 3, 12},  // VMS
        {"Mar 12 1996", DMY, TRUE, 1996, 3, 12},
        {"12 March 1996", MDY, TRUE, 1996, 3, 12},
        {"March 12, 1996", MDY, TRUE, 1996, 3, 12},
        {"1996-Mar-12", MDY, TRUE, 1996, 3, 12},
        {"sep 1 01", MDY, TRUE, 2001, 9, 1},
        // Leap years and day ranges.
        {"02/29/2000", MDY, TRUE, 2000, 2, 29},
        {"02/29/1900", MDY, FALSE, 0, 0, 0},
        {"02/29/1996", MDY, TRUE, 1996, 2, 29},
        {"02/29/1997", MDY, FALSE, 0, 0, 0},
        {"04/31/96", MDY, FALSE, 0, 0, 0},
        {"31-Apr-96", MDY, FALSE, 0, 0, 0},
        {"00/10/96", MDY, FALSE, 0, 0, 0},
        {"10/00/96", MDY, FALSE, 0, 0, 0},
        // Refused.
        {"12-Mar-96 10:15", MDY, FALSE, 0, 0, 0},
        {"Mar 12 10:15", MDY, FALSE, 0, 0, 0},
        {"12-Mar-96 PM", MDY, FALSE, 0, 0, 0},
        {"Tue, 12 Mar 1996", MDY, FALSE, 0, 0, 0},
        {"12-Mrz-96", MDY, FALSE, 0, 0, 0},
        {"12-Marc-96", MDY, FALSE, 0, 0, 0},
        {"12Mar96", MDY, FALSE, 0, 0, 0},
        {"03/12/96/", MDY, FALSE, 0, 0, 0},
        {"/03/12/96", MDY, FALSE, 0, 0, 0},
        {"03/12/96/01", MDY, FALSE, 0, 0, 0},
        {"03/12-96", MDY, FALSE, 0, 0, 0},
        {"03 12 96", MDY, FALSE, 0, 0, 0},
        {"03/12/19960", MDY, FALSE, 0, 0, 0},
        {"003/12/96", MDY, FALSE, 0, 0, 0},
        {"03/12/096", MDY, FALSE, 0, 0, 0},
        {"1996", MDY, FALSE, 0, 0, 0},
        {"12", MDY, FALSE, 0, 0, 0},
        {"", MDY, FALSE, 0, 0, 0},
        {"\xef\xbc\x91/2/96", MDY, FALSE, 0, 0, 0},  // a full-width digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // -1 is no valid part of a date, so it shows whether the year was written on failure.
        int y = -1, m = -1, d = -1;
        // These texts that parse carry their own year, so the current year 2001 must not show up
        // where the text says otherwise.
        BOOL ok = ParseDateText(c.text, DateTextRules{c.order, 2001}, y, m, d);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(y, c.year);
            EXPECT_EQ(m, c.month);
            EXPECT_EQ(d, c.day);
        } else {
            EXPECT_EQ(y, -1);  // untouched
        }
    }
}

TEST(ParseDateText, TwoFieldsAreDayAndMonthOfTheCurrentYear) {
    // With year-month-day order two fields still read as month and day. A number that cannot be a
    // day is not taken for a year, so "Mar 96" and "1996/03" fail instead of giving a month
    // without a day.
    const DateCase cases[] = {
        {"03/12", MDY, TRUE, 2001, 3, 12},
        {"03/12", DMY, TRUE, 2001, 12, 3},
        {"03-12", YMD, TRUE, 2001, 3, 12},
        {"Mar 12", DMY, TRUE, 2001, 3, 12},
        {"12 Mar", MDY, TRUE, 2001, 3, 12},
        {"02/29", MDY, FALSE, 0, 0, 0},  // 2001 is no leap year
        {"Mar 96", MDY, FALSE, 0, 0, 0},
        {"1996/03", MDY, FALSE, 0, 0, 0},
        {"Mar May", MDY, FALSE, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int y = -1, m = -1, d = -1;
        EXPECT_EQ(ParseDateText(c.text, DateTextRules{c.order, 2001}, y, m, d), c.ok);
        if (c.ok) {
            // The extra parentheses keep the commas inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{c.year, c.month, c.day}));
        }
    }
    int y = 0, m = 0, d = 0;
    // The text refused for 2001 above is valid here, because the day is checked against the year
    // supplied by the rules and 2004 is a leap year.
    EXPECT_TRUE(ParseDateText("02/29", DateTextRules{MDY, 2004}, y, m, d));
    EXPECT_EQ(y, 2004);
}

TEST(ParseDateText, OrderFollowsTheLocaleDateFormat) {
    // "%D" is short for "%m/%d/%y" and "%F" for "%Y-%m-%d". The letters E and O are modifiers
    // before the real one, so "%Od" still means the day. A lone "%" has no letter after it and
    // falls back to month first.
    const std::pair<const char*, DateOrder> cases[] = {
        {"%m/%d/%y", MDY},      // C, en_US
        {"%d.%m.%Y", DMY},      // de_DE
        {"%d/%m/%y", DMY},      // en_GB
        {"%Y-%m-%d", YMD},      // sv_SE
        {"%Y. %m. %d.", YMD},   // hu_HU
        {"%e %b %Y", DMY},
        {"%Od/%Om/%EY", DMY},
        {"%D", MDY},
        {"%F", YMD},
        {"%d", MDY},            // incomplete: the default
        {"", MDY},
        {"%", MDY},
    };
    for (const auto& [format, order] : cases) EXPECT_EQ(DateOrderFromFormat(format), order) << format;
    EXPECT_EQ(DateOrderFromFormat(nullptr), MDY);
}

TEST(ParseDateText, UserOrderComesFromTheEnvironmentWithMonthFirstByDefault) {
    struct Case {
        // Listed by rank: LC_ALL outranks LC_TIME, which outranks LANG. An empty optional unsets
        // the variable, so the machine's own settings cannot decide the result.
        std::optional<std::string> lcAll, lcTime, lang;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"C", std::nullopt, std::nullopt},
        {std::nullopt, "POSIX", "C.UTF-8"},
        {std::nullopt, std::nullopt, "xx_NOWHERE.UTF-8"},  // unknown locale
    };
    for (const auto& c : cases) {
        ScopedEnv a("LC_ALL", c.lcAll), t("LC_TIME", c.lcTime), l("LANG", c.lang);
        EXPECT_EQ(UserDateOrder(), MDY);
        int y = 0, m = 0, d = 0;
        // This overload takes no rules and has to find the order itself; month 3 and day 12 show
        // that it agrees with UserDateOrder.
        ASSERT_TRUE(ParseDateText("03/12/96", y, m, d));
        EXPECT_EQ(m, 3);
        EXPECT_EQ(d, 12);
    }
}

TEST(ParseDateText, UserOrderIsReadFromAnInstalledLocale) {
    // Builds a day-first and a year-first locale into the sandbox; skipped
    // where the locale sources are missing.
    Sandbox box;
    for (const char* name : {"de_DE", "sv_SE"}) {
        // The compiled locale goes into the sandbox under its name plus ".UTF-8", which has to
        // match the names set in LC_TIME below.
        std::string cmd = std::string("localedef -i ") + name + " -f UTF-8 '" + box.file(name).string() +
                          ".UTF-8' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build " << name;
    }
    // LOCPATH makes the C library look for locales in the sandbox. LC_ALL must be unset, since it
    // would override the LC_TIME value that each case sets.
    ScopedEnv path("LOCPATH", box.path().string()), all("LC_ALL", std::nullopt), lang("LANG", "C");
    struct Case {
        const char* locale;
        DateOrder order;
        // "03/04/05" is a valid date in all three orders: 3 April 2005 day first, 5 April 2003
        // year first and 4 March 2005 month first. A wrong order therefore shows up as a wrong
        // date, not as a refusal.
        std::vector<int> date;
    } cases[] = {{"de_DE.UTF-8", DMY, {2005, 4, 3}}, {"sv_SE.UTF-8", YMD, {2003, 4, 5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The variable changes between the two cases within one process, so an order remembered
        // from the first would fail the second.
        ScopedEnv time("LC_TIME", c.locale);
        EXPECT_EQ(UserDateOrder(), c.order);
        int y = 0, m = 0, d = 0;
        ASSERT_TRUE(ParseDateText("03/04/05", y, m, d));
        EXPECT_EQ((std::vector<int>{y, m, d}), c.date);
    }
}

}  // namespace
