// The folder model's operations that need the document: a folder's refresh,
// and the download and deletion of everything in it.
#include <memory>

#include "corvanedoc.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "logqueue.h"
#include "safenames.h"
#include "siteconn.h"
#include "strtable.h"

namespace {

constexpr UINT IDS_NAME_REFUSED = 62320;

// The entry's name may become a path component (locally or on the server).
bool PlainEntry(const CFTPItem* item) {
    const CString name = item->GetName();
    if (IsPlainName(name)) return true;
    CString line;
    line.Format(LoadStringText(IDS_NAME_REFUSED), name.c_str());
    g_logQueue.Push(line);
    return false;
}

}  // namespace

BOOL CFTPDir::Refresh(BOOL dropSubfolders) {
    if (m_bListing) return TRUE;
    m_bNotListed = TRUE;
    m_bListing = TRUE;
    StopDescriptionLoader();
    ShowListingInTree();
    // Views keep the snapshots their rows show.
    SetEntries(std::make_shared<CFTPEntries>());
    if (dropSubfolders && m_hTreeItem) {
        m_bSubfoldersAdded = FALSE;
        DropSubfolderItems();
    }
    if (m_pSession && m_pSession->ListFolder(this)) return TRUE;
    m_bListing = FALSE;
    return FALSE;
}

BOOL CFTPDir::DownloadAll(CCorvaneDoc* document, LPCTSTR localFolder) {
    if (!document) return FALSE;
    const CString local(localFolder ? localFolder : "");
    if (m_bNotListed) {
        Refresh(FALSE);
        if (!document->WaitForListing(this)) return FALSE;
    }
    const auto docLife = document->LifeToken();
    const auto life = LifeToken();
    const std::shared_ptr<const CFTPEntries> entries = GetEntries();
    for (CFTPItem* item : entries->m_items) {
        if (!PlainEntry(item)) continue;
        document->DownloadItem(item, JoinLocalPath(local, item->GetName()));
        // Messages served meanwhile may have removed this folder or more.
        if (docLife.expired() || life.expired() || !document->IsConnected()) return FALSE;
    }
    return TRUE;
}

BOOL CFTPDir::DeleteTree(CCorvaneDoc* document) {
    if (!document) return FALSE;
    m_bNoDescLoad = TRUE;
    if (m_bNotListed) {
        Refresh(FALSE);
        if (!document->WaitForListing(this)) return FALSE;
    }
    const auto docLife = document->LifeToken();
    const auto life = LifeToken();
    const std::shared_ptr<const CFTPEntries> entries = GetEntries();
    // The document recurses through folder objects; a link is deleted as a file.
    for (CFTPItem* item : entries->m_items) {
        if (!item->IsFolder() || item->IsLink() || !IsPlainName(item->GetName())) continue;
        if (!document->FindFolder(item->GetFullPath()))
            document->AddFolder(new CFTPDir(m_pSession, item->GetFullPath()));
    }
    for (CFTPItem* item : entries->m_items) {
        if (!PlainEntry(item)) continue;
        document->DeleteItem(item);
        if (docLife.expired() || life.expired() || !document->IsConnected()) return FALSE;
    }
    m_bNoDescLoad = FALSE;
    return TRUE;
}
