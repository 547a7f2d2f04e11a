// The background transfer dispatcher and its workers. The dispatcher watches
// g_transQueue and runs TransferWorker for pending jobs, one worker after
// another on its own thread ("TransferMethod" 0) or each on a thread of its
// own, at most "MaxTransfers" at a time when "LimitTransfers" is set. A worker
// takes pending jobs until none is left, on one control connection that it
// keeps for consecutive jobs of one profile, and shows its own progress
// dialog. At the stop event the dispatcher ends once every worker it started
// has ended.
#pragma once

#include <atomic>
#include <functional>

#include "sync.h"
#include "wintypes.h"

// Workers running, in-line ones included.
extern std::atomic<int> g_nRunningWorkers;
// Set by the main window when the user closed it while workers ran.
extern std::atomic<BOOL> g_bCloseWhenIdle;

// The dispatcher; param is the manual-reset stop event. Returns 0.
UINT TransferDispatchThread(LPVOID param);
// One worker; param is the same stop event. Returns 0 when no job is left
// or at the stop event.
UINT TransferWorker(LPVOID param);
// Starts TransferDispatchThread on a new thread; the handle is the caller's
// to wait for and close.
HANDLE StartTransferDispatcher(HANDLE stopEvent);

// The main window's close: TRUE when the window may close now (no worker
// runs, or the last one asked for the close). Otherwise FALSE: the window
// hides, and the last worker to end sends it WM_CLOSE, for which this is TRUE.
// The close is decided once.
BOOL CloseWhenIdle();
// Forgets a close asked for (a new main window; tests).
void ResetCloseWhenIdle();

// Test seams of the workers.
struct TransferWorkerHooks {
    // TRUE makes the creation of a worker's control connection fail.
    std::function<bool()> failSocket;
    // Runs in the worker that lowered the count, after the decrement and
    // before it looks at g_bCloseWhenIdle; gets the count it left.
    std::function<void(int)> afterDecrement;
};
void SetTransferWorkerHooks(TransferWorkerHooks hooks);
