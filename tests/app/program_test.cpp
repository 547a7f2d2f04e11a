// The whole program: kivo started with a shortcut argument or an ftp URL
// against pyftpdlib on 127.0.0.1 shows the site's root folder and the login
// in its log, and closes cleanly when the session ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "conprofile.h"
#include "ftp_servers.h"
#include "registry_sandbox.h"
#include "sandbox.h"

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

void RunProgramOn(bool url) {
    RegistrySandbox registry;
    Sandbox sandbox;
    setenv("XDG_DATA_HOME", (sandbox.path() / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sandbox.path().c_str(), 1);
    const fs::path report = sandbox.path() / "report.txt";
    setenv("CORVANE_UI_REPORT", report.c_str(), 1);

    PyFtpd server;
    WriteWholeFile(server.root() / "readme.txt", "hello\n");
    fs::create_directories(server.root() / "pub");
    // The URL finds the profile by its host and brings the port.
    CConProfile profile("Test Site");
    profile.m_strHost = "127.0.0.1";
    profile.m_nPort = url ? 1 : server.port();
    profile.m_strLogin = "anonymous";
    profile.m_bPasvMode = TRUE;
    ASSERT_TRUE(profile.Save());
    RegCloseStore();  // the program opens the store itself

    std::string program = CORVANE_KIVO_PATH;
    std::string argument = url ? "ftp://127.0.0.1:" + std::to_string(server.port()) + "/" : "//Test Site";
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    unsetenv("CORVANE_UI_REPORT");

    std::string whileShown;
    const bool shown = WaitFor(
        [&] {
            whileShown = ReadIfThere(report);
            return Holds(whileShown, "row: readme.txt") && Holds(whileShown, "row: pub");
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
    EXPECT_TRUE(Holds(whileShown, "title: Test Site - Corvane")) << whileShown;
    ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // At the close: the whole log.
    const std::string text = ReadIfThere(report);
    EXPECT_TRUE(Holds(text, "USER anonymous")) << text;
    EXPECT_TRUE(Holds(text, "230 ")) << text;
    EXPECT_TRUE(Holds(text, "LIST")) << text;
    EXPECT_FALSE(Holds(text, "PASS guest")) << text;
}

TEST(Program, StartsOnAShortcutOrAnUrlShowsTheSiteAndItsLoginAndClosesCleanly) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    for (const bool url : {false, true}) {
        SCOPED_TRACE(url ? "url" : "shortcut");
        RunProgramOn(url);
    }
}

}  // namespace
