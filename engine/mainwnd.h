// The program-wide main-window target and the user-interface thread: where
// the engine's threads send the folder messages (WM_FOLDERLISTED,
// WM_DESCRIPTIONSLOADED, WM_REFRESHFOLDER) and post WM_STATUSTEXT. The
// application (or a test) registers them; without a target nothing is sent.
#pragma once

#include <functional>

#include "cstring.h"
#include "msgqueue.h"
#include "wintypes.h"

constexpr UINT WM_STATUSTEXT = WM_USER + 200;
constexpr UINT WM_OPTIONSCHANGED = WM_USER + 202;
constexpr UINT WM_FOLDERLISTED = WM_USER + 203;
constexpr UINT WM_DESCRIPTIONSLOADED = WM_USER + 204;
constexpr UINT WM_REFRESHFOLDER = WM_USER + 205;
// Posted by a connection whose login never succeeded when an attempt ends
// without one (CSiteConnection::m_bLoginFailed).
constexpr UINT WM_CONNECTFAILED = WM_USER + 206;

void SetMainWindowTarget(HWND hwnd);
HWND GetMainWindowTarget();

// SendMessage to the main-window target; 0 when none is registered.
LRESULT SendToMainWindow(UINT message, WPARAM wParam, LPARAM lParam);
// PostMessage to it; FALSE when none is registered.
BOOL PostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam);

// The thread WM_STATUSTEXT goes to (the user-interface thread); 0 posts nothing.
void SetStatusTextThread(DWORD threadId);
DWORD GetStatusTextThread();

// g_strStatusText, under a lock. SetStatusText stores the text and posts
// WM_STATUSTEXT (wParam 0, lParam 0) to the user-interface thread when one is
// registered.
void SetStatusText(LPCTSTR text);
CString GetStatusText();

// The application's sound player ("EnableSound" is checked by the caller);
// without a hook nothing sounds.
void SetSoundHook(std::function<void(UINT)> hook);
void PlaySoundHook(UINT type);
