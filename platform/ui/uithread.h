// The user-interface thread of the layer: the wxWidgets main thread, whose
// message queue (posted and sent messages, timers) is served from the wx event
// loop, and the calls other threads make onto it.
//
// Windows live on this thread only. A worker reaches them through
// RunOnUiThread (synchronous: blocks the caller alone until the call has run)
// or PostUiUpdate (asynchronous; the latest update for a key replaces one not
// yet run, so a fast worker cannot flood the UI). A synchronous call is a
// message sent to the UI thread, so it is served also while the UI thread
// waits in the layer (WaitForSingleObject, SendMessage, Sleep, ...) and two
// threads calling each other never deadlock. As with sent and posted
// messages, a synchronous call may overtake updates that still wait: posted
// work never runs inside a call whose caller is blocked.
#pragma once

#include <functional>
#include <memory>

#include "wintypes.h"

class wxWindow;

// Makes the calling thread, the wx main thread with wxTheApp set up, the
// user-interface thread: its queue and timers are served from the wx event loop.
void InstallUiThreadService();
// Stops serving (call before the wxApp ends, e.g. in OnExit); later calls
// from workers return false and updates are dropped.
void UninstallUiThreadService();

bool IsUiThread();
// The layer's thread id of the UI thread, or 0 when none is installed.
DWORD GetUiThreadId();

// Runs fn on the UI thread and returns when it has run (directly when called
// on the UI thread). An exception fn throws is rethrown to the caller. FALSE
// when no UI thread serves calls, and fn did not run.
bool RunOnUiThread(const std::function<void()>& fn);

// What coalesces updates: one owner (a window's model, say) and a slot of it.
struct UiUpdateKey {
    const void* owner = nullptr;
    int slot = 0;
    bool operator==(const UiUpdateKey&) const = default;
};

// Queues fn to run on the UI thread. While an update for the same key waits,
// fn replaces it and keeps its place in the order. An update must be short
// and must not throw (the program ends if one does). FALSE when no UI thread
// serves updates.
bool PostUiUpdate(UiUpdateKey key, std::function<void()> fn);
// Queues fn to run on the UI thread, never coalesced.
bool PostToUiThread(std::function<void()> fn);

// A weak reference to a window, so that a call or an update for a window
// that has gone is dropped. Made, read and cleared on the UI thread only;
// the reference itself may be held and released on any thread.
class UiWindowRef {
public:
    // The window, or null once it is destroyed or scheduled for destruction.
    wxWindow* Get() const;
    // Forgets the window: everything later for it is dropped.
    void Clear() { m_window = nullptr; }

private:
    friend std::shared_ptr<UiWindowRef> TrackWindow(wxWindow* window);
    wxWindow* m_window = nullptr;
};
using UiWindowHandle = std::shared_ptr<UiWindowRef>;

// Starts tracking a window (UI thread).
UiWindowHandle TrackWindow(wxWindow* window);

// The calls above for one window: fn gets the window, or does not run when it
// has gone. RunOnUiThread returns FALSE then.
bool RunOnUiThread(const UiWindowHandle& window, const std::function<void(wxWindow&)>& fn);
bool PostUiUpdate(const UiWindowHandle& window, int slot, std::function<void(wxWindow&)> fn);
