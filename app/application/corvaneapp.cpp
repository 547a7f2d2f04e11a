#include "corvaneapp.h"

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "aboutdlg.h"
#include "archive.h"
#include "commandline.h"
#include "conprofile.h"
#include "corvanedoc.h"
#include "datasocket.h"
#include "desktopopen.h"
#include "foldercache.h"
#include "ftplist.h"
#include "helpers.h"
#include "mainframe.h"
#include "mainmenus.h"
#include "mainwnd.h"
#include "msgbox.h"
#include "msgqueue.h"
#include "profilemru.h"
#include "progresswnd.h"
#include "questionhandler.h"
#include "reghelpers.h"
#include "registry.h"
#include "settings.h"
#include "resourcelib.h"
#include "securepasswords.h"
#include "stringlists.h"
#include "strtable.h"
#include "tempfolder.h"
#include "transprogress.h"
#include "uiquestion.h"
#include "uithread.h"
#include "uninstall.h"
#include "view.h"


namespace {

constexpr const char* kSettingsKey = "Software\\Corvane\\Corvane\\Settings";
constexpr UINT IDS_NO_HELP = 62330;
constexpr UINT IDS_OPEN_DOC_FAILED = 62331;
constexpr UINT IDS_SAVE_DOC_FAILED = 62332;
constexpr const char* kHelpFileName = "kivo.html";

// The path goes in as the proposed name and comes out as the chosen one; cancelling the dialog
// leaves it unchanged.
bool ChooseDocumentFile(CMainFrame* frame, bool save, CString& path) {
    if (CCorvaneApp::s_chooseDocumentFile) return CCorvaneApp::s_chooseDocumentFile(save, path);
    wxFileDialog dlg(frame, save ? "Save As" : "Open", wxEmptyString, wxString::FromUTF8(path.str()), "*",
                     save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dlg.ShowModal() != wxID_OK) return false;
    path = dlg.GetPath().utf8_string().c_str();
    return true;
}

CString FileTitle(const CString& path) {
    const int slash = path.ReverseFind('/');
    return slash < 0 ? path : path.Mid(slash + 1);
}

// File Open: the folder cache from a document file, belonging to no
// connection; the views start over empty.
void OpenDocumentFile(CMainFrame* frame, CString& docPath) {
    CString path;
    if (!ChooseDocumentFile(frame, false, path)) return;
    CCorvaneDoc* doc = frame->GetDocument();
    if (!doc->SaveModified()) return;
    CString text;
    // Prepared here because a missing file and one that cannot be read are reported with the same
    // text.
    text.Format(LoadStringText(IDS_OPEN_DOC_FAILED), path.c_str());
    if (!FileExists(path)) {
        EngineMessageBox(text, MB_ICONEXCLAMATION);
        return;
    }
    // The file the user chose may be reached through a link; the document
    // keeps what it holds until the file has been read whole.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path.c_str(), error);
    CFolderCache loaded;
    CString currentPath;
    // The folders are read first and the current path second, so a document file has to hold them
    // in that order. The error is tested before LoadFile is called, so a path that could not be
    // resolved is not opened.
    if (error || !CFolderCache::LoadFile(CString(target.string()), [&](CArchive& ar) {
            loaded.Load(ar);
            ar >> currentPath;
        })) {
        EngineMessageBox(text, MB_ICONEXCLAMATION);
        return;
    }
    // Asked only after the file has been read, so that an unreadable file does not cost the user a
    // running transfer. Each return up to here leaves docPath and the title as they were.
    if (!doc->ConfirmEndTransfer()) return;
    doc->ReplaceContents(loaded, currentPath);
    docPath = path;
    doc->SetTitle(FileTitle(path));
    doc->UpdateAllViews(nullptr, HINT_FOLDER, nullptr);
}

// File Save: the folder cache into the document's file, asked for (the
// document's title proposed) while it has none.
void SaveDocumentFile(CMainFrame* frame, CString& docPath) {
    CCorvaneDoc* doc = frame->GetDocument();
    CString path = docPath;
    if (path.IsEmpty()) {
        path = doc->GetTitle();
        if (!ChooseDocumentFile(frame, true, path)) return;
    }
    if (!CFolderCache::StoreFile(path, [doc](CArchive& ar) { doc->Serialize(ar); })) {
        CString text;
        text.Format(LoadStringText(IDS_SAVE_DOC_FAILED), path.c_str());
        EngineMessageBox(text, MB_ICONEXCLAMATION);
        return;
    }
    // Taken over only after the file was written. When a first save fails, docPath stays empty and
    // the next save asks for a name again.
    docPath = path;
    doc->SetTitle(FileTitle(path));
}

}  // namespace

// For tests of the whole program only: $CORVANE_UI_SCRIPT names a file of
// user actions, one a line, that stand in for the user; what they met is
// appended to that path + ".out" ("error: ..." when one could not be done).
//   box yes|no|ok|cancel    answers the next message box
//   click ID, type ID TEXT  act on the modal dialog being shown, until it
//                           ends or the next line is not one of these
//   wait-row NAME, menu ID, close
//                           run in turn once start-up is done: wait until
//                           the file list shows that row; choose a main-menu
//                           command as the user does (the menus opened
//                           first; the window's title after it is noted);
//                           close the main window
class CUiScript : public wxEvtHandler {
public:
    // Gives null when the variable is unset or empty or the file cannot be opened; OnInit then
    // leaves the message boxes and dialogs to the user.
    static std::unique_ptr<CUiScript> FromEnvironment() {
        const char* path = std::getenv("CORVANE_UI_SCRIPT");
        if (!path || !*path) return nullptr;
        std::ifstream in(path);
        if (!in) return nullptr;
        std::unique_ptr<CUiScript> script(new CUiScript(std::string(path) + ".out"));
        std::string text;
        while (std::getline(in, text)) {
            // Empty lines and lines beginning with "#" are dropped. The first blank ends the verb
            // and the rest is kept whole: "type 1001 my name" becomes the verb "type" and the
            // argument "1001 my name", which Act splits further.
            if (text.empty() || text[0] == '#') continue;
            const size_t blank = text.find(' ');
            script->m_lines.push_back(
                {text.substr(0, blank), blank == std::string::npos ? std::string() : text.substr(blank + 1)});
        }
        return script;
    }

    int AnswerBox(const CString& text, UINT flags) {
        // Held from the look at the first line until it is taken, so that no other thread can take
        // the same line in between.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const std::string shown(text);
        // Cut at the first line break so that a box with a long text still fills one line of the
        // output.
        Record("box " + shown.substr(0, shown.find_first_of("\r\n")));
        // The reply when the script has no usable answer: OK for a box with only that button, No
        // for the others.
        const int refusal = (flags & MB_TYPEMASK) == MB_OK ? IDOK : IDNO;
        // A line of another kind is left in the queue.
        if (!Next("box")) {
            Record("error: no answer for this box");
            return refusal;
        }
        const std::string answer = Take().arg;
        if (answer == "yes") return IDYES;
        if (answer == "no") return IDNO;
        if (answer == "ok") return IDOK;
        if (answer == "cancel") return IDCANCEL;
        Record("error: unknown answer " + answer);
        return refusal;
    }

    int RunDialog(wxDialog& dlg) {
        Record("dialog " + dlg.GetTitle().utf8_string());
        // Set beforehand so that a dialog that closes without setting a result of its own counts
        // as cancelled.
        dlg.SetReturnCode(wxID_CANCEL);
        // Show returns at once, where ShowModal would wait for the dialog to end, so the loop
        // below can feed it the script's lines.
        dlg.Show();
        while (dlg.IsShown()) {
            Line line;
            {
                // The lock ends before Act runs. A click may start work whose message box is
                // answered on another thread, and AnswerBox needs this mutex there.
                std::lock_guard<std::recursive_mutex> lock(m_mutex);
                if (!Next("click") && !Next("type")) break;
                line = Take();
            }
            Act(dlg, line);  // may show a message box
        }
        // The dialog closed itself, so its own result counts. If it is still shown, the script has
        // no more lines for it; it is then hidden and treated as cancelled so that the caller can
        // go on.
        if (!dlg.IsShown()) return dlg.GetReturnCode();
        Record("error: the dialog was left open");
        dlg.Hide();
        return wxID_CANCEL;
    }

    void Start() { m_timer.Start(kStepMs); }

private:
    static constexpr int kStepMs = 50;
    static constexpr auto kWaitLimit = std::chrono::seconds(30);

    struct Line {
        std::string verb;
        std::string arg;
    };

    // Opened for appending, so the results of earlier runs with the same script stay in the file.
    explicit CUiScript(const std::string& outPath) : m_out(outPath, std::ios::app), m_timer(this) {
        Bind(wxEVT_TIMER, &CUiScript::OnTimer, this);
    }

    bool Next(const char* verb) const { return !m_lines.empty() && m_lines.front().verb == verb; }
    Line Take() {
        // The queue must not be empty here, since front and pop_front have no defined result on an
        // empty deque.
        Line line = m_lines.front();
        m_lines.pop_front();
        m_waitStart.reset();
        return line;
    }
    void Record(const std::string& text) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // std::endl flushes after each entry, so what has been noted is in the file even if the
        // program ends abruptly later.
        m_out << text << std::endl;
    }

    void Act(wxDialog& dlg, const Line& line) {
        const size_t blank = line.arg.find(' ');
        // atoi gives 0 for text that is not a number, so such an ID ends in the error below, just
        // like an ID that no control of the dialog has.
        const int id = std::atoi(line.arg.substr(0, blank).c_str());
        wxWindow* control = id ? dlg.FindWindow(id) : nullptr;
        if (!control) {
            Record("error: no control " + line.arg.substr(0, blank));
            return;
        }
        if (line.verb == "click") {
            wxCommandEvent click(wxEVT_BUTTON, id);
            click.SetEventObject(control);
            // ProcessEvent returns only after the handlers have run, and a button event climbs
            // from the control to the dialog. RunDialog can therefore test right afterwards
            // whether the click closed it.
            control->GetEventHandler()->ProcessEvent(click);
        } else if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) {
            // SetValue replaces the whole text and, unlike ChangeValue, also sends the text event,
            // so the dialog reacts as it does to typing. "type 1001" without a text empties the
            // field.
            edit->SetValue(wxString::FromUTF8(blank == std::string::npos ? "" : line.arg.substr(blank + 1)));
        } else {
            Record("error: control " + std::to_string(id) + " takes no text");
        }
    }

    // One step after start-up: the first line, unless it waits on.
    void OnTimer(wxTimerEvent&) {
        auto* app = dynamic_cast<CCorvaneApp*>(wxApp::GetInstance());
        CMainFrame* frame = app ? app->GetMainFrame() : nullptr;
        Line line;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            // The frame pointer is null once the main window has been destroyed; the timer then
            // has nothing left to act on.
            if (m_lines.empty() || !frame) {
                m_timer.Stop();
                return;
            }
            line = m_lines.front();
        }
        if (line.verb == "wait-row") {
            if (ShowsRow(frame, line.arg)) {
                Record("row " + line.arg + " in " + std::string(frame->GetDocument()->GetCurrentPath()) + " of " +
                       frame->GetTitle().utf8_string());
            } else {
                {
                    // A box answered on another thread restarts the wait.
                    std::lock_guard<std::recursive_mutex> lock(m_mutex);
                    const auto now = std::chrono::steady_clock::now();
                    if (!m_waitStart) m_waitStart = now;
                    // Returns with the line still first in the queue, so the next tick, 50 ms
                    // later, looks for the row again. After 30 seconds the error is noted and the
                    // script moves on.
                    if (now - *m_waitStart < kWaitLimit) return;
                }
                Record("error: no row " + line.arg);
            }
        } else if (line.verb == "menu") {
            ChooseMenuCommand(frame, std::atoi(line.arg.c_str()));
        } else if (line.verb != "close") {
            Record("error: unknown action " + line.verb);
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            Take();
        }
        if (line.verb == "close") {
            // Stopped before the window closes, so that no tick works on a window that is going
            // away; lines after "close" are not run by the timer.
            m_timer.Stop();
            frame->Close();
        }
    }

    static bool ShowsRow(CMainFrame* frame, const std::string& name) {
        // The name must equal the text of the first column exactly, including case.
        for (long row = 0; row < frame->m_pList->RowCount(); ++row)
            if (frame->m_pList->RowText(row, 0).utf8_string() == name) return true;
        return false;
    }

    void ChooseMenuCommand(CMainFrame* frame, int id) {
        wxMenuBar* bar = frame->GetMenuBar();
        for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
            // The handlers of the open event and of UpdateUI may change or disable items. Both run
            // for each menu first, so that the lookup below sees the state a user would see.
            wxMenuEvent open(wxEVT_MENU_OPEN, 0, bar->GetMenu(i));
            open.SetEventObject(frame);
            frame->GetEventHandler()->ProcessEvent(open);
            bar->GetMenu(i)->UpdateUI(frame);
        }
        const wxMenuItem* item = bar->FindItem(WxCommandId(id));
        if (!item || !item->IsEnabled()) {
            Record("error: no enabled menu item " + std::to_string(id));
            return;
        }
        // Read before the command runs, because the command may rebuild the menus and leave item
        // pointing at nothing.
        const std::string label = item->GetItemLabel().utf8_string();
        wxCommandEvent command(wxEVT_MENU, WxCommandId(id));
        command.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(command);
        Record("menu " + std::to_string(id) + " " + label + " -> " + frame->GetTitle().utf8_string());
    }

    // Guards m_lines, m_waitStart and the writing to m_out, which message boxes on other threads
    // use as well. It has to be recursive because AnswerBox calls Record while holding it.
    std::recursive_mutex m_mutex;
    std::deque<Line> m_lines;
    std::ofstream m_out;
    wxTimer m_timer;
    // Set by the first look that does not find the row, and cleared whenever a line is taken.
    std::optional<std::chrono::steady_clock::time_point> m_waitStart;
};

void CCorvaneApp::TidySettings() {
    // Values an older version kept and this one does not use.
    for (const char* name : {"TempPath", "Archie", "AutoReconnect", "UploadPath"}) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) continue;
        RegDeleteValue(key, name);
        RegCloseKey(key);
    }
    g_descFileNames.Load();
    g_asciiExtensions.Load();
    // Where the setup program finds this one.
    WriteProfileString("Settings", "AppPath", GetModuleDir());
}

CCorvaneApp::CCorvaneApp() = default;
CCorvaneApp::~CCorvaneApp() = default;

bool CCorvaneApp::OnInit() {
    // The boundaries between arguments are lost on purpose of the joined form: "//My" and "Server"
    // as two arguments give the same line as "//My Server" as one, so a profile name with single
    // blanks reads back whole.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) m_strCommandLine += " ";
        m_strCommandLine += argv[i].utf8_string().c_str();
    }
    SetAppName("Corvane");
    SetAppDisplayName("Corvane");
    // The services and hooks go in before InitInstance, which can already need them: an ftp URL
    // without a host, for one, raises a message box there.
    InstallUiThreadService();
    InstallEngineQuestionHandler();
    InstallProgressWindowFactory();
    SetStatusTextThread(GetUiThreadId());
    SetTransferBytesThread(GetUiThreadId());
    SetSoundHook([](UINT) { wxBell(); });
    m_pScript = CUiScript::FromEnvironment();
    if (CUiScript* script = m_pScript.get())
        SetEngineMessageBoxHandler(
            [script](const CString& text, UINT flags) { return script->AnswerBox(text, flags); });
    return InitInstance() != FALSE;
}

int CCorvaneApp::OnExit() {
    if (m_bExited) return 0;
    m_bExited = true;
    return ExitInstance();
}

BOOL CCorvaneApp::InitInstance() {
    m_resources.Load();
    if (IsUninstallCommand(m_strCommandLine)) {
        if (m_tempFolder.Setup()) m_tempFolder.Clean();
        StartUninstall();
        return FALSE;
    }
    TidySettings();
    if (ReadSetting(settings::kSecure) == 0) SecureStoredPasswords();
    m_bQuickViewPlus = RegKeyPathExists(HKEY_CURRENT_USER, "Software\\Inso\\Quick View Plus");
    m_pRecent = CreateProfileMRUList();
    if (!m_tempFolder.Setup()) return FALSE;

    auto* frame = new CMainFrame;
    if (!frame->Create()) {
        frame->Destroy();
        return FALSE;
    }
    m_pMainFrame = frame;
    BindCommands(frame);
    if (CUiScript* script = m_pScript.get())
        frame->m_runModal = [script](wxDialog& dlg) { return script->RunDialog(dlg); };
    SetTopWindow(frame);
    frame->Bind(wxEVT_DESTROY, [this, frame](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame) m_pMainFrame = nullptr;
        event.Skip();
    });
    frame->ShowAtStart();
    // A session that ends (or a kill) closes the window as the user would.
    SetSignalHandler(SIGTERM, [](int) {
        auto* app = dynamic_cast<CCorvaneApp*>(wxApp::GetInstance());
        if (!app) return;
        if (CMainFrame* main = app->GetMainFrame()) main->Close(true);
        // In the loop of a dialog (or before the main loop runs) the program
        // cannot unwind to its end: it ends here, its clean-up done.
        const wxEventLoopBase* active = wxEventLoopBase::GetActive();
        if (active && active != app->GetMainLoop()) {
            // Without the toolkit's own exit: it would delete the closed
            // window and with it a dialog that lives on the loop's stack.
            if (!app->m_bExited) {
                app->m_bExited = true;
                app->EndProgram();
            }
            std::fflush(nullptr);
            std::_Exit(0);
        }
    });
    const BOOL started = ProcessCommandLine();
    if (m_pScript) m_pScript->Start();
    return started;
}

int CCorvaneApp::ExitInstance() {
    EndProgram();
    return wxApp::OnExit();
}

void CCorvaneApp::EndProgram() {
    if (CleanTempFolderOnExit()) m_tempFolder.Clean();
    if (m_pRecent) m_pRecent->WriteList();
    m_resources.Unload();
    SetStatusTextThread(0);
    SetTransferBytesThread(0);
    SetSoundHook(nullptr);
    SetEngineMessageBoxHandler(nullptr);
    m_pScript.reset();
    UninstallUiThreadService();
}

BOOL CCorvaneApp::ProcessCommandLine() {
    const ParsedCommandLine parsed = ParseCommandLine(m_strCommandLine);
    if (parsed.kind == CommandLineKind::InvalidUrl) {
        ReportInvalidUrl();
        // TRUE keeps the program running with its window open and unconnected.
        return TRUE;
    }
    const std::optional<CConProfile> profile = ProfileForCommandLine(parsed);
    // Null means that the line named no target. Otherwise the pointer leads to a local object and
    // is good only until this function returns.
    m_pMainFrame->InitialConnect(profile ? &*profile : nullptr);
    return TRUE;
}

void CCorvaneApp::AddToRecentFileList(LPCTSTR name) {
    if (m_pRecent) m_pRecent->Add(name);
}

BOOL CCorvaneApp::OnRecentProfile(UINT id) {
    if (!m_pRecent || !m_pMainFrame) return FALSE;
    // Command 57616 is entry 0 and 57618 is entry 2. For an index outside the list GetName gives
    // an empty name and Remove does nothing.
    const int index = static_cast<int>(id) - ID_FILE_MRU_FILE1;
    CConProfile profile(m_pRecent->GetName(index));
    if (!profile.Load()) {
        m_pRecent->Remove(index);
        return FALSE;
    }
    m_pMainFrame->InitialConnect(&profile);
    return TRUE;
}

CString CCorvaneApp::GetTempPath() const { return m_tempFolder.GetPath(); }

void CCorvaneApp::BindCommands(CMainFrame* frame) {
    // Contents, Topics, F1, Shift+F1 and the default help all open the one
    // help page: it has no topics of its own.
    for (int id : {ID_HELP_CONTENTS, ID_HELP_FINDER, ID_DEFAULT_HELP, ID_HELP, ID_CONTEXT_HELP})
        frame->Bind(wxEVT_MENU, [](wxCommandEvent&) { OnHelpContents(); }, WxCommandId(id));
    frame->Bind(wxEVT_MENU, [frame](wxCommandEvent&) { ShowAboutBox(frame); }, WxCommandId(ID_APP_ABOUT));
    // The document's file, once it was opened or saved; a new document has none.
    auto docPath = std::make_shared<CString>();
    // The three handlers below share one string through their copies of the pointer, so a path set
    // by Open is the one Save writes to. It lives until the last of them is gone.
    frame->Bind(
        wxEVT_MENU,
        [frame, docPath](wxCommandEvent&) {
            CCorvaneDoc* doc = frame->GetDocument();
            // Tested from left to right: a user who does not want to end the transfer is not asked
            // about saving. Either refusal keeps the document and its path.
            if (!doc->ConfirmEndTransfer() || !doc->SaveModified()) return;
            doc->OnNewDocument();
            docPath->Empty();
        },
        WxCommandId(ID_FILE_NEW));
    frame->Bind(wxEVT_MENU, [frame, docPath](wxCommandEvent&) { OpenDocumentFile(frame, *docPath); },
                WxCommandId(ID_FILE_OPEN));
    frame->Bind(wxEVT_MENU, [frame, docPath](wxCommandEvent&) { SaveDocumentFile(frame, *docPath); },
                WxCommandId(ID_FILE_SAVE));
}

CString CCorvaneApp::HelpFilePath() { return GetModuleDir() + kHelpFileName; }

void CCorvaneApp::ShowHelp(const CString& path) {
    if (FileExists(path)) {
        OpenWithDesktop(path);
        return;
    }
    CString text;
    text.Format(LoadStringText(IDS_NO_HELP), path.c_str());
    EngineMessageBox(text, MB_ICONEXCLAMATION);
}

void CCorvaneApp::ShowAboutBox(CMainFrame* frame) {
    CAboutDlg dlg(frame);
    // InitInstance sets m_runModal when a script is present, so that RunDialog works the box
    // instead of a modal loop waiting for the user.
    if (frame->m_runModal) frame->m_runModal(dlg);
    else dlg.DoModal();
}
