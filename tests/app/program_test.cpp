// The whole program: kivo started with a shortcut argument or an ftp URL
// against pyftpdlib on 127.0.0.1 shows the site's root folder and the login
// in its log, and closes cleanly when the session ends it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "conprofile.h"
#include "registry.h"
#include "ftp_servers.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "window_manager.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadIfThere(const fs::path& path) {
    try {
        return ReadWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

// One way to start the program on a site: with a stored profile ("Test Site",
// the host 127.0.0.1, another port) or none, the argument after the port
// (or the shortcut argument), and what the window then shows.
struct ProgramStart {
    const char* name;
    bool storedProfile;
    bool shortcut;
    const char* urlRest;      // after "ftp://"; "%" stands for the port
    const char* title;
    std::vector<std::string> rows;
    std::vector<std::string> tree;
};

void RunProgramOn(const ProgramStart& start) {
    RegistrySandbox registry;
    Sandbox sandbox;
    setenv("XDG_DATA_HOME", (sandbox.path() / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sandbox.path().c_str(), 1);
    const fs::path report = sandbox.path() / "report.txt";
    setenv("CORVANE_UI_REPORT", report.c_str(), 1);

    PyFtpdOptions options;
    options.user = "bob";
    options.password = "s3cret";
    PyFtpd server(options);
    WriteWholeFile(server.root() / "readme.txt", "hello\n");
    fs::create_directories(server.root() / "pub");
    WriteWholeFile(server.root() / "pub" / "inside.txt", "in\n");
    // The URL finds the profile by its host and brings the port.
    CConProfile profile("Test Site");
    profile.m_strHost = "127.0.0.1";
    profile.m_nPort = start.shortcut ? server.port() : 1;
    profile.m_strLogin = "anonymous";
    profile.m_bPasvMode = TRUE;
    if (start.storedProfile) {
        ASSERT_TRUE(profile.Save());
    }
    RegCloseStore();  // the program opens the store itself

    std::string program = CORVANE_KIVO_PATH;
    std::string argument = "//Test Site";
    if (!start.shortcut) {
        argument = std::string("ftp://") + start.urlRest;
        argument.replace(argument.find('%'), 1, std::to_string(server.port()));
    }
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    unsetenv("CORVANE_UI_REPORT");

    auto showsTheSite = [&start](const std::string& text) {
        if (!Holds(text, std::string("title: ") + start.title + "\n")) return false;
        for (const std::string& row : start.rows)
            if (!Holds(text, "row: " + row + "\n")) return false;
        for (const std::string& item : start.tree)
            if (!Holds(text, "tree: " + item + "\n")) return false;
        return true;
    };
    std::string whileShown;
    const bool shown = WaitFor(
        [&] {
            whileShown = ReadIfThere(report);
            return showsTheSite(whileShown);
        },
        30s);
    kill(pid, SIGTERM);
    int status = -1;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(shown) << whileShown;
    ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // At the close: what the window showed before the session ended, and
    // the whole log.
    const std::string text = ReadIfThere(report);
    EXPECT_TRUE(showsTheSite(text)) << text;
    EXPECT_TRUE(Holds(text, "230 ")) << text;
    EXPECT_TRUE(Holds(text, "LIST")) << text;
    EXPECT_FALSE(Holds(text, "s3cret")) << text;
}

TEST(Program, StartsOnAShortcutOrAnUrlShowsTheSiteAndClosesCleanly) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const ProgramStart starts[] = {
        {"shortcut", true, true, "", "Test Site - Corvane", {"readme.txt", "pub"}, {"/"}},
        {"url of a stored profile's host", true, false, "127.0.0.1:%/", "Test Site - Corvane",
         {"readme.txt", "pub"}, {"/"}},
        {"url of a host without a profile", false, false, "127.0.0.1:%/", "127.0.0.1 - Corvane",
         {"readme.txt", "pub"}, {"/"}},
        {"url with a user, a password and a folder", false, false, "bob:s3cret@127.0.0.1:%/pub/",
         "127.0.0.1 - Corvane", {"inside.txt"}, {"/", "  pub"}},
    };
    for (const ProgramStart& start : starts) {
        SCOPED_TRACE(start.name);
        RunProgramOn(start);
    }
}

// kivo with these arguments, ended by SIGTERM once ready() holds: true when
// it then ended by itself, cleanly.
class EndedBySigterm : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        setenv("XDG_DATA_HOME", (m_box.path() / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_box.path().c_str(), 1);
    }

    void RunAndEnd(const std::vector<std::string>& arguments, const std::function<bool(pid_t)>& ready) {
        RegCloseStore();  // the program opens the store itself
        std::string program = CORVANE_KIVO_PATH;
        std::vector<std::string> args = arguments;
        std::vector<char*> argv{program.data()};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // What the program prints goes to a file: no toolkit warning may be there.
        const fs::path errors = m_box.path() / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Not the test's own output: a program left behind would hold it open.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        const bool wasReady = WaitFor([&] { return ready(pid); }, 30s, 20ms);
        kill(pid, SIGTERM);
        int status = -1;
        const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(wasReady);
        EXPECT_TRUE(ended) << "the program did not end on SIGTERM";
        if (ended) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const std::string printed = ReadIfThere(errors);
        for (const char* complaint : {"-WARNING **", "-CRITICAL **", "pixman_"})
            EXPECT_FALSE(Holds(printed, complaint)) << printed;
    }

    RegistrySandbox m_registry;
    Sandbox m_box;
};

TEST_F(EndedBySigterm, WhileTheFirstStartsEmailQuestionIsOpen) {
    RunAndEnd({}, [](pid_t pid) { return DialogShownBy(pid); });
}

TEST_F(EndedBySigterm, WhileADialogOfTheConnectedWindowIsOpen) {
    PyFtpd server;
    WriteWholeFile(server.root() / "readme.txt", "hello\n");
    // Quick Connect opens over the listed site.
    const fs::path script = m_box.path() / "script.txt";
    WriteWholeFile(script, "wait-row readme.txt\nmenu 32848\n");
    setenv("CORVANE_UI_SCRIPT", script.c_str(), 1);
    RunAndEnd({"ftp://127.0.0.1:" + std::to_string(server.port()) + "/"},
              [](pid_t pid) { return DialogShownBy(pid); });
    unsetenv("CORVANE_UI_SCRIPT");
}

TEST_F(EndedBySigterm, WhileAFolderListingStreams) {
    // The root's listing comes a line at a time, far slower than the end.
    std::string lines;
    for (int i = 0; i < 600; ++i) lines += "-rw-r--r--   1 u g 10 Jan 01  2020 file" + std::to_string(i) + ".txt\r\n";
    DataSendOptions slow;
    slow.chunk = 60;
    slow.delayMs = 200;
    FtpScript script;
    script.connection()
        .send("220 Hi\r\n")
        .expect("USER anonymous")
        .send("331 Password\r\n")
        .read(1)
        .send("230 In\r\n")
        .expect("SYST")
        .send("215 UNIX Type: L8\r\n")
        .expect("PWD")
        .send("257 \"/\"\r\n")
        .expect("TYPE A")
        .send("200 Ok\r\n")
        .expect("PASV")
        .pasv()
        .expect("LIST")
        .send("150 Here\r\n")
        .dataSend(lines, slow)
        .send("226 Done\r\n")
        .waitClose();
    ScriptedFtpd server(script);
    CConProfile profile("Slow Site");
    profile.m_strHost = "127.0.0.1";
    profile.m_nPort = server.port();
    profile.m_strLogin = "anonymous";
    profile.m_bAnonLogin = TRUE;
    profile.m_bPasvMode = TRUE;
    ASSERT_TRUE(profile.Save());
    RunAndEnd({"//Slow Site"}, [&](pid_t) { return !server.events("data-accepted").empty(); });
}

}  // namespace
