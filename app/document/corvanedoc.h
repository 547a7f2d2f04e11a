// CCorvaneDoc: the main program's only document. It ties the views (file
// list, folder tree, log pane) to at most one connection: it owns the
// connection, every folder object known during it (the folder cache), the
// current and the previous folder, and turns the engine's folder messages
// into view updates. The folder cache is kept per profile in a file between
// sessions. Everything here runs on the user-interface thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cstring.h"
#include "foldercache.h"
#include "sync.h"
#include "view.h"
#include "wintypes.h"

class CArchive;
class CConProfile;
class CTransManDlg;
class CFTPDir;
class CFTPItem;
class CFileWaitArgs;
class CHeldUploads;
class CSiteConnection;
class UiWindowRef;
class wxDialog;
class wxMenu;
class wxUpdateUIEvent;
class wxWindow;

// The name of the profile of the last Connect; not cleared on disconnect.
extern CString g_strCurProfile;

class CCorvaneDoc {
public:
    CCorvaneDoc();
    // Stops the waiter threads, then ends the connection and empties the
    // cache as DeleteContents does.
    ~CCorvaneDoc();
    CCorvaneDoc(const CCorvaneDoc&) = delete;
    CCorvaneDoc& operator=(const CCorvaneDoc&) = delete;

    // Empties the document and takes the default transfer type from the
    // settings.
    BOOL OnNewDocument();
    // Ends the current connection (asking first while a foreground transfer
    // runs) and connects to a copy of the profile: from its cache file when
    // the profile keeps one and it loads, else with a fresh first folder.
    BOOL Connect(const CConProfile* profile);
    void Disconnect();
    // Makes the folder current (the path resolved against the current one),
    // listing it when it is new or was never listed. FALSE when a new folder's
    // listing cannot be queued; the previous folder is current again then.
    BOOL GoToFolder(LPCTSTR path, CView* sender);

    // The folder cache. The cache owns what it holds.
    void AddFolder(CFTPDir* folder);
    // Removes and deletes a cached folder; the previous folder becomes
    // current when it was the current one.
    void RemoveFolder(CFTPDir* folder);
    // The cached folder of exactly that path key ("/" appended when missing).
    CFTPDir* FindFolder(LPCTSTR path) const;

    // The main window's WM_FOLDERLISTED, WM_DESCRIPTIONSLOADED and
    // WM_REFRESHFOLDER.
    void OnFolderUpdated(CFTPDir* folder);
    void OnFolderContentsChanged(CFTPDir* folder);
    void RefreshFolder(LPCTSTR path);
    // The main window's WM_CONNECTFAILED: a connection that never logged in
    // ends, and the status shows why.
    void OnConnectFailed();

    // Loads the cache file of the connection's profile; FALSE, the cache
    // unchanged, when it is missing, malformed or names no current folder.
    BOOL LoadCache();
    // Writes the cache file of that profile; a failure leaves the old one.
    void SaveCache(LPCTSTR profileName);
    // The folder cache and the current path as an archive.
    void Serialize(CArchive& ar);

    // The current folder's path key; empty when there is none.
    CString GetCurrentPath() const;
    // The connection's own profile copy; NULL when not connected.
    CConProfile* GetConnectionProfile() const;

    // Ends the connection (storing or deleting its cache file as its stored
    // profile says), clears the views and deletes every folder.
    void DeleteContents();
    // TRUE unless a foreground transfer runs and the user does not cancel it.
    BOOL ConfirmEndTransfer() const;
    // Empties the document as DeleteContents does, then takes the loaded
    // folders, belonging to no connection; the folder of currentPath (when
    // there is one) becomes current.
    void ReplaceContents(CFolderCache& loaded, const CString& currentPath);
    // FALSE when a foreground transfer runs and the user keeps it.
    BOOL CanCloseFrame();
    BOOL SaveModified();

    // Views, in the order added: the file list, the folder tree, the log pane.
    void AddView(CView* view);
    void RemoveView(CView* view);
    // Tells every view but the sender; a view removed meanwhile is skipped.
    void UpdateAllViews(CView* sender, LPARAM hint, CFTPDir* folder);

    const CString& GetTitle() const { return m_strTitle; }
    void SetTitle(const CString& title);
    std::function<void()> m_onTitleChanged;  // the frame updates its caption

    // File operations of the views. Each queues its remote work on the
    // connection or the transfer queue; TRUE means it was queued.
    // Downloads a file (quietly, with a progress dialog or in the background,
    // by its size) or a whole folder into localPath.
    // fetchWhole: never resume from a shorter local file (the user chose to
    // replace it); the local file is replaced only by a completed download.
    BOOL DownloadItem(CFTPItem* item, LPCTSTR localPath, BOOL fetchWhole = FALSE);
    // A quiet retrieval into localPath, finished by a waiter thread.
    BOOL DownloadSmall(CFTPItem* item, LPCTSTR localPath);
    // Uploads a local file or folder into target (NULL: the current folder).
    BOOL UploadFile(LPCTSTR localPath, CFTPDir* target = nullptr);
    BOOL UploadFolder(LPCTSTR name, LPCTSTR localPath, CFTPDir* parent);
    // Fetches the file into the temporary folder, then opens it with the
    // desktop's handler for its type, or shows it in the viewer.
    void OpenItem(CFTPItem* item);
    void QuickViewItem(CFTPItem* item);
    BOOL RenameItem(CFTPItem* item, LPCTSTR newName);
    BOOL CreateFolder(LPCTSTR name);
    // Deletes a file or link, or a cached folder with everything in it.
    BOOL DeleteItem(CFTPItem* item);
    // Lists the current folder again once the queued transfers have passed.
    void QueueRelist();
    BOOL IsConnected() const;
    BOOL IsConnecting() const;

    // Serves messages until the folder's listing has ended; TRUE then. FALSE
    // when the wait ended because the folder left the document, the
    // connection ended or the document went: neither may be touched then.
    BOOL WaitForListing(CFTPDir* folder);
    // Expires when the document is destroyed.
    std::weak_ptr<const void> LifeToken() const { return m_life; }

    // The commands the document handles itself (doccommands.cpp). OnCommand
    // and OnUpdateCommand take a designed command id and tell whether it is
    // one of them; an update sets the enabling and the check mark.
    bool OnCommand(int id);
    bool OnUpdateCommand(int id, wxUpdateUIEvent& update);
    // A menu is about to open: the Debug item leaves it.
    void OnMenuOpen(wxMenu* menu);
    void OnToolsQuickConnect();
    void OnToolsQuote();
    void OnToolsCancel();
    void OnToolsAscii();
    void OnToolsBinary();
    void OnToolsRemember();
    void OnViewRefresh();
    void OnToolsGoTo();
    void OnFileUpload();
    void OnWindowTransferManager();
    void OnTransferListChanged();  // ID_TRANSFERS_CHANGED
    void OnToolsDebug() {}
    void OnUpdateToolsQuote(wxUpdateUIEvent& update);
    void OnUpdateToolsCancel(wxUpdateUIEvent& update);
    void OnUpdateToolsAscii(wxUpdateUIEvent& update);
    void OnUpdateToolsBinary(wxUpdateUIEvent& update);
    void OnUpdateToolsRemember(wxUpdateUIEvent& update);
    void OnUpdateViewRefresh(wxUpdateUIEvent& update);
    void OnUpdateToolsGoTo(wxUpdateUIEvent& update);
    void OnUpdateFileUpload(wxUpdateUIEvent& update);
    void OnUpdateToolsDebug(wxUpdateUIEvent& update);

    // The unsaved profile Quick Connect connects with, from the address text
    // as entered: a host name, or an ftp URL (downloadFile: a path not ending
    // in "/" names the file to fetch).
    static CConProfile QuickConnectProfile(const CString& text, BOOL downloadFile);
    // The Binary item's text: it names the types that still go as ASCII.
    static CString BinaryItemLabel();
    // The Transfer Manager window; NULL until first opened.
    CTransManDlg* GetTransferManager() const;

    // Parent of the document's dialogs and of the Transfer Manager.
    wxWindow* m_pFrame = nullptr;
    // Seams of the commands (empty: the default).
    std::function<int(wxDialog&)> m_runModal;  // ShowModal
    // Upload's file dialog: the chosen files' full paths, in order; false
    // when cancelled. folder is where the dialog starts (empty: anywhere).
    std::function<bool(const CString& folder, std::vector<CString>& files)> m_askUploadFiles;

    // Seams of the file operations (empty: the default).
    std::function<ULONGLONG(LPCTSTR path)> m_diskFreeBytes;  // GetDiskFreeBytes
    std::function<void()> m_onTransfersQueued;  // the Transfer Manager refreshes its list
    std::function<void()> m_waitPump;           // one turn of a wait: PumpMessages(20)
    CString m_strTempPath;  // where Open and Quick View fetch to; empty: the listing files' folder

    HANDLE m_hCancelEvent;                // manual reset; set while the waiter threads are stopped
    std::list<HANDLE> m_waitThreads;      // the waiter threads of quiet retrievals and held uploads
    CSiteConnection* m_pConnection = nullptr;
    CFTPDir* m_pCurrentDir = nullptr;
    CFTPDir* m_pPreviousDir = nullptr;
    CFolderCache m_dirCache;

private:
    // Moves the loaded folders into the cache, attached to the connection;
    // the folder of currentPath becomes current (NULL when none).
    CFTPDir* Adopt(CFolderCache& loaded, const CString& currentPath);
    // Queues a listing of the folder on the connection.
    BOOL ListFolder(CFTPDir* folder);
    // Sets the cancel event and waits for every waiter thread to end.
    void StopWaitThreads();
    // The first view (the list) and the second (the tree), or NULL.
    CView* ListView() const;
    CView* TreeView() const;

    // The ASCII question for a binary name; Yes switches every later
    // transfer to binary.
    void AsciiWarning(const CString& name);
    // A quiet retrieval of the item into local, finished by a waiter thread
    // running proc; FALSE when nothing was started.
    BOOL StartQuietRetrieval(CFTPItem* item, const CString& local, mode_t mode, DWORD (*proc)(CFileWaitArgs*));
    void OpenOrView(CFTPItem* item, bool view);
    void KeepWaitThread(HANDLE thread);
    BOOL DownloadFolder(CFTPItem* item, const CString& local);
    // The folder a link leads to with every further link on the way
    // followed, as far as the cached listings tell (a path key; empty when
    // the item is no link or names no target); nullopt for a chain longer
    // than the bound, a ring of links.
    std::optional<CString> LinkChainEnd(const CFTPItem& item) const;
    // The pending creation that uploads into the folder must wait for: of
    // the folder itself or of one of its parents; NULL when none.
    std::shared_ptr<CHeldUploads> HeldUploadsFor(const CString& folderPath);
    void DropHeldUploads();

    int RunModal(wxDialog& dialog);
    bool AskUploadFiles(const CString& folder, std::vector<CString>& files);
    void RefreshTransferManager();
    void DestroyTransferManager();

    CTransManDlg* m_pTransManDlg = nullptr;
    std::shared_ptr<UiWindowRef> m_transManWindow;  // null once that window has gone
    std::shared_ptr<const int> m_life = std::make_shared<const int>(0);
    std::vector<CString> m_downloading;  // the folders a download is inside, outermost first
    int m_nDeleteDepth = 0;
    std::vector<std::shared_ptr<CHeldUploads>> m_heldUploads;  // oldest first
    std::vector<std::pair<dev_t, ino_t>> m_uploading;  // the local folders an upload is inside
    std::vector<CView*> m_views;  // a removed view is NULL until no broadcast runs
    int m_nUpdating = 0;          // broadcasts under way
    CString m_strTitle;
};
