// openbox started for the test's X server.
#include "window_manager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sandbox.h"

namespace {

constexpr auto kStartDeadline = std::chrono::seconds(20);

// A window manager owns the selection WM_S0 (ICCCM) while it manages the
// first screen; the selection goes with its connection. libX11 is loaded at
// run time: the suites without windows do not link it.
class ScreenOwner {
public:
    ScreenOwner() {
        m_lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_lib) return;
        m_open = reinterpret_cast<OpenDisplay>(dlsym(m_lib, "XOpenDisplay"));
        m_close = reinterpret_cast<CloseDisplay>(dlsym(m_lib, "XCloseDisplay"));
        m_atom = reinterpret_cast<InternAtom>(dlsym(m_lib, "XInternAtom"));
        m_owner = reinterpret_cast<GetSelectionOwner>(dlsym(m_lib, "XGetSelectionOwner"));
        m_root = reinterpret_cast<RootWindow>(dlsym(m_lib, "XDefaultRootWindow"));
        m_property = reinterpret_cast<GetProperty>(dlsym(m_lib, "XGetWindowProperty"));
        m_free = reinterpret_cast<Free>(dlsym(m_lib, "XFree"));
        m_tree = reinterpret_cast<QueryTree>(dlsym(m_lib, "XQueryTree"));
        m_attributes = reinterpret_cast<GetAttributes>(dlsym(m_lib, "XGetWindowAttributes"));
        if (!m_tree || !m_attributes) return;
        if (!m_open || !m_close || !m_atom || !m_owner || !m_root || !m_property || !m_free) return;
        m_display = m_open(nullptr);
        if (!m_display) return;
        m_selection = m_atom(m_display, "WM_S0", 0);
        IgnoreErrorsOn(m_display, reinterpret_cast<SetErrorHandler>(dlsym(m_lib, "XSetErrorHandler")));
    }
    ~ScreenOwner() {
        if (m_display) {
            ForgetErrorsOn(m_display);
            m_close(m_display);
        }
        if (m_lib) dlclose(m_lib);
    }
    ScreenOwner(const ScreenOwner&) = delete;
    ScreenOwner& operator=(const ScreenOwner&) = delete;

    bool Usable() const { return m_display != nullptr; }
    bool Managed() const { return m_owner(m_display, m_selection) != 0; }

    // A window-list property of the root window.
    std::vector<unsigned long> RootWindows(const char* name) const { return Property(m_root(m_display), name); }

    // A mapped dialog of the process, among the root's children and theirs
    // (a window manager's frames).
    bool ShowsDialog(pid_t pid) const {
        const unsigned long dialog = m_atom(m_display, "_NET_WM_WINDOW_TYPE_DIALOG", 0);
        for (unsigned long top : Children(m_root(m_display))) {
            std::vector<unsigned long> candidates{top};
            for (unsigned long child : Children(top)) candidates.push_back(child);
            for (unsigned long w : candidates) {
                const std::vector<unsigned long> owner = Property(w, "_NET_WM_PID");
                if (owner.empty() || owner.front() != static_cast<unsigned long>(pid)) continue;
                const std::vector<unsigned long> types = Property(w, "_NET_WM_WINDOW_TYPE");
                if (std::find(types.begin(), types.end(), dialog) != types.end() && Viewable(w)) return true;
            }
        }
        return false;
    }

private:
    std::vector<unsigned long> Children(unsigned long window) const {
        unsigned long root = 0, parent = 0;
        unsigned long* children = nullptr;
        unsigned int count = 0;
        std::vector<unsigned long> list;
        if (m_tree(m_display, window, &root, &parent, &children, &count) && children) {
            list.assign(children, children + count);
            m_free(children);
        }
        return list;
    }
    bool Viewable(unsigned long window) const {
        // XWindowAttributes, read as longs and ints; map_state is what we need.
        struct Attributes {
            int x, y, width, height, border_width, depth;
            void* visual;
            unsigned long root;
            int c_class, bit_gravity, win_gravity, backing_store;
            unsigned long backing_planes, backing_pixel;
            int save_under;
            unsigned long colormap;
            int map_installed, map_state;
            long all_event_masks, your_event_mask, do_not_propagate_mask;
            int override_redirect;
            void* screen;
        } attributes{};
        constexpr int kIsViewable = 2;
        return m_attributes(m_display, window, &attributes) && attributes.map_state == kIsViewable;
    }
    std::vector<unsigned long> Property(unsigned long window, const char* name) const {
        std::vector<unsigned long> windows;
        unsigned long type = 0, count = 0, after = 0;
        int format = 0;
        unsigned char* data = nullptr;
        const unsigned long atom = m_atom(m_display, name, 0);
        if (m_property(m_display, window, atom, 0, 4096, 0, 0 /* AnyPropertyType */, &type, &format,
                       &count, &after, &data) == 0 &&
            data && format == 32) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);  // longs, as Xlib hands them
            windows.assign(ids, ids + count);
        }
        if (data) m_free(data);
        return windows;
    }

    // Another client's window can go between two calls (a BadWindow), and
    // Xlib's own handler ends the process on any error: errors on these
    // connections are ignored (the call just finds nothing), others go to
    // the handler there was.
    using ErrorHandler = int (*)(void*, void*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
    static std::mutex& ErrorLock() {
        static std::mutex lock;
        return lock;
    }
    static std::set<void*>& Ignored() {
        static std::set<void*> displays;
        return displays;
    }
    static ErrorHandler& Previous() {
        static ErrorHandler previous = nullptr;
        return previous;
    }
    static int OnError(void* display, void* event) {
        ErrorHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> lock(ErrorLock());
            if (Ignored().count(display)) return 0;
            previous = Previous();
        }
        return previous ? previous(display, event) : 0;
    }
    static void IgnoreErrorsOn(void* display, SetErrorHandler set) {
        std::lock_guard<std::mutex> lock(ErrorLock());
        Ignored().insert(display);
        if (!set) return;
        const ErrorHandler old = set(&OnError);
        if (old != &OnError) Previous() = old;
    }
    static void ForgetErrorsOn(void* display) {
        std::lock_guard<std::mutex> lock(ErrorLock());
        Ignored().erase(display);
    }

    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using InternAtom = unsigned long (*)(void*, const char*, int);
    using GetSelectionOwner = unsigned long (*)(void*, unsigned long);
    using RootWindow = unsigned long (*)(void*);
    using GetProperty = int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long,
                                unsigned long*, int*, unsigned long*, unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    using QueryTree = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned int*);
    using GetAttributes = int (*)(void*, unsigned long, void*);

    void* m_lib = nullptr;
    void* m_display = nullptr;
    unsigned long m_selection = 0;
    OpenDisplay m_open = nullptr;
    CloseDisplay m_close = nullptr;
    InternAtom m_atom = nullptr;
    GetSelectionOwner m_owner = nullptr;
    RootWindow m_root = nullptr;
    GetProperty m_property = nullptr;
    Free m_free = nullptr;
    QueryTree m_tree = nullptr;
    GetAttributes m_attributes = nullptr;
};

}  // namespace

WindowManager::WindowManager() {
    if (!std::getenv("DISPLAY")) {
        m_error = "no X display";
        return;
    }
    ScreenOwner root;
    if (!root.Usable()) {
        m_error = "the X server takes no connection";
        return;
    }
    if (root.Managed()) {
        m_running = true;
        return;
    }
    // openbox owns the screen well before it takes events: what it reads
    // while it sets up (a window's map request among them) waits unhandled
    // until more come in. The command it runs last, right before its event
    // loop, makes this file; windows are shown only after that.
    Sandbox readyFolder;
    const std::filesystem::path ready = readyFolder.file("ready");
    const std::string startup = "touch '" + ready.string() + "'";
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) {
        m_error = "fork failed";
        return;
    }
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        if (const int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) ::dup2(devnull, 1);
        ::execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    m_running = WaitFor(
        [&] {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_pid = -1;
            return m_pid < 0 || (root.Managed() && std::filesystem::exists(ready));
        },
        kStartDeadline, std::chrono::milliseconds(20));
    m_running = m_running && m_pid > 0;
    if (!m_running)
        m_error = m_pid < 0         ? "openbox did not start (is it installed?)"
                  : root.Managed() ? "openbox took the screen but never reached its event loop"
                                   : "openbox took no screen";
}

WindowManager::~WindowManager() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    // The server lets the screen go a little after the process ended.
    ScreenOwner root;
    if (root.Usable()) WaitFor([&] { return !root.Managed(); }, kStartDeadline, std::chrono::milliseconds(10));
}

unsigned long WindowManager::ActiveWindow() {
    ScreenOwner root;
    if (!root.Usable()) return 0;
    const std::vector<unsigned long> active = root.RootWindows("_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
}

std::vector<unsigned long> WindowManager::Stacking() {
    ScreenOwner root;
    return root.Usable() ? root.RootWindows("_NET_CLIENT_LIST_STACKING") : std::vector<unsigned long>{};
}

bool DialogShownBy(pid_t pid) {
    ScreenOwner display;
    return display.Usable() && display.ShowsDialog(pid);
}
