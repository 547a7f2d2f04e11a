// SetupHome: a private home for one test: HOME with a Desktop folder,
// XDG_DATA_HOME, XDG_CONFIG_HOME, the registry store and the system folder
// all inside a sandbox, the environment restored afterwards; and a fake
// installation of kivo in an install folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "registry_sandbox.h"
#include "sandbox.h"

class SetupHome {
public:
    explicit SetupHome(const std::string& installRelative = "opt/corvane")
        : root(std::filesystem::canonical(box.path())),
          home(root / "home"),
          dataHome(home / ".local/share"),
          configHome(home / ".config"),
          desktop(home / "Desktop"),
          systemFolder(home / ".local/lib/corvane"),
          install(root / installRelative) {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "CORVANE_SYSTEM_DIR"}) {
            const char* value = getenv(name);
            m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        std::filesystem::create_directories(desktop);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        setenv("CORVANE_SYSTEM_DIR", systemFolder.c_str(), 1);
    }
    ~SetupHome() {
        for (const auto& [name, value] : m_saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    SetupHome(const SetupHome&) = delete;
    SetupHome& operator=(const SetupHome&) = delete;

    // The files setup installs, each holding its own name.
    void InstallFiles() const {
        for (const char* name : {"kivo", "kivo.html", "readme.txt", "libkivores.so", "kivo-setup"})
            WriteWholeFile(install / name, name);
        std::filesystem::permissions(install / "kivo", std::filesystem::perms(0755));
        WriteWholeFile(systemFolder / "libkivoext.so", "libkivoext.so");
    }

    // Every file and folder below root with its bytes ("/" for a folder,
    // "-> target" for a link), keyed by the path relative to root.
    std::map<std::string, std::string> Tree() const {
        std::map<std::string, std::string> tree;
        namespace fs = std::filesystem;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path rel = fs::relative(it->path(), root);
            if (it->is_symlink()) tree[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_directory()) tree[rel.string()] = "/";
            else tree[rel.string()] = ReadWholeFile(it->path());
        }
        return tree;
    }

    Sandbox box;
    RegistrySandbox registry;
    const std::filesystem::path root, home, dataHome, configHome, desktop, systemFolder, install;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};
