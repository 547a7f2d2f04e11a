// Serves the UI thread's queue from the wx event loop and carries calls and
// updates from other threads onto it.
//
// Anything queued for the UI thread runs the wake hook, which queues one
// drain event to the wx loop (coalesced: one pending at a time). A drain
// serves sent messages, then a bounded batch of posted messages and due
// timers, so that a flood of posts still lets wx events in. A one-shot
// wxTimer, re-armed after each drain and when the loop goes idle, serves the
// thread's timers when nothing else arrives.
#include "uithread.h"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "msgqueue.h"
#include "threadctx.h"

namespace {

constexpr UINT WM_UI_CALL = WM_USER + 0x7E00;
constexpr UINT WM_UI_UPDATES = WM_USER + 0x7E01;
constexpr int kDrainEventId = 1;
constexpr int kMessagesPerDrain = 64;

struct CallRecord {
    const std::function<void()>* fn = nullptr;
    bool ran = false;
    std::exception_ptr error;
};

struct PendingUpdate {
    bool keyed = false;
    UiUpdateKey key;
    std::function<void()> fn;
};

// Updates waiting for the UI thread, in the order first posted.
class UpdateQueue {
public:
    // Adds or replaces; true when the UI thread must be told (none was waiting).
    bool Add(bool keyed, UiUpdateKey key, std::function<void()>& fn) {
        std::lock_guard<std::mutex> g(m_lock);
        if (keyed) {
            auto same = [&](const PendingUpdate& u) { return u.keyed && u.key == key; };
            auto it = std::find_if(m_list.begin(), m_list.end(), same);
            if (it != m_list.end()) {
                std::swap(it->fn, fn);  // the replaced one dies outside the lock
                return false;
            }
        }
        m_list.push_back(PendingUpdate{keyed, key, std::move(fn)});
        return !std::exchange(m_told, true);
    }

    std::deque<PendingUpdate> TakeAll() {
        std::lock_guard<std::mutex> g(m_lock);
        m_told = false;
        return std::exchange(m_list, {});
    }

private:
    std::mutex m_lock;
    std::deque<PendingUpdate> m_list;
    bool m_told = false;
};

UpdateQueue g_updates;
std::atomic<HWND> g_callTarget{nullptr};
std::atomic<DWORD> g_uiThread{0};

// An update must not throw: the program ends if one does.
void RunPendingUpdates() noexcept {
    auto batch = g_updates.TakeAll();
    for (auto& u : batch) u.fn();
}

// Receives the calls and the update notices sent or posted to the UI thread.
class UiCallTarget : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override {
        if (message == WM_UI_UPDATES) {
            RunPendingUpdates();
        } else if (message == WM_UI_CALL) {
            RunCall(*reinterpret_cast<CallRecord*>(lParam));
        }
        return 0;
    }

private:
    static void RunCall(CallRecord& rec) {
        try {
            (*rec.fn)();
        } catch (...) {
            rec.error = std::current_exception();
        }
        rec.ran = true;
    }
};

// The wake hook's way into the wx loop; outlives the service for hooks in flight.
struct WakeGate {
    std::mutex lock;
    wxEvtHandler* handler = nullptr;
    std::atomic<bool> pending{false};

    void Wake() {
        std::lock_guard<std::mutex> g(lock);
        if (handler && !pending.exchange(true)) handler->QueueEvent(new wxThreadEvent(wxEVT_THREAD, kDrainEventId));
    }
};

class UiService : public wxEvtHandler {
public:
    UiService();
    ~UiService() override;

private:
    void Drain();
    void ArmTimer();
    void OnIdle(wxIdleEvent& event) {
        ArmTimer();
        event.Skip();
    }

    std::shared_ptr<WakeGate> m_gate = std::make_shared<WakeGate>();
    UiCallTarget m_target;
    wxTimer m_timer{this};
    DWORD m_armedDue = 0;
};

std::unique_ptr<UiService> g_service;

UiService::UiService() {
    m_target.CreateTarget();
    Bind(wxEVT_THREAD, [this](wxThreadEvent&) { Drain(); }, kDrainEventId);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Drain(); });
    wxTheApp->Bind(wxEVT_IDLE, &UiService::OnIdle, this);
    m_gate->handler = this;
    SetThreadWakeHook([gate = m_gate] { gate->Wake(); });
    g_uiThread.store(GetCurrentThreadId());
    g_callTarget.store(m_target.GetSafeHwnd());
    m_gate->Wake();  // whatever was queued before
}

UiService::~UiService() {
    g_callTarget.store(nullptr);
    g_uiThread.store(0);
    SetThreadWakeHook(nullptr);
    {
        std::lock_guard<std::mutex> g(m_gate->lock);
        m_gate->handler = nullptr;
    }
    if (wxTheApp) wxTheApp->Unbind(wxEVT_IDLE, &UiService::OnIdle, this);
    m_timer.Stop();
    m_target.DestroyWindow();
    // Calls already queued for the target return now without running.
    platform_detail::ServeSentMessages(platform_detail::Current());
    g_updates.TakeAll();
}

void UiService::Drain() {
    m_gate->pending.store(false);
    MSG msg;
    int served = 0;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            wxTheApp->ExitMainLoop();
        } else {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        if (++served == kMessagesPerDrain) {
            m_gate->Wake();  // the rest after the wx events waiting now
            break;
        }
    }
    ArmTimer();
}

void UiService::ArmTimer() {
    const int delay = platform_detail::NextTimerDelay(platform_detail::Current());
    if (delay < 0) {
        m_timer.Stop();
        return;
    }
    const DWORD due = GetTickCount() + static_cast<DWORD>(delay);
    if (m_timer.IsRunning() && due == m_armedDue) return;
    m_armedDue = due;
    m_timer.StartOnce(std::max(delay, 1));
}

}  // namespace

void InstallUiThreadService() {
    if (!g_service) g_service = std::make_unique<UiService>();
}

void UninstallUiThreadService() { g_service.reset(); }

DWORD GetUiThreadId() { return g_uiThread.load(); }

bool IsUiThread() {
    const DWORD ui = g_uiThread.load();
    return ui != 0 && ui == GetCurrentThreadId();
}

bool RunOnUiThread(const std::function<void()>& fn) {
    if (IsUiThread()) {
        fn();
        return true;
    }
    HWND target = g_callTarget.load();
    if (!target) return false;
    CallRecord rec;
    rec.fn = &fn;
    SendMessage(target, WM_UI_CALL, 0, reinterpret_cast<LPARAM>(&rec));
    if (rec.error) std::rethrow_exception(rec.error);
    return rec.ran;
}

static bool Post(bool keyed, UiUpdateKey key, std::function<void()> fn) {
    HWND target = g_callTarget.load();
    if (!target) return false;
    if (g_updates.Add(keyed, key, fn)) return PostMessage(target, WM_UI_UPDATES, 0, 0) != FALSE;
    return true;
}

bool PostUiUpdate(UiUpdateKey key, std::function<void()> fn) { return Post(true, key, std::move(fn)); }

bool PostToUiThread(std::function<void()> fn) { return Post(false, UiUpdateKey{}, std::move(fn)); }

wxWindow* UiWindowRef::Get() const {
    if (!m_window || m_window->IsBeingDeleted()) return nullptr;
    if (wxTheApp && wxTheApp->IsScheduledForDestruction(m_window)) return nullptr;
    return m_window;
}

UiWindowHandle TrackWindow(wxWindow* window) {
    auto ref = std::make_shared<UiWindowRef>();
    ref->m_window = window;
    if (window) {
        window->Bind(wxEVT_DESTROY, [ref](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == ref->m_window) ref->m_window = nullptr;
            event.Skip();
        });
    }
    return ref;
}

bool RunOnUiThread(const UiWindowHandle& window, const std::function<void(wxWindow&)>& fn) {
    if (!window) return false;
    bool alive = false;
    const bool ran = RunOnUiThread([&] {
        if (wxWindow* w = window->Get()) {
            alive = true;
            fn(*w);
        }
    });
    return ran && alive;
}

bool PostUiUpdate(const UiWindowHandle& window, int slot, std::function<void(wxWindow&)> fn) {
    if (!window) return false;
    return PostUiUpdate(UiUpdateKey{window.get(), slot}, [window, fn = std::move(fn)] {
        if (wxWindow* w = window->Get()) fn(*w);
    });
}
