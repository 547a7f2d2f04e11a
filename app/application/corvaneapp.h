// CCorvaneApp: the application object. Start-up (InitInstance) and shut-down
// (ExitInstance) of the main program, the command line, the recently used
// profiles, and the messages the engine's threads post to the user-interface
// thread, which it hands to the main window.
#pragma once

#include <wx/app.h>

#include <functional>
#include <memory>

#include "cstring.h"
#include "resourcelib.h"
#include "tempfolder.h"
#include "wintypes.h"

class CConProfile;
class CMainFrame;
class CProfileMRUList;
class CUiScript;

class CCorvaneApp : public wxApp {
public:
    CCorvaneApp();
    ~CCorvaneApp() override;

    bool OnInit() override;
    // ExitInstance, once.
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

    // The commands the application handles, bound on the main window: the
    // help, the About box, and the document's File New, Open and Save
    // (Ctrl+N, Ctrl+O, Ctrl+S; a document file holds the folder cache).
    static void BindCommands(CMainFrame* frame);
    // Asks for the document file File Open reads (save false) or File Save
    // writes, proposing path; false when cancelled. Tests replace it.
    static inline std::function<bool(bool save, CString& path)> s_chooseDocumentFile;
    // The program's help: an HTML page beside the program.
    static CString HelpFilePath();
    // Opens the help page with the desktop's handler; a missing page is
    // reported by name.
    static void ShowHelp(const CString& path);
    static void OnHelpContents() { ShowHelp(HelpFilePath()); }
    static void ShowAboutBox(CMainFrame* frame);

    BOOL m_bQuickViewPlus = FALSE;

private:
    BOOL ProcessCommandLine();
    // ExitInstance less the toolkit's exit.
    void EndProgram();

    CString m_strCommandLine;
    CMainFrame* m_pMainFrame = nullptr;
    CResourceLibrary m_resources;
    CTempFolder m_tempFolder;
    std::unique_ptr<CProfileMRUList> m_pRecent;
    std::unique_ptr<CUiScript> m_pScript;  // tests of the whole program only
    bool m_bExited = false;
};

wxDECLARE_APP(CCorvaneApp);
