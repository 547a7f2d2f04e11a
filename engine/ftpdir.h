// CFTPDir: one remote folder of the connection: display name, path key, its
// entries, listing state, tree item and the description file among its
// entries, with the loader thread that reads that file.
//
// The entries are exchanged whole: a listing builds its new entries apart and
// swaps them in under the folder's lock; a reader takes a snapshot
// (GetEntries), which keeps that list and its entries alive until the last
// snapshot is dropped. A view keeps the snapshot its rows show until it takes
// up the next one on WM_FOLDERLISTED. Texts of entries that other threads
// change are guarded by CFTPItem::TextLock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "archive.h"
#include "cstring.h"
#include "sync.h"

class CCorvaneDoc;
class CFTPControlSocket;
class CFTPItem;
class CSiteConnection;
class CTreeCtrl;
struct CRetrieval;
// The file list's view and control (app/frame).
class CFTPList;
class CListCtrl;
struct _TREEITEM;
using HTREEITEM = _TREEITEM*;

// The entries of one listing, in listing order, owned.
class CFTPEntries {
public:
    CFTPEntries() = default;
    ~CFTPEntries();
    CFTPEntries(const CFTPEntries&) = delete;
    CFTPEntries& operator=(const CFTPEntries&) = delete;

    std::vector<CFTPItem*> m_items;
    CFTPItem* m_pDescEntry = nullptr;  // the description file among m_items, or NULL
};

// Asks the connection for a remote file into the retrieval (connection
// command 3); FALSE when the command could not be queued.
using DescriptionFetch = std::function<BOOL(const CString& remotePath, std::shared_ptr<CRetrieval> retrieval)>;

class CFTPDir : public CObject {
    DECLARE_SERIAL(CFTPDir)
public:
    CFTPDir(CSiteConnection* connection, LPCTSTR path);
    // Stops the description loader (serving messages sent to this thread
    // meanwhile), then frees the entries.
    ~CFTPDir() override;
    CFTPDir(const CFTPDir&) = delete;
    CFTPDir& operator=(const CFTPDir&) = delete;

    // Entries, display name, path key and m_bNotListed (32 bits).
    void Serialize(CArchive& ar) override;

    // Builds one entry from a listing line into entries; FALSE when the entry
    // is dropped (no name, ".", "..", VMS "000000", a leading "." with
    // m_bHideDots). The last kept description-file name becomes the list's
    // description entry.
    BOOL AddListingLine(CFTPEntries& entries, std::string_view line, int* serverType);
    // Lists the folder on the connection thread and hands the new entries
    // over; ends with WM_FOLDERLISTED, except after a lost connection.
    void LoadListing(CFTPControlSocket* control);

    // The folder model of the main program (defined there). Refresh asks for
    // a new listing unless one runs: the entries go, the tree shows the
    // folder as being listed and, with dropSubfolders, the sub-folders leave
    // the tree and the document. TRUE.
    BOOL Refresh(BOOL dropSubfolders = FALSE);
    // Downloads every entry into localFolder (listing the folder first when
    // needed); TRUE.
    BOOL DownloadAll(CCorvaneDoc* document, LPCTSTR localFolder);
    // Deletes every entry, sub-folders recursively (listing first when
    // needed); TRUE.
    BOOL DeleteTree(CCorvaneDoc* document);
    // Expires when the folder is deleted: a wait that serves messages checks
    // it before touching the folder again.
    std::weak_ptr<const void> LifeToken() const { return m_life; }

    // --- The folder tree (defined with the tree, app/frame/foldertree_model.cpp) ---
    // Creates or updates the folder's tree item: its missing parents first,
    // top-down; after a listing its sub-folders. A folder that cannot be
    // entered leaves the tree and the document instead (it is deleted then).
    // select: the item becomes the tree's selection.
    void InsertIntoTree(CTreeCtrl* tree, BOOL select);
    // The parent folder's tree item; the parent folder is made, cached and
    // inserted when missing.
    HTREEITEM GetParentTreeItem();
    // For Refresh: the item shows a running listing (nothing without one).
    void ShowListingInTree();
    // For Refresh with sub-folders dropped: the item's children leave the
    // tree and their folders the document; cached folders whose items were
    // below them forget those items.
    void DropSubfolderItems();
    // --- end of the folder tree ---

    // --- The file list (defined with the list, app/frame/filelist_model.cpp) ---
    // Adds a row for every entry to the view, serving messages after every
    // 21st row; stops when the view takes up another folder meanwhile.
    void FillListView(CFTPList* view);
    // The rows show their entries' descriptions again.
    void UpdateListItems(CListCtrl* list);
    // --- end of the file list ---

    CString GetPath() const;
    CString GetName() const;
    void SetPath(LPCTSTR path);
    // The first entry of that exact name when it is not a folder; NULL when
    // it is a folder or missing. The entry lives as long as the list it was
    // found in: keep receives that list.
    CFTPItem* FindFileEntry(LPCTSTR name, std::shared_ptr<const CFTPEntries>* keep = nullptr) const;
    void SetSession(CSiteConnection* connection);
    // The function the description loader fetches its file with (SetSession
    // sets the connection's RetrievalFetch).
    void SetFetch(DescriptionFetch fetch);

    // A snapshot of the current entries; never NULL.
    std::shared_ptr<const CFTPEntries> GetEntries() const;
    // The current list's description entry; keep receives that list.
    CFTPItem* GetDescEntry(std::shared_ptr<const CFTPEntries>* keep = nullptr) const;
    // Replaces the entries (the folder-cache loader and tests).
    void SetEntries(std::shared_ptr<CFTPEntries> entries);

    // Signals the running loader to give up and waits for it to end; nothing
    // when there is none.
    void StopDescriptionLoader();
    // The loader of the last listing is running or has ended, not yet stopped.
    BOOL HasDescriptionLoader() const;

    BOOL m_bHideDots = FALSE;             // "HideDots" at the start of the listing; the connection thread's
    std::atomic<BOOL> m_bListing{FALSE};  // a listing was requested and has not ended
    HANDLE m_pDescThread = nullptr;       // the loader thread, or NULL; under m_lock
    std::atomic<BOOL> m_bSubfoldersAdded{FALSE};
    std::atomic<BOOL> m_bNoDescLoad{FALSE};
    CTreeCtrl* m_pTree = nullptr;
    CSiteConnection* m_pSession = nullptr;  // not owned
    HTREEITEM m_hTreeItem = nullptr;
    std::atomic<BOOL> m_bNotListed{TRUE};
    ULONGLONG m_nMaxListingBytes;  // the listing file's bound (256 MiB)

private:
    CFTPDir();  // for loading from an archive

    void Publish(std::shared_ptr<CFTPEntries> entries);
    // AddListingLine with the folder's path key and the description-file
    // names taken once for the whole listing.
    BOOL AddListingLine(CFTPEntries& entries, std::string_view line, int* serverType, std::string_view parent,
                        const std::vector<CString>& descNames);
    void EndListing();
    void StartDescriptionLoader(const std::shared_ptr<CFTPEntries>& entries);

    const HANDLE m_hStopEvent;  // automatic reset; the loader's stop signal, for the folder's life
    std::atomic<bool> m_bDying{false};  // the destructor has begun
    mutable std::mutex m_lock;  // the path key, name, entries, loader handle and fetch
    CString m_strName;          // the last component of the path
    CString m_strPath;          // [device:]/path/ ; empty when the folder could not be entered
    std::shared_ptr<CFTPEntries> m_pEntries;
    DescriptionFetch m_fetch;
    std::shared_ptr<const int> m_life = std::make_shared<const int>(0);
};

// Splits one description-file line into a name and a description; FALSE
// when the line carries nothing.
BOOL ParseDescriptionLine(LPCTSTR line, CString& name, CString& description);
BOOL ParseDescriptionLine(std::string_view line, CString& name, CString& description);

// The description file's text: lines cut at LF (a CR before it dropped),
// leading white space removed, "**" comments skipped; calls found for every
// line that yields a name, in file order.
void ReadDescriptionText(std::string_view text,
                         const std::function<void(const CString& name, const CString& description)>& found);

// The text of a file read in 1024-byte blocks, each cut at its first NUL.
std::string TextFromBlocks(std::string_view bytes);
// The same in place: the text's length, moved to the front of data.
size_t CutBlocksAtNul(char* data, size_t size);

// The listing file's folder ("dirlist.txt" is left there); empty: GetTempDir.
void SetListingTempDir(LPCTSTR folder);
CString GetListingTempDir();
