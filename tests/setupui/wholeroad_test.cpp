// The whole road with the distribution the build makes: kivo-setup's run
// through its four pages into a private home, every installed file against
// the build, the installed kivo started from its desktop entries against
// pyftpdlib, the shell host loading the registered copy hook, and the
// uninstall run removing it all again.
#ifdef CORVANE_DIST_DIR

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ftp_servers.h"
#include "helpers.h"
#include "reghelpers.h"
#include "registry.h"
#include "registration.h"
#include "setup_home.h"
#include "hooks.h"
#include "window_manager.h"
#include "xkeys.h"
#include "wizard_support.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string Flat(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\r' || c == '\n';
        if (!blank) out += c;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string ReadIfThere(const fs::path& path) {
    try {
        return ReadWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

// The processes running the program file (links followed).
std::vector<pid_t> ProcessesOf(const fs::path& program) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe == program) pids.push_back(std::stoi(name));
    }
    return pids;
}

// Starts the desktop entry through GLib's launcher and waits until its
// process runs and, when want is given, its report holds want; then ends it.
// "" when all of that happened, else what did not and the report.
std::string RunEntry(const fs::path& entry, const std::vector<std::string>& args, const fs::path& program,
                     const fs::path& report, const std::string& want) {
    fs::remove(report);
    std::string command = "gio launch '" + entry.string() + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return "gio launch failed";
    std::vector<pid_t> pids;
    if (!WaitFor([&] { return !(pids = ProcessesOf(program)).empty(); }, kDeadline)) return "not started";
    const bool shown = want.empty() || WaitFor([&] { return ReadIfThere(report).find(want) != std::string::npos; },
                                               std::chrono::seconds(30));
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    const bool ended = WaitFor([&] { return ProcessesOf(program).empty(); }, std::chrono::seconds(30));
    if (!ended)
        for (pid_t pid : ProcessesOf(program)) ::kill(pid, SIGKILL);
    if (!shown) return "never showed " + want + ":\n" + ReadIfThere(report);
    return ended ? "" : "did not end on SIGTERM";
}

// A descriptor of a process that has ended, as the main program's is once
// it has gone.
int EndedProcessDescriptor() {
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::waitpid(pid, nullptr, 0);
    return fd;
}

struct WholeRoadTest : testing::Test {
    SetupHome home;
    Sandbox runtime;
};

TEST_F(WholeRoadTest, InstallRunAndUninstall) {
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const auto before = home.Tree();

    std::vector<std::string> opened;
    SetupRunOptions options;
    options.paths = {CORVANE_DIST_DIR, home.systemFolder.c_str()};
    options.finish = [&](const CString& installDir, const RegistrationChoices& choices) {
        return RegisterInstallation(installDir, home.systemFolder.c_str(), choices, [&](const CString& path) {
            opened.push_back(path.str());
            return true;
        });
    };

    // The four pages: a folder that cannot be made, one that does not exist
    // (No, then Yes), the copy, Finish.
    {
        SetupRun run(options);
        ASSERT_TRUE(WaitForWizard());
        ASSERT_TRUE(PressWizard(wxID_FORWARD));
        ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.DestPage(); }));
        const fs::path blocked = home.root / "blocked";
        WriteWholeFile(blocked, "a file");
        SetDestination((blocked / "corvane").string());
        ASSERT_TRUE(PressWizard(wxID_FORWARD));
        EXPECT_NE(AnswerBox(IDYES).find("Do you want to create it?"), std::string::npos);
        EXPECT_EQ(Flat(AnswerBox(IDOK)), "Unable to create directory: " + (blocked / "corvane").string());
        fs::remove(blocked);
        SetDestination(home.install.string());
        ASSERT_TRUE(PressWizard(wxID_FORWARD));
        EXPECT_NE(AnswerBox(IDNO).find("This directory does not exist."), std::string::npos);
        EXPECT_FALSE(fs::exists(home.install));
        ASSERT_TRUE(PressWizard(wxID_FORWARD));
        EXPECT_NE(AnswerBox(IDYES).find("This directory does not exist."), std::string::npos);
        ASSERT_TRUE(WaitForPage([](SetupWizard& w) { return w.FinishPage(); })) << OpenBoxText();
        ASSERT_TRUE(PressWizard(wxID_FORWARD));
        EXPECT_EQ(Flat(AnswerBox(IDOK)), "Corvane setup completed successfully!");
        ASSERT_TRUE(run.Ended());
        EXPECT_EQ(run.Code(), 0);
    }
    EXPECT_EQ(opened, std::vector<std::string>{(home.install / "readme.txt").string()});

    // Every installed file is the build's, byte for byte.
    const std::map<fs::path, fs::path> built = {
        {home.install / "kivo", CORVANE_KIVO_PATH},
        {home.install / "kivo.html", CORVANE_SOURCE_DIR "/resources/help/kivo.html"},
        {home.install / "libkivores.so", CORVANE_KIVORES_PATH},
        {home.install / "readme.txt", CORVANE_SOURCE_DIR "/resources/readme.txt"},
        {home.install / "kivo-setup", CORVANE_SETUP_PATH},
        {home.systemFolder / "libkivoext.so", KIVOEXT_PATH},
    };
    for (const auto& [installed, source] : built) {
        SCOPED_TRACE(installed);
        EXPECT_TRUE(ReadWholeFile(installed) == ReadWholeFile(source));
    }
    EXPECT_EQ(fs::status(home.install / "kivo").permissions() & fs::perms::all, fs::perms(0755));

    // The shell host finds and loads the registered copy hook.
    EXPECT_EQ(RegisteredCopyHookCount(), 1u);

    // The installed program from its shortcut, and from an ftp URL through
    // the handler against pyftpdlib.
    PyFtpd server;
    WriteWholeFile(server.root() / "readme.txt", "hello\n");
    fs::create_directories(server.root() / "pub");
    // A site profile the URL finds by its host (the URL brings the port).
    {
        HKEY key = CreateRegKeyPath(HKEY_CURRENT_USER, "Software\\Corvane\\Profiles\\Test Site");
        ASSERT_TRUE(key);
        ASSERT_TRUE(WriteRegString(key, "Host", "127.0.0.1"));
        ASSERT_TRUE(WriteRegString(key, "Login", "anonymous"));
        ASSERT_TRUE(WriteRegString(key, "InitialPath", ""));
        const DWORD one = 1;
        for (const char* name : {"AnonLogin", "PasvMode"})
            ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
                      ERROR_SUCCESS);
        RegCloseKey(key);
    }
    RegCloseStore();  // the program opens the store itself
    const fs::path report = runtime.path() / "report.txt";
    setenv("CORVANE_UI_REPORT", report.c_str(), 1);
    const fs::path kivo = home.install / "kivo";
    EXPECT_EQ(RunEntry(home.desktop / kShortcutEntryName, {}, kivo, report, ""), "");
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(RunEntry(home.dataHome / "applications" / kUrlHandlerEntryName, {url}, kivo, report, "row: readme.txt"),
              "");
    unsetenv("CORVANE_UI_REPORT");

    // The uninstall entry's command, as a shell reads it: the program asks,
    // hands over to kivo-setup and ends; the setup removes everything and
    // names the stray file of the user's, which it keeps.
    WriteWholeFile(home.install / "notes.txt", "mine");
    CString command;
    {
        HKEY key = OpenRegKeyPath(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane");
        ASSERT_TRUE(key);
        ASSERT_TRUE(ReadRegString(key, "UninstallString", command));
        RegCloseKey(key);
    }
    RegCloseStore();
    EXPECT_EQ(command.str(), kivo.string() + " /uninstall");
    if (XTestAvailable()) {
        WindowManager wm;  // focuses each new box, so that Return answers it
        ASSERT_TRUE(wm.Running()) << wm.error();
        const fs::path temp = runtime.path() / "tmp";
        fs::create_directories(temp);
        setenv("TMPDIR", temp.c_str(), 1);
        pid_t pid = -1;
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), command.str().data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ), 0);
        unsetenv("TMPDIR");
        // The program's question: Yes is the default button.
        auto asks = [&] {
            for (pid_t p : ProcessesOf(kivo))
                if (DialogShownBy(p)) return true;
            return false;
        };
        ASSERT_TRUE(WaitFor(asks, std::chrono::seconds(30)));
        ASSERT_TRUE(PressReturnKey());
        ASSERT_TRUE(WaitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(30)));
        // The setup's closing message.
        const fs::path setup = temp / "kivo-setup";
        std::vector<pid_t> setups;
        ASSERT_TRUE(WaitFor([&] { return !(setups = ProcessesOf(setup)).empty(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(WaitFor([&] { return DialogShownBy(setups[0]); }, std::chrono::seconds(30)));
        EXPECT_FALSE(fs::exists(kivo));
        ASSERT_TRUE(PressReturnKey());
        EXPECT_TRUE(WaitFor([&] { return ProcessesOf(setup).empty(); }, std::chrono::seconds(30)));
        EXPECT_FALSE(fs::exists(setup)) << "the setup's own file stays in the temporary folder";
    } else {
        // No way to press the other processes' buttons: the hand-over itself.
        const int pidfd = EndedProcessDescriptor();
        ASSERT_GE(pidfd, 0);
        SetupRunOptions uninstall;
        uninstall.paths = {CORVANE_DIST_DIR, home.systemFolder.c_str()};
        SetupRun run(uninstall, ("/uninstall " + std::to_string(pidfd) + " " + home.install.string() + "/").c_str());
        const std::string closing = Flat(AnswerBox(IDOK));
        EXPECT_NE(closing.find("notes.txt"), std::string::npos) << closing;
        ASSERT_TRUE(run.Ended());
        ::close(pidfd);
    }
    EXPECT_EQ(ReadWholeFile(home.install / "notes.txt"), "mine");
    EXPECT_EQ(RegisteredCopyHookCount(), 0u);

    // Nothing else is left: the tree is as before but for the stray file;
    // in the XDG folders only folders and the emptied default list remain.
    const auto after = home.Tree();
    for (const auto& [path, bytes] : before) EXPECT_EQ(after.count(path), 1u) << "removed: " << path;
    for (const auto& [path, bytes] : after) {
        if (before.count(path) && before.at(path) == bytes) continue;
        if (path == "opt" || path == "opt/corvane" || path == "opt/corvane/notes.txt") continue;
        EXPECT_EQ(path.rfind("home/.", 0), 0u) << "left outside the XDG folders: " << path;
        EXPECT_TRUE(bytes == "/" || bytes.find("corvane") == std::string::npos) << path << " holds:\n" << bytes;
    }
}

}  // namespace

#endif
