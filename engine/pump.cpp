/*
 * Runs a message loop for a limited time, sleeping between passes until input arrives or the time
 * is up.
 */
#include "pump.h"

#include "msgqueue.h"

void PumpMessages(DWORD milliseconds) {
    const DWORD deadline = GetTickCount() + milliseconds;
    MSG msg;
    for (;;) {
        // One pass: everything waiting now. WM_QUIT is dispatched (consumed) too.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        // The signed difference survives a wrap of the tick count: deadline 5 and now 0xFFFFFFFB
        // give 10 ms left.
        const auto left = static_cast<std::int32_t>(deadline - GetTickCount());
        if (left <= 0) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), TRUE);
    }
}
