#include "desktopopen.h"

#include <fcntl.h>
#include <unistd.h>

#include <wx/utils.h>

#include <mutex>
#include <string>

#include "helpers.h"
#include "uithread.h"

namespace {

std::mutex g_handlerLock;
DesktopOpenHandler g_handler;

// Types a desktop may run rather than show.
constexpr const char* kRunnableExtensions[] = {
    ".desktop", ".kdelnk", ".sh",  ".bash", ".zsh", ".csh", ".ksh", ".fish", ".command", ".py",  ".pyw",
    ".pl",      ".rb",     ".php", ".lua",  ".tcl", ".awk", ".jar", ".exe",  ".com",     ".bat", ".cmd",
    ".msi",     ".ps1",    ".vbs", ".wsf",  ".run", ".bin", ".appimage", ".so", ".elf",  ".out", ".x86_64",
};

bool HasRunnableExtension(const CString& path) {
    CString ext = GetPathExt(path);
    ext.MakeLower();
    if (ext.IsEmpty()) return false;
    for (const char* runnable : kRunnableExtensions)
        if (ext == runnable) return true;
    return false;
}

// A program, a script with an interpreter line or a desktop entry.
bool HasRunnableContent(const CString& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;  // what cannot be looked at is not opened
    char head[4096];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got < 0) return true;
    const std::string_view bytes(head, static_cast<size_t>(got));
    if (bytes.starts_with("#!") || bytes.starts_with("\x7F" "ELF") || bytes.starts_with("MZ")) return true;
    return bytes.find("[Desktop Entry]") != std::string_view::npos;
}

}  // namespace

void SetDesktopOpenHandler(DesktopOpenHandler handler) {
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_handler = std::move(handler);
}

void OpenWithDesktop(const CString& path) {
    DesktopOpenHandler handler;
    {
        std::lock_guard<std::mutex> guard(g_handlerLock);
        handler = g_handler;
    }
    if (handler) {
        handler(path);
        return;
    }
    // The outcome is not checked.
    const wxString document = wxString::FromUTF8(path.c_str());
    PostToUiThread([document] { wxLaunchDefaultApplication(document); });
}

BOOL IsExecutableType(const CString& path) { return HasRunnableExtension(path) || HasRunnableContent(path); }

CString QuickViewProgram() {
    const CString system = GetSystemDir();
    return system.IsEmpty() ? CString() : system + "/viewers/quikview";
}
