// CFileWaitArgs: what the waiter thread of a quiet retrieval (a small
// download, Open, Quick View) needs, and the three waiter threads.
//
// The connection retrieves the remote file into memory; the waiter waits for
// the retrieval or the document's cancel event. Only a retrieval that
// arrived whole is written: into a file made apart from the local path in
// the same folder, which then replaces the local path. Anything else leaves
// the local path as it was.
#pragma once

#include <ctime>
#include <memory>

#include "archive.h"
#include "cstring.h"
#include "file.h"
#include "sync.h"

struct CRetrieval;

class CFileWaitArgs : public CObject {
public:
    CString m_strLocalPath;  // the file to write
    CFile* m_pFile = nullptr;  // made apart from it, open for writing; the waiter closes and deletes it
    HANDLE m_hDone = nullptr;    // the retrieval's done event (the retrieval owns it)
    HANDLE m_hCancel = nullptr;  // a reference of the document's cancel event; the waiter closes it
    std::shared_ptr<CRetrieval> m_pRetrieval;  // the bytes, and whether all of them arrived
    BOOL m_bDated = FALSE;  // the remote entry's date is known:
    time_t m_tModified = 0;  // a download gets it as its last write time
};

// Each takes the arguments (and deletes them at once). 1 when the retrieval
// ended the wait and the file was written (and opened or shown), else 0.
DWORD DownloadWaitThread(CFileWaitArgs* args);
DWORD OpenThread(CFileWaitArgs* args);
DWORD QuickViewThread(CFileWaitArgs* args);

// Makes the file that is written apart from localPath: a new, hidden file in
// its folder with the given mode (no execute bits), never following a link.
// NULL when it cannot be made.
CFile* CreateApartFile(const CString& localPath, mode_t mode);
