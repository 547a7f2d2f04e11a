// Test FTP servers as child processes, and the scripted server's JSON.
#include "ftp_servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifndef CORVANE_SOURCE_DIR
#error "CORVANE_SOURCE_DIR must name the source tree"
#endif

namespace fs = std::filesystem;

std::uint16_t RefusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Kept bound, never listening, until the process ends: connections are
    // refused, and no other test's server can take the port meanwhile.
    return ntohs(a.sin_port);
}

fs::path ServerScript(std::string_view name) {
    return fs::path(CORVANE_SOURCE_DIR) / "tests" / "servers" / fs::path(name);
}

// ---------------------------------------------------------------------------
// ServerProcess

namespace {

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(char* const* argv) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &dfl, nullptr);
    sigaction(SIGINT, &dfl, nullptr);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        if (devnull != STDIN_FILENO) close(devnull);
    }
    // The server must not hold the test's sockets open.
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < 4096; ++fd) close(fd);
    execv(argv[0], argv);
    _exit(127);
}

bool ReadPort(const fs::path& file, std::uint16_t& port) {
    std::string text;
    try {
        text = ReadWholeFile(file);
    } catch (const std::runtime_error&) {
        return false;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> argv, fs::path portFile,
                             std::chrono::milliseconds startDeadline)
    : m_argv(std::move(argv)), m_portFile(std::move(portFile)) {
    start();
    const bool up = WaitFor([this] { return ReadPort(m_portFile, m_port) || reapIfExited(); },
                            startDeadline);
    if (up && m_port != 0) return;
    std::string why = m_pid < 0 ? DescribeStatus(m_status) : "did not listen in time";
    stop();
    throw std::runtime_error("server " + describe() + ": " + why);
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::start() {
    std::vector<char*> argv;
    for (auto& arg : m_argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::error_code ec;
    fs::remove(m_portFile, ec);
    m_pid = fork();
    if (m_pid < 0) throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    if (m_pid == 0) ExecChild(argv.data());
}

// True when the child has ended (and is reaped).
bool ServerProcess::reapIfExited() {
    if (m_pid < 0) return true;
    const pid_t r = waitpid(m_pid, &m_status, WNOHANG);
    if (r == 0) return false;
    if (r < 0 && errno == EINTR) return false;
    m_pid = -1;  // reaped, or not our child any more (ECHILD)
    return true;
}

bool ServerProcess::running() { return !reapIfExited(); }

void ServerProcess::signal(int sig) const {
    if (m_pid > 0) kill(m_pid, sig);
}

void ServerProcess::stop() {
    if (m_pid < 0) return;
    kill(m_pid, SIGCONT);  // a stopped server cannot act on SIGTERM
    kill(m_pid, SIGTERM);
    if (WaitFor([this] { return reapIfExited(); }, std::chrono::seconds(5))) return;
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

std::string ServerProcess::describe() const {
    std::string text;
    for (const auto& arg : m_argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

// ---------------------------------------------------------------------------
// PyFtpd

namespace {

std::atomic<int> g_serverCount{0};

std::string NextFolderName(std::string_view kind) {
    return std::string(kind) + "-" + std::to_string(++g_serverCount);
}

bool ServersVerbose() {
    const char* env = std::getenv("CORVANE_SERVER_VERBOSE");
    return env && *env && std::string_view(env) != "0";
}

}  // namespace

PyFtpd::PyFtpd(Options options) : m_ownSandbox(std::make_unique<Sandbox>()) {
    start(m_ownSandbox->path(), options);
}

PyFtpd::PyFtpd(Sandbox& sandbox, Options options) {
    start(sandbox.makeFolder(NextFolderName("pyftpd")), options);
}

PyFtpd::~PyFtpd() = default;

void PyFtpd::start(const fs::path& folder, const Options& options) {
    m_root = folder / "root";
    fs::create_directories(m_root);
    const fs::path portFile = folder / "port";
    std::vector<std::string> argv = {kSystemPython, ServerScript("pyftpd.py").string(),
                                     "--root", m_root.string(), "--port-file", portFile.string()};
    if (options.anonymous) argv.push_back("--anonymous");
    if (!options.user.empty())
        argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    if (options.idleTimeoutSeconds > 0)
        argv.insert(argv.end(), {"--idle-timeout", std::to_string(options.idleTimeoutSeconds)});
    if (!options.banner.empty()) argv.insert(argv.end(), {"--banner", options.banner});
    if (options.recordEvents) {
        m_events = folder / "events.jsonl";
        argv.insert(argv.end(), {"--events", m_events.string()});
    }
    if (options.rateBytesPerSecond > 0)
        argv.insert(argv.end(), {"--rate", std::to_string(options.rateBytesPerSecond)});
    if (ServersVerbose()) argv.push_back("--verbose");
    m_process = std::make_unique<ServerProcess>(std::move(argv), portFile);
}

namespace {

// The value of "key" in one of the server's flat JSON lines: a string's text
// or a number's digits.
std::string FlatJsonValue(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\": ";
    const auto at = line.find(tag);
    if (at == std::string::npos) return {};
    auto begin = at + tag.size();
    if (begin < line.size() && line[begin] == '"') {
        const auto end = line.find('"', ++begin);
        return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    const auto end = line.find_first_of(",}", begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

std::vector<PyFtpdEvent> PyFtpd::events() const {
    std::vector<PyFtpdEvent> out;
    if (m_events.empty()) return out;
    std::string text;
    try {
        text = ReadWholeFile(m_events);
    } catch (const std::runtime_error&) {
        return out;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a line still being written
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        PyFtpdEvent e;
        e.event = FlatJsonValue(line, "event");
        e.connection = std::atoi(FlatJsonValue(line, "connection").c_str());
        e.open = std::atoi(FlatJsonValue(line, "open").c_str());
        e.user = FlatJsonValue(line, "user");
        e.name = FlatJsonValue(line, "name");
        e.arg = FlatJsonValue(line, "arg");
        out.push_back(std::move(e));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Vsftpd

Vsftpd::Vsftpd() : m_ownSandbox(std::make_unique<Sandbox>()) { start(m_ownSandbox->path()); }

Vsftpd::Vsftpd(Sandbox& sandbox) { start(sandbox.makeFolder(NextFolderName("vsftpd"))); }

Vsftpd::~Vsftpd() = default;

void Vsftpd::start(const fs::path& folder) {
    fs::create_directories(folder / "root");
    // The server reports real paths: no symbolic links in the ones we hand out.
    m_root = fs::canonical(folder / "root");
    const fs::path work = folder / "work";
    const fs::path portFile = folder / "port";
    std::vector<std::string> argv = {kSystemPython, ServerScript("vsftpd.py").string(), "--root", m_root.string(),
                                     "--port-file", portFile.string(), "--work", work.string()};
    m_process = std::make_unique<ServerProcess>(std::move(argv), portFile);
}

std::string Vsftpd::path(std::string_view relative) const {
    std::string text = m_root.string();
    if (!relative.empty()) (text += '/') += relative;
    return text;
}

void Vsftpd::StartOrSkip(std::unique_ptr<Vsftpd>& server, Sandbox& sandbox) {
    server.reset();
    const char* env = std::getenv("CORVANE_REQUIRE_VSFTPD");
    const bool required = env && *env && std::string_view(env) != "0";
    std::string why;
    if (access(kVsftpdProgram, X_OK) != 0) {
        why = std::string(kVsftpdProgram) + " is not installed (Debian package vsftpd)";
    } else {
        try {
            server = std::make_unique<Vsftpd>(sandbox);
            return;
        } catch (const std::exception& e) {
            why = std::string("vsftpd could not start: ") + e.what() + " (its reason is on stderr above)";
        }
    }
    if (required) {
        FAIL() << why << "; CORVANE_REQUIRE_VSFTPD is set, so this is a failure";
    }
    GTEST_SKIP() << why;
}

// ---------------------------------------------------------------------------
// FtpScript

namespace {

std::string Step(std::string_view kind, const std::string& value) {
    return "{" + JsonQuote(kind) + ": " + value + "}";
}

}  // namespace

FtpScript& FtpScript::connection() {
    m_connections.emplace_back();
    return *this;
}

FtpScript& FtpScript::step(std::string jsonObject) {
    if (m_connections.empty()) m_connections.emplace_back();
    m_connections.back().push_back(std::move(jsonObject));
    return *this;
}

FtpScript& FtpScript::send(std::string_view text) { return step(Step("send", JsonQuote(text))); }

FtpScript& FtpScript::sendChunks(const std::vector<std::string>& chunks, int delayMs) {
    std::string list;
    for (const auto& chunk : chunks) list += (list.empty() ? "" : ", ") + JsonQuote(chunk);
    return step("{\"send_chunks\": [" + list + "], \"delay_ms\": " + std::to_string(delayMs) + "}");
}

FtpScript& FtpScript::expect(std::string_view line) { return step(Step("expect", JsonQuote(line))); }
FtpScript& FtpScript::read(int lines) { return step(Step("read", std::to_string(lines))); }
FtpScript& FtpScript::sleepMs(int ms) { return step(Step("sleep_ms", std::to_string(ms))); }
FtpScript& FtpScript::close() { return step(Step("close", "true")); }
FtpScript& FtpScript::closeWithReset() { return step(Step("close", "\"reset\"")); }
FtpScript& FtpScript::waitClose() { return step(Step("wait_close", "true")); }
FtpScript& FtpScript::silent() { return step(Step("silent", "true")); }

// ---------------------------------------------------------------------------
// FtpScript: data connection steps

namespace {

// The members of a JSON object of options, unset ones left out.
class Options {
public:
    Options& text(std::string_view key, std::string_view value) {
        if (!value.empty()) add(key, JsonQuote(value));
        return *this;
    }
    Options& number(std::string_view key, std::int64_t value, std::int64_t unset = 0) {
        if (value != unset) add(key, std::to_string(value));
        return *this;
    }
    Options& flag(std::string_view key, bool value) {
        if (value) add(key, "true");
        return *this;
    }
    Options& close(DataClose how) {
        if (how == DataClose::Reset) add("close", "\"reset\"");
        if (how == DataClose::Keep) add("close", "\"keep\"");
        return *this;
    }
    Options& member(std::string_view key, const std::string& json) {
        add(key, json);
        return *this;
    }
    std::string json() const { return "{" + m_members + "}"; }

private:
    void add(std::string_view key, const std::string& json) {
        m_members += (m_members.empty() ? "" : ", ") + JsonQuote(key) + ": " + json;
    }
    std::string m_members;
};

Options SendOptions(const DataSendOptions& o) {
    Options json;
    json.close(o.close).number("chunk", o.chunk).number("delay_ms", o.delayMs)
        .number("timeout_ms", o.timeoutMs);
    return json;
}

}  // namespace

std::string PatternBytes(const DataPattern& pattern) {
    std::string bytes(static_cast<std::size_t>(pattern.size), '\0');
    const auto unit = static_cast<std::int64_t>(pattern.repeat.size());
    for (std::int64_t i = 0; i < pattern.size; ++i) {
        const std::int64_t at = pattern.offset + i;
        bytes[static_cast<std::size_t>(i)] =
            unit ? pattern.repeat[static_cast<std::size_t>(at % unit)] : static_cast<char>(at & 0xFF);
    }
    return bytes;
}

FtpScript& FtpScript::pasv(const PasvOptions& o) {
    Options json;
    json.text("reply_host", o.replyHost).text("code", o.code).text("text", o.text)
        .text("raw_reply", o.rawReply).text("bind", o.bind);
    return step(Step("pasv", json.json()));
}

FtpScript& FtpScript::port(const PortOptions& o) {
    return step(Step("port", Options().text("code", o.code).text("text", o.text).json()));
}

FtpScript& FtpScript::portConnect(const PortConnectOptions& o) {
    Options json;
    json.text("from", o.from).flag("extra", o.extra).text("bytes", o.bytes)
        .number("timeout_ms", o.timeoutMs);
    return step(Step("port_connect", json.json()));
}

FtpScript& FtpScript::dataSend(std::string_view bytes, const DataSendOptions& o) {
    return step(Step("data_send", SendOptions(o).member("bytes", JsonQuote(bytes)).json()));
}

FtpScript& FtpScript::dataSend(const DataPattern& p, const DataSendOptions& o) {
    Options json = SendOptions(o);
    json.number("size", p.size, -1).number("offset", p.offset).text("repeat", p.repeat);
    return step(Step("data_send", json.json()));
}

FtpScript& FtpScript::dataRecv(std::string_view saveAs, const DataRecvOptions& o) {
    Options json;
    json.text("save_as", saveAs).number("max_bytes", o.maxBytes, -1).close(o.close)
        .number("timeout_ms", o.timeoutMs);
    return step(Step("data_recv", json.json()));
}

FtpScript& FtpScript::dataHold(const DataHoldOptions& o) {
    return step(Step("data_hold", Options().close(o.close).number("timeout_ms", o.timeoutMs).json()));
}

FtpScript& FtpScript::dataClose(DataClose how) {
    return step(Step("data_close", how == DataClose::Reset ? "\"reset\"" : "\"fin\""));
}

std::string FtpScript::json() const {
    std::string text = "{\"connections\": [";
    for (std::size_t c = 0; c < m_connections.size(); ++c) {
        text += c ? ",\n  [" : "\n  [";
        for (std::size_t s = 0; s < m_connections[c].size(); ++s)
            text += (s ? ",\n   " : "") + m_connections[c][s];
        text += "]";
    }
    return text + "\n]}\n";
}

// ---------------------------------------------------------------------------
// ScriptedFtpd

ScriptedFtpd::ScriptedFtpd(const FtpScript& script, Options options)
    : ScriptedFtpd(script.json(), options) {}

ScriptedFtpd::ScriptedFtpd(const std::string& scriptJson, Options options) {
    const fs::path scriptFile = m_sandbox.writeFile("script.json", scriptJson);
    const fs::path portFile = m_sandbox.file("port");
    m_transcript = m_sandbox.file("transcript.jsonl");
    m_work = m_sandbox.makeFolder("files");
    std::vector<std::string> argv = {kSystemPython, ServerScript("scripted_ftpd.py").string(),
                                     "--script", scriptFile.string(),
                                     "--port-file", portFile.string(),
                                     "--transcript", m_transcript.string(),
                                     "--work", m_work.string(),
                                     "--max-seconds", std::to_string(options.maxSeconds)};
    m_process = std::make_unique<ServerProcess>(std::move(argv), portFile);
}

ScriptedFtpd::~ScriptedFtpd() { m_process.reset(); }

std::vector<TranscriptEntry> ScriptedFtpd::entries() const {
    std::string text;
    try {
        text = ReadWholeFile(m_transcript);
    } catch (const std::runtime_error&) {
        return {};
    }
    std::vector<TranscriptEntry> result;
    std::size_t start = 0;
    // Only whole lines: the last may still be being written.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        TranscriptEntry entry;
        if (ParseTranscriptLine(std::string_view(text).substr(start, nl - start), entry))
            result.push_back(std::move(entry));
    }
    return result;
}

std::vector<std::string> ScriptedFtpd::transcript() const { return transcript(-1); }

std::vector<std::string> ScriptedFtpd::transcript(int connection) const {
    std::vector<std::string> lines;
    for (auto& e : entries())
        if (e.isLine() && (connection < 0 || e.connection == connection))
            lines.push_back(std::move(e.line));
    return lines;
}

std::vector<TranscriptEntry> ScriptedFtpd::mismatches() const { return events("mismatch"); }

std::vector<TranscriptEntry> ScriptedFtpd::events(std::string_view event, int connection) const {
    std::vector<TranscriptEntry> found;
    for (auto& e : entries())
        if (e.event == event && (connection < 0 || e.connection == connection))
            found.push_back(std::move(e));
    return found;
}

fs::path ScriptedFtpd::savedFile(std::string_view name) const { return m_work / fs::path(name); }

bool ScriptedFtpd::waitForLines(std::size_t count, std::chrono::milliseconds deadline) const {
    return WaitFor([&] { return transcript().size() >= count; }, deadline);
}

bool ScriptedFtpd::waitForEvent(std::string_view event, int connection,
                                std::chrono::milliseconds deadline) const {
    return WaitFor(
        [&] {
            for (const auto& e : entries())
                if (e.event == event && (connection < 0 || e.connection == connection)) return true;
            return false;
        },
        deadline);
}

// ---------------------------------------------------------------------------
// JSON: just what scripts and transcripts need

std::string JsonQuote(std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

namespace {

// A reader for the flat objects the scripted server writes: string, integer
// and integer-array values.
class FlatJson {
public:
    explicit FlatJson(std::string_view text) : m_s(text) {}

    bool parse(TranscriptEntry& e) {
        if (!take('{')) return false;
        if (take('}')) return true;
        do {
            std::string key;
            if (!string(key) || !take(':') || !value(key, e)) return false;
        } while (take(','));
        return take('}') && (skipSpace(), m_i == m_s.size());
    }

private:
    void skipSpace() {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\r')) ++m_i;
    }
    bool take(char c) {
        skipSpace();
        if (m_i < m_s.size() && m_s[m_i] == c) return ++m_i, true;
        return false;
    }
    bool peek(char c) {
        skipSpace();
        return m_i < m_s.size() && m_s[m_i] == c;
    }

    bool value(const std::string& key, TranscriptEntry& e) {
        if (peek('"')) {
            std::string text;
            if (!string(text)) return false;
            if (std::string* field = textField(key, e)) *field = std::move(text);
            return true;
        }
        for (std::string_view word : {"true", "false", "null"})
            if (m_s.substr(m_i, word.size()) == word) return m_i += word.size(), true;
        if (take('[')) {
            std::vector<int> numbers;
            if (!take(']')) {
                do {
                    long long n = 0;
                    if (!integer(n)) return false;
                    numbers.push_back(static_cast<int>(n));
                } while (take(','));
                if (!take(']')) return false;
            }
            if (key == "telnet") e.telnet = std::move(numbers);
            return true;
        }
        long long n = 0;
        if (!integer(n)) return false;
        if (key == "conn") e.connection = static_cast<int>(n);
        else if (key == "data") e.data = static_cast<int>(n);
        else if (key == "port") e.port = static_cast<int>(n);
        else if (key == "bytes") e.bytes = n;
        return true;
    }

    static std::string* textField(const std::string& key, TranscriptEntry& e) {
        if (key == "line") return &e.line;
        if (key == "eol") return &e.eol;
        if (key == "event") return &e.event;
        if (key == "expected") return &e.expected;
        if (key == "error") return &e.error;
        if (key == "end") return &e.end;
        if (key == "file") return &e.file;
        if (key == "host") return &e.host;
        if (key == "peer") return &e.peer;
        if (key == "local") return &e.local;
        return nullptr;
    }

    bool integer(long long& n) {
        skipSpace();
        auto [end, ec] = std::from_chars(m_s.data() + m_i, m_s.data() + m_s.size(), n);
        if (ec != std::errc()) return false;
        m_i = static_cast<std::size_t>(end - m_s.data());
        return true;
    }

    bool string(std::string& out) {
        if (!take('"')) return false;
        while (m_i < m_s.size()) {
            const char c = m_s[m_i++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
            } else if (!escape(out)) {
                return false;
            }
        }
        return false;
    }

    bool escape(std::string& out) {
        if (m_i >= m_s.size()) return false;
        switch (const char c = m_s[m_i++]) {
        case '"': case '\\': case '/': out += c; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': return unicode(out);
        default: return false;
        }
    }

    bool hex4(unsigned& v) {
        if (m_s.size() - m_i < 4) return false;
        auto [end, ec] = std::from_chars(m_s.data() + m_i, m_s.data() + m_i + 4, v, 16);
        if (ec != std::errc() || end != m_s.data() + m_i + 4) return false;
        m_i += 4;
        return true;
    }

    // \uXXXX (with a following low surrogate when needed) as UTF-8.
    bool unicode(std::string& out) {
        unsigned cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00 && m_s.substr(m_i, 2) == "\\u") {
            m_i += 2;
            unsigned low = 0;
            if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, cp);
        return true;
    }

    static void AppendUtf8(std::string& out, unsigned cp) {
        auto put = [&](unsigned v) { out += static_cast<char>(v); };
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6)), put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18)), put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
        }
    }

    std::string_view m_s;
    std::size_t m_i = 0;
};

}  // namespace

bool ParseTranscriptLine(std::string_view json, TranscriptEntry& entry) {
    return FlatJson(json).parse(entry);
}
