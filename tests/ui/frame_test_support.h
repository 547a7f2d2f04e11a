// The program's main window in a test: made and shown on the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "mainframe.h"
#include "ui_test_support.h"

// Creates, sizes and shows a main window, runs setUp on it (UI thread), and
// waits until it is mapped and laid out. false when any step failed.
inline bool OpenMainFrame(CMainFrame*& frame, UiWindowHandle& handle, wxSize size = wxSize(900, 640),
                          const std::function<void(CMainFrame&)>& setUp = {}) {
    std::shared_ptr<std::atomic<bool>> mapped;
    bool created = false;
    const bool ran = RunOnUiThread([&] {
        frame = new CMainFrame;
        created = frame->Create();
        if (!created) return;
        frame->SetSize(size);
        mapped = ShowWatchingMap(frame);
        handle = TrackWindow(frame);
        if (setUp) setUp(*frame);
    });
    if (!ran || !created) return false;
    return WaitFor([&] { return mapped->load(); }, kDeadline) &&
           WaitFor([&] { return OnUi<bool>([&] { return frame->IsLaidOut(); }); }, kDeadline);
}
