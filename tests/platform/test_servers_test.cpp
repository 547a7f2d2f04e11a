// Self-tests of the test servers and their fixtures, driven over a plain
// POSIX socket so that they depend on nothing under test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ftp_servers.h"
#include "sandbox.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// Port and address are stored in network byte order. Port 0 is valid for a bind and lets the
// system choose a free port, which PortListener relies on.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A blocking line client on 127.0.0.1 whose reads end at a deadline; also
// the client's end of a data connection.
class LineClient {
public:
    // Failure is thrown because gtest's ASSERT macros contain a return and cannot be used in a
    // constructor. No test gets hold of an unconnected client.
    explicit LineClient(std::uint16_t port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Loopback(port);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    // Takes over a connected socket.
    struct Adopt {};
    // The tag tells this constructor apart from the one that takes a port, since both would
    // otherwise take a single integer. The object owns fd from here on and closes it in its
    // destructor.
    LineClient(Adopt, int fd) : m_fd(fd) {}
    ~LineClient() { close(m_fd); }

    // A copy would share the descriptor, and the first destructor to run would close it under the
    // other object.
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would end the whole
    // test program. A failed ASSERT here records the failure but returns only from this method, so
    // the calling test goes on.
    void send(std::string_view bytes, int flags = 0) {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next line without its CRLF; nothing when the server closed first
    // or the deadline passed.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline = 15s) {
        // The end is fixed once for the whole call, so a server that trickles single bytes cannot
        // keep extending the deadline.
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            // The buffer is searched before the socket is read, because one recv can bring several
            // lines: after "426 A\r\n226 B\r\n" the second call returns "226 B" without reading. A
            // partial line stays in m_buf for the next call.
            if (auto nl = m_buf.find("\r\n"); nl != std::string::npos) {
                std::string line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 2);
                return line;
            }
            if (!fill(end)) return std::nullopt;
        }
    }

    // The last line of a reply, skipping the lines of a multi-line one.
    std::string readReply() {
        // A final line has a space after its three-digit code, so "220-Welcome" is skipped and
        // "220 Ready" ends the reply. Each line gets a fresh default deadline, and "<closed>" also
        // stands for a timeout.
        std::optional<std::string> line = readLine();
        while (line && !(line->size() >= 4 && (*line)[3] == ' ')) line = readLine();
        return line.value_or("<closed>");
    }

    std::string command(std::string_view text) {
        send(std::string(text) + "\r\n");
        return readReply();
    }

    bool closedByServer(std::chrono::milliseconds deadline = 15s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        // Bytes that arrive while waiting for the close are kept in m_buf, so readLine or readAll
        // can still return them.
        while (fill(end)) {
        }
        return m_eof;
    }

    // Everything up to the server's close ("<no close>" appended when the
    // deadline passed first).
    std::string readAll(std::chrono::milliseconds deadline = 30s) {
        // The marker makes a comparison with the expected bytes fail when the server sent
        // everything but left the connection open.
        if (!closedByServer(deadline)) m_buf += "<no close>";
        return std::exchange(m_buf, {});
    }

private:
    // Reads more bytes; false on close, error or deadline.
    bool fill(std::chrono::steady_clock::time_point end) {
        // Time left is cut to whole milliseconds, so less than 1 ms counts as expired. The test
        // for <= 0 must come before poll, which takes a negative timeout as "wait forever".
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both set m_eof,
        // so closedByServer reports true for either. Running out of time leaves m_eof false.
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        m_buf.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_buf;
    bool m_eof = false;
};

TEST(ScriptedFtpd, SendsItsGreetingRecordsSplitLinesInOrderAndClosesWhenScripted) {
    // The script runs step by step: a send goes out without waiting, while an expect needs a line
    // from the client. The client below must therefore keep to the same order.
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Scripted\r\n")
                            .expect("USER anonymous")
                            .sendChunks({"331 Pass", "word ", "please\r\n"})
                            .expect("PASS guest")
                            .send("230 In\r\n")
                            .read(1)
                            .close());
    LineClient client(server.port());
    EXPECT_EQ(client.readLine(), "220 Scripted");
    // The command borders do not match the send borders, so the server has to join bytes until a
    // line is complete. Even "PASS guest" begins in one send and ends in the next.
    client.send("US");
    client.send("ER anonymous\r\nPA");
    client.send("SS guest\r\n");
    EXPECT_EQ(client.readLine(), "331 Password please");
    EXPECT_EQ(client.readLine(), "230 In");
    // This line meets read(1), which names no text to compare with, so it shows up in the
    // transcript but not as a mismatch.
    client.send("NOOP\r\n");

    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(server.waitForEvent("server-closed", 0));
    EXPECT_THAT(server.transcript(), ElementsAre("USER anonymous", "PASS guest", "NOOP"));
    EXPECT_TRUE(server.mismatches().empty());
}

TEST(ScriptedFtpd, RecordsMismatchesRawBytesAndTelnetCommandsAndScriptsEachConnectionInTurn) {
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Caf\xe9\r\n")  // not UTF-8: must arrive as is
                            .expect("USER anonymous")
                            .close()
                            .connection()
                            .send("220 Two\r\n")
                            .expect("ABOR")
                            .waitClose());
    {
        LineClient first(server.port());
        EXPECT_EQ(first.readLine(), "220 Caf\xe9");
        // Differs from the expected line and ends in a bare LF. The script still goes on to its
        // close, and the checks further down find both the mismatch and the line ending.
        first.send("USER caf\xe9\n");
        EXPECT_TRUE(first.closedByServer());
    }
    {
        LineClient second(server.port());
        EXPECT_EQ(second.readLine(), "220 Two");
        second.send("\xff\xf4\xff");       // IAC IP IAC, then DM as urgent data
        second.send("\xf2", MSG_OOB);
        second.send("ABOR\r\n");
        // Both lines must be recorded before the block closes this client; the count covers the
        // whole server, one line from each connection.
        ASSERT_TRUE(server.waitForLines(2));
    }
    // The script describes two connections, so a third is answered with 421.
    LineClient third(server.port());
    EXPECT_EQ(third.readLine(), "421 Unscripted connection.");

    // Connections are numbered from 0, so 1 is the second one. Waiting for its end first means its
    // records are there when they are read below.
    ASSERT_TRUE(server.waitForEvent("client-closed", 1));
    const auto mismatches = server.mismatches();
    ASSERT_EQ(mismatches.size(), 1u);
    EXPECT_EQ(mismatches[0].line, "USER caf\xe9");
    EXPECT_EQ(mismatches[0].expected, "USER anonymous");
    std::vector<TranscriptEntry> lines;
    for (auto& e : server.entries())
        if (e.isLine()) lines.push_back(e);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].eol, "\n");
    EXPECT_EQ(lines[1].connection, 1);
    EXPECT_EQ(lines[1].line, "ABOR");
    // The command bytes are 0xF4 = 244 and 0xF2 = 242. They are kept apart from the text, which is
    // why the line above is plain "ABOR", and the 0xFF that introduces them is not listed.
    EXPECT_THAT(lines[1].telnet, ElementsAre(244, 242));
}

TEST(ScriptedFtpd, ReportsABadScriptInsteadOfWaitingForAPort) {
    // Each entry is spliced in as the only step of a single connection, and the constructor has to
    // throw for it. SCOPED_TRACE names the entry at fault when one does not.
    for (const char* step : {R"({"sned": "220 x\r\n"})",
                             R"({"data_recv": {"save_as": "../outside.bin"}})",
                             R"({"pasv": {"bind": "10.0.0.1"}})",
                             R"({"port_connect": {"from": "0.0.0.0"}})",
                             R"({"data_send": {"size": 10, "bytes": "x"}})"}) {
        SCOPED_TRACE(step);
        EXPECT_THROW(ScriptedFtpd(std::string(R"({"connections": [[)") + step + "]]}"),
                     std::runtime_error);
    }
}

// -- data connections ---------------------------------------------------------

// The port of a "227 ... (h1,h2,h3,h4,p1,p2)." reply; 0 when there is none.
std::uint16_t PasvPort(const std::string& reply) {
    // Only p1 and p2 are used: "(127,0,0,1,4,210)" gives 4 * 256 + 210 = 1234. The host numbers
    // are parsed just to reach them, and callers treat 0 as failure.
    unsigned h[4], p1 = 0, p2 = 0;
    const auto open = reply.find('(');
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p1,
                    &p2) != 6)
        return 0;
    return static_cast<std::uint16_t>(p1 << 8 | p2);
}

// The client's listening socket of an active data connection.
class PortListener {
public:
    // Binding to port 0 lets the system choose, and getsockname then overwrites addr with the real
    // port. Listening starts here, so a connection can queue before accept is called.
    PortListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Loopback(0);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_fd, 5) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(addr.sin_port);
    }
    ~PortListener() { close(m_fd); }

    // Splits the port into its high and low byte: 5001 becomes "19,137", since 19 * 256 + 137 =
    // 5001. PasvPort does the reverse.
    std::string portCommand() const {
        return "PORT 127,0,0,1," + std::to_string(m_port >> 8) + "," + std::to_string(m_port & 255);
    }
    std::uint16_t port() const { return m_port; }

    // The next connection and the address it came from; null at the deadline.
    std::unique_ptr<LineClient> accept(std::string& peer, std::chrono::milliseconds deadline = 15s) {
        // Polling first puts a limit on the wait, as accept4 on this blocking socket has none. On
        // failure peer is left unchanged, so callers check the pointer before the address.
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(deadline.count())) != 1) return nullptr;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const int fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) return nullptr;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        peer = text;
        return std::make_unique<LineClient>(LineClient::Adopt{}, fd);
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// The one record of an event the server writes once a data step has ended.
TranscriptEntry WaitForRecord(const ScriptedFtpd& server, std::string_view event) {
    // An empty record on timeout makes the caller's field checks fail with a message, where
    // front() on an empty list would be undefined. When there are several such events the first is
    // returned.
    if (!server.waitForEvent(event)) return {};
    return server.events(event).front();
}

TEST(ScriptedFtpdData, DeliversEveryByteOfAPassiveDownloadThoughItClosesRightAfterSending) {
    struct Case {
        const char* name;
        std::string bytes;            // sent as is when not empty, else the pattern
        DataPattern pattern;
        DataSendOptions options;
    };
    const Case cases[] = {
        {"listing text", "total 1\r\n-rw-r--r-- 1 ftp ftp 5 Jan 1 2024 a\xe9.txt\r\n", {}, {}},
        {"4 MiB counter at once", "", {.size = 4 << 20}, {}},
        {"resumed part trickled", "", {.size = 3000, .offset = 1000, .repeat = "abcdefg"},
         {.chunk = 1000, .delayMs = 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        // Steps common to all cases; the data step added next is what differs. The data connection
        // is made before RETR, so it is already waiting when the transfer starts.
        script.connection().send("220 Hi\r\n").expect("PASV").pasv().expect("RETR f").send("150 Go\r\n");
        if (c.bytes.empty()) script.dataSend(c.pattern, c.options);
        else script.dataSend(c.bytes, c.options);
        ScriptedFtpd server(script.send("226 Done\r\n").waitClose());
        const std::string expected = c.bytes.empty() ? PatternBytes(c.pattern) : c.bytes;

        LineClient control(server.port());
        EXPECT_EQ(control.readLine(), "220 Hi");
        const std::uint16_t port = PasvPort(control.command("PASV"));
        ASSERT_NE(port, 0);
        LineClient data(port);
        EXPECT_EQ(control.command("RETR f"), "150 Go");
        // Reads to the close, which is how the end of the data is marked here. Bytes lost by an
        // early close would make the result shorter than expected.
        const std::string got = data.readAll();
        EXPECT_EQ(got.size(), expected.size());
        // Compared as a plain bool because EXPECT_EQ would print both strings on a mismatch, up to
        // 4 MiB each. The size check above gives the useful detail.
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(control.readLine(), "226 Done");

        const TranscriptEntry sent = WaitForRecord(server, "data-sent");
        EXPECT_EQ(sent.bytes, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(sent.end, "done");
        EXPECT_TRUE(server.mismatches().empty());
    }
}

TEST(ScriptedFtpdData, SendsThePassiveReplyAsScriptedWithARealListenerBehindIt) {
    struct Case {
        PasvOptions options;
        std::string expected;         // with {p1} {p2} for the listening port
    };
    const Case cases[] = {
        {{}, "227 Entering Passive Mode (127,0,0,1,{p1},{p2})."},
        {{.replyHost = "10.0.0.1"}, "227 Entering Passive Mode (10,0,0,1,{p1},{p2})."},
        {{.code = "228", .text = "Long passive"}, "228 Long passive (127,0,0,1,{p1},{p2})."},
        {{.rawReply = "227 Entering Passive Mode (300,0,0,1,{p1},{p2}).\r\n"},
         "227 Entering Passive Mode (300,0,0,1,{p1},{p2})."},
        {{.rawReply = "227 Entering Passive Mode (127,0,0,1,{port})\r\n"},
         "227 Entering Passive Mode (127,0,0,1,{port})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScriptedFtpd server(FtpScript()
                                .connection()
                                .send("220 Hi\r\n")
                                .expect("PASV")
                                .pasv(c.options)
                                .dataSend("ok")
                                .waitClose());
        LineClient control(server.port());
        EXPECT_EQ(control.readLine(), "220 Hi");
        const std::string reply = control.command("PASV");

        // The port is chosen at run time, so it is taken from the server's own record and not from
        // the reply, which some cases make misleading on purpose.
        const TranscriptEntry listening = WaitForRecord(server, "pasv-listening");
        EXPECT_EQ(listening.host, "127.0.0.1");
        const auto port = static_cast<std::uint16_t>(listening.port);
        std::string expected = c.expected;
        // Fills whichever marks the case uses: port 5001 turns {p1} into 19, {p2} into 137 and
        // {port} into 5001. Marks that do not occur are skipped.
        for (auto [mark, value] : {std::pair{"{p1}", port >> 8}, {"{p2}", port & 255}, {"{port}", +port}})
            if (auto at = expected.find(mark); at != std::string::npos)
                expected.replace(at, std::string_view(mark).size(), std::to_string(value));
        EXPECT_EQ(reply, expected);

        LineClient data(port);  // the peer's address, whatever the reply named
        EXPECT_EQ(data.readAll(), "ok");
        EXPECT_THAT(WaitForRecord(server, "data-accepted").peer, StartsWith("127.0.0.1:"));
    }
}

TEST(ScriptedFtpdData, ConnectsToTheClientsPortListenerAndFromAnotherAddressWhenAsked) {
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .port()
                            .expect("LIST")
                            .send("150 Here\r\n")
                            .portConnect({.from = "127.0.0.2", .extra = true})
                            .dataSend("listing\r\n")
                            .send("226 Done\r\n")
                            .waitClose());
    // Has to exist before the PORT command, which carries its port number to the server.
    PortListener listener;
    LineClient control(server.port());
    EXPECT_EQ(control.readLine(), "220 Hi");
    EXPECT_EQ(control.command(listener.portCommand()), "200 PORT command successful.");
    EXPECT_EQ(control.command("LIST"), "150 Here");

    std::string peer;
    std::unique_ptr<LineClient> intruder = listener.accept(peer);
    ASSERT_TRUE(intruder);
    EXPECT_EQ(peer, "127.0.0.2");
    intruder.reset();  // refused: not the control connection's peer
    std::unique_ptr<LineClient> data = listener.accept(peer);
    ASSERT_TRUE(data);
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_EQ(data->readAll(), "listing\r\n");
    EXPECT_EQ(control.readLine(), "226 Done");

    const TranscriptEntry port = WaitForRecord(server, "port-received");
    EXPECT_EQ(port.host, "127.0.0.1");
    EXPECT_EQ(port.port, listener.port());
    const TranscriptEntry extra = WaitForRecord(server, "data-extra");
    EXPECT_EQ(extra.end, "client-closed");
    // Both connections are recorded in the order they were made, and the data number at the end
    // ties the listing to the second one.
    const auto connected = server.events("data-connected");
    ASSERT_EQ(connected.size(), 2u);
    EXPECT_THAT(connected[0].local, StartsWith("127.0.0.2:"));
    EXPECT_EQ(connected[1].data, WaitForRecord(server, "data-sent").data);
    EXPECT_TRUE(server.mismatches().empty());
}

TEST(ScriptedFtpdData, SavesExactlyTheUploadedBytesBeforeItSendsTheFinalReply) {
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .expect("PASV")
                            .pasv()
                            .expect("STOR up.bin")
                            .send("150 Send\r\n")
                            .dataRecv("up.bin")
                            .send("226 Stored\r\n")
                            .waitClose());
    // The size is 1,048,583 bytes, 7 past 1 MiB, so a receiver reading in larger power-of-two
    // blocks ends on a partial one. The offset of 3 keeps the content from starting at the
    // pattern's beginning.
    const std::string upload = PatternBytes({.size = (1 << 20) + 7, .offset = 3});
    LineClient control(server.port());
    EXPECT_EQ(control.readLine(), "220 Hi");
    const std::uint16_t port = PasvPort(control.command("PASV"));
    ASSERT_NE(port, 0);
    {
        LineClient data(port);
        EXPECT_EQ(control.command("STOR up.bin"), "150 Send");
        // Leaving the block closes the connection, and that close is what ends the upload. The
        // wait for 226 has to stay outside the block, or the server would still be expecting data.
        data.send(upload);
    }
    EXPECT_EQ(control.readLine(), "226 Stored");

    const TranscriptEntry received = WaitForRecord(server, "data-received");
    EXPECT_EQ(received.bytes, static_cast<std::int64_t>(upload.size()));
    EXPECT_EQ(received.end, "client-closed");
    EXPECT_EQ(received.file, "up.bin");
    // The file is read only after 226 has arrived, so it must be complete by then.
    EXPECT_TRUE(ReadWholeFile(server.savedFile("up.bin")) == upload);
}

TEST(ScriptedFtpdData, HoldsTheDataConnectionUntilAnAborArrivesAndLeavesTheAborToTheScript) {
    ScriptedFtpd server(FtpScript()
                            .connection()
                            .send("220 Hi\r\n")
                            .expect("PASV")
                            .pasv()
                            .expect("RETR big")
                            .send("150 Go\r\n")
                            .dataHold()
                            .expect("ABOR")
                            .send("426 Aborted\r\n226 Abort done\r\n")
                            .waitClose());
    LineClient control(server.port());
    EXPECT_EQ(control.readLine(), "220 Hi");
    const std::uint16_t port = PasvPort(control.command("PASV"));
    ASSERT_NE(port, 0);
    LineClient data(port);
    EXPECT_EQ(control.command("RETR big"), "150 Go");
    ASSERT_TRUE(server.waitForEvent("data-accepted"));  // the hold has begun
    control.send("\xff\xf4\xff");
    control.send("\xf2", MSG_OOB);
    control.send("ABOR\r\n");

    // An empty result means the server closed the data connection without sending a byte; had it
    // stayed open, the text would be "<no close>".
    EXPECT_EQ(data.readAll(), "");
    EXPECT_EQ(control.readLine(), "426 Aborted");
    EXPECT_EQ(control.readLine(), "226 Abort done");
    const TranscriptEntry held = WaitForRecord(server, "data-held");
    // The hold was ended by the ABOR, yet the line was still there for the expect step that
    // follows it, so no mismatch is recorded.
    EXPECT_EQ(held.end, "abor");
    EXPECT_TRUE(server.mismatches().empty());
}

TEST(PyFtpd, AcceptsAnonymousAndPasswordLoginsToItsRootAndRefusesAWrongPassword) {
    PyFtpd::Options options;  // anonymous too, by default
    options.user = "alice";
    options.password = "secret";
    PyFtpd server(options);
    WriteWholeFile(server.root() / "hello.txt", "hello");
    struct Case {
        const char* user;
        const char* password;
        const char* reply;
    };
    for (const Case& c : {Case{"anonymous", "me@example.com", "230"}, Case{"alice", "secret", "230"},
                          Case{"alice", "wrong", "530"}}) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        LineClient client(server.port());
        EXPECT_THAT(client.readReply(), StartsWith("220 "));
        EXPECT_THAT(client.command(std::string("USER ") + c.user), StartsWith("331 "));
        EXPECT_THAT(client.command(std::string("PASS ") + c.password), StartsWith(c.reply));
        // A refused login has nothing more to check, as the commands below need a session.
        if (std::string_view(c.reply) != "230") continue;
        // Binary type makes SIZE a plain byte count: "hello" is 5 bytes, so the answer is "213 5".
        // It also shows that the login landed in the root where the file was written.
        EXPECT_THAT(client.command("TYPE I"), StartsWith("200 "));
        EXPECT_EQ(client.command("SIZE hello.txt"), "213 5");
    }
}

TEST(PyFtpd, SendsA421AndClosesWhenTheIdleTimeoutPasses) {
    PyFtpd::Options options;
    options.idleTimeoutSeconds = 1;
    PyFtpd server(options);
    LineClient client(server.port());
    EXPECT_THAT(client.readReply(), StartsWith("220 "));
    // The client sends nothing, so the one-second idle limit runs out well inside readLine's 15 s
    // deadline.
    EXPECT_THAT(client.readLine(), ::testing::Optional(StartsWith("421 ")));
    EXPECT_TRUE(client.closedByServer());
}

TEST(Sandbox, RemovesItsFolderEvenWhenATestLockedASubfolder) {
    std::filesystem::path kept;
    {
        Sandbox box;
        // Copied out because box is gone by the time the path is checked.
        kept = box.path();
        box.writeFile("locked/inner/file.txt", "x");
        // Without permissions an ordinary user can neither list nor enter the folder, so the
        // destructor has to restore access before it can delete what is inside.
        std::filesystem::permissions(box.file("locked"), std::filesystem::perms::none);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
