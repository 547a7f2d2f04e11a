// Shared by the UI suites: workers on threads of the layer, a message target
// on the UI thread, reading state there and clicking buttons as wx would.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "msgqueue.h"
#include "sandbox.h"
#include "sync.h"
#include "uithread.h"

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// Runs fn on a thread of the layer; joined when destroyed.
class Worker {
public:
    explicit Worker(std::function<void()> fn) {
        m_thread = StartThread([fn = std::move(fn)] {
            fn();
            return DWORD{0};
        });
    }
    ~Worker() {
        // A worker left running would use the test's stack after it ended.
        if (!Ended(60s)) {
            std::fprintf(stderr, "a worker never ended\n");
            std::abort();
        }
        CloseHandle(m_thread);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool Ended(std::chrono::milliseconds deadline) const {
        return WaitForSingleObject(m_thread, static_cast<DWORD>(deadline.count())) == WAIT_OBJECT_0;
    }

private:
    HANDLE m_thread = nullptr;
};

// The value fn computes on the UI thread.
template <class T>
T OnUi(const std::function<T()>& fn) {
    T value{};
    EXPECT_TRUE(RunOnUiThread([&] { value = fn(); }));
    return value;
}

// A flag raised once GTK has handled the map of a top-level window that is
// being shown (UI thread, in the same call as the Show): the X server reports
// the map later, and a window hidden before then is marked shown again by
// the toolkit's handler. Wait for it before a test hides the window.
inline std::shared_ptr<std::atomic<bool>> WatchMap(wxWindow* tlw) {
    using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void (*)(void*, void*), int);
    static auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    auto mapped = std::make_shared<std::atomic<bool>>(!connect);
    // A window shown before it is watched may have had its map already.
    using GetWindow = void* (*)(void*);
    using GetState = int (*)(void*);
    static auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static auto getState = reinterpret_cast<GetState>(dlsym(RTLD_DEFAULT, "gdk_window_get_state"));
    constexpr int kWithdrawn = 1 << 0;  // GDK_WINDOW_STATE_WITHDRAWN
    if (getWindow && getState && tlw->IsShown())
        if (void* window = getWindow(tlw->GetHandle()); window && !(getState(window) & kWithdrawn)) *mapped = true;
    if (connect) {
        using OnMap = int (*)(void*, void*, void*);
        OnMap onMap = [](void*, void*, void* data) {
            static_cast<std::shared_ptr<std::atomic<bool>>*>(data)->get()->store(true);
            return 0;
        };
        connect(tlw->GetHandle(), "map-event", reinterpret_cast<void (*)()>(onMap),
                new std::shared_ptr<std::atomic<bool>>(mapped),
                [](void* data, void*) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); }, 0);
    }
    return mapped;
}

// Shows a top-level window (UI thread); the flag as WatchMap's.
inline std::shared_ptr<std::atomic<bool>> ShowWatchingMap(wxWindow* tlw) {
    auto mapped = WatchMap(tlw);
    tlw->Show();
    return mapped;
}

// Waits until a window whose destruction was asked for is gone entirely. Its
// handle reads null as soon as the deletion is scheduled, before the window
// and its children are deleted (and save their settings), so a test that
// then restored the environment could race those last writes.
inline bool WaitDestroyed(const UiWindowHandle& handle, wxWindow* window, std::chrono::milliseconds deadline) {
    return WaitFor(
        [&] {
            return OnUi<bool>([&] {
                return handle->Get() == nullptr && !wxTheApp->IsScheduledForDestruction(window) &&
                       !wxTopLevelWindows.Find(window);
            });
        },
        deadline);
}

// Presses a button the way a click does: its wxEVT_BUTTON, from the button.
inline void Click(wxWindow* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// A message target on the UI thread that counts what it handles.
class UiRecorder : public CWnd {
public:
    static constexpr UINT kPing = WM_USER + 1;
    static constexpr UINT kDouble = WM_USER + 2;

    // Made and destroyed on the UI thread, which owns it.
    static std::shared_ptr<UiRecorder> Make() {
        std::shared_ptr<UiRecorder> r;
        RunOnUiThread([&] {
            r.reset(new UiRecorder, [](UiRecorder* p) { RunOnUiThread([p] { delete p; }); });
            r->CreateTarget();
        });
        return r;
    }

    LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override {
        if (!IsUiThread()) offUiThread = true;
        if (message == WM_TIMER) ++ticks;
        if (message == kPing) ++pings;
        return message == kDouble ? lParam * 2 : 0;
    }

    std::atomic<int> ticks{0};
    std::atomic<int> pings{0};
    std::atomic<bool> offUiThread{false};
};
