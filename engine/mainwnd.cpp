#include "mainwnd.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<HWND> g_mainWindow{nullptr};
std::atomic<DWORD> g_uiThreadId{0};

std::mutex g_statusLock;
CString g_strStatusText;

std::mutex g_soundLock;
std::function<void(UINT)> g_soundHook;

}  // namespace

void SetMainWindowTarget(HWND hwnd) { g_mainWindow = hwnd; }

HWND GetMainWindowTarget() { return g_mainWindow; }

LRESULT SendToMainWindow(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND target = g_mainWindow;
    return target ? SendMessage(target, message, wParam, lParam) : 0;
}

BOOL PostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND target = g_mainWindow;
    return target ? PostMessage(target, message, wParam, lParam) : FALSE;
}

void SetStatusTextThread(DWORD threadId) { g_uiThreadId = threadId; }

DWORD GetStatusTextThread() { return g_uiThreadId; }

void SetStatusText(LPCTSTR text) {
    {
        std::lock_guard<std::mutex> guard(g_statusLock);
        g_strStatusText = text ? text : "";
    }
    if (DWORD ui = g_uiThreadId) PostThreadMessage(ui, WM_STATUSTEXT, 0, 0);
}

CString GetStatusText() {
    std::lock_guard<std::mutex> guard(g_statusLock);
    return g_strStatusText;
}

void SetSoundHook(std::function<void(UINT)> hook) {
    std::lock_guard<std::mutex> guard(g_soundLock);
    g_soundHook = std::move(hook);
}

void PlaySoundHook(UINT type) {
    std::function<void(UINT)> hook;
    {
        std::lock_guard<std::mutex> guard(g_soundLock);
        hook = g_soundHook;
    }
    if (hook) hook(type);
}
