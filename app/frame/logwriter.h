// The log writer: a thread, started by the main frame with its panes, that
// moves the texts of g_logQueue into the log pane (CLogView) until the
// frame's stop event.
//
// Each text becomes one row: CR LF before it unless the pane is empty,
// trailing white space removed (so the pane never ends with a line break,
// and a blank text, trimmed with the CR LF before it, adds nothing).
// Before a text is added, a pane longer than "MaxFtpLogSize" + 1024
// characters keeps only its newest "MaxFtpLogSize" characters, wherever
// that cut falls. Afterwards the caret stands at the start of the last row,
// or with "LogHiLight" set the last row is selected, and scrolled into view.
//
// The thread is the pane's only writer and keeps the text's length itself:
// it takes all texts waiting in the queue, applies the rules above to each in
// turn and hands the result to the UI thread as one update (posted, at most
// one every 20 ms), so a flood of log lines costs the UI thread one change of
// the control per batch. The last row starts after the text's last CR or LF.
#pragma once

#include "sync.h"
#include "uithread.h"
#include "wintypes.h"

struct LogWriterParams {
    HANDLE stopEvent = nullptr;      // manual reset: the thread ends; texts still queued are dropped
    HANDLE settingsEvent = nullptr;  // automatic reset: read "LogHiLight" again
    UiWindowHandle pane;             // the CLogView (TrackWindow on the UI thread)
};

// The thread procedure: params is a LogWriterParams made with new, which the
// thread frees. Returns 0 once the stop event is signalled; by then the pane
// shows every text the thread took.
UINT LogWriterThread(LPVOID params);

// Starts LogWriterThread on a thread of the layer; the handle is signalled
// when it has ended (the caller closes it).
HANDLE StartLogWriter(LogWriterParams* params);
