// A window manager (openbox) for the X server at $DISPLAY, for tests of what
// only a window manager does: maximising, minimising, stacking, focus and
// placement of top-level windows.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class WindowManager {
public:
    // Starts openbox unless a window manager already runs on the display,
    // and waits until it manages the screen.
    WindowManager();
    // Ends the openbox this started; windows stay, unmanaged.
    ~WindowManager();

    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // A window manager manages the display; otherwise error() says why not.
    bool Running() const { return m_running; }
    const std::string& error() const { return m_error; }

    // What the window manager says in the root window: the active window and
    // the managed windows from the bottom of the stack to its top (X ids).
    static unsigned long ActiveWindow();
    static std::vector<unsigned long> Stacking();

private:
    pid_t m_pid = -1;
    bool m_running = false;
    std::string m_error;
};

// A dialog window of process pid is mapped on the X server at $DISPLAY (with
// or without a window manager).
bool DialogShownBy(pid_t pid);
