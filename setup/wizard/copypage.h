// The Copy page: runs the copy of the distribution on the copy thread and
// shows its file and progress. Back, Next and Finish are off while it is
// shown; Cancel while the thread runs is held until the thread stops between
// files, then the wizard is cancelled. The page presses Next itself after a
// complete copy and Cancel after a failure.
#pragma once

#include <wx/wizard.h>

#include <atomic>
#include <memory>

#include "cstring.h"
#include "install.h"
#include "sync.h"
#include "uithread.h"

class SetupWizard;
class wxGauge;
class wxStaticText;
struct SetupPaths;

class CopyPage : public wxWizardPageSimple {
public:
    CopyPage(SetupWizard* wizard, const SetupPaths& paths, CString& installDir);
    // Stops the copy thread between files (closing its message box) and
    // waits for it.
    ~CopyPage() override;

    bool IsCopying() const { return m_thread != nullptr; }
    bool IsDone() const { return m_done; }
    bool HasSucceeded() const { return m_succeeded; }
    bool IsCancelHeld() const;

private:
    struct Shared;
    void OnChanged(wxWizardEvent& event);
    void OnCancel(wxWizardEvent& event);
    void OnCopyEnded(CopyResult result, const CString& installDir);
    void StartCopy();
    void Join();

    SetupWizard* m_wizard;
    const SetupPaths& m_paths;
    CString& m_installDir;
    std::shared_ptr<Shared> m_shared;
    UiWindowHandle m_self;
    HANDLE m_thread = nullptr;
    bool m_done = false;
    bool m_succeeded = false;
    wxGauge* m_progress = nullptr;
    wxStaticText* m_copying = nullptr;
    wxStaticText* m_to = nullptr;
};
