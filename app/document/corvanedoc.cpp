#include "corvanedoc.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include "archive.h"
#include "cmdqueue.h"
#include "conprofile.h"
#include "filewait.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "heldupload.h"
#include "helpers.h"
#include "logqueue.h"
#include "msgbox.h"
#include "pump.h"
#include "safenames.h"
#include "settings.h"
#include "siteconn.h"
#include "strtable.h"
#include "transjob.h"
#include "uiquestion.h"

CString g_strCurProfile;

namespace {

constexpr UINT IDS_QUICKVIEW_LARGE = 61604;
constexpr UINT IDS_OPEN_LARGE = 61606;
constexpr UINT IDS_NO_SPACE = 61627;
constexpr UINT IDS_CANCEL_TRANSFER = 61657;
constexpr UINT IDS_ASCII_BINARY = 61678;
constexpr UINT IDS_NAME_REFUSED = 62320;
constexpr UINT IDS_LINK_NOT_FOLLOWED = 62321;
constexpr UINT IDS_TOO_DEEP = 62322;
constexpr UINT IDS_LINK_RING = 62328;
constexpr UINT IDS_NOT_REGULAR = 62350;

// How deep a download, upload or deletion goes into folders.
constexpr UINT kMaxFolderDepth = 32;
// Links followed from one link before the chain counts as a ring.
constexpr UINT kMaxLinkHops = 40;
// Memory a quiet retrieval may take beyond twice the listed size.
constexpr ULONGLONG kRetrievalSlack = 16ull << 20;

// Widened before the multiplication: a 32-bit product would wrap to 0 at 4194304 KB (4 GB).
ULONGLONG Kilobytes(UINT n) { return static_cast<ULONGLONG>(n) * 1024; }

// What a question (which serves messages while it is open) may take away:
// the document, its connection, the folder of the entry or target.
class CStillThere {
public:
    // Keeps weak tokens, so it never prolongs a life. The separate flag is needed because an empty
    // weak_ptr also reports itself expired: without it, having no folder would look like a deleted
    // one.
    CStillThere(const CCorvaneDoc& doc, const CFTPDir* folder)
        : m_doc(doc.LifeToken()),
          m_folder(folder ? folder->LifeToken() : std::weak_ptr<const void>()),
          m_hasFolder(folder != nullptr),
          m_connection(doc.m_pConnection) {}
    // The document's token is tested first, so that doc is not read once it has been destroyed. A
    // disconnect or a new connection makes the test fail too, even when the folder is still there.
    bool Holds(const CCorvaneDoc& doc) const {
        return !m_doc.expired() && doc.m_pConnection == m_connection && (!m_hasFolder || !m_folder.expired());
    }

private:
    std::weak_ptr<const void> m_doc;
    std::weak_ptr<const void> m_folder;
    bool m_hasFolder;
    CSiteConnection* m_connection;
};

void Log(UINT id, const CString& arg) {
    CString line;
    line.Format(LoadStringText(id), arg.c_str());
    g_logQueue.Push(line);
}

// Gives a path the form of the cache's keys, which end in a slash: "/pub" and "/pub/" both become
// "/pub/", and a null or empty path becomes "/".
CString WithSlash(LPCTSTR path) {
    CString key(path ? path : "");
    if (key.IsEmpty() || key.Right(1) != "/") key += "/";
    return key;
}

}  // namespace

// Manual reset, so that one SetEvent ends every waiter; an auto-reset event would release a single
// one.
CCorvaneDoc::CCorvaneDoc() : m_hCancelEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
    m_onTransfersQueued = [this] { RefreshTransferManager(); };
}

// The waiter threads are joined before the contents go, and the event is closed last because
// StopWaitThreads has to signal it.
CCorvaneDoc::~CCorvaneDoc() {
    StopWaitThreads();
    DeleteContents();
    DestroyTransferManager();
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
    // The profile is read again after this call, so it must not belong to the connection that ends
    // here.
    DeleteContents();

    // The connection thread connects when the first command arrives.
    m_pConnection = new CSiteConnection(*profile);
    g_strCurProfile = profile->m_strName;
    // LoadCache takes the site name from m_pConnection, so the connection has to exist first. When
    // the cache loads, no command is queued here and the connection thread stays idle until the
    // user asks for something.
    if (profile->m_bCacheData && LoadCache()) {
        SetTitle(profile->m_strName);
        return TRUE;
    }

    // The cache holds the root before Connect gets it, because OnFolderUpdated ignores a notice
    // about a folder the cache does not contain.
    auto* root = new CFTPDir(m_pConnection, profile->m_strInitialPath);
    m_dirCache.Add(root);
    m_pPreviousDir = m_pCurrentDir;
    m_pCurrentDir = root;
    m_pConnection->Connect(root);
    SetTitle(profile->m_strName);
    return TRUE;
}

void CCorvaneDoc::StopWaitThreads() {
    // The event is still set on return. A caller that goes on using the document must reset it, as
    // Disconnect does, or later waiters would find themselves cancelled at once.
    SetEvent(m_hCancelEvent);
    // A waiter ends on the cancel event; its wait serves messages sent to us.
    while (!m_waitThreads.empty()) {
        HANDLE thread = m_waitThreads.front();
        // Taken off the list before the wait: a message served meanwhile may reach KeepWaitThread,
        // which would otherwise close the same handle. The loop looks at the list again each turn,
        // so a thread added meanwhile is joined as well.
        m_waitThreads.pop_front();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

void CCorvaneDoc::Disconnect() {
    if (!ConfirmEndTransfer()) return;
    StopWaitThreads();
    // Reset only after the last waiter has ended; one that had not yet seen the signal would
    // otherwise go on waiting.
    ResetEvent(m_hCancelEvent);
    DeleteContents();
}

void CCorvaneDoc::OnConnectFailed() {
    // A late message of an earlier connection finds the flag clear.
    if (!m_pConnection || !m_pConnection->m_bLoginFailed) return;
    const CString failure = m_pConnection->GetFailureText();
    Disconnect();
    if (!m_pConnection) CSiteConnection::SetStatusText(failure);
}

void CCorvaneDoc::DeleteContents() {
    CString siteName;
    const bool wasConnected = m_pConnection != nullptr;
    // Uploads held for folders the connection was to make go with it.
    DropHeldUploads();
    if (wasConnected) {
        // Copied while the connection exists, since the cache file is dealt with after it has
        // gone.
        siteName = m_pConnection->GetSiteName();
        // Taken out first: a folder message served while the thread stops
        // finds the document disconnected.
        std::unique_ptr<CSiteConnection> connection(m_pConnection);
        m_pConnection = nullptr;
    }
    // The connection thread has stopped; one that outlived the wait is kept
    // off each folder by the folder's destructor, which withdraws its commands.
    if (wasConnected) {
        // The stored profile decides, not the connection's copy, whose settings may differ. When
        // no stored profile loads, as after connecting with an unsaved one, a cache file is
        // neither written nor removed.
        CConProfile stored(siteName);
        if (stored.Load()) {
            if (stored.m_bCacheData) SaveCache(siteName);
            else CFolderCache::RemoveFile(CFolderCache::FilePath(siteName));
        }
    }
    // SaveCache above needs the current folder and the full cache, so both are cleared only now.
    // The views hear of the null folder while the old folders still exist and can drop what they
    // show before DeleteAll frees them.
    m_pPreviousDir = m_pCurrentDir = nullptr;
    UpdateAllViews(nullptr, HINT_FOLDER, nullptr);
    m_dirCache.DeleteAll();
    SetTitle(CString());
}

void CCorvaneDoc::ReplaceContents(CFolderCache& loaded, const CString& currentPath) {
    DeleteContents();
    // The connection is null by now, so Adopt attaches the folders to none.
    Adopt(loaded, currentPath);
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
    return folder->Refresh(FALSE);
}

BOOL CCorvaneDoc::GoToFolder(LPCTSTR path, CView* sender) {
    if (!path) return FALSE;
    const CString base = GetCurrentPath();
    // Without a connection, as after ReplaceContents, there is nothing to resolve against and the
    // path is taken as given.
    const CString full = WithSlash(m_pConnection ? m_pConnection->ResolvePath(path, base) : CString(path));
    m_pPreviousDir = m_pCurrentDir;

    if (CFTPDir* folder = m_dirCache.Find(full)) {
        m_pCurrentDir = folder;
        // A cached folder becomes current whether or not its listing can be queued; only a folder
        // new to the cache is taken back on failure.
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
        // Detached before the delete, or the cache would go on holding a freed folder.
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
    // Naming the list as the sender leaves it out: it shows the current folder, while this one
    // concerns the tree.
    UpdateAllViews(ListView(), HINT_FOLDER, folder);
}

void CCorvaneDoc::RemoveFolder(CFTPDir* folder) {
    // A folder the cache does not hold is not deleted, so a repeated call for the same pointer
    // ends here.
    if (!m_dirCache.Detach(folder)) return;
    const bool wasCurrent = folder == m_pCurrentDir;
    // The previous pointer is cleared first. When the folder is both previous and current, the
    // current one then becomes null instead of keeping the folder about to be deleted.
    if (folder == m_pPreviousDir) m_pPreviousDir = nullptr;
    if (wasCurrent) m_pCurrentDir = m_pPreviousDir;
    // Drops the folder's queued commands and waits for a running one, serving
    // messages sent to us meanwhile: nothing of the document points at it now.
    delete folder;
    if (wasCurrent) UpdateAllViews(TreeView(), HINT_FOLDER, m_pCurrentDir);
}

void CCorvaneDoc::OnFolderUpdated(CFTPDir* folder) {
    // The folder pointer comes from a message and may be stale. It is not followed here, and below
    // it is looked up in the cache before it is used.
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
        // Folders first, then the current path. The loading branch below and LoadCache both read
        // in this order, so a change to the format has to be made in all three places.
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
    // Looked up while loaded still holds the folders, since TakeAll hands them over. An empty path
    // is kept apart because WithSlash would turn it into "/" and could find the root.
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
    // Walks a copy, because a view being told may change the cache; the Contains test then skips a
    // folder that has left it.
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
    // The back pointer is cleared even during a broadcast, when the slot itself is only set to
    // null so that the indexes of the walk stay valid.
    view->m_pDocument = nullptr;
    if (m_nUpdating > 0) *it = nullptr;  // a broadcast is walking the list
    else m_views.erase(it);
}

void CCorvaneDoc::UpdateAllViews(CView* sender, LPARAM hint, CFTPDir* folder) {
    // A count, not a flag, because a view's OnUpdate may start another broadcast. An inner one
    // brings the count from 2 to 1 and leaves the null slots alone; the outermost reaches 0 and
    // removes them.
    ++m_nUpdating;
    // By index: a view may be added or removed while another is told.
    for (size_t i = 0; i < m_views.size(); ++i) {
        CView* view = m_views[i];
        if (view && view != sender) view->OnUpdate(sender, hint, folder);
    }
    if (--m_nUpdating == 0) std::erase(m_views, nullptr);
}

// Views are told apart by the order in which they were added, so the frame has to add the list
// first and the tree second.
CView* CCorvaneDoc::ListView() const { return m_views.size() > 0 ? m_views[0] : nullptr; }

CView* CCorvaneDoc::TreeView() const { return m_views.size() > 1 ? m_views[1] : nullptr; }

void CCorvaneDoc::SetTitle(const CString& title) {
    m_strTitle = title;
    if (m_onTitleChanged) m_onTitleChanged();
}

// --- File operations ----------------------------------------------------------

BOOL CCorvaneDoc::IsConnected() const { return m_pConnection != nullptr; }

BOOL CCorvaneDoc::IsConnecting() const { return m_pConnection ? BOOL(m_pConnection->m_bConnecting) : FALSE; }

void CCorvaneDoc::AsciiWarning(const CString& name) {
    // Mode 1 is ASCII and 0 binary. The question serves messages, so callers make a CStillThere
    // before this call and test it afterwards, before touching an item or folder again.
    if (g_nTransferMode != 1 || !IsBinaryFileType(name)) return;
    CString text;
    text.Format(LoadStringText(IDS_ASCII_BINARY), name.c_str());
    if (EngineMessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES) g_nTransferMode = 0;
}

BOOL CCorvaneDoc::DownloadItem(CFTPItem* item, LPCTSTR localPath, BOOL fetchWhole) {
    if (!m_pConnection || !item || !localPath) return FALSE;
    const CString name = item->GetName();
    // The name comes from the server's listing, so it is checked before anything is created on the
    // local disk.
    if (!IsPlainName(name)) {
        Log(IDS_NAME_REFUSED, name);
        return FALSE;
    }
    const CString local(localPath);
    const CStillThere still(*this, item->GetFolder());
    AsciiWarning(name);
    if (!still.Holds(*this)) return FALSE;
    CreateDirectoryPath(GetPathFolder(local));
    if (item->IsFolder()) return DownloadFolder(item, local);

    const ULONGLONG free = m_diskFreeBytes ? m_diskFreeBytes(local) : GetDiskFreeBytes(local);
    if (item->GetSize() > free) {
        CString text;
        text.Format(LoadStringText(IDS_NO_SPACE), local.c_str());
        EngineMessageBox(text, MB_ICONSTOP);
        return FALSE;
    }
    const ULONGLONG size = item->GetSize();
    // Both limits are strict: with a threshold of 100, a file of 102400 bytes stays below it and
    // one of 102401 is above. The background limit is tested first, so the progress dialog is used
    // only for sizes between a lower dialog limit and a higher background one.
    if (size > Kilobytes(ReadSetting(settings::kBgTransThreshold))) {
        if (!m_pConnection->Download(item, local, TRUE, fetchWhole)) return FALSE;
        if (m_onTransfersQueued) m_onTransfersQueued();
        return TRUE;
    }
    if (size > Kilobytes(ReadSetting(settings::kTransDlgThreshold))) return m_pConnection->Download(item, local, FALSE, fetchWhole);
    return DownloadSmall(item, local);
}

std::optional<CString> CCorvaneDoc::LinkChainEnd(const CFTPItem& item) const {
    CString target = LinkTargetFolder(item);
    for (UINT hop = 0; !target.IsEmpty() && target != "/"; ++hop) {
        // The entry the target names, in its folder's cached listing.
        const std::string key = target.str();
        const size_t slash = key.rfind('/', key.size() - 2);
        const CFTPDir* folder = FindFolder(key.substr(0, slash + 1).c_str());
        if (!folder) break;
        const std::string name = key.substr(slash + 1, key.size() - slash - 2);
        const auto entries = folder->GetEntries();
        const auto named = std::find_if(entries->m_items.begin(), entries->m_items.end(),
                                        [&](const CFTPItem* entry) { return entry->GetName().str() == name; });
        if (named == entries->m_items.end() || !(*named)->IsLink()) break;
        if (hop == kMaxLinkHops) return std::nullopt;
        target = LinkTargetFolder(**named);
    }
    return target;
}

BOOL CCorvaneDoc::DownloadFolder(CFTPItem* item, const CString& local) {
    const CString path = WithSlash(item->GetFullPath());
    // A link may lead back into what is being downloaded, also through
    // further links.
    const std::optional<CString> chainEnd = LinkChainEnd(*item);
    if (!chainEnd) {
        CString line;
        line.Format(LoadStringText(IDS_LINK_RING), item->GetFullPath().c_str(), kMaxLinkHops);
        g_logQueue.Push(line);
        return FALSE;
    }
    const CString& target = *chainEnd;
    for (const CString& outer : m_downloading) {
        const bool again = outer == path || outer == target;
        const bool ancestor = !target.IsEmpty() && outer.str().starts_with(target.str());
        if (again || ancestor) {
            Log(IDS_LINK_NOT_FOLLOWED, item->GetFullPath());
            return FALSE;
        }
    }
    if (m_downloading.size() >= kMaxFolderDepth) {
        CString line;
        line.Format(LoadStringText(IDS_TOO_DEEP), item->GetFullPath().c_str(), kMaxFolderDepth);
        g_logQueue.Push(line);
        return FALSE;
    }
    CFTPDir* folder = FindFolder(path);
    if (!folder) {
        folder = new CFTPDir(m_pConnection, path);
        AddFolder(folder);
    }
    ::mkdir(local.c_str(), 0777);  // may exist already
    const auto life = LifeToken();
    m_downloading.push_back(path);
    const BOOL done = folder->DownloadAll(this, local);
    if (life.expired()) return FALSE;
    m_downloading.pop_back();
    return done;
}

BOOL CCorvaneDoc::StartQuietRetrieval(CFTPItem* item, const CString& local, mode_t mode,
                                      DWORD (*proc)(CFileWaitArgs*)) {
    CFile* file = CreateApartFile(local, mode);
    if (!file) return FALSE;
    auto retrieval = std::make_shared<CRetrieval>();
    retrieval->localLineEnds = true;
    // Held in memory: at most twice the listed size, with room for an
    // entry whose size the listing did not tell.
    retrieval->file.SetLimit(2 * item->GetSize() + kRetrievalSlack);
    HANDLE done = retrieval->done;
    if (!m_pConnection->GetFile(item->GetFullPath(), retrieval)) {
        const CString apart = file->GetFilePath();
        file->Abort();
        delete file;
        ::unlink(apart.c_str());
        return FALSE;
    }
    auto* args = new CFileWaitArgs;
    args->m_strLocalPath = local;
    args->m_pFile = file;
    args->m_hDone = done;
    args->m_hCancel = DuplicateHandleRef(m_hCancelEvent);
    args->m_pRetrieval = std::move(retrieval);
    const COleDateTime date = item->GetDate();
    time_t modified = 0;
    if (date.GetStatus() == COleDateTime::valid && date.GetAsUtcTime(modified)) {
        args->m_bDated = TRUE;
        args->m_tModified = modified;
    }
    KeepWaitThread(StartThread([proc, args] { return proc(args); }));
    return TRUE;
}

void CCorvaneDoc::KeepWaitThread(HANDLE thread) {
    // Waiters that have ended are let go of here already.
    for (auto it = m_waitThreads.begin(); it != m_waitThreads.end();) {
        // A zero timeout only polls, so the window never blocks here and threads still running
        // stay on the list.
        if (WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
            CloseHandle(*it);
            it = m_waitThreads.erase(it);
        } else {
            ++it;
        }
    }
    if (thread) m_waitThreads.push_back(thread);
}

BOOL CCorvaneDoc::DownloadSmall(CFTPItem* item, LPCTSTR localPath) {
    if (!m_pConnection || !item || !localPath) return FALSE;
    return StartQuietRetrieval(item, localPath, 0666, DownloadWaitThread);
}

BOOL CCorvaneDoc::UploadFile(LPCTSTR localPath, CFTPDir* target) {
    if (!localPath) return FALSE;
    const CString local(localPath);
    if (!target) target = m_pCurrentDir;
    if (!target || !m_pConnection) return FALSE;
    const CStillThere still(*this, target);
    AsciiWarning(local);
    if (!still.Holds(*this)) return FALSE;
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0) return FALSE;
    // A pipe, socket or device (or a link to one) is never opened: reading
    // it could wait for ever or never end.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        Log(IDS_NOT_REGULAR, local);
        return FALSE;
    }
    CString name = GetPathFileName(local);
    if (S_ISDIR(st.st_mode)) {
        if (name.IsEmpty()) name = GetPathFileName(local.Left(local.GetLength() - 1));
        // A local link may lead back into the folder being uploaded.
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (std::find(m_uploading.begin(), m_uploading.end(), id) != m_uploading.end()) {
            Log(IDS_LINK_NOT_FOLLOWED, local);
            return FALSE;
        }
        if (m_uploading.size() >= kMaxFolderDepth) {
            CString line;
            line.Format(LoadStringText(IDS_TOO_DEEP), local.c_str(), kMaxFolderDepth);
            g_logQueue.Push(line);
            return FALSE;
        }
        m_uploading.push_back(id);
        const BOOL queued = UploadFolder(name, local, target);
        m_uploading.pop_back();
        return queued;
    }

    // Only the name on the server changes; the file is read from the path given.
    CString remoteName = name;
    if (IsShortFormName(name)) {
        const UINT convert = ReadSetting(settings::kConvertCase);
        if (convert == 0 || convert == 1) remoteName.MakeLower();
        if (convert == 1 && !remoteName.IsEmpty()) remoteName = remoteName.Left(1).MakeUpper() + remoteName.Mid(1);
    }
    const CString folder = target->GetPath();
    const CString rename = remoteName == name ? CString() : remoteName;
    const BOOL background = static_cast<ULONGLONG>(st.st_size) > Kilobytes(ReadSetting(settings::kBgTransThreshold));
    if (background) {
        if (auto held = HeldUploadsFor(folder)) {
            if (!held->Add(local, folder, rename)) return FALSE;
            if (m_onTransfersQueued) m_onTransfersQueued();
            return TRUE;
        }
    }
    if (!m_pConnection->Upload(local, folder, background, rename.IsEmpty() ? nullptr : rename.c_str())) return FALSE;
    if (background && m_onTransfersQueued) m_onTransfersQueued();
    return TRUE;
}

std::shared_ptr<CHeldUploads> CCorvaneDoc::HeldUploadsFor(const CString& folderPath) {
    // Creations already released no longer hold anything back. The others match by prefix: one for
    // "/a/" also covers "/a/b/", but not "/ab/", because its path ends in a slash.
    std::erase_if(m_heldUploads, [](const auto& held) { return held->IsReleased(); });
    // The newest match was queued last: once it is made, so are the others.
    for (auto it = m_heldUploads.rbegin(); it != m_heldUploads.rend(); ++it)
        if (folderPath.str().starts_with((*it)->GetFolderPath().str())) return *it;
    return nullptr;
}

void CCorvaneDoc::DropHeldUploads() {
    // Each is told to drop its uploads first, since its waiter thread shares ownership and
    // clearing the list alone would not stop it.
    for (const auto& held : m_heldUploads) held->Drop();
    m_heldUploads.clear();
}

BOOL CCorvaneDoc::UploadFolder(LPCTSTR name, LPCTSTR localPath, CFTPDir* parent) {
    if (!m_pConnection || !parent || !name || !localPath) return TRUE;
    const CString path = parent->GetPath() + name;
    CFTPDir* folder = FindFolder(path);
    if (!folder) {
        std::shared_ptr<CHeldUploads> held;
        {
            std::lock_guard<std::mutex> guard(m_pConnection->ProfileLock());
            held = std::make_shared<CHeldUploads>(WithSlash(path), *m_pConnection->m_pProfile);
        }
        m_pConnection->ChangeDir(parent->GetPath());
        // The hold is kept, and its waiter started, only when the command was queued; otherwise
        // nothing would come to signal its event.
        if (m_pConnection->MakeDir(parent, path, held->DoneEvent())) {
            m_heldUploads.push_back(held);
            // The thread holds its own share of the uploads and its own cancel handle, which it
            // closes itself, so clearing m_heldUploads cannot free them under it.
            KeepWaitThread(StartThread([held, cancel = DuplicateHandleRef(m_hCancelEvent)] {
                const DWORD result = held->Run(cancel);
                CloseHandle(cancel);
                return result;
            }));
        }
        // The folder enters the cache before the server has made it, so that the entries below,
        // and folders inside it, have a target at once.
        folder = new CFTPDir(m_pConnection, path);
        AddFolder(folder);
    }
    std::error_code error;
    std::vector<CString> entries;
    // With an error code in place of exceptions, an unreadable folder or a failed step just ends
    // the walk; the names found so far are still uploaded.
    for (std::filesystem::directory_iterator it(localPath, error), end; !error && it != end; it.increment(error))
        entries.push_back(CString(it->path().filename().string()));
    // A directory walk has no fixed order; sorting makes the order of the queue repeatable.
    std::sort(entries.begin(), entries.end(), [](const CString& a, const CString& b) { return a.str() < b.str(); });
    const auto life = LifeToken();
    const auto folderLife = folder->LifeToken();
    for (const CString& entry : entries) {
        UploadFile(JoinLocalPath(localPath, entry), folder);
        // A question asked meanwhile may have served a disconnect.
        if (life.expired() || folderLife.expired()) break;
    }
    return TRUE;
}

void CCorvaneDoc::OpenOrView(CFTPItem* item, bool view) {
    if (!m_pConnection || !item) return;
    const ULONGLONG size = item->GetSize();
    if (ReadSetting(settings::kOpenWarning) != 0 && size > Kilobytes(ReadSetting(settings::kOpenWarnThreshold))) {
        CString text;
        text.Format(LoadStringText(view ? IDS_QUICKVIEW_LARGE : IDS_OPEN_LARGE), static_cast<unsigned long long>(size));
        const CStillThere still(*this, item->GetFolder());
        if (EngineMessageBox(text, MB_YESNO | MB_ICONEXCLAMATION) != IDYES || !still.Holds(*this)) return;
    }
    const CString name = item->GetName();
    if (!IsPlainName(name)) {
        Log(IDS_NAME_REFUSED, name);
        return;
    }
    CString folder = m_strTempPath.IsEmpty() ? GetListingTempDir() : m_strTempPath;
    if (!folder.IsEmpty() && folder.Right(1) != "/") folder += "/";
    // The temporary copy asks for owner-only access (0600), where an ordinary quiet download asks
    // for 0666.
    StartQuietRetrieval(item, folder + name, 0600, view ? QuickViewThread : OpenThread);
}

void CCorvaneDoc::OpenItem(CFTPItem* item) { OpenOrView(item, false); }

void CCorvaneDoc::QuickViewItem(CFTPItem* item) { OpenOrView(item, true); }

BOOL CCorvaneDoc::RenameItem(CFTPItem* item, LPCTSTR newName) {
    if (!m_pConnection || !item || !newName) return FALSE;
    const CString name(newName);
    // Moved elsewhere, or replacing a file: the folder's entries change.
    const BOOL relist = name.Find('/') >= 0 || (m_pCurrentDir && m_pCurrentDir->FindFileEntry(name));
    if (!m_pConnection->Rename(item, name)) return FALSE;
    if (relist && m_pCurrentDir) {
        // Set before the command is queued, so that WaitForListing sees the listing as pending
        // from the start. It is taken back when queuing fails, or a wait on the folder would not
        // end.
        m_pCurrentDir->m_bListing = TRUE;
        if (!m_pConnection->ListFolder(m_pCurrentDir)) m_pCurrentDir->m_bListing = FALSE;
    }
    return TRUE;
}

BOOL CCorvaneDoc::CreateFolder(LPCTSTR name) {
    if (!m_pConnection || !m_pCurrentDir || !name) return FALSE;
    return m_pConnection->MakeDir(m_pCurrentDir, m_pCurrentDir->GetPath() + name);
}

BOOL CCorvaneDoc::DeleteItem(CFTPItem* item) {
    if (!m_pConnection || !item) return FALSE;
    const CString path = item->GetFullPath();
    // A link is removed itself, never what it leads to.
    if (!item->IsFolder() || item->IsLink()) return m_pConnection->RemoveFile(item, path);
    CFTPDir* folder = FindFolder(path);
    if (!folder) return FALSE;
    if (m_nDeleteDepth >= static_cast<int>(kMaxFolderDepth)) {
        CString line;
        line.Format(LoadStringText(IDS_TOO_DEEP), path.c_str(), kMaxFolderDepth);
        g_logQueue.Push(line);
        return FALSE;
    }
    // DeleteTree may serve messages long enough for the document to go, so the token is tested
    // before the depth counter or any other member is touched.
    const auto life = LifeToken();
    ++m_nDeleteDepth;
    const BOOL emptied = folder->DeleteTree(this);
    if (life.expired()) return FALSE;
    --m_nDeleteDepth;
    if (!emptied || !m_pConnection) return FALSE;
    // Comes after the contents, as servers commonly refuse to remove a directory that is not
    // empty. The cached folder goes as soon as the command is queued, without waiting for the
    // server's answer.
    if (!m_pConnection->RemoveDir(item, path)) return FALSE;
    RemoveFolder(folder);
    return TRUE;
}

void CCorvaneDoc::QueueRelist() {
    if (!m_pConnection || !m_pCurrentDir) return;
    // The marker carries the path, not the folder pointer, so the folder may be deleted before the
    // marker's turn comes.
    if (m_pConnection->QueueMarker(m_pCurrentDir->GetPath()) && m_onTransfersQueued) m_onTransfersQueued();
}

BOOL CCorvaneDoc::WaitForListing(CFTPDir* folder) {
    if (!folder) return FALSE;
    const auto life = LifeToken();
    const auto folderLife = folder->LifeToken();
    CSiteConnection* const connection = m_pConnection;
    for (;;) {
        // The tokens come first in each turn, because the members read below may have been
        // destroyed by the last pump. There is no time limit: the wait ends with the listing or
        // with the loss of the folder, connection or document.
        if (life.expired() || folderLife.expired()) return FALSE;
        if (!connection || m_pConnection != connection || !m_dirCache.Contains(folder)) return FALSE;
        if (!folder->m_bListing) return TRUE;
        // Called through a copy: a message it serves may destroy the document, and m_waitPump with
        // it, while the function is still running.
        const std::function<void()> pump = m_waitPump;
        if (pump) pump();
        else PumpMessages(20);
    }
}
