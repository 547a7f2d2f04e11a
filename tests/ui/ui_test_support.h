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
#include <set>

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

// The widgets whose map GTK has handled and that were not unmapped or
// unrealized since, recorded from RecordMaps() on (UI thread): a window that
// shows itself while it is made can have its map handled before a test
// watches it. A window destroyed while mapped gets no unmap event; a widget
// made later at its address is not mapped for that.
inline std::set<void*>& MappedWidgets() {
    static std::set<void*> widgets;
    return widgets;
}

inline void RecordMaps() {
    using WidgetType = unsigned long (*)();
    using Lookup = unsigned (*)(const char*, unsigned long);
    using Hook = int (*)(void*, unsigned, const void*, void*);
    using AddHook = unsigned long (*)(unsigned, unsigned, Hook, void*, void (*)(void*));
    using GetObject = void* (*)(const void*);
    static auto widgetType = reinterpret_cast<WidgetType>(dlsym(RTLD_DEFAULT, "gtk_widget_get_type"));
    static auto lookup = reinterpret_cast<Lookup>(dlsym(RTLD_DEFAULT, "g_signal_lookup"));
    static auto addHook = reinterpret_cast<AddHook>(dlsym(RTLD_DEFAULT, "g_signal_add_emission_hook"));
    static auto getObject = reinterpret_cast<GetObject>(dlsym(RTLD_DEFAULT, "g_value_get_object"));
    if (!widgetType || !lookup || !addHook || !getObject) return;
    // The first parameter value is the widget; data tells map from the rest.
    Hook record = [](void*, unsigned count, const void* values, void* data) {
        if (count > 0) {
            void* widget = getObject(values);
            if (data) MappedWidgets().insert(widget);
            else MappedWidgets().erase(widget);
        }
        return 1;  // stays installed
    };
    static int mapTag = 1;
    addHook(lookup("map-event", widgetType()), 0, record, &mapTag, nullptr);
    addHook(lookup("unmap-event", widgetType()), 0, record, nullptr, nullptr);
    addHook(lookup("unrealize", widgetType()), 0, record, nullptr, nullptr);
}

// A flag raised once GTK has handled the map of a top-level window that is
// being shown (UI thread, in the same call as the Show): the X server reports
// the map later, and a window hidden before then is marked shown again by
// the toolkit's handler. Wait for it before a test hides the window.
inline std::shared_ptr<std::atomic<bool>> WatchMap(wxWindow* tlw) {
    using Connect = unsigned long (*)(void*, const char*, void (*)(), void*, void (*)(void*, void*), int);
    static auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    auto mapped = std::make_shared<std::atomic<bool>>(!connect || MappedWidgets().count(tlw->GetHandle()) > 0);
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

// The rectangle of a top-level window once the toolkit has taken in all the
// X server reported up to now and the window manager's frame stands there
// too (UI thread); an empty one while either is still to come. Right after
// a move the toolkit reports the place asked for, and the window manager's
// answer to an earlier move can still take the window back for a while.
inline wxRect SettledRect(wxWindow* tlw) {
    struct Frame {
        int x, y, width, height;
    };
    using Get = void* (*)(void*);
    using Default = void* (*)();
    using Count = int (*)(void*);
    using Free = void (*)(void*);
    using Extents = void (*)(void*, Frame*);
    static auto display = reinterpret_cast<Default>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static auto sync = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    static auto xdisplay = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
    static auto queued = reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "XPending"));
    static auto peek = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "gdk_display_peek_event"));
    static auto freeEvent = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "gdk_event_free"));
    static auto window = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static auto extents = reinterpret_cast<Extents>(dlsym(RTLD_DEFAULT, "gdk_window_get_frame_extents"));
    if (!display || !sync || !xdisplay || !queued || !peek || !freeEvent || !window || !extents)
        return tlw->GetRect();
    void* d = display();
    void* w = window(tlw->GetHandle());
    if (!d || !w) return tlw->GetRect();
    sync(d);  // what the server sent before this is queued now, if not handled
    if (queued(xdisplay(d)) > 0) return wxRect();
    if (void* event = peek(d)) {
        freeEvent(event);
        return wxRect();
    }
    Frame frame{};
    extents(w, &frame);
    const wxRect rect = tlw->GetRect();
    return rect == wxRect(frame.x, frame.y, frame.width, frame.height) ? rect : wxRect();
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
