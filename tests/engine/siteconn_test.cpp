// The connection object and its thread, against pyftpdlib and the scripted
// server: implicit connects, retries, firewalls, renames, keep-alive, the
// cancel question, CancelAll, lost connections and destruction.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmdqueue.h"
#include "file.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "log_helpers.h"
#include "main_window_thread.h"
#include "mainwnd.h"
#include "msgbox.h"
#include "registry_sandbox.h"
#include "siteconn.h"
#include "transfer_helpers.h"
#include "transjob.h"
#include "transprogress.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

FtpScript& Login(FtpScript& s) {
    return s.send("220 Hi\r\n")
        .expect("USER anonymous")
        .send("331 Password\r\n")
        .expect("PASS guest@example.test")
        .send("230 In\r\n")
        .expect("SYST")
        .send("215 UNIX Type: L8\r\n");
}

std::vector<std::string> Lines(const std::vector<std::string>& log, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

class SiteConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrainLog();
        m_clockOffset = 0;
        SiteConnectionTimings t;
        t.clock = [this] { return GetTickCount() + m_clockOffset.load(); };
        t.retryDelayUnitMs = 20;
        SetSiteConnectionTimings(t);
        SetEngineMessageBoxHandler([this](const CString& text, UINT) {
            // As the real question: no box when a stop event is already set.
            for (HANDLE stop : GetQuestionStopEvents())
                if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return 0;
            std::lock_guard<std::mutex> g(m_lock);
            m_questions.push_back(text.str());
            return m_answer;
        });
    }
    void TearDown() override {
        SetEngineMessageBoxHandler(nullptr);
        SetProgressViewFactory(nullptr);
        SetSoundHook(nullptr);
        SetSiteConnectionTimings(SiteConnectionTimings());
        DrainLog();
    }
    CConProfile Profile(std::uint16_t port) {
        CConProfile p = LoopbackProfile("site", port);
        p.m_strDownloadPath = m_sandbox.path().string();
        return p;
    }
    // Waits until the log holds a line with the text; keeps what it drained.
    bool WaitForLog(const std::string& part, std::chrono::milliseconds deadline = 10s) {
        return WaitFor(
            [&] {
                for (auto& l : DrainLog()) m_log.push_back(l);
                return AnyHolds(m_log, part);
            },
            deadline);
    }
    std::vector<std::string> Log() {
        for (auto& l : DrainLog()) m_log.push_back(l);
        return m_log;
    }

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    std::atomic<DWORD> m_clockOffset{0};
    std::mutex m_lock;
    std::vector<std::string> m_questions;
    int m_answer = 6;  // Yes
    std::vector<std::string> m_log;
};

TEST_F(SiteConnTest, AFirstCommandOtherThanConnectLogsInWithoutTheInitialFolder) {
    PyFtpd server;
    fs::create_directories(server.root() / "init");
    fs::create_directories(server.root() / "sub");
    CConProfile profile = Profile(server.port());
    profile.m_strInitialPath = "/init";
    CSiteConnection conn(profile);
    EXPECT_FALSE(conn.Connect(nullptr));
    EXPECT_TRUE(conn.ChangeDir("/sub/"));
    ASSERT_TRUE(WaitForLog("250 "));
    const auto commands = Commands(Log());
    EXPECT_TRUE(Contains(commands, "USER anonymous\r\n"));
    EXPECT_TRUE(Contains(commands, "CWD /sub/\r\n"));
    EXPECT_FALSE(AnyHolds(commands, "/init")) << "no initial folder without command 1";
    EXPECT_FALSE(AnyHolds(commands, "PWD"));
}

TEST_F(SiteConnTest, ConnectListsTheInitialFolderAndFetchesTheNamedFile) {
    WriteProfileInt("Settings", "BGTransThreshold", 50);
    struct Case {
        const char* name;
        size_t size;
        bool background;
    } cases[] = {{"big.bin", 60 * 1024, true}, {"small.bin", 40 * 1024, false}, {"missing.bin", 0, false}};
    PyFtpd server;
    fs::create_directories(server.root() / "init");
    for (const auto& c : cases)
        if (c.size) WriteWholeFile(server.root() / "init" / c.name, std::string(c.size, 'x'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t jobsBefore = g_transQueue.Jobs().size();
        CConProfile profile = Profile(server.port());
        profile.m_strInitialPath = "/init";
        profile.m_strFetchFile = c.name;
        CFTPDir root(nullptr, "/");
        CSiteConnection conn(profile);
        ASSERT_TRUE(conn.Connect(&root));
        ASSERT_TRUE(WaitFor(
            [&] {
                std::lock_guard<std::mutex> g(conn.ProfileLock());
                return conn.m_pProfile->m_strFetchFile.IsEmpty();
            },
            10s))
            << "forgotten";
        EXPECT_EQ(root.GetPath(), "/init/");
        // The name is forgotten first, then the job queued.
        if (c.background) EXPECT_TRUE(WaitFor([&] { return g_transQueue.Jobs().size() > jobsBefore; }, 10s));
        const auto jobs = g_transQueue.Jobs();
        EXPECT_EQ(jobs.size() - jobsBefore, c.background ? 1u : 0u);
        if (c.background && jobs.size() > jobsBefore)
            EXPECT_EQ(jobs.back()->m_strTo, CString(m_sandbox.file(c.name).string()));
        if (!c.background && c.size)
            EXPECT_TRUE(WaitFor([&] { return transfer_helpers::SizeOf(m_sandbox.file(c.name)) == c.size; }, 10s));
        else
            EXPECT_FALSE(fs::exists(m_sandbox.file(c.name)));
    }
}

TEST_F(SiteConnTest, RetriesAgainstARefusedPortLogExactlyAndEndTheWaiter) {
    struct Case {
        UINT retries;
        UINT delay;
        std::vector<std::string> lines;
    } cases[] = {
        {3, 1,
         {"Connecting to: site\r\n", "Error connecting to: site\r\n", "Pausing 1 seconds before retrying...",
          "Connecting to: site  (Attempt #2)\r\n", "Error connecting to: site\r\n",
          "Pausing 1 seconds before retrying...", "Connecting to: site  (Attempt #3)\r\n",
          "Error connecting to: site\r\n", "Unable to connect to: site  (3 Attempts)\r\n"}},
        {2, 0,
         {"Connecting to: site\r\n", "Error connecting to: site\r\n", "Connecting to: site  (Attempt #2)\r\n",
          "Error connecting to: site\r\n", "Unable to connect to: site  (2 Attempts)\r\n"}},
        {1, 5, {"Connecting to: site\r\n", "Error connecting to: site\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retries);
        DrainLog();
        CConProfile profile = Profile(RefusedPort());
        profile.m_nRetries = c.retries;
        profile.m_nRetryDelay = c.delay;
        CMemFile file;
        HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        auto retrieval = std::make_shared<CRetrieval>();
        {
            CSiteConnection conn(profile);
            ASSERT_TRUE(conn.GetFile("/a.txt", &file, done));
            ASSERT_TRUE(conn.GetFile("/b.txt", retrieval));
            EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0) << "the waiter is never left waiting";
            EXPECT_EQ(WaitForSingleObject(retrieval->done, 10000), WAIT_OBJECT_0);
            EXPECT_FALSE(retrieval->succeeded);
            EXPECT_EQ(file.GetLength(), 0u);
            EXPECT_FALSE(conn.m_bConnecting);
        }
        CloseHandle(done);
        std::vector<std::string> lines;
        for (const auto& l : DrainLog())
            if (l.rfind("Connection", 0) != 0) lines.push_back(l);
        // The second command tries again on its own; compare the first run.
        lines.resize(std::min(lines.size(), c.lines.size()));
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(SiteConnTest, FirewallTypesSendTheirUserNameOrOpen) {
    struct Case {
        int type;
        std::vector<std::string> sent;
    } cases[] = {
        {0, {"USER anonymous@ftp.example.test", "PASS guest@example.test", "SYST"}},
        {1, {"OPEN ftp.example.test", "USER anonymous", "PASS guest@example.test", "SYST"}},
        {2, {"open ftp.example.test", "USER anonymous", "PASS guest@example.test", "SYST"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        DrainLog();
        m_log.clear();
        FtpScript script;
        script.connection().send("220 Proxy\r\n");
        if (c.type != 0) script.read(1).send("220 Connected\r\n");
        script.read(1).send("331 Password\r\n").read(1).send("230 In\r\n").read(1).send("215 UNIX\r\n");
        ScriptedFtpd server(script);
        WriteProfileInt("Settings", "FirewallType", c.type);
        WriteProfileString("Settings", "FirewallHost", "127.0.0.1");
        WriteProfileInt("Settings", "FirewallPort", server.port());
        CConProfile profile = Profile(1);
        profile.m_strHost = "ftp.example.test";
        profile.m_bUseFirewall = TRUE;
        {
            CSiteConnection conn(profile);
            conn.Quote("NOOP");
            ASSERT_TRUE(server.waitForLines(c.sent.size() + 1));
        }
        auto sent = server.transcript();
        sent.resize(c.sent.size());
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(Contains(Log(), "Connected to: Firewall\r\n"));
    }
}

TEST_F(SiteConnTest, RenameBuildsThePathFromTheNameOrTakesAPath) {
    struct Case {
        const char* newName;
        const char* to;
    } cases[] = {{"b.txt", "/pub/b.txt"}, {"/other/c.txt", "/other/c.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newName);
        FtpScript script;
        Login(script.connection())
            .expect("RNFR /pub/a.txt")
            .send("350 Ready\r\n")
            .expect(std::string("RNTO ") + c.to)
            .send("250 Renamed\r\n");
        ScriptedFtpd server(script);
        int type = SERVER_UNIX_SVR4;
        CFTPItem item(&type, "/pub/", "-rw-r--r--   1 u g 10 Jan 01  2020 a.txt", nullptr);
        ASSERT_EQ(item.GetName(), "a.txt");
        {
            CSiteConnection conn(Profile(server.port()));
            conn.Rename(&item, c.newName);
            ASSERT_TRUE(WaitFor([&] { return item.GetFullPath() == CString(c.to); }, 10s));
        }
        EXPECT_TRUE(server.mismatches().empty());
    }
}

TEST_F(SiteConnTest, KeepAliveSendsNoopWhileIdleUnlessSwitchedOff) {
    for (int keepAlive : {1, 0}) {
        SCOPED_TRACE(keepAlive);
        WriteProfileInt("Settings", "KeepAlive", keepAlive);
        FtpScript script;
        Login(script.connection()).expect("CWD /a/").send("250 Ok\r\n").read(1).send("200 NOOP ok\r\n");
        ScriptedFtpd server(script);
        CSiteConnection conn(Profile(server.port()));
        conn.ChangeDir("/a/");
        ASSERT_TRUE(server.waitForLines(4));
        ASSERT_TRUE(WaitFor([] { return GetStatusText() == "Awaiting Command"; }, 10s));
        m_clockOffset += 10001;
        const bool noop = server.waitForLines(5, keepAlive ? 10s : 1500ms);
        EXPECT_EQ(noop, keepAlive == 1);
        if (noop) {
            EXPECT_EQ(server.transcript().back(), "NOOP");
            EXPECT_FALSE(AnyHolds(Log(), "NOOP")) << "the keep-alive is not logged";
        }
    }
}

TEST_F(SiteConnTest, ACancelledDownloadAsksAndYesSkipsTheRest) {
    PyFtpd server;
    std::atomic<HANDLE> cancel{nullptr};
    SetProgressViewFactory([&](HANDLE c) {
        cancel = c;
        return std::make_unique<SilentProgressView>();
    });
    const std::string big(64 << 20, 'x');
    std::vector<std::unique_ptr<CFTPItem>> items;
    for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
        WriteWholeFile(server.root() / name, big);
        int type = SERVER_UNIX_SVR4;
        const std::string line = "-rw-r--r--   1 u g " + std::to_string(big.size()) + " Jan 01  2020 " + name;
        items.push_back(std::make_unique<CFTPItem>(&type, "/", line.c_str(), nullptr));
    }
    CSiteConnection conn(Profile(server.port()));
    for (auto& item : items)
        conn.Download(item.get(), m_sandbox.file(item->GetName().str()).c_str(), FALSE);
    ASSERT_TRUE(WaitFor([&] { return cancel.load() && conn.m_bTransferring; }, 10s));
    ASSERT_TRUE(WaitFor([&] { return transfer_helpers::SizeOf(m_sandbox.file("one.bin")) > 0; }, 10s));
    SetEvent(cancel.load());
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> g(m_lock);
            return !m_questions.empty();
        },
        10s));
    ASSERT_TRUE(WaitFor([&] { return !conn.m_bTransferring; }, 10s));
    std::lock_guard<std::mutex> g(m_lock);
    EXPECT_EQ(m_questions, std::vector<std::string>{"Cancel all pending transfers?"});
    EXPECT_FALSE(fs::exists(m_sandbox.file("two.bin")));
    EXPECT_FALSE(fs::exists(m_sandbox.file("three.bin")));
}

TEST_F(SiteConnTest, CancelAllBreaksOffALongTransferAndTheNextCommandGetsItsOwnReply) {
    for (const bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "listing" : "retrieval");
        FtpScript script;
        Login(script.connection());
        if (listing)
            script.expect("CWD /pub/").send("250 Ok\r\n").expect("TYPE A").send("200 Ascii\r\n");
        else
            script.expect("TYPE I").send("200 Binary\r\n");
        script.expect("PASV").pasv().expect(listing ? "LIST" : "RETR /big.bin").send("150 Opening\r\n");
        const DataPattern data{50 << 20, 0, listing ? "-rw-r--r--   1 ftp ftp  1 Jan 01 2020 f\r\n" : ""};
        script.dataSend(data, DataSendOptions{DataClose::Fin, 4096, 20, 0})
            .expect("ABOR")
            .send("426 Broken\r\n226 Abort ok\r\n")
            .expect("NOOP")
            .send("200 NOOP ok\r\n")
            .expect("CWD /next/")
            .send("250 Next folder\r\n");
        ScriptedFtpd server(script);
        CSiteConnection conn(Profile(server.port()));
        auto retrieval = std::make_shared<CRetrieval>();
        auto folder = std::make_unique<CFTPDir>(nullptr, "/pub/");
        if (listing)
            conn.ListFolder(folder.get());
        else
            conn.GetFile("/big.bin", retrieval);
        ASSERT_TRUE(WaitFor([&] { return !server.events("data-accepted").empty(); }, 10s));
        conn.CancelAll();
        if (!listing) {
            EXPECT_EQ(WaitForSingleObject(retrieval->done, 10000), WAIT_OBJECT_0);
            EXPECT_FALSE(retrieval->succeeded);
        }
        conn.ChangeDir("/next/");
        ASSERT_TRUE(WaitForLog("250 Next folder"));
        const auto log = Log();
        const auto cwd = std::find(log.begin(), log.end(), "CWD /next/\r\n");
        ASSERT_NE(cwd, log.end());
        EXPECT_EQ(*(cwd + 1), "250 Next folder\r\n");
        EXPECT_TRUE(server.mismatches().empty());
        m_log.clear();
    }
}

TEST_F(SiteConnTest, CancelWhileConnectingEndsTheConnectAndTheNextCommandConnectsAfresh) {
    enum class At { Greeting, Login, Pause };
    struct Case {
        const char* name;
        At at;
        const char* waitFor;  // the log line after which the user cancels
    } cases[] = {
        {"a server that never greets", At::Greeting, "Connecting to: site\r\n"},
        {"a login never answered", At::Login, "USER anonymous"},
        {"the pause between attempts", At::Pause, "Pausing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrainLog();
        m_log.clear();
        FtpScript script;
        if (c.at == At::Greeting) script.connection().silent();
        if (c.at == At::Login) script.connection().send("220 Hi\r\n").expect("USER anonymous").silent();
        if (c.at == At::Pause) script.connection().close();
        Login(script.connection()).expect("CWD /next/").send("250 Next folder\r\n");
        ScriptedFtpd server(script);
        CConProfile profile = Profile(server.port());
        profile.m_nRetries = 2;
        profile.m_nRetryDelay = c.at == At::Pause ? 1000 : 0;
        CSiteConnection conn(profile);
        ASSERT_TRUE(conn.ChangeDir("/first/"));
        ASSERT_TRUE(WaitForLog(c.waitFor));
        if (c.at != At::Pause) {
            ASSERT_TRUE(server.waitForEvent("accepted", 0));
        }
        ASSERT_TRUE(WaitFor([&] { return conn.IsBusy() != FALSE; }, 10s)) << "Cancel is offered";
        conn.CancelAll();
        ASSERT_TRUE(WaitForLog("Cancelled connecting to: site\r\n"));
        ASSERT_TRUE(WaitFor([] { return GetStatusText() == "Connect Cancelled"; }, 10s)) << GetStatusText();
        EXPECT_FALSE(conn.m_bConnecting);

        conn.ChangeDir("/next/");
        ASSERT_TRUE(WaitForLog("250 Next folder"));
        const auto log = Log();
        // One attempt before the cancel, one fresh connect after it.
        EXPECT_EQ(Lines(log, "Connecting to:"), (std::vector<std::string>{"Connecting to: site\r\n",
                                                                          "Connecting to: site\r\n"}));
        EXPECT_EQ(Lines(log, "Unable to connect").size(), 0u);
        EXPECT_EQ(Lines(log, "Error connecting").size(), c.at == At::Pause ? 1u : 0u);
        EXPECT_EQ(server.events("accepted").size(), 2u);
        EXPECT_TRUE(server.mismatches().empty());
        EXPECT_FALSE(AnyHolds(Commands(log), "ABOR"));
        EXPECT_FALSE(AnyHolds(Commands(log), "/first/")) << "the cancelled command is dropped";
    }
}

TEST_F(SiteConnTest, A421MakesTheCommandRunAgainAfterAFreshLoginAndIsBounded) {
    struct Case {
        int lostRuns;
        bool ends;
    } cases[] = {{1, true}, {kMaxLostReruns + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lostRuns);
        m_log.clear();
        DrainLog();
        FtpScript script;
        for (int i = 0; i < c.lostRuns; ++i)
            Login(script.connection()).expect("CWD /pub/").send("421 Going away\r\n").close();
        Login(script.connection()).expect("CWD /pub/").send("250 Ok\r\n");
        ScriptedFtpd server(script);
        auto folder = std::make_unique<CFTPDir>(nullptr, "/pub/");
        CSiteConnection conn(Profile(server.port()));
        folder->m_bListing = TRUE;
        conn.ListFolder(folder.get());
        if (c.ends) {
            ASSERT_TRUE(WaitForLog("250 Ok"));
        } else {
            ASSERT_TRUE(WaitForLog("it is dropped"));
            EXPECT_EQ(Lines(Log(), "it is dropped").size(), 1u);
        }
        EXPECT_EQ(Lines(Log(), "USER anonymous").size(), static_cast<size_t>(std::min(c.lostRuns, kMaxLostReruns) + 1));
        if (!c.ends) EXPECT_FALSE(folder->m_bListing) << "a dropped listing ends too";
    }
}

// The main window as far as a connect concerns it: the failed-connect
// messages (with the connection's flag as the message found it) and the
// folder messages.
class ConnectWindow {
public:
    std::atomic<const CSiteConnection*> watched{nullptr};
    int Failed() const { return m_failed.load(); }
    bool FlagSeen() const { return m_flagSeen.load(); }
    int Listed() const { return m_listed.load(); }

private:
    std::atomic<int> m_failed{0};
    std::atomic<bool> m_flagSeen{false};
    std::atomic<int> m_listed{0};
    MainWindowThread m_window{[this](UINT m, WPARAM, LPARAM) {
        if (m == WM_CONNECTFAILED) {
            const CSiteConnection* conn = watched;
            if (conn && conn->m_bLoginFailed) m_flagSeen = true;
            ++m_failed;
        } else if (m == WM_FOLDERLISTED) {
            ++m_listed;
        }
    }};
};

struct ConnectOutcome {
    int failedMessages = 0;
    bool flagSeen = false;
    bool flag = false;
    std::string failure;
    int listed = 0;
};

// Command 1 for a root folder; waits until the connect failed or the root
// was listed.
ConnectOutcome ConnectRoot(const CConProfile& profile) {
    ConnectWindow window;
    auto root = std::make_unique<CFTPDir>(nullptr, "");
    CSiteConnection conn(profile);
    window.watched = &conn;
    EXPECT_TRUE(conn.Connect(root.get()));
    EXPECT_TRUE(WaitFor([&] { return window.Failed() > 0 || window.Listed() > 0; }, 20s));
    ConnectOutcome out;
    out.failedMessages = window.Failed();
    out.flagSeen = window.FlagSeen();
    out.flag = conn.m_bLoginFailed;
    out.failure = conn.GetFailureText().str();
    out.listed = window.Listed();
    window.watched = nullptr;
    return out;
}

TEST_F(SiteConnTest, AConnectThatNeverLogsInIsReportedAsFailedOnPyftpdlib) {
    struct Case {
        const char* name;
        bool serverAnonymous;
        const char* user;
        const char* password;
        bool refusedPort;
        std::string failure;  // empty: logged in
    } cases[] = {
        {"wrong password", false, "bob", "wrong", false, "Error logging on to: site"},
        {"anonymous refused", false, "anonymous", "guest@example.test", false, "Error logging on to: site"},
        {"unknown user", true, "nobody", "x", false, "Error logging on to: site"},
        {"nothing listening", true, "anonymous", "guest@example.test", true, "Error connecting to: site"},
        {"right password", false, "bob", "secret", false, ""},
        {"anonymous", true, "anonymous", "guest@example.test", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PyFtpd::Options options;
        options.anonymous = c.serverAnonymous;
        options.user = "bob";
        options.password = "secret";
        PyFtpd server(m_sandbox, options);
        CConProfile profile = Profile(c.refusedPort ? RefusedPort() : server.port());
        profile.m_strLogin = c.user;
        profile.m_strPassword = c.password;
        const ConnectOutcome out = ConnectRoot(profile);
        if (c.failure.empty()) {
            EXPECT_EQ(out.failedMessages, 0);
            EXPECT_FALSE(out.flag);
            EXPECT_EQ(out.listed, 1);
        } else {
            EXPECT_EQ(out.failedMessages, 1);
            EXPECT_TRUE(out.flagSeen) << "the flag is up when the message arrives";
            EXPECT_TRUE(out.flag);
            EXPECT_EQ(out.failure, c.failure);
            EXPECT_EQ(out.listed, 0) << "nothing is listed";
        }
    }
}

TEST_F(SiteConnTest, AConnectThatNeverLogsInIsReportedAsFailedOnVsftpd) {
    std::unique_ptr<Vsftpd> server;
    Vsftpd::StartOrSkip(server, m_sandbox);
    if (!server) return;
    // vsftpd here serves anonymous logins only: a user is refused at USER.
    CConProfile profile = Profile(server->port());
    profile.m_strLogin = "bob";
    profile.m_strPassword = "secret";
    const ConnectOutcome refused = ConnectRoot(profile);
    EXPECT_EQ(refused.failedMessages, 1);
    EXPECT_TRUE(refused.flag);
    EXPECT_EQ(refused.failure, "Error logging on to: site");
    EXPECT_EQ(refused.listed, 0);
    EXPECT_TRUE(AnyBegins(Log(), "530 ")) << "the server's refusal is in the log";

    const ConnectOutcome anonymous = ConnectRoot(Profile(server->port()));
    EXPECT_EQ(anonymous.failedMessages, 0);
    EXPECT_FALSE(anonymous.flag);
    EXPECT_EQ(anonymous.listed, 1);
}

// Only a connection that never logged in counts as failed: one that did
// reconnects on demand, and a later login clears the flag.
TEST_F(SiteConnTest, AFailedLoginCountsOnlyUntilTheFirstLogin) {
    struct Case {
        const char* name;
        bool firstLoginRefused;
        bool secondLoginRefused;
        bool flagAtEnd;
        int messages;
    } cases[] = {
        {"refused, then logged in", true, false, false, 1},
        {"logged in, then a reconnect refused", false, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        DrainLog();
        auto refused = [](FtpScript& s) {
            s.send("220 Hi\r\n").expect("USER anonymous").send("331 Password\r\n").expect("PASS guest@example.test")
                .send("530 Login incorrect.\r\n").close();
        };
        FtpScript script;
        if (c.firstLoginRefused) refused(script.connection());
        else Login(script.connection()).expect("CWD /a/").send("421 Going away\r\n").close();
        if (c.secondLoginRefused) refused(script.connection());
        else Login(script.connection()).expect("CWD /b/").send("250 Ok\r\n");
        ScriptedFtpd server(script);
        ConnectWindow window;
        CSiteConnection conn(Profile(server.port()));
        window.watched = &conn;
        conn.ChangeDir("/a/");
        conn.ChangeDir("/b/");
        ASSERT_TRUE(WaitForLog(c.secondLoginRefused ? "530 Login incorrect" : "250 Ok"));
        ASSERT_TRUE(WaitForLog(c.secondLoginRefused ? "Error logging on to: site" : "250 Ok"));
        EXPECT_EQ(bool(conn.m_bLoginFailed), c.flagAtEnd);
        EXPECT_TRUE(WaitFor([&] { return window.Failed() >= c.messages; }, 10s));
        EXPECT_EQ(window.Failed(), c.messages);
        window.watched = nullptr;
    }
}

TEST_F(SiteConnTest, AWithdrawnFolderIsNeverTouched) {
    FtpScript script;
    Login(script.connection())
        .expect("CWD /slow/")
        .sleepMs(300)
        .send("250 Ok\r\n")
        .expect("CWD /after/")
        .send("250 After\r\n");
    ScriptedFtpd server(script);
    CSiteConnection conn(Profile(server.port()));
    auto folder = std::make_unique<CFTPDir>(nullptr, "/gone/");
    conn.ChangeDir("/slow/");
    conn.ListFolder(folder.get());
    folder.reset();  // withdraws its commands
    conn.ChangeDir("/after/");
    ASSERT_TRUE(WaitForLog("250 After"));
    EXPECT_FALSE(AnyHolds(Log(), "/gone/"));
    EXPECT_TRUE(server.mismatches().empty());
}

TEST_F(SiteConnTest, A421DuringARetrievalStartsTheFileAgain) {
    FtpScript script;
    Login(script.connection())
        .expect("TYPE I")
        .send("200 Binary\r\n")
        .expect("PASV")
        .pasv()
        .expect("RETR /f.txt")
        .send("150 Opening\r\n")
        .dataSend("abc")
        .send("421 Going away\r\n")
        .close();
    Login(script.connection())
        .expect("TYPE I")
        .send("200 Binary\r\n")
        .expect("PASV")
        .pasv()
        .expect("RETR /f.txt")
        .send("150 Opening\r\n")
        .dataSend("abcdef")
        .send("226 Done\r\n");
    ScriptedFtpd server(script);
    CSiteConnection conn(Profile(server.port()));
    auto retrieval = std::make_shared<CRetrieval>();
    retrieval->file.Write("kept", 4);  // what the file held before stays
    ASSERT_TRUE(conn.GetFile("/f.txt", retrieval));
    ASSERT_EQ(WaitForSingleObject(retrieval->done, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(retrieval->succeeded);
    EXPECT_EQ(retrieval->file.Data(), "keptabcdef");
    EXPECT_TRUE(server.mismatches().empty());
}

TEST_F(SiteConnTest, WrappersRefuseAStaleEntryAndAnUploadPathWithALineFeed) {
    CSiteConnection conn(Profile(RefusedPort()));
    CFTPDir folder(nullptr, "/pub/");
    int type = SERVER_UNIX_SVR4;
    auto older = std::make_shared<CFTPEntries>();
    folder.AddListingLine(*older, "-rw-r--r--   1 u g 10 Jan 01  2020 a.txt", &type);
    folder.SetEntries(older);
    CFTPItem* current = older->m_items[0];
    EXPECT_TRUE(conn.Rename(current, "b.txt")) << "an entry of the current list is taken";
    folder.SetEntries(std::make_shared<CFTPEntries>());  // the next listing
    CFTPItem* stale = older->m_items[0];
    EXPECT_FALSE(conn.Rename(stale, "c.txt"));
    EXPECT_FALSE(conn.Download(stale, m_sandbox.file("a.txt").c_str(), FALSE));
    EXPECT_FALSE(conn.Upload("/tmp/a\nb.txt", "/pub/", FALSE));
}

// The main window on a thread of its own, as the user-interface thread: it
// records the folder messages and deletes a folder when asked.
class FolderWindow {
public:
    static constexpr UINT WM_DELETEFOLDER = WM_USER + 1;
    FolderWindow() : m_deleted(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
    ~FolderWindow() {
        m_window.reset();
        CloseHandle(m_deleted);
    }
    // Deletes the folder on the window's thread; true once it is gone.
    bool Delete(std::unique_ptr<CFTPDir> folder, DWORD ms) {
        PostMessage(m_window->hwnd(), WM_DELETEFOLDER, 0, reinterpret_cast<LPARAM>(folder.release()));
        return WaitForSingleObject(m_deleted, ms) == WAIT_OBJECT_0;
    }
    int Listed(const void* folder) const {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(std::count(m_listed.begin(), m_listed.end(), folder));
    }

private:
    mutable std::mutex m_lock;
    std::vector<const void*> m_listed;
    HANDLE m_deleted;
    std::unique_ptr<MainWindowThread> m_window = std::make_unique<MainWindowThread>([this](UINT m, WPARAM, LPARAM l) {
        if (m == WM_FOLDERLISTED) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_listed.push_back(reinterpret_cast<const void*>(l));
        } else if (m == WM_DELETEFOLDER) {
            delete reinterpret_cast<CFTPDir*>(l);
            SetEvent(m_deleted);
        }
    });
};

TEST_F(SiteConnTest, AFolderDeletedDuringItsListingGetsNoListedMessage) {
    FtpScript script;
    Login(script.connection())
        .expect("CWD /pub/")
        .send("250 Ok\r\n")
        .expect("TYPE A")
        .send("200 Ascii\r\n")
        .expect("PASV")
        .pasv()
        .expect("LIST")
        .sleepMs(500)
        .send("150 Opening\r\n")
        .dataSend("-rw-r--r--   1 u g 10 Jan 01  2020 a.txt\r\n")
        .send("226 Done\r\n");
    ScriptedFtpd server(script);
    FolderWindow window;
    CSiteConnection conn(Profile(server.port()));
    auto folder = std::make_unique<CFTPDir>(nullptr, "/pub/");
    const void* address = folder.get();
    conn.ListFolder(folder.get());
    ASSERT_TRUE(server.waitForLines(7));
    ASSERT_TRUE(window.Delete(std::move(folder), 10000));
    EXPECT_EQ(window.Listed(address), 0);
}

TEST_F(SiteConnTest, DeletingAFolderDuringADownloadOfItsEntryDoesNotWaitForTheTransfer) {
    FtpScript script;
    Login(script.connection())
        .expect("TYPE I")
        .send("200 Binary\r\n")
        .expect("PASV")
        .pasv()
        .expect("RETR /pub/big.bin")
        .send("150 Opening\r\n")
        .dataSend(DataPattern{50 << 20, 0, ""}, DataSendOptions{DataClose::Fin, 4096, 20, 0});
    ScriptedFtpd server(script);
    SetProgressViewFactory([](HANDLE) { return std::make_unique<SilentProgressView>(); });
    auto conn = std::make_unique<CSiteConnection>(Profile(server.port()));
    auto folder = std::make_unique<CFTPDir>(nullptr, "/pub/");
    auto entries = std::make_shared<CFTPEntries>();
    int type = SERVER_UNIX_SVR4;
    folder->AddListingLine(*entries, "-rw-r--r--   1 u g 52428800 Jan 01  2020 big.bin", &type);
    folder->SetEntries(entries);
    ASSERT_TRUE(conn->Download(entries->m_items[0], m_sandbox.file("big.bin").c_str(), FALSE));
    entries.reset();
    ASSERT_TRUE(WaitFor([&] { return !server.events("data-accepted").empty(); }, 10s));
    HANDLE deleter = StartThread([&] {
        folder.reset();
        return DWORD(0);
    });
    EXPECT_EQ(WaitForSingleObject(deleter, 2000), WAIT_OBJECT_0) << "the folder waited for the transfer";
    EXPECT_TRUE(conn->m_bTransferring);
    conn.reset();  // ends the transfer
    WaitForSingleObject(deleter, INFINITE);
    CloseHandle(deleter);
}

TEST_F(SiteConnTest, AThreadLeftRunningAfterDestructionLeavesTheStatusAlone) {
    FtpScript script;
    Login(script.connection()).expect("CWD /a/").send("250 Ok\r\n");
    ScriptedFtpd server(script);
    // The sound after the login holds the thread past the destructor's wait.
    HANDLE entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    SetSoundHook([entered, release](UINT) {
        SetEvent(entered);
        WaitForSingleObject(release, 10000);
    });
    auto conn = std::make_unique<CSiteConnection>(Profile(server.port()));
    conn->ChangeDir("/a/");
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    conn.reset();
    EXPECT_EQ(GetStatusText(), "Disconnected");
    SetEvent(release);
    ASSERT_TRUE(server.waitForEvent("client-closed"));
    EXPECT_EQ(GetStatusText(), "Disconnected");
    SetSoundHook(nullptr);
    CloseHandle(entered);
    CloseHandle(release);
}

TEST_F(SiteConnTest, DestructionEndsAtOnceWhenIdleAndWithinTwoSecondsDuringATransfer) {
    for (bool transferring : {false, true}) {
        SCOPED_TRACE(transferring);
        FtpScript script;
        Login(script.connection());
        if (transferring)
            script.expect("TYPE I").send("200 Binary\r\n").expect("PASV").pasv().expect("RETR /big.bin")
                .send("150 Opening\r\n")
                .dataSend(DataPattern{50 << 20, 0, ""}, DataSendOptions{DataClose::Fin, 4096, 20, 0});
        else
            script.expect("CWD /a/").send("250 Ok\r\n");
        ScriptedFtpd server(script);
        auto conn = std::make_unique<CSiteConnection>(Profile(server.port()));
        auto retrieval = std::make_shared<CRetrieval>();
        if (transferring) {
            conn->GetFile("/big.bin", retrieval);
            ASSERT_TRUE(WaitFor([&] { return !server.events("data-accepted").empty(); }, 10s));
        } else {
            conn->ChangeDir("/a/");
            ASSERT_TRUE(server.waitForLines(4));
            ASSERT_TRUE(WaitFor([&] { return GetStatusText() == "Awaiting Command"; }, 10s));
        }
        const auto start = std::chrono::steady_clock::now();
        conn.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
        EXPECT_EQ(GetStatusText(), "Disconnected");
        if (transferring) EXPECT_EQ(WaitForSingleObject(retrieval->done, 10000), WAIT_OBJECT_0);
    }
}

}  // namespace
