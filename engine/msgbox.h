// EngineMessageBox: how engine code running on a connection thread or a
// transfer worker asks the user something. The application installs the
// handler that shows the box on the user-interface thread for the asking
// thread, which waits for the answer; tests install a recording one. Without
// a handler the call shows nothing and answers IDOK.
#pragma once

#include <functional>

#include "cstring.h"
#include "wintypes.h"

// Styles and answers, with the values of the platform's message boxes.
constexpr UINT ENGINE_MB_OK = 0x00000000;
constexpr UINT ENGINE_MB_ICONSTOP = 0x00000010;
constexpr int ENGINE_IDOK = 1;

using EngineMessageBoxHandler = std::function<int(const CString& text, UINT flags)>;

// Installs the handler (any thread; an empty one removes it).
void SetEngineMessageBoxHandler(EngineMessageBoxHandler handler);

// Asks through the installed handler and returns its answer; IDOK without one.
int EngineMessageBox(const CString& text, UINT flags);
