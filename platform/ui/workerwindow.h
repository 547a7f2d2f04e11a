// A window that belongs to a worker thread but lives on the UI thread.
//
// The worker keeps the window's model (texts, scale, timer, job fields) on
// its own thread and drives the window through the layer: Create and Destroy
// are synchronous (the window exists when Create returns; it is gone when
// Destroy returns), updates are posted and coalesced per slot, and Call runs
// a function with the window and waits for it. When the window has gone (the
// worker destroyed it, or it was closed on the UI thread), updates and calls
// are dropped.
//
// A top-level window's memory is freed at the next idle time of the wx loop;
// until then it is hidden and gets nothing from its worker. So a window must
// hold its own reference (DuplicateHandleRef) to any handle it signals, and no
// pointer into its worker's model.
#pragma once

#include <functional>

#include "uithread.h"

class WorkerWindowBase {
public:
    WorkerWindowBase() = default;
    ~WorkerWindowBase() { Destroy(); }
    WorkerWindowBase(const WorkerWindowBase&) = delete;
    WorkerWindowBase& operator=(const WorkerWindowBase&) = delete;

    // Destroys the window on the UI thread and returns when it is done.
    void Destroy();
    // Whether Create succeeded and Destroy has not run since.
    bool IsCreated() const { return m_window != nullptr; }

protected:
    bool CreateWith(const std::function<wxWindow*()>& make);
    bool PostTo(int slot, std::function<void(wxWindow&)> fn) const;
    bool CallWith(const std::function<void(wxWindow&)>& fn) const;

private:
    UiWindowHandle m_window;
};

template <class W>
class WorkerWindow : public WorkerWindowBase {
public:
    // Runs make on the UI thread and keeps the window it returns. FALSE when a
    // window is already there, no UI thread serves calls or make returned null.
    bool Create(const std::function<W*()>& make) {
        return CreateWith([&]() -> wxWindow* { return make(); });
    }
    // Queues fn for the window; a later update of the same slot replaces it
    // while it waits.
    bool Post(int slot, std::function<void(W&)> fn) const {
        return PostTo(slot, [fn = std::move(fn)](wxWindow& w) { fn(static_cast<W&>(w)); });
    }
    // Runs fn with the window on the UI thread and waits; FALSE when it has gone.
    bool Call(const std::function<void(W&)>& fn) const {
        return CallWith([&](wxWindow& w) { fn(static_cast<W&>(w)); });
    }
};
