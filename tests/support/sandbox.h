// A fresh temporary folder for one test, removed with everything in it when
// the test ends, and WaitFor, the one way tests wait: poll a condition until
// a deadline, never sleep a fixed time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class Sandbox {
public:
    // Creates <TMPDIR or /tmp>/corvane-<test name>-XXXXXX, mode 0700.
    // Throws std::runtime_error when the folder cannot be made.
    Sandbox();
    // Removes the folder, making unreadable subfolders readable first.
    // Set CORVANE_KEEP_SANDBOX=1 to keep it for a look after a failure.
    ~Sandbox();

    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // path() / relative; creates nothing.
    std::filesystem::path file(std::string_view relative) const;
    // Creates the folder (and its parents) under path() and returns it.
    std::filesystem::path makeFolder(std::string_view relative) const;
    // Writes the bytes to path()/relative, creating parent folders.
    std::filesystem::path writeFile(std::string_view relative, std::string_view bytes) const;
    // The whole file's bytes; throws std::runtime_error when it cannot be read.
    std::string readFile(std::string_view relative) const;

private:
    std::filesystem::path m_path;
};

// Removes a tree like std::filesystem::remove_all, but first gives the
// owner rwx on folders a test has locked; never follows links.
void RemoveTree(const std::filesystem::path& path);

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

// Writes a whole file (replacing it), creating its parent folders; throws
// std::runtime_error when it cannot be written.
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Polls cond until it holds or the deadline passes; returns its last value.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
             std::chrono::milliseconds poll = std::chrono::milliseconds(5));
