// The FTP servers the tests talk to, each a child process on 127.0.0.1:
//   PyFtpd        pyftpdlib serving a fresh root folder (tests/servers/pyftpd.py)
//   Vsftpd        vsftpd serving a fresh root folder (tests/servers/vsftpd.py)
//   ScriptedFtpd  exact reply sequences from a JSON script, recording every
//                 received line (tests/servers/scripted_ftpd.py)
// ServerProcess starts either and stops it; FtpScript and JsonQuote write
// scripts from C++.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

inline constexpr const char* kSystemPython = "/usr/bin/python3";
inline constexpr const char* kVsftpdProgram = "/usr/sbin/vsftpd";

// A port on 127.0.0.1 that refuses connections (nothing listens there).
std::uint16_t RefusedPort();

// tests/servers/<name> in the source tree.
std::filesystem::path ServerScript(std::string_view name);

// A server child process that writes its port to a file once it listens.
// Construction starts the child and waits for the port; it throws
// std::runtime_error when the child ends first or the deadline passes.
// Destruction stops it: SIGTERM, then SIGKILL if it lingers; always reaped.
class ServerProcess {
public:
    ServerProcess(std::vector<std::string> argv, std::filesystem::path portFile,
                  std::chrono::milliseconds startDeadline = std::chrono::seconds(30));
    ~ServerProcess();

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    bool running();
    // Sends a signal (SIGSTOP makes a server that hangs, SIGCONT wakes it).
    void signal(int sig) const;
    void stop();

private:
    void start();
    bool reapIfExited();
    std::string describe() const;

    std::vector<std::string> m_argv;
    std::filesystem::path m_portFile;
    pid_t m_pid = -1;
    int m_status = 0;
    std::uint16_t m_port = 0;
};

struct PyFtpdOptions {
    bool anonymous = true;            // anonymous login, full write permissions
    std::string user;                 // a password login when not empty
    std::string password;
    int idleTimeoutSeconds = 0;       // 0: pyftpdlib's default (300 s)
    std::string banner;               // greeting text after "220 "; empty: default
    bool recordEvents = false;        // keep the connection events (PyFtpd::events)
    int rateBytesPerSecond = 0;       // data connection speed limit; 0: none
};

// A control connection opened ("connect"), logged in ("login"), sent a
// command ("command", its verb in name, its argument in arg) or closed
// ("disconnect"); open is the number of connections open at that moment.
struct PyFtpdEvent {
    std::string event;
    int connection = 0;
    int open = 0;
    std::string user;
    std::string name;
    std::string arg;
};

// pyftpdlib on 127.0.0.1 serving a fresh, empty root folder.
class PyFtpd {
public:
    using Options = PyFtpdOptions;

    // Uses a private Sandbox for its files.
    explicit PyFtpd(Options options = {});
    // Puts its files in a new folder of the given sandbox (which must
    // outlive the server).
    explicit PyFtpd(Sandbox& sandbox, Options options = {});
    ~PyFtpd();

    std::uint16_t port() const { return m_process->port(); }
    // The folder the server serves; tests put files here.
    const std::filesystem::path& root() const { return m_root; }
    ServerProcess& process() { return *m_process; }
    // The events so far (recordEvents only).
    std::vector<PyFtpdEvent> events() const;

private:
    void start(const std::filesystem::path& folder, const Options& options);

    std::unique_ptr<Sandbox> m_ownSandbox;
    std::filesystem::path m_root;
    std::filesystem::path m_events;
    std::unique_ptr<ServerProcess> m_process;
};

// vsftpd on 127.0.0.1 serving a fresh, empty root folder: anonymous login
// with full write access, passive and active data connections. It runs as
// the test's user and so cannot chroot: it names files by their real paths,
// and the login folder is root(), not "/". Its configuration and logs are in
// the "work" folder beside root().
class Vsftpd {
public:
    // Uses a private Sandbox for its files.
    Vsftpd();
    // Puts its files in a new folder of the given sandbox (which must
    // outlive the server).
    explicit Vsftpd(Sandbox& sandbox);
    ~Vsftpd();

    // Starts vsftpd into server, or leaves server empty and skips the
    // current test when it cannot start; with CORVANE_REQUIRE_VSFTPD=1 (CI)
    // that is a fatal failure instead. From SetUp either ends the test; a
    // test body returns when server is empty.
    static void StartOrSkip(std::unique_ptr<Vsftpd>& server, Sandbox& sandbox);

    std::uint16_t port() const { return m_process->port(); }
    // The folder the server serves (its real path); tests put files here.
    const std::filesystem::path& root() const { return m_root; }
    // A path under root() as the server names it: "/tmp/.../root/name";
    // relative empty gives root() itself.
    std::string path(std::string_view relative = {}) const;
    ServerProcess& process() { return *m_process; }

private:
    void start(const std::filesystem::path& folder);

    std::unique_ptr<Sandbox> m_ownSandbox;
    std::filesystem::path m_root;
    std::unique_ptr<ServerProcess> m_process;
};

// One record of the scripted server's transcript: either a received line
// (event empty) or an event ("accepted", "client-closed", "server-closed",
// "mismatch", "timeout", "send-failed", "unscripted", "error", "max-seconds",
// and the data events "pasv-listening", "port-received", "data-accepted",
// "data-connected", "data-failed", "data-sent", "data-received",
// "data-held", "data-extra"; see tests/servers/scripted_ftpd.py).
struct TranscriptEntry {
    int connection = 0;
    std::string line;                 // without its line end
    std::string eol = "\r\n";         // "\n", or "" for a line cut by the close
    std::vector<int> telnet;          // Telnet commands (IAC x) that came with it
    std::string event;
    std::string expected;             // for "mismatch"
    std::string error;
    // Data events.
    int data = -1;                    // data connection number on its control connection
    std::int64_t bytes = -1;          // bytes a data step moved
    std::string end;                  // how it ended: "done", "client-closed", "abor", ...
    std::string file;                 // "data-received": the saved file's name
    std::string host;                 // "pasv-listening", "port-received"
    int port = 0;
    std::string peer;                 // "data-accepted", "data-connected": "host:port"
    std::string local;

    bool isLine() const { return event.empty(); }
};

// How a data step leaves its data connection: closed, reset, or open for
// the next data step.
enum class DataClose { Fin, Reset, Keep };

// The options of the data steps; empty or zero means the server's default.
struct PasvOptions {
    std::string replyHost{};          // address written in the 227 (never connected to)
    std::string code{};               // "227"
    std::string text{};               // "Entering Passive Mode"
    std::string rawReply{};           // sent as is in place of the reply; {p1} {p2} {port}
    std::string bind{};               // listening address, 127.x only: "127.0.0.1"
};

struct PortOptions {
    std::string code{};               // "200"
    std::string text{};               // "PORT command successful."
};

struct PortConnectOptions {
    std::string from{};               // source address, 127.x only
    bool extra = false;               // beside the data connection, watched ("data-extra")
    std::string bytes{};              // extra only: sent on it at once
    int timeoutMs = 0;
};

// size bytes of a pattern from position offset: repeat over and over, or a
// byte counter (byte i is i % 256) when repeat is empty. PatternBytes gives
// the same bytes to the test.
struct DataPattern {
    std::int64_t size = 0;
    std::int64_t offset = 0;
    std::string repeat{};
};
std::string PatternBytes(const DataPattern& pattern);

struct DataSendOptions {
    DataClose close = DataClose::Fin;
    std::int64_t chunk = 0;           // bytes per send, with delayMs between; 0: at once
    int delayMs = 0;
    int timeoutMs = 0;                // longest wait for the client at one point (30 s)
};

struct DataRecvOptions {
    std::int64_t maxBytes = -1;       // stop (and close) after this many; -1: no limit
    DataClose close = DataClose::Fin;
    int timeoutMs = 0;
};

struct DataHoldOptions {
    DataClose close = DataClose::Fin;
    int timeoutMs = 0;                // the whole hold (30 s)
};

// Builds a scripted server's JSON. Each connection() starts the step list
// of the next accepted control connection.
class FtpScript {
public:
    FtpScript& connection();
    FtpScript& send(std::string_view text);                 // sent as is
    FtpScript& sendChunks(const std::vector<std::string>& chunks, int delayMs = 20);
    FtpScript& expect(std::string_view line);
    FtpScript& read(int lines);
    FtpScript& sleepMs(int ms);
    FtpScript& close();
    FtpScript& closeWithReset();
    FtpScript& waitClose();
    FtpScript& silent();

    // Data connections. pasv() listens and sends the 227; port() takes the
    // client's PORT line and replies 200. The data steps then accept on the
    // listener or connect to the PORT address (from 127.0.0.1) unless an
    // earlier step left a connection open; portConnect() connects now.
    // Data steps end early on an ABOR line, the control connection's close
    // or a time-out, and the script carries on.
    FtpScript& pasv(const PasvOptions& options = {});
    FtpScript& port(const PortOptions& options = {});
    FtpScript& portConnect(const PortConnectOptions& options = {});
    FtpScript& dataSend(std::string_view bytes, const DataSendOptions& options = {});
    FtpScript& dataSend(const DataPattern& pattern, const DataSendOptions& options = {});
    // Reads until the client closes into ScriptedFtpd::savedFile(saveAs).
    FtpScript& dataRecv(std::string_view saveAs, const DataRecvOptions& options = {});
    // Reads and drops until the client closes, an ABOR arrives or the time-out.
    FtpScript& dataHold(const DataHoldOptions& options = {});
    FtpScript& dataClose(DataClose how = DataClose::Fin);

    // A step given as a JSON object, for step kinds the builder lacks.
    FtpScript& step(std::string jsonObject);
    std::string json() const;

private:
    std::vector<std::vector<std::string>> m_connections;
};

struct ScriptedFtpdOptions {
    int maxSeconds = 120;             // the server ends itself after this long
};

// The scripted server playing a script (JSON text or an FtpScript).
class ScriptedFtpd {
public:
    using Options = ScriptedFtpdOptions;

    explicit ScriptedFtpd(const std::string& scriptJson, Options options = {});
    explicit ScriptedFtpd(const FtpScript& script, Options options = {});
    ~ScriptedFtpd();

    std::uint16_t port() const { return m_process->port(); }
    ServerProcess& process() { return *m_process; }
    const std::filesystem::path& transcriptPath() const { return m_transcript; }

    // Every record so far, in the order the server wrote them.
    std::vector<TranscriptEntry> entries() const;
    // The received lines, of all connections or of one.
    std::vector<std::string> transcript() const;
    std::vector<std::string> transcript(int connection) const;
    // Lines that differed from the script's "expect" steps.
    std::vector<TranscriptEntry> mismatches() const;
    // The records of one event, of all connections or of one.
    std::vector<TranscriptEntry> events(std::string_view event, int connection = -1) const;
    // Where a dataRecv step saves its bytes.
    std::filesystem::path savedFile(std::string_view name) const;

    bool waitForLines(std::size_t count,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // connection -1 matches any connection.
    bool waitForEvent(std::string_view event, int connection = -1,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

private:
    Sandbox m_sandbox;
    std::filesystem::path m_transcript;
    std::filesystem::path m_work;
    std::unique_ptr<ServerProcess> m_process;
};

// text as a JSON string literal, quotes included. Bytes of 0x80 and up pass
// unchanged (the server reads the script as UTF-8 and gives bytes that are
// not UTF-8 back as they were), so any byte string survives the trip.
std::string JsonQuote(std::string_view text);

// Parses one transcript line; false when it is not a record.
bool ParseTranscriptLine(std::string_view json, TranscriptEntry& entry);
