// CCorvaneApp: the application object. Start-up (InitInstance) and shut-down
// (ExitInstance) of the main program, the command line, the recently used
// profiles, and the messages the engine's threads post to the user-interface
// thread, which it hands to the main window.
#pragma once

#include <wx/app.h>

#include <memory>

#include "cstring.h"
#include "wintypes.h"

class CConProfile;
class CMainFrame;

class CCorvaneApp : public wxApp {
public:
    CCorvaneApp();
    ~CCorvaneApp() override;

    bool OnInit() override;
    int OnExit() override;

    // The start-up steps; FALSE ends the program at once.
    BOOL InitInstance();
    int ExitInstance();

    // The command line: the arguments joined by single blanks.
    CString GetCommandLine() const { return m_strCommandLine; }
    CMainFrame* GetMainFrame() const { return m_pMainFrame; }

    BOOL m_bQuickViewPlus = FALSE;

private:
    BOOL ProcessCommandLine();
    void RouteThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);

    CString m_strCommandLine;
    CMainFrame* m_pMainFrame = nullptr;
};

wxDECLARE_APP(CCorvaneApp);
