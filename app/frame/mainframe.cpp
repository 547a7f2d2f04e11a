#include "mainframe.h"

#include <wx/evtloop.h>
#include <wx/menu.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "corvaneapp.h"
#include "corvanedoc.h"
#include "datasocket.h"
#include "firstshow.h"
#include "ftpdir.h"
#include "ftplist.h"
#include "ftpsplitter.h"
#include "ftptree.h"
#include "hsplitter.h"
#include "logview.h"
#include "logwriter.h"
#include "mainmenus.h"
#include "mainwnd.h"
#include "profilemru.h"
#include "pump.h"
#include "reghelpers.h"
#include "registry.h"
#include "sessioncommands.h"
#include "settings.h"
#include "strtable.h"
#include "transjob.h"
#include "transprogress.h"
#include "transworker.h"
#include "treectrl.h"

namespace {

constexpr UINT IDS_APP_TITLE = 57344;
constexpr DWORD kJoinStepMs = 250;
constexpr int kStatusBytesField = 2;
constexpr int kTrackStep = 8;

// ---- The document's commands ----
// After the file list, a command goes to the document (doccommands.cpp).

// The update of a document command; a check mark only where the item or
// tool can show one.
bool UpdateDocumentCommand(CCorvaneDoc& doc, int id, wxUpdateUIEvent& event) {
    wxUpdateUIEvent update(event.GetId());
    update.SetEventObject(event.GetEventObject());
    if (!doc.OnUpdateCommand(id, update)) return false;
    if (update.GetSetEnabled()) event.Enable(update.GetEnabled());
    if (update.GetSetText()) event.SetText(update.GetText());
    if (update.GetSetChecked()) {
        bool checkable = true;
        if (auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject())) {
            const wxMenuItem* item = menu->FindItem(event.GetId());
            checkable = item && item->IsCheckable();
        } else if (auto* bar = dynamic_cast<wxToolBar*>(event.GetEventObject())) {
            const wxToolBarToolBase* tool = bar->FindById(event.GetId());
            checkable = tool && tool->CanBeToggled();
        }
        if (checkable) event.Check(update.GetChecked());
    }
    return true;
}

// ---- end of the document's commands ----

}  // namespace

// The window's message target on the user-interface thread: where the
// engine's threads send and post their messages.
class CMainFrame::CTarget : public CWnd {
public:
    explicit CTarget(CMainFrame& frame) : m_frame(frame) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        ++m_frame.m_nInMessage;
        const LRESULT result = m_frame.OnEngineMessage(message, wParam, lParam);
        if (--m_frame.m_nInMessage == 0 && m_frame.m_closeAfter != CloseAfter::None) {
            const bool force = m_frame.m_closeAfter == CloseAfter::Forced;
            m_frame.m_closeAfter = CloseAfter::None;
            m_frame.m_afterMessage.clear();
            m_frame.CallAfter([frame = &m_frame, force] { frame->Close(force); });
        } else if (m_frame.m_nInMessage == 0 && !m_frame.m_afterMessage.empty()) {
            std::vector<int> commands;
            commands.swap(m_frame.m_afterMessage);
            m_frame.CallAfter([frame = &m_frame, commands] {
                for (const int id : commands) {
                    wxCommandEvent command(wxEVT_MENU, id - kWxCommandOffset);
                    command.SetEventObject(frame);
                    frame->ProcessWindowEvent(command);
                }
            });
        }
        return result;
    }

private:
    CMainFrame& m_frame;
};

CMainFrame::CMainFrame()
    : m_hStopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_hLogSettingsEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      m_pDoc(std::make_unique<CCorvaneDoc>()),
      m_target(std::make_unique<CTarget>(*this)) {
    ResetCloseWhenIdle();
}

CMainFrame::~CMainFrame() {
    if (m_bRouting) SetThreadMessageHandler(nullptr);
    DetachOptionsSheet();
    // The panes are views of the document: they go first.
    DestroyChildren();
    if (GetMainWindowTarget() == GetTargetHwnd()) SetMainWindowTarget(nullptr);
    if (GetTransfersChangedTarget() == GetTargetHwnd()) SetTransfersChangedTarget(nullptr);
    m_target->DestroyWindow();
    m_pDoc->m_onTitleChanged = nullptr;
    m_pDoc.reset();
    // Stopped here too when the window goes without its close; threads that
    // never started (a failed creation) leave events only.
    SetEvent(m_hStopEvent);
    JoinThread(m_hLogThread);
    JoinThread(m_hDispatchThread);
    CloseHandle(m_hStopEvent);
    CloseHandle(m_hLogSettingsEvent);
}

HWND CMainFrame::GetTargetHwnd() const { return m_target->GetSafeHwnd(); }

BOOL CMainFrame::Create() {
    wxPoint pos = wxDefaultPosition;
    wxSize size(900, 640);
    if (ReadSetting(settings::kSaveSizePos) != 0) {
        pos.x = static_cast<int>(GetProfileInt("Settings", "Left", pos.x));
        pos.y = static_cast<int>(GetProfileInt("Settings", "Top", pos.y));
        size.x = static_cast<int>(GetProfileInt("Settings", "Width", size.x));
        size.y = static_cast<int>(GetProfileInt("Settings", "Height", size.y));
    }
    if (!wxFrame::Create(nullptr, wxID_ANY, wxString::FromUTF8(LoadStringText(IDS_APP_TITLE).str()), pos, size))
        return FALSE;
    if (!m_target->CreateTarget()) return FALSE;

    // The panes, in the order the document's updates rely on: list, tree, log.
    // At the client size from the start: nothing is laid out at a
    // control's default size before the window's first layout.
    m_wndSplitter = new CHSplitter(this);
    m_wndSplitter->SetSize(GetClientSize());
    m_pInner = new CFTPSplitter(m_wndSplitter);
    m_pList = new CFTPList(m_pInner);
    m_pTree = new CFTPTree(m_pInner);
    m_pLog = new CLogView(m_wndSplitter);
    m_pInner->SplitVertically(m_pTree, m_pList, static_cast<int>(ReadSetting(settings::kVSplitWidth)));
    m_wndSplitter->SplitRows(m_pInner, m_pLog, -100);
    m_pDoc->AddView(m_pList);
    m_pDoc->AddView(m_pTree);
    m_pDoc->AddView(m_pLog);
    m_pDoc->m_onTitleChanged = [this] { UpdateTitle(); };
    // File New at start-up: the transfer type comes from the settings.
    m_pDoc->m_pFrame = this;
    m_pDoc->OnNewDocument();
    m_pTree->m_onTab = [this] { ActivateListPane(); };
    m_pList->m_onTab = [this] { ActivateLogPane(); };
    m_pLog->m_onTab = [this] { ActivateTreePane(); };
    m_wndSplitter->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        if (!m_bLaidOut && m_wndSplitter->GetClientSize().y > 60) CallAfter([this] { OnFirstLayout(); });
    });

    // Messages the engine's threads post to this thread without a window
    // are the main window's.
    SetThreadMessageHandler([this](const MSG& msg) { RouteThreadMessage(msg); });
    m_bRouting = true;

    SetMainWindowTarget(GetTargetHwnd());
    SetTransfersChangedTarget(GetTargetHwnd());

    // Bars.
    wxToolBar* toolbar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
    if (!toolbar) return FALSE;
    FillMainToolBar(toolbar);
    wxStatusBar* status = CreateStatusBar(3);
    if (!status) return FALSE;
    const int bytesWidth = status->GetTextExtent(wxString(' ', 15)).x + 12;
    const int widths[3] = {-1, 150, bytesWidth};
    status->SetStatusWidths(3, widths);
    const int styles[3] = {wxSB_NORMAL, wxSB_NORMAL, wxSB_NORMAL};
    status->SetStatusStyles(3, styles);
    toolbar->Show(ReadSetting(settings::kToolBar) != 0);
    status->Show(ReadSetting(settings::kStatusBar) != 0);
    BuildMenus();

    // fpArchie, the outside search tool, when installed.
    if (HKEY key = OpenRegKeyPath(HKEY_LOCAL_MACHINE,
                                  "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\fpArchie")) {
        CString command;
        if (ReadRegString(key, "UninstallString", command)) m_strArchiePath = ArchieCommandFromUninstall(command);
        RegCloseKey(key);
    }

    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &CMainFrame::OnCharHook, this);
    UpdateTitle();
    PrepareFirstShow(*this, FirstShow::kOuterRect);

    // The threads that live as long as the window, once nothing above can
    // fail: the destruction of a window never made would wait on them.
    auto* params = new LogWriterParams{m_hStopEvent, m_hLogSettingsEvent, TrackWindow(m_pLog)};
    m_hLogThread = StartLogWriter(params);
    m_hDispatchThread = StartTransferDispatcher(m_hStopEvent);
    return TRUE;
}

void CMainFrame::ShowAtStart() {
    if (ReadSetting(settings::kSaveSizePos) != 0) {
        switch (ReadSetting(settings::kWindowState)) {
        case 2: Iconize(); break;
        case 3: Maximize(); break;
        default: break;
        }
    }
    Show();
}

void CMainFrame::BuildMenus() {
    wxMenuBar* bar = CreateMainMenuBar();
    // FillRecentMenu changes this menu, so File has to stay the first menu of the bar.
    m_pFileMenu = bar->GetMenu(0);
    SetMenuBar(bar);
    const std::vector<wxAcceleratorEntry> keys = MainAcceleratorEntries();
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));
    BindCommands();
}

void CMainFrame::BindCommands() {
    // wxWidgets tries the handler bound last first, so Exit passes through OnMenuCommand before it
    // gets here. It closes the window only because that method skips commands nobody has taken.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
    Bind(wxEVT_MENU, &CMainFrame::OnMenuCommand, this);
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
        event.Skip();
        if (event.GetMenu() == m_pFileMenu) FillRecentMenu();
        m_pDoc->OnMenuOpen(event.GetMenu());  // before the menu's items are updated
    });
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
        // Menu items carry ids shifted by kWxCommandOffset; adding it gives back the number the
        // ID_ constants use.
        const int id = e.GetId() + kWxCommandOffset;
        switch (id) {
        case ID_VIEW_TOOLBAR: e.Check(GetToolBar() && GetToolBar()->IsShown()); break;
        case ID_VIEW_STATUS_BAR: e.Check(GetStatusBar() && GetStatusBar()->IsShown()); break;
        case ID_VIEW_FTPLOG:
            // The flag is read back from the splitter, since the log row can also change without
            // the menu command. OnViewFtpLog inverts this flag, so a stale value would make the
            // command repeat the present state.
            m_bLogShown = m_wndSplitter->GetLogHeight() > 0;
            e.Check(m_bLogShown != FALSE);
            break;
        case ID_TOOLS_CONNECT:
        case ID_TOOLS_DISCONNECT:
        case ID_UP_ONE_LEVEL:
        case ID_VIEW_OPTIONS:
        case ID_TOOLS_IMPORT: e.Enable(IsCommandEnabled(id)); break;
        default:
            if (!UpdateDocumentCommand(*m_pDoc, id, e)) e.Skip();
        }
    });
}

// Handling a message whose sender waits, from the main event loop (not a
// dialog's loop run inside it).
bool CMainFrame::InWaitedMessage() const {
    return m_nInMessage > 0 && wxEventLoopBase::GetActive() == wxTheApp->GetMainLoop();
}

// Before any handler of the frame's: the folders of the session cannot go
// while a thread waits on a message about one of them (the file list
// filling from a listing), so the commands that delete them wait for it.
bool CMainFrame::TryBefore(wxEvent& event) {
    if (event.GetEventType() == wxEVT_MENU && EndsTheSession(event.GetId() + kWxCommandOffset) && InWaitedMessage()) {
        m_afterMessage.push_back(event.GetId() + kWxCommandOffset);
        return true;
    }
    return wxFrame::TryBefore(event);
}

// Commands that delete the session's folders.
bool CMainFrame::EndsTheSession(int id) {
    if (id >= static_cast<int>(ID_FILE_MRU_FILE1) && id < static_cast<int>(ID_FILE_MRU_FILE1) + CProfileMRUList::kMaxSize)
        return true;
    switch (id) {
    case ID_FILE_NEW:
    case ID_FILE_OPEN:
    case ID_TOOLS_CONNECT:
    case ID_TOOLS_QUICK_CONNECT:
    case ID_TOOLS_DISCONNECT: return true;
    default: return false;
    }
}

// The commands of the menus, the tool bar and the accelerators.
void CMainFrame::OnMenuCommand(wxCommandEvent& event) {
    const int id = event.GetId() + kWxCommandOffset;
    if (id >= static_cast<int>(ID_FILE_MRU_FILE1) &&
        id < static_cast<int>(ID_FILE_MRU_FILE1) + CProfileMRUList::kMaxSize) {
        if (auto* app = dynamic_cast<CCorvaneApp*>(wxApp::GetInstance())) app->OnRecentProfile(id);
        return;
    }
    switch (id) {
    case ID_VIEW_TOOLBAR: OnViewToolbar(); return;
    case ID_VIEW_STATUS_BAR: OnViewStatusBar(); return;
    case ID_VIEW_FTPLOG: OnViewFtpLog(); return;
    case ID_WINDOW_TREE: ActivateTreePane(); return;
    case ID_WINDOW_LIST: ActivateListPane(); return;
    case ID_WINDOW_FTPLOG: ActivateLogPane(); return;
    case ID_WINDOW_VSPLIT: OnWindowVerticalSplit(); return;
    case ID_WINDOW_HSPLIT: OnWindowHorizontalSplit(); return;
    case ID_NEXT_PANE: MovePane(true); return;
    case ID_PREV_PANE: MovePane(false); return;
    case ID_TOOLS_CONNECT:
        if (IsCommandEnabled(id)) OnToolsConnect();
        return;
    case ID_TOOLS_DISCONNECT: OnToolsDisconnect(); return;
    case ID_UP_ONE_LEVEL: OnUpOneLevel(); return;
    case ID_FILE_SAVE_LOG_AS: OnFileSaveLogAs(); return;
    case ID_FIND_FILES: OnFindFiles(); return;
    case ID_FILE_NEW_WINDOW: OnFileNewWindow(); return;
    case ID_VIEW_OPTIONS: OnViewOptions(); return;
    case ID_TOOLS_IMPORT: OnToolsImport(); return;
    default: break;
    }
    // The file list's commands reach it from here too.
    if (m_pList && !m_bForwarding && event.GetEventObject() != m_pList) {
        m_bForwarding = true;
        const bool handled = m_pList->GetEventHandler()->ProcessEventLocally(event);
        m_bForwarding = false;
        if (handled) return;
    }
    if (m_pDoc->OnCommand(id)) return;  // the document's commands
    event.Skip();
}

// The recently used profiles, after the separator that follows Rename.
void CMainFrame::FillRecentMenu() {
    if (!m_pFileMenu) return;
    // The count includes the disabled placeholder, so whatever the previous call inserted is
    // removed; on the first call it is 0.
    for (int i = 0; i < m_nRecentShown; ++i)
        m_pFileMenu->Destroy(WxCommandId(static_cast<int>(ID_FILE_MRU_FILE1) + i));
    size_t pos = 0;
    m_pFileMenu->FindChildItem(WxCommandId(kRecentAfterId), &pos);
    // With Rename at position 4, the separator is at 5 and the recent entries start at 6.
    pos += 2;
    // With the old entries gone, the separator that closed them has moved up to pos. It goes too,
    // or each opening of the menu would add one more.
    if (m_nRecentShown > 0) m_pFileMenu->Destroy(m_pFileMenu->FindItemByPosition(pos));
    m_nRecentShown = 0;
    auto* app = dynamic_cast<CCorvaneApp*>(wxApp::GetInstance());
    const CProfileMRUList* recent = app ? app->GetRecentList() : nullptr;
    for (int i = 0; recent && i < recent->GetSize(); ++i) {
        const CString name = recent->GetName(i);
        // The first empty name ends the list, so the positions and ids in the menu have no gaps.
        if (name.IsEmpty()) break;
        wxString label = wxString::FromUTF8(name.str());
        // Shortened before the ampersands are doubled: the limit counts the characters shown, and
        // a doubled pair cannot be cut in half. A cut label has exactly kDisplayLength characters,
        // the three dots included.
        if (static_cast<int>(label.length()) > CProfileMRUList::kDisplayLength)
            label = label.Left(CProfileMRUList::kDisplayLength - 3) + "...";
        // A single ampersand would mark the next letter as the menu key instead of being shown.
        label.Replace("&", "&&");
        m_pFileMenu->Insert(pos + i, WxCommandId(static_cast<int>(ID_FILE_MRU_FILE1) + i),
                            wxString::Format("&%d %s", i + 1, label), "Connect to this profile");
        ++m_nRecentShown;
    }
    if (m_nRecentShown == 0) {
        // No list, or nothing in it yet: a disabled placeholder stands there.
        m_pFileMenu->Insert(pos, WxCommandId(ID_FILE_MRU_FILE1), "Recent File", "Connect to this profile");
        m_pFileMenu->Enable(WxCommandId(ID_FILE_MRU_FILE1), false);
        m_nRecentShown = 1;
    }
    // With pos 6 and three names, the entries take 6 to 8 and the separator goes in at 9.
    m_pFileMenu->InsertSeparator(pos + m_nRecentShown);
}

// F6 and Shift+F6: between the tree and the list; nothing from the log pane.
void CMainFrame::MovePane(bool) {
    wxWindow* focus = wxWindow::FindFocus();
    // The focus is usually on a control inside a pane, so the search climbs through the parents
    // until it meets one of the two panes.
    for (wxWindow* w = focus; w; w = w->GetParent()) {
        if (w == m_pTree) return ActivateListPane();
        if (w == m_pList) return ActivateTreePane();
    }
}

void CMainFrame::OnFirstLayout() {
    if (m_bLaidOut) return;
    m_bLaidOut = true;
    const int h = m_wndSplitter->GetClientSize().y;
    // Without a saved height the log gets a quarter of the splitter. A saved 0 means it was hidden
    // at the last close, and SetLogHeight keeps it hidden.
    const int logHeight = static_cast<int>(GetProfileInt("Settings", "HSplitHeight", h / 4));
    m_wndSplitter->SetLogHeight(logHeight);
    m_bLogShown = m_wndSplitter->GetLogHeight() > 0;
}

void CMainFrame::UpdateTitle() {
    const CString app = LoadStringText(IDS_APP_TITLE);
    const CString& doc = m_pDoc->GetTitle();
    SetTitle(wxString::FromUTF8((doc.IsEmpty() ? app : doc + " - " + app).str()));
}

void CMainFrame::UpdateStatusText() {
    if (wxStatusBar* status = GetStatusBar()) {
        status->SetStatusText(wxString::FromUTF8(GetStatusText().str()), 1);
        // Repaints at once, so the text shows even if this thread stays busy and does not get back
        // to its paint events soon.
        status->Update();
    }
}

void CMainFrame::UpdateTransferBytes() {
    if (wxStatusBar* status = GetStatusBar()) {
        status->SetStatusText(wxString::FromUTF8(GetTransferBytesText().str()), kStatusBytesField);
        status->Update();
    }
}

void CMainFrame::RouteThreadMessage(const MSG& msg) {
    // Only the messages listed here are passed on. WM_OPTIONSCHANGED and WM_CLOSE are not among
    // them and take effect only when sent to the target window.
    switch (msg.message) {
    case WM_STATUSTEXT:
    case WM_TRANSFERBYTES:
    case WM_FOLDERLISTED:
    case WM_DESCRIPTIONSLOADED:
    case WM_REFRESHFOLDER:
        OnEngineMessage(msg.message, msg.wParam, msg.lParam);
        break;
    case WM_COMMAND:
        if (msg.wParam == ID_TRANSFERS_CHANGED) OnEngineMessage(msg.message, msg.wParam, msg.lParam);
        break;
    default:
        break;
    }
}

LRESULT CMainFrame::OnEngineMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_STATUSTEXT:
        UpdateStatusText();
        return 0;
    case WM_TRANSFERBYTES:
        UpdateTransferBytes();
        return 0;
    case WM_FOLDERLISTED:
        m_pDoc->OnFolderUpdated(reinterpret_cast<CFTPDir*>(lParam));
        WriteReport();
        return 0;
    case WM_DESCRIPTIONSLOADED:
        m_pDoc->OnFolderContentsChanged(reinterpret_cast<CFTPDir*>(lParam));
        return 1;
    case WM_REFRESHFOLDER:
        m_pDoc->RefreshFolder(reinterpret_cast<LPCTSTR>(lParam));
        return 1;
    case WM_CONNECTFAILED:
        m_pDoc->OnConnectFailed();
        return 0;
    case WM_OPTIONSCHANGED:
        SetEvent(m_hLogSettingsEvent);
        m_pTree->OnOptionsChanged();
        m_pList->OnOptionsChanged();
        SetEvent(g_transQueue.m_hEvent);  // the dispatcher takes up the transfer settings
        if (m_onOptionsChanged) m_onOptionsChanged();
        return 0;
    case WM_COMMAND:
        if (wParam == ID_TRANSFERS_CHANGED) m_pDoc->OnTransferListChanged();  // the document's command
        return 0;
    case WM_CLOSE:
        // Sent by the last background worker; the close runs from the loop.
        CallAfter([this] { Close(); });
        return 0;
    default:
        return 0;
    }
}

void CMainFrame::ActivateTreePane() { m_pTree->SetFocus(); }
void CMainFrame::ActivateListPane() { m_pList->SetFocus(); }
void CMainFrame::ActivateLogPane() {
    if (m_wndSplitter->GetLogHeight() > 0) m_pLog->SetFocus();
}

void CMainFrame::OnViewFtpLog() {
    m_bLogShown = !m_bLogShown;
    const int h = m_wndSplitter->GetClientSize().y;
    // Leaves the top row two thirds. With h = 600 and a bar of 5 the log gets 600 - 400 - 5 = 195,
    // from which SetLogHeight works out a top height of 600 - 195 - 5 = 400.
    if (m_bLogShown) m_wndSplitter->SetLogHeight(h - (h / 3) * 2 - m_wndSplitter->GetSashSize());
    else m_wndSplitter->SetLogHeight(0);
}

void CMainFrame::OnViewToolbar() {
    wxToolBar* bar = GetToolBar();
    if (!bar) return;
    const bool show = !bar->IsShown();
    WriteSetting(settings::kToolBar, show ? 1 : 0);
    bar->Show(show);
    // The frame has to lay its content out again, because showing or hiding the bar changes the
    // room left for the splitter.
    SendSizeEvent();
}

void CMainFrame::OnViewStatusBar() {
    wxStatusBar* bar = GetStatusBar();
    if (!bar) return;
    const bool show = !bar->IsShown();
    WriteSetting(settings::kStatusBar, show ? 1 : 0);
    bar->Show(show);
    SendSizeEvent();
}

// Keyboard tracking of a splitter bar: the arrow keys move it, Enter keeps
// the place, Escape goes back.
void CMainFrame::OnWindowVerticalSplit() {
    if (!m_pInner->IsSplit()) return;
    // Nothing moves yet: a set m_pTracking makes OnCharHook take the keys, and the start position
    // is kept for Escape.
    m_pTracking = m_pInner;
    m_nTrackStart = m_pInner->GetSashPosition();
}

void CMainFrame::OnWindowHorizontalSplit() {
    if (!m_wndSplitter->IsSplit()) return;
    m_pTracking = m_wndSplitter;
    m_nTrackStart = m_wndSplitter->GetSashPosition();
}

void CMainFrame::OnCharHook(wxKeyEvent& event) {
    auto* splitter = static_cast<wxSplitterWindow*>(m_pTracking);
    if (!splitter) {
        event.Skip();
        return;
    }
    const bool vertical = splitter == m_pInner;
    const int key = event.GetKeyCode();
    int move = 0;
    if ((vertical && key == WXK_LEFT) || (!vertical && key == WXK_UP)) move = -kTrackStep;
    else if ((vertical && key == WXK_RIGHT) || (!vertical && key == WXK_DOWN)) move = kTrackStep;
    auto moveTo = [&](int position) {
        if (vertical) splitter->SetSashPosition(position);
        else m_wndSplitter->MoveSash(position);
    };
    if (move) {
        moveTo(splitter->GetSashPosition() + move);
    } else if (key == WXK_ESCAPE) {
        moveTo(m_nTrackStart);
        m_pTracking = nullptr;
    } else if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        m_pTracking = nullptr;
    } else {
        event.Skip();
    }
}

void CMainFrame::SaveLayout() {
    WriteProfileInt("Settings", "HSplitHeight", m_wndSplitter->GetChosenLogHeight());
    WriteSetting(settings::kVSplitWidth, m_pInner->GetTreeWidth());
    if (ReadSetting(settings::kSaveSizePos) == 0) return;
    SaveWindowPlacement(IsIconized() ? 2 : IsMaximized() ? 3 : 1, GetRect());
}

void SaveWindowPlacement(int showState, const wxRect& rect) {
    WriteSetting(settings::kWindowState, showState);
    // A minimized or maximized window leaves the stored rectangle alone, so the last normal
    // position and size remain for the next start.
    if (showState != 1) return;
    WriteProfileInt("Settings", "Left", rect.x);
    WriteProfileInt("Settings", "Top", rect.y);
    WriteProfileInt("Settings", "Width", rect.width);
    WriteProfileInt("Settings", "Height", rect.height);
}

// Waits for a thread in steps, serving this thread's messages between them,
// so that a thread sending to this one can finish.
void CMainFrame::JoinThread(HANDLE& thread) {
    // The handle is null after a finished join, so the destructor can call this again after
    // OnClose. Serving messages while waiting matters for the log thread: when stopped it still
    // hands its text to this thread and waits for it, and a plain wait would leave both stuck.
    if (!thread) return;
    while (WaitForSingleObject(thread, kJoinStepMs) == WAIT_TIMEOUT) PumpMessages(0);
    CloseHandle(thread);
    thread = nullptr;
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    if (m_bClosing) return;
    const bool canVeto = event.CanVeto();
    if (InWaitedMessage()) {
        // Asked from inside a message whose sender waits (the file list
        // filling from the listing): its folder cannot go before it returns.
        // A forced close stops the fill.
        if (!canVeto) {
            m_closeAfter = CloseAfter::Forced;
            if (m_pList) m_pList->StopFill();
        } else if (m_closeAfter == CloseAfter::None) {
            m_closeAfter = CloseAfter::Asked;
        }
        if (canVeto) event.Veto();
        return;
    }
    // What the window shows now: the session ends below, before the
    // close writes its report.
    if (m_shownAtClose.empty()) m_shownAtClose = ShownReport();
    if (!canVeto) {
        m_pDoc->DeleteContents();  // an end forced on the program asks nothing
    } else if (!m_pDoc->CanCloseFrame()) {
        event.Veto();
        return;
    }
    if (!CloseWhenIdle() && canVeto) {
        // Background transfers run on: the last worker closes the window.
        Hide();
        event.Veto();
        return;
    }
    m_bClosing = true;
    SetEvent(m_hStopEvent);
    SaveLayout();
    JoinThread(m_hLogThread);
    JoinThread(m_hDispatchThread);
    WriteReport(m_shownAtClose);
    if (GetMainWindowTarget() == GetTargetHwnd()) SetMainWindowTarget(nullptr);
    if (GetTransfersChangedTarget() == GetTargetHwnd()) SetTransfersChangedTarget(nullptr);
    m_pDoc->DeleteContents();
    Destroy();
}

namespace {

void ReportTree(std::ostream& out, const wxTreeCtrl& tree, const wxTreeItemId& parent, int depth) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree.GetFirstChild(parent, cookie); item.IsOk(); item = tree.GetNextChild(parent, cookie)) {
        out << "tree: " << std::string(2 * depth, ' ') << tree.GetItemText(item).utf8_string() << "\n";
        ReportTree(out, tree, item, depth + 1);
    }
}

}  // namespace

// For tests of the whole program: what the window shows, written to the file
// $CORVANE_UI_REPORT names (when set) after every listing and at the close;
// the close writes what was shown before the session ended, and the whole log.
std::string CMainFrame::ShownReport() const {
    const char* path = std::getenv("CORVANE_UI_REPORT");
    if (!path || !*path) return {};
    std::ostringstream out;
    out << "title: " << GetTitle().utf8_string() << "\n";
    for (long row = 0; row < m_pList->RowCount(); ++row)
        out << "row: " << m_pList->RowText(row, 0).utf8_string() << "\n";
    const wxTreeCtrl* tree = m_pTree->GetTreeCtrl();
    if (const wxTreeItemId root = tree->GetRootItem(); root.IsOk()) ReportTree(out, *tree, root, 0);
    return out.str();
}

void CMainFrame::WriteReport(const std::string& shown) const {
    const char* path = std::getenv("CORVANE_UI_REPORT");
    if (!path || !*path) return;
    const std::string tmp = std::string(path) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << shown << "log:\n" << m_pLog->GetValue().utf8_string() << "\n";
    }
    std::rename(tmp.c_str(), path);
}
