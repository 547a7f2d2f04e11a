#include "corvanedoc.h"

#include <algorithm>
#include <memory>

#include "archive.h"
#include "conprofile.h"
#include "ftpdir.h"
#include "msgbox.h"
#include "settings.h"
#include "siteconn.h"
#include "strtable.h"
#include "transjob.h"
#include "uiquestion.h"

CString g_strCurProfile;

namespace {

constexpr UINT IDS_CANCEL_TRANSFER = 61657;

CString WithSlash(LPCTSTR path) {
    CString key(path ? path : "");
    if (key.IsEmpty() || key.Right(1) != "/") key += "/";
    return key;
}

}  // namespace

CCorvaneDoc::CCorvaneDoc() : m_hCancelEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

CCorvaneDoc::~CCorvaneDoc() {
    StopWaitThreads();
    DeleteContents();
    CloseHandle(m_hCancelEvent);
}

BOOL CCorvaneDoc::OnNewDocument() {
    DeleteContents();
    g_nTransferMode = static_cast<int>(ReadSetting(settings::kTransferMode));
    return TRUE;
}

// --- Connecting ---------------------------------------------------------------

BOOL CCorvaneDoc::ConfirmEndTransfer() const {
    if (!m_pConnection || !m_pConnection->m_bTransferring) return TRUE;
    return EngineMessageBox(LoadStringText(IDS_CANCEL_TRANSFER), MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

BOOL CCorvaneDoc::Connect(const CConProfile* profile) {
    if (!profile || !ConfirmEndTransfer()) return FALSE;
    DeleteContents();

    // The connection thread connects when the first command arrives.
    m_pConnection = new CSiteConnection(*profile);
    g_strCurProfile = profile->m_strName;
    if (profile->m_bCacheData && LoadCache()) {
        SetTitle(profile->m_strName);
        return TRUE;
    }

    auto* root = new CFTPDir(m_pConnection, profile->m_strInitialPath);
    m_dirCache.Add(root);
    m_pPreviousDir = m_pCurrentDir;
    m_pCurrentDir = root;
    m_pConnection->Connect(root);
    SetTitle(profile->m_strName);
    return TRUE;
}

void CCorvaneDoc::StopWaitThreads() {
    SetEvent(m_hCancelEvent);
    // A waiter ends on the cancel event; its wait serves messages sent to us.
    while (!m_waitThreads.empty()) {
        HANDLE thread = m_waitThreads.front();
        m_waitThreads.pop_front();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

void CCorvaneDoc::Disconnect() {
    if (!ConfirmEndTransfer()) return;
    StopWaitThreads();
    ResetEvent(m_hCancelEvent);
    DeleteContents();
}

void CCorvaneDoc::DeleteContents() {
    CString siteName;
    const bool wasConnected = m_pConnection != nullptr;
    if (wasConnected) {
        siteName = m_pConnection->GetSiteName();
        // Taken out first: a folder message served while the thread stops
        // finds the document disconnected.
        std::unique_ptr<CSiteConnection> connection(m_pConnection);
        m_pConnection = nullptr;
    }
    // The connection thread has stopped; one that outlived the wait is kept
    // off each folder by the folder's destructor, which withdraws its commands.
    if (wasConnected) {
        CConProfile stored(siteName);
        if (stored.Load()) {
            if (stored.m_bCacheData) SaveCache(siteName);
            else CFolderCache::RemoveFile(CFolderCache::FilePath(siteName));
        }
    }
    m_pPreviousDir = m_pCurrentDir = nullptr;
    UpdateAllViews(nullptr, HINT_FOLDER, nullptr);
    m_dirCache.DeleteAll();
    SetTitle(CString());
}

BOOL CCorvaneDoc::CanCloseFrame() {
    if (!ConfirmEndTransfer()) return FALSE;
    DeleteContents();
    return SaveModified();
}

BOOL CCorvaneDoc::SaveModified() { return TRUE; }

// --- Folders ------------------------------------------------------------------

BOOL CCorvaneDoc::ListFolder(CFTPDir* folder) {
    if (!m_pConnection || !folder) return FALSE;
    folder->m_bListing = TRUE;
    if (m_pConnection->ListFolder(folder)) return TRUE;
    folder->m_bListing = FALSE;
    return FALSE;
}

BOOL CCorvaneDoc::GoToFolder(LPCTSTR path, CView* sender) {
    if (!path) return FALSE;
    const CString base = GetCurrentPath();
    const CString full = WithSlash(m_pConnection ? m_pConnection->ResolvePath(path, base) : CString(path));
    m_pPreviousDir = m_pCurrentDir;

    if (CFTPDir* folder = m_dirCache.Find(full)) {
        m_pCurrentDir = folder;
        if (folder->m_bNotListed) {
            // The list lets go of the rows the listing replaces.
            UpdateAllViews(nullptr, HINT_EMPTY_LIST, nullptr);
            ListFolder(folder);
        }
        UpdateAllViews(sender, HINT_CURRENT, folder);
        return TRUE;
    }

    auto* folder = new CFTPDir(m_pConnection, full);
    m_dirCache.Add(folder);
    m_pCurrentDir = folder;
    if (!ListFolder(folder)) {
        m_dirCache.Detach(folder);
        m_pCurrentDir = m_pPreviousDir;
        delete folder;
        return FALSE;
    }
    UpdateAllViews(nullptr, HINT_FOLDER, folder);
    return TRUE;
}

CFTPDir* CCorvaneDoc::FindFolder(LPCTSTR path) const { return m_dirCache.Find(WithSlash(path)); }

void CCorvaneDoc::AddFolder(CFTPDir* folder) {
    if (!folder) return;
    m_dirCache.Add(folder);
    UpdateAllViews(ListView(), HINT_FOLDER, folder);
}

void CCorvaneDoc::RemoveFolder(CFTPDir* folder) {
    if (!m_dirCache.Detach(folder)) return;
    const bool wasCurrent = folder == m_pCurrentDir;
    if (folder == m_pPreviousDir) m_pPreviousDir = nullptr;
    if (wasCurrent) m_pCurrentDir = m_pPreviousDir;
    // Drops the folder's queued commands and waits for a running one, serving
    // messages sent to us meanwhile: nothing of the document points at it now.
    delete folder;
    if (wasCurrent) UpdateAllViews(TreeView(), HINT_FOLDER, m_pCurrentDir);
}

void CCorvaneDoc::OnFolderUpdated(CFTPDir* folder) {
    if (!m_pConnection) {
        UpdateAllViews(nullptr, HINT_FOLDER, nullptr);
        return;
    }
    if (!m_dirCache.Contains(folder)) return;  // removed meanwhile
    if (folder == m_pCurrentDir) UpdateAllViews(nullptr, HINT_CURRENT, folder);
    else UpdateAllViews(ListView(), HINT_FOLDER, folder);
}

void CCorvaneDoc::OnFolderContentsChanged(CFTPDir* folder) {
    if (folder && folder == m_pCurrentDir) UpdateAllViews(TreeView(), HINT_DESCRIPTIONS, folder);
}

void CCorvaneDoc::RefreshFolder(LPCTSTR path) {
    CFTPDir* folder = FindFolder(path);
    if (!folder) return;
    if (folder == m_pCurrentDir) UpdateAllViews(nullptr, HINT_EMPTY_LIST, nullptr);
    ListFolder(folder);
}

CString CCorvaneDoc::GetCurrentPath() const { return m_pCurrentDir ? m_pCurrentDir->GetPath() : CString(); }

CConProfile* CCorvaneDoc::GetConnectionProfile() const { return m_pConnection ? m_pConnection->m_pProfile : nullptr; }

// --- The cache file -------------------------------------------------------------

void CCorvaneDoc::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        m_dirCache.Store(ar);
        ar << GetCurrentPath();
        return;
    }
    CFolderCache loaded;
    loaded.Load(ar);
    CString currentPath;
    ar >> currentPath;
    Adopt(loaded, currentPath);
}

CFTPDir* CCorvaneDoc::Adopt(CFolderCache& loaded, const CString& currentPath) {
    CFTPDir* current = currentPath.IsEmpty() ? nullptr : loaded.Find(WithSlash(currentPath));
    for (CFTPDir* folder : loaded.Folders()) folder->SetSession(m_pConnection);
    for (CFTPDir* folder : loaded.TakeAll()) m_dirCache.Add(folder);
    m_pPreviousDir = m_pCurrentDir;
    m_pCurrentDir = current;
    return current;
}

void CCorvaneDoc::SaveCache(LPCTSTR profileName) {
    const CString path = CFolderCache::FilePath(profileName ? profileName : "");
    if (path.IsEmpty()) return;
    CFolderCache::StoreFile(path, [this](CArchive& ar) { Serialize(ar); });
}

BOOL CCorvaneDoc::LoadCache() {
    if (!m_pConnection) return FALSE;
    const CString path = CFolderCache::FilePath(m_pConnection->GetSiteName());
    if (path.IsEmpty()) return FALSE;
    // Everything is read before the cache takes any of it.
    CFolderCache loaded;
    CString currentPath;
    if (!CFolderCache::LoadFile(path, [&](CArchive& ar) {
            loaded.Load(ar);
            ar >> currentPath;
        }))
        return FALSE;
    // The views expect a current folder after a load: without one the load
    // counts as failed.
    if (currentPath.IsEmpty() || !loaded.Find(WithSlash(currentPath))) return FALSE;
    CFTPDir* current = Adopt(loaded, currentPath);
    UpdateAllViews(nullptr, HINT_CURRENT, current);
    // The other folders go into the tree only.
    const std::vector<CFTPDir*> folders = m_dirCache.Folders();
    for (CFTPDir* folder : folders)
        if (folder != current && m_dirCache.Contains(folder)) UpdateAllViews(ListView(), HINT_FOLDER, folder);
    return TRUE;
}

// --- Views ------------------------------------------------------------------------

void CCorvaneDoc::AddView(CView* view) {
    if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
    m_views.push_back(view);
    view->m_pDocument = this;
}

void CCorvaneDoc::RemoveView(CView* view) {
    const auto it = std::find(m_views.begin(), m_views.end(), view);
    if (!view || it == m_views.end()) return;
    view->m_pDocument = nullptr;
    if (m_nUpdating > 0) *it = nullptr;  // a broadcast is walking the list
    else m_views.erase(it);
}

void CCorvaneDoc::UpdateAllViews(CView* sender, LPARAM hint, CFTPDir* folder) {
    ++m_nUpdating;
    // By index: a view may be added or removed while another is told.
    for (size_t i = 0; i < m_views.size(); ++i) {
        CView* view = m_views[i];
        if (view && view != sender) view->OnUpdate(sender, hint, folder);
    }
    if (--m_nUpdating == 0) std::erase(m_views, nullptr);
}

CView* CCorvaneDoc::ListView() const { return m_views.size() > 0 ? m_views[0] : nullptr; }

CView* CCorvaneDoc::TreeView() const { return m_views.size() > 1 ? m_views[1] : nullptr; }

void CCorvaneDoc::SetTitle(const CString& title) {
    m_strTitle = title;
    if (m_onTitleChanged) m_onTitleChanged();
}
