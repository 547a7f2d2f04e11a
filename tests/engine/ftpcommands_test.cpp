// The folder and file commands against pyftpdlib and the scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "logqueue.h"
#include "log_helpers.h"
#include "registry_sandbox.h"

namespace fs = std::filesystem;

namespace {

using Exchange = std::pair<std::string, std::string>;  // line expected, reply sent

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrainLog();
        m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        m_sock.reset();
        CloseHandle(m_stop);
        DrainLog();
    }
    CFTPControlSocket& Socket() {
        if (!m_sock) {
            m_sock = std::make_unique<CFTPControlSocket>(m_stop, TRUE);
            EXPECT_TRUE(m_sock->Create());
        }
        return *m_sock;
    }
    void LogIn(const PyFtpd& server) {
        ASSERT_TRUE(Socket().ConnectToHost("127.0.0.1", server.port()));
        ASSERT_TRUE(Socket().Login("anonymous", "guest@example.test"));
        DrainLog();
    }
    // A scripted server that greets, then plays the exchanges in order.
    static FtpScript Script(const std::vector<Exchange>& exchanges) {
        FtpScript script;
        script.connection().send("220 Hi\r\n");
        for (const auto& [line, reply] : exchanges) script.expect(line).send(reply);
        script.silent();
        return script;
    }
    void ConnectTo(const ScriptedFtpd& server, int serverType = SERVER_OTHER) {
        m_sock.reset();
        ASSERT_TRUE(Socket().ConnectToHost("127.0.0.1", server.port()));
        Socket().m_nServerType = serverType;
        DrainLog();
    }
    // Closes the connection and returns every line the server received.
    std::vector<std::string> Finish(const ScriptedFtpd& server) {
        m_sock.reset();
        EXPECT_TRUE(server.waitForEvent("client-closed"));
        EXPECT_TRUE(server.mismatches().empty());
        return server.transcript();
    }

    RegistrySandbox m_registry;
    HANDLE m_stop = nullptr;
    std::unique_ptr<CFTPControlSocket> m_sock;
};

// --- Against pyftpdlib ------------------------------------------------------

TEST_F(CommandsTest, MakesEntersAndRemovesTheCurrentFolder) {
    PyFtpd server;
    LogIn(server);
    EXPECT_TRUE(Socket().MakeDir("/docs"));
    EXPECT_TRUE(fs::is_directory(server.root() / "docs"));
    EXPECT_FALSE(Socket().MakeDir("/docs")) << "it exists";
    EXPECT_FALSE(Socket().IsBusy());

    EXPECT_TRUE(Socket().ChangeDir("/docs/"));
    EXPECT_EQ(Socket().m_strCurrentDir, "/docs/");
    EXPECT_EQ(Socket().GetCurrentDir(), "/docs/");
    EXPECT_FALSE(Socket().ChangeDir("/missing/"));
    EXPECT_EQ(Socket().m_strCurrentDir, "/docs/") << "a failed CWD keeps the folder";
    DrainLog();

    EXPECT_TRUE(Socket().RemoveDir("/docs"));
    EXPECT_FALSE(fs::exists(server.root() / "docs"));
    EXPECT_EQ(Socket().m_strCurrentDir, "");
    EXPECT_EQ(Commands(DrainLog()), (std::vector<std::string>{"CDUP\r\n", "RMD /docs\r\n"}));
    EXPECT_EQ(Socket().GetCurrentDir(), "/");
    EXPECT_FALSE(Socket().RemoveDir("/docs"));
    EXPECT_FALSE(Socket().TestAndClearLost());
}

TEST_F(CommandsTest, RenamesAndDeletesFilesAndSetsTheTransferType) {
    PyFtpd server;
    WriteWholeFile(server.root() / "a.txt", "abc");
    LogIn(server);
    EXPECT_TRUE(Socket().Rename("/a.txt", "/b.txt"));
    EXPECT_FALSE(fs::exists(server.root() / "a.txt"));
    EXPECT_EQ(ReadWholeFile(server.root() / "b.txt"), "abc");
    EXPECT_TRUE(Socket().RemoveFile("/b.txt"));
    EXPECT_FALSE(fs::exists(server.root() / "b.txt"));
    DrainLog();

    EXPECT_FALSE(Socket().RemoveFile("/b.txt"));
    EXPECT_FALSE(Socket().Rename("/missing", "/c"));
    EXPECT_EQ(Commands(DrainLog()), (std::vector<std::string>{"DELE /b.txt\r\n", "RNFR /missing\r\n"}))
        << "no RNTO after a refused RNFR";

    EXPECT_TRUE(Socket().SetBinaryType());
    EXPECT_TRUE(Socket().SetAsciiType());
    EXPECT_EQ(Commands(DrainLog()), (std::vector<std::string>{"TYPE I\r\n", "TYPE A\r\n"}));
    EXPECT_FALSE(Socket().TestAndClearLost());
}

TEST_F(CommandsTest, TypeGoesOutOnlyWhenTheServerMayHaveAnother) {
    const std::string ok = "200 Type set\r\n";
    const std::string logged = "230 Logged in\r\n";
    using Step = std::function<BOOL(CFTPControlSocket&)>;
    const Step binary = [](CFTPControlSocket& s) { return s.SetBinaryType(); };
    const Step ascii = [](CFTPControlSocket& s) { return s.SetAsciiType(); };
    struct Case {
        const char* name;
        std::vector<Exchange> exchanges;
        std::vector<Step> steps;
        std::vector<BOOL> results;
    };
    const Case cases[] = {
        {"the same type again", {{"TYPE I", ok}, {"TYPE A", ok}, {"TYPE I", ok}},
         {binary, binary, ascii, ascii, binary}, {TRUE, TRUE, TRUE, TRUE, TRUE}},
        {"after a refusal", {{"TYPE I", "504 No\r\n"}, {"TYPE I", ok}, {"TYPE A", "451 Later\r\n"}, {"TYPE A", ok}},
         {binary, binary, binary, ascii, ascii}, {FALSE, TRUE, TRUE, FALSE, TRUE}},
        {"after a typed command", {{"TYPE I", ok}, {"TYPE A", ok}, {"TYPE I", ok}},
         {binary,
          [](CFTPControlSocket& s) {
              s.SendRaw("TYPE A");
              return TRUE;
          },
          binary},
         {TRUE, TRUE, TRUE}},
        {"after a new login",
         {{"TYPE I", ok}, {"USER anonymous", "331 Password\r\n"}, {"PASS x", logged}, {"SYST", "215 UNIX\r\n"},
          {"TYPE I", ok}},
         {binary, [](CFTPControlSocket& s) { return s.Login("anonymous", "x"); }, binary}, {TRUE, TRUE, TRUE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpd server(Script(c.exchanges));
        ConnectTo(server, SERVER_UNQUERIED);
        for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(c.steps[i](Socket()), c.results[i]) << "step " << i;
        std::vector<std::string> sent;
        for (const auto& [line, reply] : c.exchanges) sent.push_back(line);
        EXPECT_EQ(Finish(server), sent);
    }
}

TEST_F(CommandsTest, ChangeDirSkipsOnlyTheExactCurrentFolder) {
    PyFtpd server;
    fs::create_directory(server.root() / "pub");
    LogIn(server);
    ASSERT_TRUE(Socket().ChangeDir("/pub/"));
    DrainLog();
    struct Step {
        const char* path;
        BOOL ok;
        const char* sent;  // "" when nothing goes out
    };
    const Step steps[] = {
        {"/pub/", TRUE, ""},
        {"/pub", TRUE, "CWD /pub\r\n"},  // without its "/" it is another text
        {"/pub", TRUE, ""},
        {"/PUB", FALSE, "CWD /PUB\r\n"},  // other letter case: asked, and not there
        {"/pub", TRUE, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.path);
        EXPECT_EQ(Socket().ChangeDir(s.path), s.ok);
        const auto sent = Commands(DrainLog());
        EXPECT_EQ(sent, *s.sent ? std::vector<std::string>{s.sent} : std::vector<std::string>{});
    }
    Socket().SendRaw("CWD /");
    DrainLog();
    EXPECT_FALSE(Socket().ChangeDir("")) << "an empty path never matches the unknown folder";
    EXPECT_TRUE(Socket().ChangeDir("/pub"));
    EXPECT_EQ(Commands(DrainLog()), std::vector<std::string>{"CWD /pub\r\n"}) << "a raw command may have moved";
}

// --- Against the scripted server ----------------------------------------------

TEST_F(CommandsTest, VmsServersGetBracketPathsOnTheDeviceOfThePwdReply) {
    for (int type : {SERVER_VMS_MULTINET, SERVER_VMS_VAX}) {
        SCOPED_TRACE(type);
        ScriptedFtpd server(Script({
            {"PWD", "257 \"USER1:[SMITH.WORK]\" is current directory.\r\n"},
            {"CWD USER1:[SMITH.WORK.DOCS]", "250 CWD OK\r\n"},
            {"CWD USER1:[000000]", "250 CWD OK\r\n"},
            {"DELE USER1:[SMITH]notes.txt", "250 Deleted\r\n"},
            {"RNFR USER1:[SMITH]a.txt", "350 Ready\r\n"},
            {"RNTO OTHER:[X]b.txt", "250 Renamed\r\n"},
            {"MKD /SMITH/NEW/", "257 \"USER1:[SMITH.NEW]\" created\r\n"},
            {"RMD USER1:[SMITH.OLD]", "250 Removed\r\n"},
            {"CDUP", "200 CDUP OK\r\n"},
            {"RMD USER1:[SMITH.WORK]", "250 Removed\r\n"},
        }));
        ConnectTo(server, type);
        EXPECT_EQ(Socket().GetCurrentDir(), "USER1:/SMITH/WORK/");
        EXPECT_EQ(Socket().m_strVmsDevice, "USER1:");
        EXPECT_TRUE(Socket().ChangeDir("USER1:/SMITH/WORK/")) << "already there: nothing sent";
        EXPECT_TRUE(Socket().ChangeDir("/SMITH/WORK/DOCS"));
        EXPECT_EQ(Socket().m_strCurrentDir, "/SMITH/WORK/DOCS") << "the program's form is kept";
        EXPECT_TRUE(Socket().ChangeDir("USER1:/"));
        EXPECT_TRUE(Socket().RemoveFile("/SMITH/notes.txt"));
        EXPECT_TRUE(Socket().Rename("/SMITH/a.txt", "OTHER:/X/b.txt"));
        EXPECT_TRUE(Socket().MakeDir("/SMITH/NEW/"));
        EXPECT_TRUE(Socket().RemoveDir("/SMITH/OLD/"));
        Socket().m_strCurrentDir = "USER1:/SMITH/WORK/";
        EXPECT_TRUE(Socket().RemoveDir("USER1:/SMITH/WORK/"));
        EXPECT_EQ(Finish(server).size(), 10u);
    }
}

TEST_F(CommandsTest, PwdRepliesSetTheCurrentFolderOrLeaveItUnknown) {
    struct Case {
        int type;
        const char* reply;
        const char* folder;
    };
    const Case cases[] = {
        {SERVER_WINDOWS_NT, "257 \"\\inetpub\\ftproot\" is current directory.\r\n", "/inetpub/ftproot/"},
        {SERVER_OTHER, "257 \"/a \"\"quoted\"\" name\" is current directory.\r\n", "/a \"quoted\" name/"},
        {SERVER_OTHER, "257 \"/home/user\" is the \"current\" directory.\r\n", "/home/user/"},
        {SERVER_OTHER, "257 /home/user is current directory.\r\n", ""},
        {SERVER_OTHER, "550 Not now\r\n", ""},
    };
    std::vector<Exchange> exchanges;
    for (const auto& c : cases) exchanges.push_back({"PWD", c.reply});
    ScriptedFtpd server(Script(exchanges));
    ConnectTo(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Socket().m_nServerType = c.type;
        Socket().m_strCurrentDir = "/before/";
        EXPECT_EQ(Socket().GetCurrentDir(), c.folder);
        EXPECT_EQ(Socket().m_strCurrentDir, c.folder);
    }
    EXPECT_EQ(Finish(server), std::vector<std::string>(std::size(cases), "PWD"));
}

TEST_F(CommandsTest, RemovingTheCurrentFolderLeavesItOnAnyCompletionReplyToCdup) {
    struct Case {
        const char* cdupReply;
        BOOL ok;
        const char* dirAfter;
    };
    const Case cases[] = {
        {"200 CDUP command successful.\r\n", TRUE, ""},
        {"250 Directory changed to /pub\r\n", TRUE, ""},
        {"550 Cannot go up\r\n", FALSE, "/pub/old/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cdupReply);
        std::vector<Exchange> exchanges = {{"CWD /pub/old/", "250 OK\r\n"}, {"CDUP", c.cdupReply}};
        if (c.ok) exchanges.push_back({"RMD /pub/old", "250 Removed\r\n"});
        ScriptedFtpd server(Script(exchanges));
        ConnectTo(server);
        ASSERT_TRUE(Socket().ChangeDir("/pub/old/"));
        EXPECT_EQ(Socket().RemoveDir("/pub/old"), c.ok);
        EXPECT_EQ(Socket().m_strCurrentDir, c.dirAfter);
        EXPECT_EQ(Finish(server).size(), exchanges.size());
    }
}

TEST_F(CommandsTest, A421ToAnyCommandMarksTheConnectionLost) {
    const std::string lost = "421 Service not available, closing control connection.\r\n";
    struct Case {
        const char* name;
        std::vector<Exchange> exchanges;
        std::function<BOOL(CFTPControlSocket&)> run;
    };
    const Case cases[] = {
        {"CWD", {{"CWD /x/", lost}}, [](CFTPControlSocket& s) { return s.ChangeDir("/x/"); }},
        {"PWD", {{"PWD", lost}}, [](CFTPControlSocket& s) { return BOOL(!s.GetCurrentDir().IsEmpty()); }},
        {"MKD", {{"MKD /x", lost}}, [](CFTPControlSocket& s) { return s.MakeDir("/x"); }},
        {"RMD", {{"RMD /x", lost}}, [](CFTPControlSocket& s) { return s.RemoveDir("/x"); }},
        {"CDUP before RMD", {{"CDUP", lost}},
         [](CFTPControlSocket& s) {
             s.m_strCurrentDir = "/x/";
             return s.RemoveDir("/x");
         }},
        {"RNFR", {{"RNFR /a", lost}}, [](CFTPControlSocket& s) { return s.Rename("/a", "/b"); }},
        {"RNTO", {{"RNFR /a", "350 Ready\r\n"}, {"RNTO /b", lost}},
         [](CFTPControlSocket& s) { return s.Rename("/a", "/b"); }},
        {"DELE", {{"DELE /a", lost}}, [](CFTPControlSocket& s) { return s.RemoveFile("/a"); }},
        {"TYPE I", {{"TYPE I", lost}}, [](CFTPControlSocket& s) { return s.SetBinaryType(); }},
        {"TYPE A", {{"TYPE A", lost}}, [](CFTPControlSocket& s) { return s.SetAsciiType(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpd server(Script(c.exchanges));
        ConnectTo(server);
        EXPECT_FALSE(c.run(Socket()));
        EXPECT_FALSE(Socket().m_bConnected);
        EXPECT_FALSE(Socket().IsBusy());
        EXPECT_TRUE(Socket().TestAndClearLost());
        EXPECT_FALSE(Socket().TestAndClearLost());
        EXPECT_EQ(Finish(server).size(), c.exchanges.size());
    }
}

TEST_F(CommandsTest, NamesWithLineBreaksOrNulAreRefusedBeforeAnythingIsSent) {
    WriteProfileInt("Settings", "ConnectTimeout", 3);  // a stray command fails fast
    const CString withNul("a\0DELE b", 8);
    const std::function<BOOL(CFTPControlSocket&)> calls[] = {
        [](CFTPControlSocket& s) { return s.ChangeDir("/a\r\nDELE b/"); },
        [](CFTPControlSocket& s) { return s.MakeDir("/a\nDELE b"); },
        [&](CFTPControlSocket& s) { return s.RemoveFile(withNul); },
        [](CFTPControlSocket& s) { return s.Rename("/a\r", "/b"); },
        [](CFTPControlSocket& s) { return s.Rename("/a", "/b\r\nDELE c"); },
        [](CFTPControlSocket& s) {
            s.m_strCurrentDir = "/a\r\nDELE b/";  // would send CDUP first
            return s.RemoveDir("/a\r\nDELE b");
        },
    };
    for (int type : {SERVER_OTHER, SERVER_VMS_MULTINET}) {
        SCOPED_TRACE(type);
        ScriptedFtpd server(Script({{"NOOP", "200 OK\r\n"}}));
        ConnectTo(server, type);
        for (const auto& call : calls) EXPECT_FALSE(call(Socket()));
        Socket().SendRaw("NOOP");
        EXPECT_TRUE(AnyHolds(DrainLog(), "Command refused"));
        EXPECT_EQ(Finish(server), std::vector<std::string>{"NOOP"});
    }
}

}  // namespace
