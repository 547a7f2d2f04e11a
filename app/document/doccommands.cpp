// The commands CCorvaneDoc handles itself: Quick Connect, Quote, Cancel, the
// transfer type, Remember, Refresh, Go To, Upload, the Transfer Manager
// window and the Debug item that takes itself out of its menu.
#include <wx/filedlg.h>
#include <wx/menu.h>

#include <mutex>
#include <vector>

#include "commandids.h"
#include "commandline.h"
#include "conprofile.h"
#include "corvanedoc.h"
#include "ftpdir.h"
#include "gotodlg.h"
#include "quickconnectdlg.h"
#include "quotedlg.h"
#include "settings.h"
#include "siteconn.h"
#include "stringlists.h"
#include "transjob.h"
#include "transmandlg.h"
#include "uithread.h"

namespace {

// "All Files" matches names without a period too.
constexpr const char* kUploadFilter =
    "Archive Files (*.arc;*.arj;*.pak;*.zip;*.z;*.gz)|*.arc;*.arj;*.pak;*.zip;*.z;*.gz|"
    "Documents (*.doc;*.xls)|*.doc;*.xls|"
    "Executable Files (*.exe)|*.exe|"
    "HTML Files (*.htm;*.html)|*.htm;*.html|"
    "Image Files (*.bmp;*.gif;*.jpg;*.pcx;*.tif)|*.bmp;*.gif;*.jpg;*.pcx;*.tif|"
    "Text Files (*.txt)|*.txt|"
    "All Files (*.*)|*";
constexpr int kUploadFilterAll = 6;

constexpr size_t kNamedAsciiTypes = 4;  // the Binary item names this many at most

}  // namespace

// Binary is the mode of every file but those of the types always sent in
// ASCII: the item names them, so that its check mark tells what a transfer
// of any file does.
CString CCorvaneDoc::BinaryItemLabel() {
    const auto types = g_asciiExtensions.Snapshot();
    if (types->empty()) return "&Binary";
    CString named;
    for (size_t i = 0; i < types->size() && i < kNamedAsciiTypes; ++i) {
        if (i) named += " ";
        named += (*types)[i].c_str();
    }
    if (types->size() > kNamedAsciiTypes) named += " ...";
    named.Replace("&", "&&");
    return "&Binary (Ascii for " + named + ")";
}

// --- Routing ----------------------------------------------------------------

bool CCorvaneDoc::OnCommand(int id) {
    switch (id) {
    case ID_TOOLS_QUICK_CONNECT: OnToolsQuickConnect(); return true;
    case ID_TOOLS_QUOTE: OnToolsQuote(); return true;
    case ID_TOOLS_CANCEL: OnToolsCancel(); return true;
    case ID_TOOLS_ASCII: OnToolsAscii(); return true;
    case ID_TOOLS_BINARY: OnToolsBinary(); return true;
    case ID_TOOLS_REMEMBER: OnToolsRemember(); return true;
    case ID_VIEW_REFRESH: OnViewRefresh(); return true;
    case ID_TOOLS_GOTO: OnToolsGoTo(); return true;
    case ID_FILE_UPLOAD: OnFileUpload(); return true;
    case ID_WINDOW_TRANSFER_MANAGER: OnWindowTransferManager(); return true;
    case ID_TOOLS_DEBUG: OnToolsDebug(); return true;
    default: return false;
    }
}

bool CCorvaneDoc::OnUpdateCommand(int id, wxUpdateUIEvent& update) {
    switch (id) {
    case ID_TOOLS_QUOTE: OnUpdateToolsQuote(update); return true;
    case ID_TOOLS_CANCEL: OnUpdateToolsCancel(update); return true;
    case ID_TOOLS_ASCII: OnUpdateToolsAscii(update); return true;
    case ID_TOOLS_BINARY: OnUpdateToolsBinary(update); return true;
    case ID_TOOLS_REMEMBER: OnUpdateToolsRemember(update); return true;
    case ID_VIEW_REFRESH: OnUpdateViewRefresh(update); return true;
    case ID_TOOLS_GOTO: OnUpdateToolsGoTo(update); return true;
    case ID_FILE_UPLOAD: OnUpdateFileUpload(update); return true;
    case ID_TOOLS_DEBUG: OnUpdateToolsDebug(update); return true;
    default: return false;
    }
}

int CCorvaneDoc::RunModal(wxDialog& dialog) { return m_runModal ? m_runModal(dialog) : dialog.ShowModal(); }

// --- Quick Connect ----------------------------------------------------------

CConProfile CCorvaneDoc::QuickConnectProfile(const CString& text, BOOL downloadFile) {
    CString host = text;
    CString path;
    CString file;
    CString user = "anonymous";
    CString password = AnonymousPassword();
    UINT port = 0;
    FtpUrlParts url;
    if (SplitFtpUrl(text, url)) {
        host = url.host;
        port = url.port;
        user = url.user;
        if (url.hasPassword) password = url.password;
        path = url.path;
        const int last = path.ReverseFind('/');
        if (downloadFile && !path.IsEmpty() && path.Right(1) != "/" && last >= 0) {
            file = path.Mid(last + 1);
            path = path.Left(last);
        }
    }
    CConProfile profile(host);
    profile.m_strInitialPath = path;
    profile.m_strFetchFile = file;
    profile.m_bAnonLogin = 1;
    profile.m_strHost = host;
    profile.m_strLogin = user;
    profile.m_strPassword = password;
    if (port != 0) profile.m_nPort = port;
    return profile;
}

void CCorvaneDoc::OnToolsQuickConnect() {
    CQuickConnectDlg dlg(m_pFrame);
    dlg.m_strSite = ReadSetting(settings::kQuickConnect);
    if (RunModal(dlg) != wxID_OK) return;
    const CString site = dlg.m_strSite;
    // The connection uses the password; the remembered text never holds it.
    WriteSetting(settings::kQuickConnect, CQuickConnectDlg::HistoryText(site).c_str());
    const CConProfile profile = QuickConnectProfile(site, dlg.m_bDownloadFile);
    Connect(&profile);
}

// --- Quote and Cancel -------------------------------------------------------

void CCorvaneDoc::OnToolsQuote() {
    if (!m_pConnection) return;
    CQuoteDlg dlg(m_pFrame);
    if (RunModal(dlg) != wxID_OK || !m_pConnection) return;
    m_pConnection->Quote(dlg.m_strCommand);
}

void CCorvaneDoc::OnUpdateToolsQuote(wxUpdateUIEvent& update) { update.Enable(m_pConnection != nullptr); }

void CCorvaneDoc::OnToolsCancel() {
    if (m_pConnection) m_pConnection->CancelAll();
}

void CCorvaneDoc::OnUpdateToolsCancel(wxUpdateUIEvent& update) {
    update.Enable(m_pConnection != nullptr && m_pConnection->IsBusy());
}

// --- Transfer type ----------------------------------------------------------

void CCorvaneDoc::OnToolsAscii() {
    g_nTransferMode = 1;
    WriteSetting(settings::kTransferMode, 1);
}

void CCorvaneDoc::OnToolsBinary() {
    g_nTransferMode = 0;
    WriteSetting(settings::kTransferMode, 0);
}

void CCorvaneDoc::OnUpdateToolsAscii(wxUpdateUIEvent& update) { update.Check(g_nTransferMode.load() == 1); }

void CCorvaneDoc::OnUpdateToolsBinary(wxUpdateUIEvent& update) {
    update.Check(g_nTransferMode.load() == 0);
    update.SetText(wxString::FromUTF8(BinaryItemLabel().c_str()));  // a tool bar button takes no text
}

// --- Folders ----------------------------------------------------------------

void CCorvaneDoc::OnToolsRemember() {
    if (!m_pConnection || !m_pCurrentDir) return;
    const CString path = m_pCurrentDir->GetPath();
    // The stored profile of that name keeps everything of its own but the
    // folder: the connection's copy may hold what the login prompt was
    // answered for this connection only.
    CConProfile stored(m_pConnection->GetSiteName());
    if (stored.Load()) {
        stored.m_strInitialPath = path;
        stored.Save();
        return;
    }
    // A profile never stored (Quick Connect): an anonymous one is saved
    // without its password. One removed meanwhile is not made again.
    bool anonymous;
    {
        std::lock_guard<std::mutex> guard(m_pConnection->ProfileLock());
        anonymous = m_pConnection->m_pProfile->m_bAnonLogin != FALSE;
    }
    if (anonymous) m_pConnection->SetInitialPath(path);
}

void CCorvaneDoc::OnUpdateToolsRemember(wxUpdateUIEvent& update) {
    update.Enable(m_pConnection != nullptr && m_pCurrentDir != nullptr);
}

// Without a connection nothing would list the emptied folder again.
void CCorvaneDoc::OnViewRefresh() {
    if (!m_pCurrentDir || !m_pConnection) return;
    // The list lets go of the rows whose entries the refresh deletes.
    UpdateAllViews(nullptr, HINT_EMPTY_LIST, nullptr);
    m_pCurrentDir->Refresh(TRUE);
}

void CCorvaneDoc::OnUpdateViewRefresh(wxUpdateUIEvent& update) {
    update.Enable(m_pCurrentDir != nullptr && m_pConnection != nullptr);
}

void CCorvaneDoc::OnToolsGoTo() {
    const std::vector<CFTPDir*> folders = m_dirCache.Folders();
    CGoToDlg dlg(&folders, m_pFrame);
    if (RunModal(dlg) != wxID_OK) return;
    CString path = dlg.m_strFolder;
    path.Replace("\\", "/");
    GoToFolder(path, nullptr);
}

void CCorvaneDoc::OnUpdateToolsGoTo(wxUpdateUIEvent& update) { update.Enable(m_pConnection != nullptr); }

// --- Upload -----------------------------------------------------------------

bool CCorvaneDoc::AskUploadFiles(const CString& folder, std::vector<CString>& files) {
    if (m_askUploadFiles) return m_askUploadFiles(folder, files);
    wxFileDialog dlg(m_pFrame, "Upload", WxText(folder), wxEmptyString, kUploadFilter,
                     wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    dlg.SetFilterIndex(kUploadFilterAll);
    if (dlg.ShowModal() != wxID_OK) return false;
    wxArrayString paths;
    dlg.GetPaths(paths);
    for (const wxString& path : paths) files.push_back(CsText(path));
    return true;
}

void CCorvaneDoc::OnFileUpload() {
    if (!m_pCurrentDir || !m_pConnection) return;
    const CString folder = m_pConnection->m_pProfile->m_strDownloadPath;
    std::vector<CString> files;
    if (!AskUploadFiles(folder, files) || files.empty()) return;
    const auto life = LifeToken();
    for (const CString& file : files) {
        // A question asked meanwhile may have served a disconnect.
        if (!m_pCurrentDir || !m_pConnection) return;
        UploadFile(file, m_pCurrentDir);
        if (life.expired()) return;
    }
    if (!m_pCurrentDir || !m_pConnection) return;
    m_pConnection->QueueMarker(m_pCurrentDir->GetPath());
    RefreshTransferManager();
}

void CCorvaneDoc::OnUpdateFileUpload(wxUpdateUIEvent& update) { update.Enable(m_pConnection != nullptr); }

// --- The Transfer Manager ---------------------------------------------------

CTransManDlg* CCorvaneDoc::GetTransferManager() const {
    return m_transManWindow && m_transManWindow->Get() ? m_pTransManDlg : nullptr;
}

void CCorvaneDoc::OnWindowTransferManager() {
    if (CTransManDlg* dlg = GetTransferManager()) {
        dlg->ShowAgain();
        return;
    }
    // A window destroyed with its parent has been deleted by the toolkit.
    m_pTransManDlg = new CTransManDlg(m_pFrame);
    m_transManWindow = TrackWindow(m_pTransManDlg);
}

void CCorvaneDoc::OnTransferListChanged() { RefreshTransferManager(); }

void CCorvaneDoc::RefreshTransferManager() {
    if (CTransManDlg* dlg = GetTransferManager()) dlg->UpdateList();
}

void CCorvaneDoc::DestroyTransferManager() {
    if (CTransManDlg* dlg = GetTransferManager()) dlg->Destroy();
    m_pTransManDlg = nullptr;
    m_transManWindow.reset();
}

// --- Debug --------------------------------------------------------------------

void CCorvaneDoc::OnUpdateToolsDebug(wxUpdateUIEvent& update) { update.Enable(true); }

// The toolkit walks a menu's items while it updates them, so the item goes
// before that walk, when the menu opens.
void CCorvaneDoc::OnMenuOpen(wxMenu* menu) {
    if (!menu) return;
    wxMenu* owner = nullptr;
    if (menu->FindItem(WxCommandId(ID_TOOLS_DEBUG), &owner) && owner) owner->Destroy(WxCommandId(ID_TOOLS_DEBUG));
}
