// The general helpers in the setup's build: no UNC roots, no descriptors
// handed over, the rest as in the main program.
#include "helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// Pins the path, folder and program-starting helpers as the setup's build behaves. Path splitting
// is checked against a table of plain strings, while the folder tests work on real files below a
// Sandbox. The last tests start programs: one runs print_args, waits for it to end and decodes the
// report it wrote, the other expects a start to fail.
static_assert(CORVANE_SETUP_BUILD, "these tests pin the setup's build");

struct SplitCase {
    const char* path;
    const char* drive;
    const char* folder;
    const char* fileName;
};

TEST(SetupPathSplitting, KnowsDrivesButNoShareRoots) {
    const SplitCase cases[] = {
        {"\\\\srv\\sh\\dir\\f.txt", "", "\\\\srv\\sh\\dir\\", "f.txt"},
        {"\\\\srv\\sh", "", "\\\\srv\\", "sh"},
        {"C:\\a\\b.txt", "C:", "C:\\a\\", "b.txt"},
        {"/opt/corvane/bin/kivo", "", "/opt/corvane/bin/", "kivo"},
        {"archive.tar.gz", "", "", "archive.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetPathDrive(c.path), c.drive);
        EXPECT_EQ(GetPathFolder(c.path), c.folder);
        EXPECT_EQ(GetPathFileName(c.path), c.fileName);
    }
    // Only the last dot counts, so .tar stays with the name.
    EXPECT_EQ(GetPathExt("archive.tar.gz"), ".gz");
    EXPECT_EQ(GetPathName("archive.tar.gz"), "archive.tar");
    EXPECT_EQ(GetPathDir("\\\\srv\\sh\\dir\\f.txt"), "\\\\srv\\sh\\dir\\");
}

TEST(SetupFolders, CreateDirectoryPathWalksLocalPathsAndRefusesSharesAndDrives) {
    Sandbox box;
    EXPECT_TRUE(CreateDirectoryPath(box.file("prog/bin").c_str()));
    EXPECT_TRUE(fs::is_directory(box.file("prog/bin")));
    // A folder that is already there, named with a trailing slash, is a success.
    EXPECT_TRUE(CreateDirectoryPath((box.file("prog/bin").string() + "/").c_str()));

    fs::path old = fs::current_path();
    // Here a backslash is an ordinary file name character, so a wrongly accepted path would become
    // a folder relative to the current one. Moving into the sandbox makes such a stray show up in
    // the listing below.
    fs::current_path(box.path());
    for (const char* path : {"\\\\srv\\sh\\in\\new", "C:\\Program Files\\Corvane"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(CreateDirectoryPath(path));
    }
    // Restored before the sandbox goes away. The checks above are EXPECTs, so a failure still gets
    // here.
    fs::current_path(old);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(box.path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"prog"});
}

TEST(SetupFolders, ExistenceTestsAndProgramFolders) {
    Sandbox box;
    box.writeFile("bin/kivo", "x");
    // A folder counts as existing by its bare name but not with a trailing slash, and a wildcard
    // counts when something matches.
    EXPECT_TRUE(FileExists(box.file("bin").c_str()));
    EXPECT_FALSE(FileExists((box.file("bin").string() + "/").c_str()));
    EXPECT_TRUE(FileExists(box.file("bin/k*").c_str()));
    WIN32_FIND_DATA data;
    ASSERT_TRUE(FindFileData(box.file("bin/kivo").c_str(), data));
    EXPECT_EQ(data.FileSize(), 1u);
    EXPECT_EQ(GetModuleDir(), (fs::read_symlink("/proc/self/exe").parent_path().string() + "/").c_str());
    CString temp = GetTempDir();
    ASSERT_FALSE(temp.IsEmpty());
    EXPECT_EQ(temp[temp.GetLength() - 1], '/');
}

// print_args writes its current folder, its descriptors and its arguments,
// as NUL-terminated fields.
std::vector<std::string> Fields(const std::string& bytes) {
    // Each NUL ends a field, so an empty argument still yields an empty field: "a\0\0" gives "a"
    // and "". Text after the last NUL is dropped.
    std::vector<std::string> fields;
    std::string field;
    for (char c : bytes) {
        if (c) {
            field += c;
            continue;
        }
        fields.push_back(field);
        field.clear();
    }
    return fields;
}

const std::string kPrintArgs = std::string(CORVANE_TOOLS_DIR) + "/print_args";

TEST(SetupRunProgram, HandsOverNoDescriptor) {
    Sandbox box;
    int fd = open("/dev/null", O_RDONLY);  // inheritable, and asked for
    ASSERT_GE(fd, 0);
    fs::path work = box.makeFolder("work");
    std::string report = box.file("report").string();
    HANDLE h = RunProgram(kPrintArgs.c_str(), {CString(report), "two words", ""}, work.c_str(), SW_SHOWNORMAL,
                          {fd});
    // Closes the test's own copy; the child has been started by now.
    close(fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The report is read only after the child has ended, so it is complete.
    ASSERT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
    // Starts as a failure code, so that a call that stores nothing cannot pass for exit code 0.
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(h);

    std::vector<std::string> f = Fields(ReadWholeFile(report));
    ASSERT_EQ(f.size(), 6u);  // folder, descriptors, argv[0..3]
    // Compared in canonical form, since the sandbox's path may itself lead through symbolic links.
    EXPECT_EQ(f[0], fs::canonical(work).string());
    // The second field lists the child's open descriptors as numbers; only 0, 1 and 2 may appear.
    std::istringstream fds(f[1]);
    for (int open; fds >> open;) EXPECT_LE(open, 2) << "descriptor " << open << " reached the child";
    EXPECT_EQ(f[4], "two words");
    EXPECT_EQ(f[5], "");
}

TEST(SetupRunProgram, MissingProgramFails) {
    // A missing program is reported by the call itself, not by a later exit code.
    EXPECT_EQ(RunProgram("/nonexistent/uninstall", {}, nullptr, SW_SHOW), INVALID_HANDLE_VALUE);
}

}  // namespace
