// The main window of the tests: a message target on a thread of its own that
// serves its queue, registered as the main-window target while it lives.
// The handler runs on that thread for every message the target gets.
#pragma once

#include <functional>

#include "mainwnd.h"
#include "msgqueue.h"
#include "sync.h"

class MainWindowThread {
public:
    using Handler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

    explicit MainWindowThread(Handler handler) : m_handler(std::move(handler)) {
        m_ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_thread = StartThread([this] { return Run(); }, &m_tid);
        WaitForSingleObject(m_ready, INFINITE);
        SetMainWindowTarget(m_hwnd);
    }
    ~MainWindowThread() {
        SetMainWindowTarget(nullptr);
        PostThreadMessage(m_tid, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        CloseHandle(m_ready);
    }
    MainWindowThread(const MainWindowThread&) = delete;
    MainWindowThread& operator=(const MainWindowThread&) = delete;

    HWND hwnd() const { return m_hwnd; }

private:
    class Target : public CWnd {
    public:
        explicit Target(const Handler& handler) : m_handler(handler) {}
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            m_handler(m, w, l);
            return 0;
        }

    private:
        const Handler& m_handler;
    };
    DWORD Run() {
        Target target(m_handler);
        target.CreateTarget();
        m_hwnd = target.m_hWnd;
        SetEvent(m_ready);
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
        target.DestroyWindow();
        return 0;
    }

    Handler m_handler;
    HANDLE m_ready = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_tid = 0;
    HWND m_hwnd = nullptr;
};
