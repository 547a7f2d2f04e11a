// The worker's side of a window on the UI thread.
#include "workerwindow.h"

#include <wx/window.h>

bool WorkerWindowBase::CreateWith(const std::function<wxWindow*()>& make) {
    if (m_window) return false;
    UiWindowHandle made;
    RunOnUiThread([&] {
        if (wxWindow* w = make()) made = TrackWindow(w);
    });
    m_window = std::move(made);
    return m_window != nullptr;
}

void WorkerWindowBase::Destroy() {
    if (!m_window) return;
    UiWindowHandle window = std::move(m_window);
    RunOnUiThread([&] {
        if (wxWindow* w = window->Get()) w->Destroy();
        window->Clear();
    });
}

bool WorkerWindowBase::PostTo(int slot, std::function<void(wxWindow&)> fn) const {
    return PostUiUpdate(m_window, slot, std::move(fn));
}

bool WorkerWindowBase::CallWith(const std::function<void(wxWindow&)>& fn) const { return RunOnUiThread(m_window, fn); }
