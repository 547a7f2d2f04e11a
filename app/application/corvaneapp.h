// CCorvaneApp: the application object. Start-up (InitInstance) and shut-down
// (ExitInstance) of the main program, the command line, the recently used
// profiles, and the messages the engine's threads post to the user-interface
// thread, which it hands to the main window.
#pragma once

#include <wx/app.h>

#include <memory>

#include "cstring.h"
#include "resourcelib.h"
#include "tempfolder.h"
#include "wintypes.h"

class CConProfile;
class CMainFrame;
class CProfileMRUList;

// The first command of the recently used profiles.
constexpr UINT ID_FILE_MRU_FILE1 = 57616;

class CCorvaneApp : public wxApp {
public:
    CCorvaneApp();
    ~CCorvaneApp() override;

    bool OnInit() override;
    int OnExit() override;

    // The start-up step on the stored settings: old values deleted, the
    // string lists loaded, "AppPath" written.
    static void TidySettings();
    // The start-up steps; FALSE ends the program at once.
    BOOL InitInstance();
    int ExitInstance();

    // The command line: the arguments joined by single blanks.
    CString GetCommandLine() const { return m_strCommandLine; }
    CMainFrame* GetMainFrame() const { return m_pMainFrame; }
    // The temporary folder, ending in "/" (any thread).
    CString GetTempPath() const;
    CTempFolder& GetTempFolder() { return m_tempFolder; }
    // Puts a profile name first in the recently used list.
    void AddToRecentFileList(LPCTSTR name);
    // The recently used profiles; null when the list is switched off.
    const CProfileMRUList* GetRecentList() const { return m_pRecent.get(); }
    // Connects to the recently used profile of the command; a profile that
    // cannot be loaded leaves the list.
    BOOL OnRecentProfile(UINT id);

    BOOL m_bQuickViewPlus = FALSE;

private:
    BOOL ProcessCommandLine();

    CString m_strCommandLine;
    CMainFrame* m_pMainFrame = nullptr;
    CResourceLibrary m_resources;
    CTempFolder m_tempFolder;
    std::unique_ptr<CProfileMRUList> m_pRecent;
};

wxDECLARE_APP(CCorvaneApp);
