// CMainFrame: the main window. Tool bar, status bar, the folder tree and the
// file list side by side above the FTP log. It owns the document, the log
// writer and the transfer dispatcher, passes the engine's messages on to the
// document and the status bar, and stays, hidden, while background
// transfers finish after the user closed it.
#pragma once

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <vector>

#include "commandids.h"
#include "cstring.h"
#include "msgqueue.h"
#include "sync.h"

class CCorvaneDoc;
class CConProfile;
class CFTPList;
class CFTPSplitter;
class CFTPTree;
class CHSplitter;
class CLogView;
class COptionsSheet;
class CTempFolder;
class wxDialog;
class wxMenu;

// Stores the window's show state (1 normal, 2 minimised, 3 maximised) and,
// in the normal state only, its rectangle: a minimised or maximised window
// keeps the last normal rectangle stored.
void SaveWindowPlacement(int showState, const wxRect& rect);

class CMainFrame : public wxFrame {
public:
    CMainFrame();
    ~CMainFrame() override;

    // Builds the window, its panes and bars and starts its threads; FALSE
    // when something could not be made (nothing runs then).
    BOOL Create();

    // Shows the window at start-up: minimised or maximised when the stored
    // show state says so and the placement is kept.
    void ShowAtStart();

    CCorvaneDoc* GetDocument() const { return m_pDoc.get(); }
    // The splitter sizes were first applied (once the window had its size).
    bool IsLaidOut() const { return m_bLaidOut; }
    // With a profile: connects the document to it at once. Without: the
    // start-up prompts (the e-mail question, once; the Connect dialog).
    void InitialConnect(const CConProfile* profile);
    // Connects to a stored profile by name, asking for a missing password.
    void ConnectToProfile(LPCTSTR name);
    void GoUpOneLevel();

    void ActivateTreePane();
    void ActivateListPane();
    void ActivateLogPane();

    // The engine's messages (through the window's message target, or handed
    // on by the application for messages posted to the thread).
    LRESULT OnEngineMessage(UINT message, WPARAM wParam, LPARAM lParam);
    HWND GetTargetHwnd() const;

    // Commands.
    void OnViewFtpLog();
    void OnViewToolbar();
    void OnViewStatusBar();
    void OnWindowVerticalSplit();
    void OnWindowHorizontalSplit();
    void OnToolsConnect();
    void OnToolsDisconnect();
    void OnUpOneLevel() { GoUpOneLevel(); }
    void OnFileSaveLogAs();
    void OnFindFiles();
    void OnFileNewWindow();
    // Opens the Options sheet on a page (the open one is raised instead).
    // The window takes no input until the sheet is gone; then it re-reads
    // its settings (WM_OPTIONSCHANGED).
    void OnViewOptions(int page = 0);
    COptionsSheet* GetOptionsSheet() const { return m_pOptions; }
    // Tools/Import and the two importers; FALSE only when the file cannot
    // be opened.
    void OnToolsImport();
    BOOL ImportWsFtpIni(LPCTSTR path);
    BOOL ImportTreeDat(LPCTSTR path);
    // Whether a command (designed id) is enabled now.
    bool IsCommandEnabled(int id) const;

    // Seams of the commands; tests replace them.
    // Runs a modal dialog: ShowModal.
    std::function<int(wxDialog&)> m_runModal;
    // Asks for the file Save Log As writes; false when cancelled.
    std::function<bool(CString& path)> m_chooseLogFile;
    // Asks for the site list Tools/Import reads; false when cancelled.
    std::function<bool(CString& path)> m_chooseImportFile;
    // Puts a profile name first in the recently used list: the application's.
    std::function<void(LPCTSTR name)> m_addRecent;
    // Starts a program from an argument vector: RunProgram.
    std::function<HANDLE(const CString& program, const std::vector<CString>& args)> m_runProgram;
    // The temporary folder the Options sheet moves: the application's.
    CTempFolder* m_pTempFolder = nullptr;
    // Runs when WM_OPTIONSCHANGED has been handled.
    std::function<void()> m_onOptionsChanged;

    // Panes (tests look at them).
    CHSplitter* m_wndSplitter = nullptr;
    CFTPSplitter* m_pInner = nullptr;
    CFTPTree* m_pTree = nullptr;
    CFTPList* m_pList = nullptr;
    CLogView* m_pLog = nullptr;
    BOOL m_bLogShown = FALSE;

    HANDLE m_hStopEvent;
    HANDLE m_hLogSettingsEvent;

private:
    class CTarget;

    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnFirstLayout();
    void UpdateTitle();
    void UpdateStatusText();
    void UpdateTransferBytes();
    void SaveLayout();
    void JoinThread(HANDLE& thread);
    void BuildMenus();
    void BindCommands();
    void OnMenuCommand(wxCommandEvent& event);
    bool InWaitedMessage() const;
    bool TryBefore(wxEvent& event) override;
    static bool EndsTheSession(int id);
    void FillRecentMenu();
    void MovePane(bool forward);
    int RunModal(wxDialog& dialog);
    // For tests of the whole program: the title, the file list's rows and
    // the tree as shown (empty without $CORVANE_UI_REPORT), and the report
    // file of those and the log.
    std::string ShownReport() const;
    void WriteReport(const std::string& shown) const;
    void WriteReport() const { WriteReport(ShownReport()); }
    void RouteThreadMessage(const MSG& msg);
    void DetachOptionsSheet();

    std::unique_ptr<CCorvaneDoc> m_pDoc;
    std::unique_ptr<CTarget> m_target;
    HANDLE m_hLogThread = nullptr;
    HANDLE m_hDispatchThread = nullptr;
    bool m_bLaidOut = false;
    bool m_bClosing = false;
    std::string m_shownAtClose;  // what the window showed before the close let the session go
    // Messages to the target being handled now: a thread that sent one waits
    // on it, and may hold a folder the close would delete.
    int m_nInMessage = 0;
    enum class CloseAfter { None, Asked, Forced };
    CloseAfter m_closeAfter = CloseAfter::None;  // a close put off until they return
    std::vector<int> m_afterMessage;  // commands that end the session, put off until they return
    bool m_bRouting = false;  // this window serves the thread's window-less messages
    wxWindow* m_pTracking = nullptr;  // the splitter whose bar the keyboard moves
    int m_nTrackStart = 0;
    CString m_strArchiePath;  // starts fpArchie; empty when it is not installed
    wxMenu* m_pFileMenu = nullptr;
    int m_nRecentShown = 0;  // recently used items in the File menu
    bool m_bForwarding = false;  // a command is on its way to the file list
    COptionsSheet* m_pOptions = nullptr;  // the open Options sheet
};
