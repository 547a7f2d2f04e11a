// Per-test temporary folders and the deadline wait.
#include "sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "Suite.Name/3" -> "Suite.Name_3", short enough for a file name.
std::string CurrentTestTag() {
    // Outside a running test current_test_info() is null, so a Sandbox made there gets the tag
    // "notest".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("notest");
    for (char& c : tag) {
        // A parameterised test's name holds a "/", which would otherwise split the folder name
        // into two path levels. The cast matters because isalnum is undefined for negative char
        // values.
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        if (!plain) c = '_';
    }
    return tag.substr(0, 80);
}

fs::path TempBase() {
    // An empty TMPDIR counts as unset.
    const char* env = std::getenv("TMPDIR");
    return (env && *env) ? fs::path(env) : fs::path("/tmp");
}

bool KeepSandbox() {
    const char* env = std::getenv("CORVANE_KEEP_SANDBOX");
    // Unset, empty and "0" mean delete; any other value, even "no", keeps the folders.
    return env && *env && std::string_view(env) != "0";
}

// Every test process gets a home of its own for its life: HOME and the XDG
// folders point into a fresh folder, so that nothing a test (or a program or
// toolkit it starts) writes by default reaches the user's own settings, and
// no test depends on what the machine's home holds.
class ScratchHome {
public:
    ScratchHome() : m_owner(::getpid()) {
        std::string pattern = (TempBase() / "corvane-home-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) return;  // the tests then fail where they need it
        m_path = buf.data();
        ::setenv("HOME", m_path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_path / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_path / ".local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_path / ".cache").c_str(), 1);
        // Inherited values would still point at places outside the scratch home.
        for (const char* name : {"CORVANE_REGISTRY", "XDG_DESKTOP_DIR", "XDG_DOWNLOAD_DIR"}) ::unsetenv(name);
    }
    // Without the process check, a forked child's exit would delete the home its parent still
    // uses. An empty m_path means mkdtemp failed and the environment was left alone.
    ~ScratchHome() {
        // A forked child that ends through exit() runs this too.
        if (m_path.empty() || ::getpid() != m_owner || KeepSandbox()) return;
        RemoveTree(m_path);
    }

private:
    pid_t m_owner;
    fs::path m_path;
};
// Being a namespace-scope object, it sets the environment during static initialization and cleans
// up at normal process exit.
const ScratchHome g_scratchHome;

}  // namespace

Sandbox::Sandbox() {
    std::string pattern = (TempBase() / ("corvane-" + CurrentTestTag() + "-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("Sandbox: mkdtemp(" + pattern + ") failed: " + std::strerror(errno));
    m_path = buf.data();
}

Sandbox::~Sandbox() {
    if (KeepSandbox()) {
        std::fprintf(stderr, "sandbox kept: %s\n", m_path.c_str());
        return;
    }
    RemoveTree(m_path);
}

fs::path Sandbox::file(std::string_view relative) const {
    // An absolute argument replaces m_path under the path "/" operator, so pass relative paths to
    // stay inside the sandbox.
    return m_path / fs::path(relative);
}

fs::path Sandbox::makeFolder(std::string_view relative) const {
    fs::path p = file(relative);
    fs::create_directories(p);
    return p;
}

fs::path Sandbox::writeFile(std::string_view relative, std::string_view bytes) const {
    fs::path p = file(relative);
    WriteWholeFile(p, bytes);
    return p;
}

std::string Sandbox::readFile(std::string_view relative) const {
    return ReadWholeFile(file(relative));
}

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    // For an empty file this insertion sets failbit on bytes, but str() still returns "".
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteWholeFile(const fs::path& path, std::string_view bytes) {
    // A bare file name has no parent to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void RemoveTree(const fs::path& path) {
    // lstat doesn't follow symbolic links, so a link to a folder is removed itself and its target
    // stays untouched.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        std::error_code ec;
        // The listing is finished before anything is deleted, so removals can't disturb the
        // iteration.
        std::vector<fs::path> children;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        // Children go first because fs::remove deletes only empty folders.
        for (const auto& child : children) RemoveTree(child);
    }
    std::error_code ec;
    fs::remove(path, ec);
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline, std::chrono::milliseconds poll) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        // The condition gets one last look after the deadline, as it may have come true since the
        // loop's check. With a deadline of 100 ms and a poll of 30 ms, checks fall near 0, 30, 60,
        // 90 and 120 ms, then once more.
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(poll);
    }
    return true;
}
