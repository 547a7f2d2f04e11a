// Self-tests of the test servers and their fixtures, driven over a plain
// POSIX socket so that they depend on nothing under test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "ftp_servers.h"
#include "sandbox.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// A blocking line client on 127.0.0.1 whose reads end at a deadline.
class LineClient {
public:
    explicit LineClient(std::uint16_t port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    ~LineClient() { close(m_fd); }

    void send(std::string_view bytes, int flags = 0) {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next line without its CRLF; nothing when the server closed first
    // or the deadline passed.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline = 15s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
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
        while (fill(end)) {
        }
        return m_eof;
    }

private:
    // Reads more bytes; false on close, error or deadline.
    bool fill(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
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
    client.send("US");
    client.send("ER anonymous\r\nPA");
    client.send("SS guest\r\n");
    EXPECT_EQ(client.readLine(), "331 Password please");
    EXPECT_EQ(client.readLine(), "230 In");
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
        first.send("USER caf\xe9\n");
        EXPECT_TRUE(first.closedByServer());
    }
    {
        LineClient second(server.port());
        EXPECT_EQ(second.readLine(), "220 Two");
        second.send("\xff\xf4\xff");       // IAC IP IAC, then DM as urgent data
        second.send("\xf2", MSG_OOB);
        second.send("ABOR\r\n");
        ASSERT_TRUE(server.waitForLines(2));
    }
    LineClient third(server.port());
    EXPECT_EQ(third.readLine(), "421 Unscripted connection.");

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
    EXPECT_THAT(lines[1].telnet, ElementsAre(244, 242));
}

TEST(ScriptedFtpd, ReportsABadScriptInsteadOfWaitingForAPort) {
    EXPECT_THROW(ScriptedFtpd(R"({"connections": [[{"sned": "220 x\r\n"}]]})"), std::runtime_error);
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
        if (std::string_view(c.reply) != "230") continue;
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
    EXPECT_THAT(client.readLine(), ::testing::Optional(StartsWith("421 ")));
    EXPECT_TRUE(client.closedByServer());
}

TEST(Sandbox, RemovesItsFolderEvenWhenATestLockedASubfolder) {
    std::filesystem::path kept;
    {
        Sandbox box;
        kept = box.path();
        box.writeFile("locked/inner/file.txt", "x");
        std::filesystem::permissions(box.file("locked"), std::filesystem::perms::none);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
