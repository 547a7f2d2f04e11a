// The control connection against pyftpdlib and against the scripted server.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "hostlookup.h"
#include "logqueue.h"
#include "pump.h"
#include "log_helpers.h"
#include "registry_sandbox.h"

namespace {

class ControlTest : public ::testing::Test {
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
    void SetTimeoutSeconds(int s) { WriteProfileInt("Settings", "ConnectTimeout", s); }
    CFTPControlSocket& Socket() {
        if (!m_sock) {
            m_sock = std::make_unique<CFTPControlSocket>(m_stop, TRUE);
            EXPECT_TRUE(m_sock->Create());
        }
        return *m_sock;
    }
    BOOL Connect(std::uint16_t port) { return Socket().ConnectToHost("127.0.0.1", port); }

    RegistrySandbox m_registry;
    HANDLE m_stop = nullptr;
    std::unique_ptr<CFTPControlSocket> m_sock;
};

// --- Against pyftpdlib ------------------------------------------------------

TEST_F(ControlTest, ConnectsLogsInAnonymouslyAndLearnsTheServerType) {
    PyFtpd server;
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_TRUE(Socket().m_bConnected);
    EXPECT_TRUE(Socket().Login("anonymous", "guest@example.test"));
    EXPECT_EQ(Socket().m_nServerType, SERVER_OTHER);  // "UNIX Type: L8"
    EXPECT_EQ(Socket().m_strSystLine.Left(9), "SYST=215 ");
    EXPECT_EQ(Socket().m_strSystLine.Right(4), "\r\n\r\n");
    EXPECT_FALSE(Socket().IsBusy());
    auto log = DrainLog();
    EXPECT_EQ(log.front(), "Connection Established\r\n");
    EXPECT_TRUE(AnyHolds(log, "220 "));
    EXPECT_TRUE(Contains(log, "USER anonymous\r\n"));
    EXPECT_TRUE(Contains(log, "PASS\r\n"));
    EXPECT_TRUE(Contains(log, "SYST\r\n"));
    EXPECT_FALSE(AnyHolds(log, "guest@example.test")) << "the password is never logged";
}

TEST_F(ControlTest, UserLoginSucceedsWithThePasswordAndFailsWithAWrongOne) {
    PyFtpd::Options opts;
    opts.anonymous = false;
    opts.user = "alice";
    opts.password = "s3cret-pw";
    PyFtpd server(opts);
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_FALSE(Socket().Login("alice", "wrong-pw"));
    EXPECT_FALSE(Socket().TestAndClearLost());
    EXPECT_TRUE(Socket().Login("alice", "s3cret-pw"));
    auto log = DrainLog();
    EXPECT_FALSE(AnyHolds(log, "s3cret-pw"));
    EXPECT_FALSE(AnyHolds(log, "wrong-pw"));
    EXPECT_TRUE(AnyHolds(log, "530"));
}

TEST_F(ControlTest, RawCommandsAreLoggedWithTheirReplyAndForgetTheCurrentFolder) {
    PyFtpd server;
    ASSERT_TRUE(Connect(server.port()));
    ASSERT_TRUE(Socket().Login("anonymous", "x@y"));
    Socket().m_strCurrentDir = "/pub/";
    DrainLog();
    Socket().SendRaw("PWD");
    EXPECT_EQ(Socket().m_strCurrentDir, "");
    auto log = DrainLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "PWD\r\n");
    EXPECT_EQ(log[1].substr(0, 4), "257 ");
    for (const char* raw : {"pass hidden-text", " PASS hidden-text", "PASS\thidden-text", "ACCT hidden-text"}) {
        Socket().SendRaw(raw);
        log = DrainLog();
        EXPECT_FALSE(AnyHolds(log, "hidden-text")) << raw;
    }
}

TEST_F(ControlTest, NoopLeavesNothingInTheLogAndKeepsRepliesInStep) {
    PyFtpd server;
    ASSERT_TRUE(Connect(server.port()));
    ASSERT_TRUE(Socket().Login("anonymous", "x@y"));
    DrainLog();
    EXPECT_TRUE(Socket().SendNoop());
    EXPECT_TRUE(DrainLog().empty());
    Socket().SendRaw("PWD");
    EXPECT_TRUE(AnyHolds(DrainLog(), "257 "));
}

TEST_F(ControlTest, AbortWithNoTransferEndsAtTheServersReply) {
    PyFtpd server;
    ASSERT_TRUE(Connect(server.port()));
    ASSERT_TRUE(Socket().Login("anonymous", "x@y"));
    DrainLog();
    EXPECT_TRUE(Socket().AbortTransfer());
    auto log = DrainLog();
    EXPECT_EQ(log.front(), "ABOR\r\n");
    Socket().SendRaw("PWD");
    EXPECT_TRUE(AnyHolds(DrainLog(), "257 ")) << "the next command gets its own reply";
}

TEST_F(ControlTest, AnIdleTimeout421IsReadAndTheConnectionReportedClosed) {
    PyFtpd::Options opts;
    opts.idleTimeoutSeconds = 1;
    PyFtpd server(opts);
    ASSERT_TRUE(Connect(server.port()));
    DrainLog();
    // (pyftpdlib 1.5.7 restarts its idle timer badly after a command, so the
    // connection stays idle from the greeting on.)
    // The socket's close notification arrives while the thread serves messages.
    std::vector<std::string> log;
    WaitFor([&] {
        PumpMessages(20);
        for (auto& l : DrainLog()) log.push_back(l);
        return Contains(log, "Connection Closed\r\n");
    }, std::chrono::seconds(15));
    EXPECT_TRUE(Contains(log, "Connection Closed\r\n"));
    EXPECT_FALSE(Socket().m_bConnected);
    CString reply = Socket().ReadReply(TRUE);
    EXPECT_EQ(reply.Left(4), "421 ");
}

TEST_F(ControlTest, AConnectWhereNothingListensFailsWithoutEstablishedLine) {
    CAsyncSocket probe;
    ASSERT_TRUE(probe.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    CString a;
    UINT port = 0;
    probe.GetSockName(a, port);
    probe.Close();
    EXPECT_FALSE(Connect(static_cast<std::uint16_t>(port)));
    EXPECT_FALSE(Socket().m_bConnected);
    EXPECT_FALSE(Socket().IsBusy());
    EXPECT_FALSE(Contains(DrainLog(), "Connection Established\r\n"));
}

// --- Host lookup -----------------------------------------------------------

struct ResolverScope {
    explicit ResolverScope(HostResolver r) { old = SetHostResolver(std::move(r)); }
    ~ResolverScope() { SetHostResolver(old); }
    HostResolver old;
};

TEST_F(ControlTest, AHostNameIsLookedUpButADottedAddressIsNot) {
    PyFtpd server;
    std::vector<std::string> asked;
    ResolverScope scope([&asked](const std::string& name, std::vector<in_addr>& out) {
        asked.push_back(name);
        if (name != "files.example.test") return WSAHOST_NOT_FOUND;
        in_addr a{};
        inet_aton("127.0.0.1", &a);
        out.push_back(a);
        return 0;
    });
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_TRUE(asked.empty());
    m_sock.reset();
    EXPECT_TRUE(Socket().ConnectToHost("files.example.test", server.port()));
    EXPECT_EQ(asked, std::vector<std::string>{"files.example.test"});
    m_sock.reset();
    DrainLog();
    EXPECT_FALSE(Socket().ConnectToHost("nowhere.example.test", server.port()));
    EXPECT_TRUE(DrainLog().empty()) << "a failed lookup logs nothing of its own";
}

// A resolver that answers only when the gate opens; the gate outlives the
// lookup thread that waits on it.
struct Gate {
    HANDLE h = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ~Gate() { CloseHandle(h); }
};

HostResolver GatedResolver(const std::shared_ptr<Gate>& gate) {
    return [gate](const std::string&, std::vector<in_addr>&) {
        WaitForSingleObject(gate->h, 20000);
        return WSAHOST_NOT_FOUND;
    };
}

TEST_F(ControlTest, ALookupThatNeverAnswersTimesOutWithALogLine) {
    SetTimeoutSeconds(1);
    auto gate = std::make_shared<Gate>();
    ResolverScope scope(GatedResolver(gate));
    EXPECT_FALSE(Socket().ConnectToHost("slow.example.test", 21));
    EXPECT_TRUE(Contains(DrainLog(), "Connection attempt timed out\r\n"));
    EXPECT_FALSE(Socket().IsBusy());
    SetEvent(gate->h);
}

TEST_F(ControlTest, TheStopEventEndsAPendingLookup) {
    auto gate = std::make_shared<Gate>();
    ResolverScope scope(GatedResolver(gate));
    HANDLE stop = m_stop;
    HANDLE t = StartThread([stop] {
        Sleep(50);
        SetEvent(stop);
        return DWORD(0);
    });
    EXPECT_FALSE(Socket().ConnectToHost("slow.example.test", 21));
    EXPECT_FALSE(Contains(DrainLog(), "Connection attempt timed out\r\n"));
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    SetEvent(gate->h);
}

// --- Against the scripted server ----------------------------------------------

TEST_F(ControlTest, GreetingsEndAtTheirFinalLineWhateverTheForm) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        BOOL ok;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"banner with blank and text lines", {"220-Welcome\r\n\r\nPrivate\r\n220 Ready\r\n"}, TRUE,
         {"220-Welcome\r\n", "\r\n", "Private\r\n", "220 Ready\r\n"}},
        {"split across sends", {"22", "0-Hi\r", "\n 220 x\r\n22", "0 Go\r\n"}, TRUE, {"220-Hi\r\n", " 220 x\r\n", "220 Go\r\n"}},
        {"120 then 220 fails on the first", {"120 Wait\r\n"}, FALSE, {"120 Wait\r\n"}},
        {"another code is not a greeting", {"421 Busy\r\n"}, FALSE, {"421 Busy\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpd server(FtpScript().connection().sendChunks(c.chunks, 30).waitClose());
        m_sock.reset();
        DrainLog();
        EXPECT_EQ(Connect(server.port()), c.ok);
        auto log = DrainLog();
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), c.logged);
    }
}

TEST_F(ControlTest, SeveralRepliesInOneSegmentAreReturnedOneByOneEvenAfterTheServerClosed) {
    ScriptedFtpd server(FtpScript().connection().send("220 Hi\r\n200 first\r\n230-a\r\n230 second\r\n").close());
    ASSERT_TRUE(Connect(server.port()));
    ASSERT_TRUE(server.waitForEvent("server-closed"));
    EXPECT_EQ(Socket().ReadReply(TRUE), "200 first\r\n");
    EXPECT_EQ(Socket().ReadReply(TRUE), "230 second\r\n");
    EXPECT_EQ(Socket().ReadReply(TRUE), "");
    EXPECT_FALSE(Socket().m_bConnected);
}

TEST_F(ControlTest, ABuffered421IsTakenAsTheNextCommandsReplyAndMarksTheConnectionLost) {
    ScriptedFtpd server(FtpScript().connection().send("220 Hi\r\n421 Timeout\r\n").close());
    ASSERT_TRUE(Connect(server.port()));
    ASSERT_TRUE(server.waitForEvent("server-closed"));
    EXPECT_FALSE(Socket().Login("anonymous", "x@y"));
    EXPECT_TRUE(Socket().TestAndClearLost());
    EXPECT_FALSE(Socket().TestAndClearLost());
    EXPECT_FALSE(Socket().m_bConnected);
}

TEST_F(ControlTest, LoginWithoutAPasswordQuestionSendsNoPass) {
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .expect("USER guest")
                            .send("230 Welcome\r\n")
                            .expect("SYST")
                            .send("215 UNIX Type: L8\r\n")
                            .waitClose());
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_TRUE(Socket().Login("guest", "pw"));
    m_sock.reset();
    ASSERT_TRUE(server.waitForEvent("client-closed"));
    EXPECT_EQ(server.transcript(), (std::vector<std::string>{"USER guest", "SYST"}));
}

TEST_F(ControlTest, SystRepliesSelectTheServerTypeAndAreAskedOnce) {
    struct Case {
        const char* reply;
        int type;
    };
    const Case cases[] = {
        {"215 UNIX Type: L8\r\n", SERVER_OTHER},
        {"215 Windows_NT version 5.0\r\n", SERVER_WINDOWS_NT},
        {"215 Windows_NT\r\n", SERVER_WINDOWS_NT},
        {"215 VMS MultiNet V3.5\r\n", SERVER_VMS_MULTINET},
        {"215 UNIX Type: L8 (afs-@sys: sun4m_54)\r\n", SERVER_UNIX_AFS},
        {"215 UNIX Type: L8 Version: SVR4\r\n", SERVER_UNIX_SVR4},
        {"215 UNKNOWN Type: L8\r\n", SERVER_UNKNOWN_L8},
        {"215 VMS VAX/VMS V5.5\r\n", SERVER_VMS_VAX},
        {"215 MACOS Peter's Server\r\n", SERVER_MACOS},
        {"200 OS/MVS is the operating system\r\n", SERVER_OS_MVS},
        {"215 macos lower case\r\n", SERVER_OTHER},
        {"500 SYST not understood\r\n", SERVER_OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedFtpd server(FtpScript().connection().send("220 Hi\r\n").expect("SYST").send(c.reply).silent());
        m_sock.reset();
        ASSERT_TRUE(Connect(server.port()));
        EXPECT_EQ(Socket().GetServerType(), c.type);
        EXPECT_EQ(Socket().m_strSystLine, CString("SYST=") + c.reply + "\r\n");
        Socket().m_nServerType = c.type;
        EXPECT_EQ(Socket().GetServerType(), c.type);
        m_sock.reset();
        ASSERT_TRUE(server.waitForEvent("client-closed"));
        EXPECT_EQ(server.transcript().size(), 1u) << "a known type sends nothing";
    }
}

TEST_F(ControlTest, ParseSystReplyReadsTheFirstWordOnlyForWindowsNt) {
    EXPECT_EQ(ParseSystReply(" Windows_NT"), SERVER_OTHER);
    EXPECT_EQ(ParseSystReply("Windows_NT   \r\n"), SERVER_WINDOWS_NT);
    EXPECT_EQ(ParseSystReply(""), SERVER_OTHER);
}

TEST_F(ControlTest, FirewallOpenIsSentInTheAskedCase) {
    struct Case {
        BOOL lower;
        const char* reply;
        const char* sent;
        BOOL ok;
    };
    const Case cases[] = {
        {FALSE, "220 Connected\r\n", "OPEN ftp.example.test", TRUE},
        {TRUE, "220 Connected\r\n", "open ftp.example.test", TRUE},
        {FALSE, "530 No\r\n", "OPEN ftp.example.test", FALSE},
    };
    for (const auto& c : cases) {
        ScriptedFtpd server(FtpScript().connection().send("220 Proxy\r\n").read(1).send(c.reply).silent());
        m_sock.reset();
        ASSERT_TRUE(Connect(server.port()));
        EXPECT_EQ(Socket().SendOpen("ftp.example.test", c.lower), c.ok);
        EXPECT_FALSE(Socket().IsBusy());
        m_sock.reset();
        ASSERT_TRUE(server.waitForEvent("client-closed"));
        EXPECT_EQ(server.transcript(), std::vector<std::string>{c.sent});
    }
}

TEST_F(ControlTest, ASilentServerFailsTheCommandAfterTheTimeout) {
    SetTimeoutSeconds(1);
    ScriptedFtpd server(FtpScript().connection().send("220 Hi\r\n").silent());
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_FALSE(Socket().Login("anonymous", "x@y"));
    EXPECT_FALSE(Socket().IsBusy());
    EXPECT_FALSE(Socket().TestAndClearLost());
}

std::vector<std::string> OneBytePerChunk(const std::string& text) {
    std::vector<std::string> bytes;
    for (char c : text) bytes.push_back(std::string(1, c));
    return bytes;
}

TEST_F(ControlTest, AReplyMustBeCompleteWithinTheTimeoutHoweverItTrickles) {
    SetTimeoutSeconds(1);
    // Within the time-out, in pieces: taken.
    ScriptedFtpd quick(FtpScript()
                           .connection()
                           .send("220 Hi\r\n")
                           .expect("USER anonymous")
                           .sendChunks({"23", "0 Logged", " in\r\n"}, 150)
                           .expect("SYST")
                           .send("215 UNIX Type: L8\r\n")
                           .silent());
    ASSERT_TRUE(Connect(quick.port()));
    EXPECT_TRUE(Socket().Login("anonymous", "x@y"));
    m_sock.reset();

    // A byte every 200 ms, greeting or command reply: given up after the
    // time-out from the start of the wait, not after the last byte.
    ScriptedFtpd greeting(FtpScript().connection().sendChunks(OneBytePerChunk("220 Slowly, very slowly\r\n"), 200));
    DWORD start = GetTickCount();
    EXPECT_FALSE(Connect(greeting.port()));
    EXPECT_LT(GetTickCount() - start, 3000u);
    m_sock.reset();

    ScriptedFtpd reply(FtpScript()
                           .connection()
                           .send("220 Hi\r\n")
                           .expect("USER anonymous")
                           .sendChunks(OneBytePerChunk("230 Logged in, eventually\r\n"), 200));
    ASSERT_TRUE(Connect(reply.port()));
    start = GetTickCount();
    EXPECT_FALSE(Socket().Login("anonymous", "x@y"));
    EXPECT_LT(GetTickCount() - start, 3000u);
}

TEST_F(ControlTest, AReplyToALaterCommandIsNeverTakenFromAnEarlierOne) {
    // The USER reply comes after the time-out; SYST must get its own reply.
    SetTimeoutSeconds(1);
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .expect("USER late")
                            .sleepMs(1800)
                            .send("331 Late password question\r\n")
                            .expect("NOOP")
                            .send("200 NOOP ok\r\n")
                            .expect("SYST")
                            .send("215 Windows_NT\r\n")
                            .silent());
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_FALSE(Socket().Login("late", "pw"));
    ASSERT_TRUE(server.waitForLines(1));
    EXPECT_EQ(Socket().GetServerType(), SERVER_WINDOWS_NT);
    EXPECT_TRUE(AnyHolds(DrainLog(), "331 Late")) << "the stale reply is still logged";
}

TEST_F(ControlTest, AStale421IsStillHonoured) {
    SetTimeoutSeconds(1);
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .expect("USER a")
                            .sleepMs(1500)
                            .send("421 Going away\r\n")
                            .expect("SYST")
                            .send("215 UNIX Type: L8\r\n")
                            .silent());
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_FALSE(Socket().Login("a", "pw"));
    EXPECT_FALSE(Socket().TestAndClearLost());
    Socket().GetServerType();
    EXPECT_TRUE(Socket().TestAndClearLost());
}

TEST_F(ControlTest, AnAbortFromAnotherThreadEndsTheWaitAndTheNextCommandStaysInStep) {
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .expect("USER slow")
                            .sleepMs(600)
                            .send("230 Finally\r\n")
                            .expect("NOOP")
                            .send("200 NOOP ok\r\n")
                            .expect("SYST")
                            .send("215 MACOS\r\n")
                            .silent());
    ASSERT_TRUE(Connect(server.port()));
    CFTPControlSocket* s = &Socket();
    HANDLE t = StartThread([s] {
        Sleep(100);
        s->Abort();
        return DWORD(0);
    });
    EXPECT_FALSE(Socket().Login("slow", "pw"));
    EXPECT_FALSE(Socket().IsBusy());
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_EQ(Socket().GetServerType(), SERVER_MACOS);
}

TEST_F(ControlTest, AbortTransferSkipsThe426AndEndsAtTheNoopBehindTheAbor) {
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .expect("ABOR")
                            .send("426 Transfer aborted\r\n")
                            .send("226 Abort successful\r\n")
                            .expect("NOOP")
                            .send("200 NOOP ok\r\n")
                            .expect("SYST")
                            .send("215 Windows_NT\r\n")
                            .silent());
    ASSERT_TRUE(Connect(server.port()));
    DrainLog();
    EXPECT_TRUE(Socket().AbortTransfer());
    auto log = DrainLog();
    EXPECT_EQ(log, (std::vector<std::string>{"ABOR\r\n", "NOOP\r\n", "426 Transfer aborted\r\n",
                                             "226 Abort successful\r\n", "200 NOOP ok\r\n"}));
    EXPECT_EQ(Socket().GetServerType(), SERVER_WINDOWS_NT);
    EXPECT_TRUE(server.mismatches().empty());
    auto entries = server.entries();
    auto abor = std::find_if(entries.begin(), entries.end(), [](const TranscriptEntry& e) { return e.line == "ABOR"; });
    ASSERT_NE(abor, entries.end());
    // IAC IP, then the Synch: IAC DM with the DM urgent (read inline here).
    EXPECT_EQ(abor->telnet, (std::vector<int>{0xF4, 0xF2}));
}

// However many replies a server gives a broken transfer and its ABOR, the
// next command gets its own.
TEST_F(ControlTest, AnAbortEndsInStepWhateverTheServerAnswers) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;  // sent after the ABOR, before the NOOP's
    };
    const Case cases[] = {
        {"426 then 226", {"426 Broken\r\n", "226 Aborted\r\n"}},
        {"a single 226", {"226 Aborted\r\n"}},
        {"426 then 500", {"426 Broken\r\n", "500 Unknown command\r\n"}},
        {"nothing but the NOOP's", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        script.connection().send("220 Hi\r\n").expect("RETR big").send("150 Here it comes\r\n").expect("ABOR");
        for (const auto& r : c.replies) script.send(r);
        script.expect("NOOP").send("200 NOOP ok\r\n").expect("PWD").send("257 \"/pub\"\r\n").silent();
        ScriptedFtpd server(script);
        ASSERT_TRUE(Connect(server.port()));
        Socket().SendRaw("RETR big");
        const DWORD start = GetTickCount();
        EXPECT_TRUE(Socket().AbortTransfer());
        EXPECT_LT(GetTickCount() - start, 1000u);
        EXPECT_EQ(Socket().GetCurrentDir(), "/pub/");
        EXPECT_TRUE(server.mismatches().empty());
        m_sock.reset();
    }
}

TEST_F(ControlTest, AnAbortThatIsNeverAnsweredLosesTheConnection) {
    SetTimeoutSeconds(1);
    ScriptedFtpd server(FtpScript().connection().send("220 Hi\r\n").expect("ABOR").send("426 Broken\r\n").silent());
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_FALSE(Socket().AbortTransfer());
    EXPECT_FALSE(Socket().m_bConnected) << "the next command connects again";
    EXPECT_FALSE(Socket().TestAndClearLost()) << "a cancelled transfer is not run again";
}

// A command whose reply never comes (or comes too late) leaves the stream
// out of step; a NOOP brings it back before the next command.
TEST_F(ControlTest, AfterAnUnansweredCommandTheNextGetsItsOwnReply) {
    SetTimeoutSeconds(1);
    struct Case {
        const char* name;
        const char* command;                           // sent by first, its reply late or never
        std::function<void(CFTPControlSocket&)> first;
        const char* late;                              // its reply after 1.5 s; null: never
        const char* noopReply;
    };
    const Case cases[] = {
        {"never answered", "CWD /a/", [](CFTPControlSocket& s) { EXPECT_FALSE(s.ChangeDir("/a/")); }, nullptr,
         "200 NOOP ok\r\n"},
        {"answered late", "CWD /a/", [](CFTPControlSocket& s) { EXPECT_FALSE(s.ChangeDir("/a/")); }, "250 Late\r\n",
         "200 NOOP ok\r\n"},
        {"a late 200 is not the NOOP's", "TYPE I", [](CFTPControlSocket& s) { EXPECT_FALSE(s.SetBinaryType()); },
         "200 Late type\r\n", "200 NOOP ok\r\n"},
        {"a late keep-alive", "NOOP", [](CFTPControlSocket& s) { s.SendNoop(); }, "200 Late noop\r\n",
         "200 NOOP ok\r\n"},
        {"NOOP refused before login", "USER a", [](CFTPControlSocket& s) { EXPECT_FALSE(s.Login("a", "b")); },
         "331 Late\r\n", "530 Please login with USER and PASS\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        script.connection().send("220 Hi\r\n").expect(c.command);
        if (c.late) script.sleepMs(1500).send(c.late);
        script.expect("NOOP").send(c.noopReply);
        script.expect("PWD").send("257 \"/b\"\r\n").expect("MKD x").send("257 \"/b/x\" created\r\n").silent();
        ScriptedFtpd server(script);
        ASSERT_TRUE(Connect(server.port()));
        c.first(Socket());
        EXPECT_EQ(Socket().GetCurrentDir(), "/b/");
        EXPECT_TRUE(Socket().MakeDir("x"));
        EXPECT_TRUE(Socket().m_bConnected);
        EXPECT_FALSE(Socket().TestAndClearLost());
        EXPECT_TRUE(server.mismatches().empty());
        m_sock.reset();
    }
}

TEST_F(ControlTest, AnAbortDuringTheResyncLeavesItToTheNextCommand) {
    SetTimeoutSeconds(1);
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .expect("CWD /a/")
                            .sleepMs(2000)
                            .send("250 Late\r\n")
                            .expect("NOOP")
                            .send("200 First NOOP\r\n")
                            .expect("NOOP")
                            .send("200 Second NOOP\r\n")
                            .expect("PWD")
                            .send("257 \"/b\"\r\n")
                            .silent());
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_FALSE(Socket().ChangeDir("/a/"));
    CFTPControlSocket* s = &Socket();
    HANDLE t = StartThread([s] {
        Sleep(200);
        s->Abort();
        return DWORD(0);
    });
    EXPECT_EQ(Socket().GetCurrentDir(), "") << "given up on the abort";
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_FALSE(Socket().TestAndClearLost());
    EXPECT_EQ(Socket().GetCurrentDir(), "/b/");
    EXPECT_TRUE(server.mismatches().empty());
}

// Replies no command asked for are dropped before the next command.
TEST_F(ControlTest, UnaskedRepliesAreNotTakenByTheNextCommand) {
    struct Case {
        const char* name;
        std::vector<std::string> unasked;  // sent at once, the rest after a pause
        bool noop;                         // a partial reply is settled with a NOOP
    };
    const Case cases[] = {
        {"a whole reply", {"200 Stray\r\n"}, false},
        {"the start of a multi-line one", {"250-Stray\r\n", "250 End\r\n"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        script.connection().send("220 Hi\r\n").send(c.unasked[0]).sleepMs(300);
        for (size_t i = 1; i < c.unasked.size(); ++i) script.send(c.unasked[i]);
        if (c.noop) script.expect("NOOP").send("200 NOOP ok\r\n");
        script.expect("PWD").send("257 \"/b\"\r\n").silent();
        ScriptedFtpd server(script);
        ASSERT_TRUE(Connect(server.port()));
        Sleep(100);  // the unasked bytes are here before the command
        EXPECT_EQ(Socket().GetCurrentDir(), "/b/");
        EXPECT_TRUE(server.mismatches().empty());
        m_sock.reset();
    }
}

TEST_F(ControlTest, WhenEvenTheNoopGoesUnansweredTheConnectionIsLost) {
    SetTimeoutSeconds(1);
    ScriptedFtpd server(FtpScript().connection().send("220 Hi\r\n").expect("CWD /a/").silent());
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_FALSE(Socket().ChangeDir("/a/"));
    DrainLog();
    const DWORD start = GetTickCount();
    EXPECT_EQ(Socket().GetCurrentDir(), "");
    EXPECT_LT(GetTickCount() - start, 2500u) << "one time-out for the NOOP";
    EXPECT_TRUE(Socket().TestAndClearLost()) << "the command runs again on a new connection";
    EXPECT_FALSE(Socket().m_bConnected);
    auto log = DrainLog();
    EXPECT_TRUE(Contains(log, "NOOP\r\n"));
    EXPECT_FALSE(Contains(log, "PWD\r\n")) << "the PWD was never sent";

    // From now on nothing is sent, and nothing logged as sent.
    EXPECT_FALSE(Socket().MakeDir("x"));
    EXPECT_TRUE(DrainLog().empty());
    const auto lines = server.transcript();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PWD"), 0);
}

TEST_F(ControlTest, ArgumentsWithLineBreaksOrNulAreRefusedBeforeAnythingIsSent) {
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .expect("USER anonymous")
                            .send("331 Password please\r\n")
                            .expect("NOOP")
                            .send("200 OK\r\n")
                            .silent());
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_FALSE(Socket().Login("anonymous\r\nDELE important", "x"));
    EXPECT_FALSE(Socket().Login("anonymous", "pw\nDELE x"));
    EXPECT_FALSE(Socket().SendOpen("host\rDELE x", FALSE));
    Socket().SendRaw("SITE CHMOD 777 x\r\nDELE y");
    Socket().SendRaw("NOOP");
    m_sock.reset();
    ASSERT_TRUE(server.waitForEvent("client-closed"));
    EXPECT_EQ(server.transcript(), (std::vector<std::string>{"USER anonymous", "NOOP"}));
    EXPECT_TRUE(AnyHolds(DrainLog(), "Command refused"));
}

TEST_F(ControlTest, AnEndlessLineFailsTheReplyInsteadOfGrowing) {
    ScriptedFtpd server(FtpScript().connection().send("220 Hi\r\n").read(1).send(std::string(70000, 'A')).silent());
    ASSERT_TRUE(Connect(server.port()));
    EXPECT_FALSE(Socket().Login("anonymous", "x"));
    EXPECT_FALSE(Socket().m_bConnected);
    EXPECT_LE(Socket().m_strReplyBuffer.GetLength(), 70000);
    EXPECT_TRUE(AnyHolds(DrainLog(), "Reply too long"));
}

TEST_F(ControlTest, ANon220GreetingWithCode120FailsTheConnect) {
    ScriptedFtpd server(FtpScript().connection().send("120 Ready in 5 minutes\r\n").silent());
    EXPECT_FALSE(Connect(server.port()));
    EXPECT_FALSE(Socket().IsBusy());
}

}  // namespace
