// RegistrySandbox: points CORVANE_REGISTRY at a file in a fresh private
// folder for one test; afterwards removes the write-failure hook, closes the
// store, restores the environment and deletes the folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "registry.h"

class RegistrySandbox {
public:
    RegistrySandbox() : m_savedRegistry(Get("CORVANE_REGISTRY")), m_savedConfigHome(Get("XDG_CONFIG_HOME")) {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-registry-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        m_dir = pattern;
        m_path = m_dir / "registry.db";
        setenv("CORVANE_REGISTRY", m_path.c_str(), 1);
    }
    ~RegistrySandbox() {
        RegSetWriteFailureHook({});
        RegCloseStore();
        Restore("CORVANE_REGISTRY", m_savedRegistry);
        Restore("XDG_CONFIG_HOME", m_savedConfigHome);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    // The sandbox's folder and the store file in it.
    const std::filesystem::path& dir() const { return m_dir; }
    const std::filesystem::path& path() const { return m_path; }

    // Points the store at another file (its folders need not exist).
    void UseFile(const std::filesystem::path& file) {
        m_path = file;
        setenv("CORVANE_REGISTRY", m_path.c_str(), 1);
    }

    // Unsets CORVANE_REGISTRY so that the default location under
    // XDG_CONFIG_HOME=configHome is used.
    void UseDefaultLocation(const std::filesystem::path& configHome) {
        unsetenv("CORVANE_REGISTRY");
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        m_path = configHome / "corvane" / "registry.db";
    }

private:
    static std::optional<std::string> Get(const char* name) {
        const char* v = getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }

    std::optional<std::string> m_savedRegistry;
    std::optional<std::string> m_savedConfigHome;
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
};
