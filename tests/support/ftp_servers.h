// The FTP servers the tests talk to, each a child process on 127.0.0.1:
//   PyFtpd        pyftpdlib serving a fresh root folder (tests/servers/pyftpd.py)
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

private:
    void start(const std::filesystem::path& folder, const Options& options);

    std::unique_ptr<Sandbox> m_ownSandbox;
    std::filesystem::path m_root;
    std::unique_ptr<ServerProcess> m_process;
};

// One record of the scripted server's transcript: either a received line
// (event empty) or an event ("accepted", "client-closed", "server-closed",
// "mismatch", "timeout", "send-failed", "unscripted", "error", "max-seconds").
struct TranscriptEntry {
    int connection = 0;
    std::string line;                 // without its line end
    std::string eol = "\r\n";         // "\n", or "" for a line cut by the close
    std::vector<int> telnet;          // Telnet commands (IAC x) that came with it
    std::string event;
    std::string expected;             // for "mismatch"
    std::string error;

    bool isLine() const { return event.empty(); }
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

    bool waitForLines(std::size_t count,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // connection -1 matches any connection.
    bool waitForEvent(std::string_view event, int connection = -1,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

private:
    Sandbox m_sandbox;
    std::filesystem::path m_transcript;
    std::unique_ptr<ServerProcess> m_process;
};

// text as a JSON string literal, quotes included. Bytes of 0x80 and up pass
// unchanged (the server reads the script as UTF-8 and gives bytes that are
// not UTF-8 back as they were), so any byte string survives the trip.
std::string JsonQuote(std::string_view text);

// Parses one transcript line; false when it is not a record.
bool ParseTranscriptLine(std::string_view json, TranscriptEntry& entry);
