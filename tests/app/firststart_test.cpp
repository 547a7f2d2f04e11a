// The whole program from its first start: kivo on an empty settings store
// asks for an e-mail address once and offers the sample profiles; the user
// adds a profile for pyftpdlib on 127.0.0.1 in the Connect dialog, connects,
// sees the root folder and disconnects; after a restart the profile is the
// first recently used one and opens from the File menu. The user's part is
// played by the program's script seam ($CORVANE_UI_SCRIPT).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "conprofile.h"
#include "ftp_servers.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "reghelpers.h"
#include "sandbox.h"
#include "settings.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char kProfile[] = "Local pyftpd";

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadIfThere(const fs::path& path) {
    try {
        return ReadWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

PyFtpd::Options PasswordLogin() {
    PyFtpd::Options options;
    options.anonymous = false;
    options.user = "bob";
    options.password = "s3cret";
    options.recordEvents = true;
    return options;
}

class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        setenv("XDG_DATA_HOME", (m_box.path() / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_box.path().c_str(), 1);
        WriteWholeFile(m_server.root() / "readme.txt", "hello\n");
        fs::create_directories(m_server.root() / "pub");
    }

    // Runs kivo with no arguments until the script closes it; gives what
    // the script met, and the window's last report in report.
    std::string Run(const std::string& name, const std::string& script, std::string& report) {
        RegCloseStore();  // the program opens the store itself
        const fs::path scriptPath = m_box.path() / (name + ".script");
        const fs::path reportPath = m_box.path() / (name + ".report");
        WriteWholeFile(scriptPath, script);
        setenv("CORVANE_UI_SCRIPT", scriptPath.c_str(), 1);
        setenv("CORVANE_UI_REPORT", reportPath.c_str(), 1);
        std::string program = CORVANE_KIVO_PATH;
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
        unsetenv("CORVANE_UI_SCRIPT");
        unsetenv("CORVANE_UI_REPORT");
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) return {};
        int status = -1;
        const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << name << ": the script did not close the program";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": status " << status;
        report = ReadIfThere(reportPath);
        return ReadIfThere(fs::path(scriptPath.string() + ".out"));
    }

    RegistrySandbox m_registry;
    Sandbox m_box;
    PyFtpd m_server{PasswordLogin()};
};

TEST_F(FirstStart, AddsAProfileConnectsDisconnectsAndFindsItRecentlyUsedAfterARestart) {
    const std::string port = std::to_string(m_server.port());
    std::string report;
    const std::string first = Run("first",
                                  "box no\n"     // the e-mail question
                                  "box yes\n"    // the sample profiles
                                  "click 1018\n"  // Add
                                  "type 1001 Local pyftpd\n"
                                  "type 1003 127.0.0.1\n"
                                  "type 1034 " + port + "\n"
                                  "type 1004 bob\n"
                                  "type 1005 s3cret\n"
                                  "click 5100\n"  // Connect
                                  "wait-row readme.txt\n"
                                  "menu 32780\n"  // Tools/Disconnect
                                  "close\n",
                                  report);
    EXPECT_EQ(first,
              "box You have not specified an email address.\n"
              "dialog Connect\n"
              "box There are no connection profiles to choose from.\n"
              "row readme.txt in / of Local pyftpd - Corvane\n"
              "menu 32780 &Disconnect -> Corvane\n");
    EXPECT_TRUE(Holds(report, "USER bob")) << report;
    EXPECT_FALSE(Holds(report, "s3cret")) << report;
    bool loggedIn = false;
    for (const PyFtpdEvent& e : m_server.events()) loggedIn |= e.event == "login" && e.user == "bob";
    EXPECT_TRUE(loggedIn);

    // What the first start left in the store.
    CConProfile added(kProfile);
    ASSERT_TRUE(added.Load());
    EXPECT_EQ(std::string(added.m_strHost), "127.0.0.1");
    EXPECT_EQ(added.m_nPort, m_server.port());
    EXPECT_EQ(std::string(added.m_strLogin), "bob");
    CConProfile sample("CICA");
    EXPECT_TRUE(sample.Load()) << "the samples were created";
    EXPECT_EQ(ReadSetting(settings::kEmailPrompt), 0u);
    EXPECT_EQ(std::string(GetProfileString("Recent File List", "File1", "")), kProfile);

    // The second start asks nothing but the Connect dialog, which the user
    // cancels, and opens the profile from the File menu's first entry.
    const std::string second = Run("second",
                                   "click 5101\n"  // Cancel
                                   "menu 57616\n"
                                   "wait-row readme.txt\n"
                                   "close\n",
                                   report);
    EXPECT_EQ(second,
              "dialog Connect\n"
              "menu 57616 &1 Local pyftpd -> Local pyftpd - Corvane\n"
              "row readme.txt in / of Local pyftpd - Corvane\n");
    // Straight from the list: no login dialog, the stored password.
    EXPECT_TRUE(Holds(report, "230 ")) << report;
    EXPECT_EQ(std::string(GetProfileString("Recent File List", "File1", "")), kProfile);
    EXPECT_TRUE(GetProfileString("Recent File List", "File2", "").IsEmpty());
}

}  // namespace
