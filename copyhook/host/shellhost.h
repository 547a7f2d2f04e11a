// ShellHost: our copy engine for folders. It loads the folder copy hooks
// registered in the registry store (HKEY_CLASSES_ROOT
// Directory\shellex\CopyHookHandlers\<name> naming a class id, whose
// CLSID\{id}\InProcServer32 gives the library's absolute path and
// "Apartment" threading) and asks every hook before it copies, moves,
// renames or deletes a folder. Use it from one thread.
#pragma once

#include <string>
#include <vector>

#include "comtypes.h"

class ShellHost {
public:
    // Loads the hooks registered now; entries that are incomplete, name a
    // relative path or another threading model, or fail to load are skipped.
    ShellHost();
    ~ShellHost();
    ShellHost(const ShellHost&) = delete;
    ShellHost& operator=(const ShellHost&) = delete;

    size_t HookCount() const { return m_hooks.size(); }

    // IDYES when every hook lets the operation go ahead, else the first
    // refusal. dest is empty for a deletion.
    UINT Ask(UINT func, const std::string& src, const std::string& dest);

    // Each returns false when a hook refused (nothing is done then) or the
    // operation failed. Copy and move put the folder into destFolder under
    // its own name; rename gives it the path newPath.
    bool CopyFolder(const std::string& src, const std::string& destFolder);
    bool MoveFolder(const std::string& src, const std::string& destFolder);
    bool RenameFolder(const std::string& src, const std::string& newPath);
    bool DeleteFolder(const std::string& src);

private:
    struct Hook {
        void* library;
        ICopyHookA* hook;
        DllCanUnloadNowFn canUnloadNow;
    };
    void Load();
    std::vector<Hook> m_hooks;
};

// Reads "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; false when it is not one.
bool ParseClassId(const std::string& text, GUID* out);
