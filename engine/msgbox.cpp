#include "msgbox.h"

#include <mutex>

namespace {
std::mutex g_handlerLock;
EngineMessageBoxHandler g_handler;
}  // namespace

void SetEngineMessageBoxHandler(EngineMessageBoxHandler handler) {
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_handler = std::move(handler);
}

int EngineMessageBox(const CString& text, UINT flags) {
    EngineMessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> guard(g_handlerLock);
        handler = g_handler;
    }
    // The box may stay open a long time: it is asked outside the lock.
    return handler ? handler(text, flags) : ENGINE_IDOK;
}
