// The uninstall run: the hand-over's command line and descriptor, the folder
// checks, and what is removed, kept and named, in a private home.
#include "uninstall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "registration.h"
#include "reghelpers.h"
#include "registry.h"
#include "setup_home.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kClsidKey = "CLSID\\{5d1c7e42-9a3b-4f60-8c2d-71e0b94a3f16}";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";
constexpr const char* kApproved = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A child process that has ended (not yet reaped), and a pidfd of it.
struct EndedChild {
    EndedChild() {
        pid = fork();
        if (pid == 0) _exit(0);
        fd = PidfdOpen(pid);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);  // ended, not reaped
    }
    ~EndedChild() { waitpid(pid, nullptr, 0); }
    pid_t pid;
    int fd;
};

// A child process that runs until it is destroyed, and a pidfd of it.
struct LiveChild {
    LiveChild() {
        int p[2];
        if (pipe(p) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            close(p[1]);
            char c;
            while (read(p[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(p[0]);
        gate = p[1];
        fd = PidfdOpen(pid);
    }
    ~LiveChild() {
        close(gate);
        close(fd);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid;
    int gate;
    int fd;
};

bool KeyExists(HKEY root, const char* path) { return UniqueRegKey(OpenRegKeyPath(root, path)) != nullptr; }

bool ValueExists(HKEY root, const char* path, const char* name) {
    UniqueRegKey key(OpenRegKeyPath(root, path));
    return key && RegQueryValueEx(key.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string Line(int fd, const fs::path& folder) { return "/uninstall " + std::to_string(fd) + " " + folder.string() + "/"; }

struct Shown {
    std::vector<std::pair<std::string, SetupMessageKind>> boxes;
    UninstallEnvironment Environment(const fs::path& ownFile = {}) {
        UninstallEnvironment e;
        e.message = [this](const CString& text, SetupMessageKind kind) { boxes.emplace_back(text.str(), kind); };
        e.ownFile = ownFile.c_str();
        return e;
    }
};

// An installation as setup and the main program leave it: files, registry
// rows, desktop entries, the default ftp handler, the program's settings and
// the profiles' folder caches.
void Install(SetupHome& h) {
    h.InstallFiles();
    WriteWholeFile(h.configHome / "mimeapps.list", "[Default Applications]\nx-scheme-handler/ftp=filezilla.desktop;\n");
    ASSERT_TRUE(RegisterInstallation(h.install.c_str(), h.systemFolder.c_str(), {false, true, true, true}).Complete());
    ASSERT_TRUE(WriteProfileString("Settings", "AppPath", (h.install.string() + "/").c_str()));
    WriteWholeFile(h.dataHome / "corvane/site.dat", "cache");
    WriteWholeFile(h.dataHome / "corvane/my%20site.dat", "cache");
    UniqueRegKey other(CreateRegKeyPath(HKEY_CLASSES_ROOT, "Directory\\shellex\\CopyHookHandlers\\Other"));
    ASSERT_TRUE(other);
}

TEST(UninstallCommand, FirstWordInAnyCaseAndTheFolderAsGiven) {
    struct Case {
        const char* line;
        bool command;
        bool parsed;
        int fd;
        const char* folder;
    };
    const Case cases[] = {
        {"/uninstall 7 /home/Ann/Corvane/", true, true, 7, "/home/Ann/Corvane"},
        {"/UnInstall 12 /Home/Ann/My Programs/Corvane/", true, true, 12, "/Home/Ann/My Programs/Corvane"},
        {"/UNINSTALL 3 /opt/Corvane", true, true, 3, "/opt/Corvane"},
        {"/uninstall 3 relative/Folder//", true, true, 3, "relative/Folder/"},
        {"/uninstall 3 /", true, true, 3, "/"},
        {"/uninstall 3 ", true, true, 3, ""},
        {"/uninstall", true, false, 0, ""},
        {"/uninstall 7", true, false, 0, ""},
        {"/uninstall  7 /a", true, false, 0, ""},
        {"/uninstall x7 /a", true, false, 0, ""},
        {"/uninstall -7 /a", true, false, 0, ""},
        {"/uninstall 99999999999 /a", true, false, 0, ""},
        {"/uninstallx 7 /a", false, false, 0, ""},
        {"uninstall 7 /a", false, false, 0, ""},
        {"", false, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(IsUninstallCommand(c.line), c.command);
        UninstallHandOver h;
        ASSERT_EQ(ParseUninstallCommand(c.line, h), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(h.pidfd, c.fd);
        EXPECT_EQ(h.folder, c.folder);
    }
}

TEST(UninstallCommand, AMalformedLineDoesNothingAndShowsNothing) {
    SetupHome h;
    Install(h);
    const auto before = h.Tree();
    Shown shown;
    for (const char* line : {"/uninstall", "/uninstall 7", "/uninstall x /a"}) {
        EXPECT_EQ(RunUninstall(line, shown.Environment()).outcome, UninstallOutcome::Malformed);
    }
    EXPECT_TRUE(shown.boxes.empty());
    EXPECT_EQ(h.Tree(), before);
}

TEST(UninstallHandOver, DescriptorChecks) {
    EndedChild ended;
    const int parent = PidfdOpen(getppid());
    ASSERT_GE(parent, 0);
    EXPECT_EQ(CheckHandOverDescriptor(parent, getppid()), "");
    EXPECT_EQ(CheckHandOverDescriptor(ended.fd, getppid()), "");
    // The right process, but not the one that must have handed it over.
    UninstallOutcome why = UninstallOutcome::Done;
    EXPECT_NE(CheckHandOverDescriptor(parent, getpid(), &why), "");
    EXPECT_EQ(why, UninstallOutcome::NotTheCaller);
    close(parent);
    close(ended.fd);
}

TEST(UninstallHandOver, ADescriptorThatIsNoPidfdOfTheCallerRemovesNothing) {
    SetupHome h;
    Install(h);
    const auto before = h.Tree();
    LiveChild live;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const int file = open((h.install / "kivo").c_str(), O_RDONLY | O_CLOEXEC);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct Case {
        const char* what;
        int fd;
        UninstallOutcome outcome;
    };
    const Case cases[] = {
        {"a descriptor that is not open", 987, UninstallOutcome::NotAPidfd},
        {"a pipe", p[0], UninstallOutcome::NotAPidfd},
        {"a file", file, UninstallOutcome::NotAPidfd},
        {"/dev/null", null, UninstallOutcome::NotAPidfd},
        {"standard input", 0, UninstallOutcome::NotAPidfd},
        {"a pidfd of another running process", live.fd, UninstallOutcome::NotTheCaller},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shown shown;
        const UninstallReport report = RunUninstall(Line(c.fd, h.install), shown.Environment());
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_TRUE(report.removed.empty());
        ASSERT_EQ(shown.boxes.size(), 1u);
        EXPECT_EQ(shown.boxes[0].second, SetupMessageKind::Error);
        EXPECT_NE(shown.boxes[0].first.find(std::to_string(c.fd)), std::string::npos) << shown.boxes[0].first;
        EXPECT_NE(shown.boxes[0].first.find("Nothing was removed."), std::string::npos);
    }
    EXPECT_EQ(h.Tree(), before);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Corvane"));
    close(p[0]);
    close(p[1]);
    close(file);
    close(null);
}

TEST(UninstallFolder, OnlyAnAbsoluteCanonicalFolderOfTheProgramIsAccepted) {
    SetupHome h;
    Install(h);
    fs::create_directories(h.root / "empty");
    WriteWholeFile(h.root / "empty/a.dat", "x");
    fs::create_directory_symlink(h.install, h.root / "link");
    const fs::path cwd = fs::current_path();
    fs::current_path(h.root);
    const auto before = h.Tree();
    for (const std::string& folder : {std::string(""), std::string("/"), std::string("opt/corvane"),
                                     (h.root / "opt/../opt/corvane").string(), (h.root / "link").string(),
                                     (h.root / "empty").string(), (h.root / "missing").string()}) {
        SCOPED_TRACE(folder);
        EndedChild ended;
        Shown shown;
        const UninstallReport report =
            RunUninstall(CString("/uninstall " + std::to_string(ended.fd) + " " + folder), shown.Environment());
        close(ended.fd);
        EXPECT_EQ(report.outcome, UninstallOutcome::BadFolder);
        ASSERT_EQ(shown.boxes.size(), 1u);
        EXPECT_EQ(shown.boxes[0].second, SetupMessageKind::Error);
        EXPECT_NE(CheckInstallFolder(folder.c_str()), "");
    }
    fs::current_path(cwd);
    EXPECT_EQ(h.Tree(), before);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));

    EXPECT_EQ(CheckInstallFolder(h.install.c_str()), "");
    // Without the program, the folder the program registered is still its own.
    fs::remove(h.install / "kivo");
    EXPECT_EQ(CheckInstallFolder(h.install.c_str()), "");
    EXPECT_NE(CheckInstallFolder((h.root / "empty").c_str()), "");
}

// What the tree looks like after a run that removed the paths (relative to
// root) and changed mimeapps.list to list.
std::map<std::string, std::string> Without(std::map<std::string, std::string> tree,
                                           const std::vector<std::string>& removed, const std::string& list) {
    for (const std::string& path : removed) EXPECT_EQ(tree.erase(path), 1u) << path;
    tree["home/.config/mimeapps.list"] = list;
    return tree;
}

TEST(UninstallRun, RemovesWhatSetupMadeAndNamesWhatItKeeps) {
    SetupHome h;
    Install(h);
    WriteWholeFile(h.install / "notes.txt", "mine");
    WriteWholeFile(h.install / "old.dat", "not a cache of the program");
    WriteWholeFile(h.install / "sub/x", "mine");
    WriteWholeFile(h.dataHome / "corvane/keep.txt", "mine");
    WriteWholeFile(h.dataHome / "other/b.dat", "another program's");
    WriteWholeFile(h.root / "outside/kivo", "another kivo");
    WriteWholeFile(h.root / "outside/a.dat", "x");
    WriteWholeFile(h.desktop / "other.desktop", "[Desktop Entry]\n");
    WriteWholeFile(h.root / "tmp/kivo-setup", "running setup");
    UniqueRegKey unrelated(CreateRegKeyPath(HKEY_CURRENT_USER, "Software\\Other"));
    const auto before = h.Tree();

    EndedChild ended;
    Shown shown;
    const UninstallReport report = RunUninstall(Line(ended.fd, h.install), shown.Environment(h.root / "tmp/kivo-setup"));
    ASSERT_EQ(report.outcome, UninstallOutcome::Done);
    EXPECT_TRUE(report.failures.empty());

    const std::string data = "home/.local/share/corvane/";
    EXPECT_EQ(h.Tree(), Without(before,
                                {"opt/corvane/kivo", "opt/corvane/kivo.html", "opt/corvane/readme.txt",
                                 "opt/corvane/libkivores.so", "opt/corvane/kivo-setup",
                                 "home/.local/lib/corvane/libkivoext.so", "home/.local/lib/corvane",
                                 "home/Desktop/corvane.desktop", "home/.local/share/applications/corvane.desktop",
                                 "home/.local/share/applications/corvane-ftp.desktop", data + "site.dat",
                                 data + "my%20site.dat", "tmp/kivo-setup"},
                                "[Default Applications]\nx-scheme-handler/ftp=filezilla.desktop;\n"));

    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Corvane"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Directory\\shellex\\CopyHookHandlers\\Corvane"));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kApproved, kCopyHookClassId));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Directory\\shellex\\CopyHookHandlers\\Other"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Other"));

    ASSERT_EQ(shown.boxes.size(), 1u);
    const std::string& text = shown.boxes[0].first;
    EXPECT_EQ(shown.boxes[0].second, SetupMessageKind::Warning);
    for (const fs::path& kept : {h.install / "notes.txt", h.install / "old.dat", h.install / "sub",
                                 h.dataHome / "corvane/keep.txt"})
        EXPECT_NE(text.find(kept.string()), std::string::npos) << kept << "\n" << text;
    EXPECT_EQ(text.find("site.dat"), std::string::npos) << text;
}

TEST(UninstallRun, AFolderOfOnlyWhatSetupMadeGoesWhole) {
    SetupHome h;
    Install(h);
    const auto before = h.Tree();
    EndedChild ended;
    Shown shown;
    const UninstallReport report = RunUninstall(Line(ended.fd, h.install), shown.Environment());
    ASSERT_EQ(report.outcome, UninstallOutcome::Done);
    EXPECT_FALSE(fs::exists(h.install));
    EXPECT_FALSE(fs::exists(h.dataHome / "corvane"));
    EXPECT_FALSE(fs::exists(h.systemFolder));
    EXPECT_TRUE(fs::is_directory(h.root / "opt"));
    EXPECT_TRUE(report.leftovers.empty());
    ASSERT_EQ(shown.boxes.size(), 1u);
    EXPECT_EQ(shown.boxes[0].first, "Corvane has successfully been uninstalled!");
    EXPECT_EQ(shown.boxes[0].second, SetupMessageKind::Information);
}

TEST(UninstallRun, ARemovalThatFailsIsNamedAndTheRestGoesOn) {
    SetupHome h;
    Install(h);
    RegSetWriteFailureHook([](const char* op, HKEY, LPCTSTR name) {
        return std::string(op) == "RegDeleteKey" && name && std::string(name) == "InProcServer32";
    });
    EndedChild ended;
    Shown shown;
    const UninstallReport report = RunUninstall(Line(ended.fd, h.install), shown.Environment());
    RegSetWriteFailureHook({});
    ASSERT_EQ(report.outcome, UninstallOutcome::Done);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0], std::string("HKEY_CLASSES_ROOT\\") + kClsidKey);
    ASSERT_EQ(shown.boxes.size(), 1u);
    EXPECT_EQ(shown.boxes[0].second, SetupMessageKind::Warning);
    EXPECT_NE(shown.boxes[0].first.find(report.failures[0].str()), std::string::npos) << shown.boxes[0].first;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(fs::exists(h.install));
}

TEST(UninstallRun, EntriesOfAnotherInstallationStay) {
    SetupHome h;
    Install(h);
    // Installed again elsewhere: the entries now start that copy.
    const fs::path other = h.root / "other/Corvane";
    WriteWholeFile(other / "kivo", "kivo");
    ASSERT_TRUE(RegisterInstallation(other.c_str(), h.systemFolder.c_str(), {false, true, true, true}).Complete());
    const std::string list = ReadWholeFile(h.configHome / "mimeapps.list");
    EndedChild ended;
    Shown shown;
    ASSERT_EQ(RunUninstall(Line(ended.fd, h.install), shown.Environment()).outcome, UninstallOutcome::Done);
    EXPECT_FALSE(fs::exists(h.install / "kivo"));
    for (const fs::path& entry : {h.desktop / kShortcutEntryName, h.dataHome / "applications" / kShortcutEntryName,
                                  h.dataHome / "applications" / kUrlHandlerEntryName})
        EXPECT_TRUE(fs::exists(entry)) << entry;
    EXPECT_EQ(ReadWholeFile(h.configHome / "mimeapps.list"), list);
    EXPECT_TRUE(fs::exists(other / "kivo"));
}

TEST(UninstallRun, EntriesAreKnownAsThisInstallationsWhateverTheFolderHolds) {
    for (const char* folder : {"opt/Corvane Apps", "opt/100% sure", "opt/quote\"back\\slash\ttab", "opt/$HOME;`x`"}) {
        SCOPED_TRACE(folder);
        SetupHome h(folder);
        Install(h);
        EndedChild ended;
        Shown shown;
        ASSERT_EQ(RunUninstall(Line(ended.fd, h.install), shown.Environment()).outcome, UninstallOutcome::Done);
        for (const fs::path& entry : {h.desktop / kShortcutEntryName, h.dataHome / "applications" / kShortcutEntryName,
                                      h.dataHome / "applications" / kUrlHandlerEntryName})
            EXPECT_FALSE(fs::exists(entry)) << entry;
        EXPECT_EQ(ReadWholeFile(h.configHome / "mimeapps.list"),
                  "[Default Applications]\nx-scheme-handler/ftp=filezilla.desktop;\n");
        EXPECT_FALSE(fs::exists(h.install));
    }
}

// The syscall the process is blocked in ("" when it cannot be read).
std::string BlockedIn(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    in >> number;
    return number;
}

TEST(UninstallRun, NothingGoesWhileTheProgramThatHandedOverRuns) {
    SetupHome h;
    Install(h);
    const auto before = h.Tree();
    RegCloseStore();  // not shared with the children

    // main program (child) -> uninstall (grandchild), as kivo starts kivo-setup.
    int gate[2], info[2], result[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(info), 0);
    ASSERT_EQ(pipe(result), 0);
    const pid_t program = fork();
    if (program == 0) {
        close(gate[1]);
        close(info[0]);
        close(result[0]);
        const int self = PidfdOpen(getpid());
        const pid_t setup = fork();
        if (setup == 0) {
            close(gate[0]);
            UninstallEnvironment quiet;
            const UninstallReport report = RunUninstall(Line(self, h.install).c_str(), quiet);
            const char outcome = static_cast<char>(report.outcome);
            _exit(write(result[1], &outcome, 1) == 1 ? 0 : 1);
        }
        close(self);
        close(result[1]);
        char c;
        _exit(write(info[1], &setup, sizeof setup) == sizeof setup && read(gate[0], &c, 1) >= 0 ? 0 : 1);
    }
    close(gate[0]);
    close(info[1]);
    close(result[1]);
    pid_t setup = 0;
    ASSERT_EQ(read(info[0], &setup, sizeof setup), static_cast<ssize_t>(sizeof setup));
    close(info[0]);

    // poll or ppoll on x86-64 and arm64 (73 is ppoll there).
    const bool waiting = WaitFor(
        [&] {
            const std::string s = BlockedIn(setup);
            return s == "7" || s == "271" || s == "73";
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(waiting) << "blocked in " << BlockedIn(setup);
    EXPECT_EQ(h.Tree(), before);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
    RegCloseStore();

    close(gate[1]);  // the main program ends
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    char outcome = 0;
    ASSERT_EQ(read(result[0], &outcome, 1), 1);
    close(result[0]);
    EXPECT_EQ(outcome, static_cast<char>(UninstallOutcome::Done));
    EXPECT_FALSE(fs::exists(h.install));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
}

}  // namespace
