// CHeldUploads: background uploads into a remote folder that a queued
// folder-creation command makes. They join the transfer queue only once that
// command has run, so that no worker sends a file before its folder exists;
// when the document stops its waiters first (a disconnect) they are dropped.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "conprofile.h"
#include "cstring.h"
#include "sync.h"

class CHeldUploads {
public:
    // folderPath: the new folder's path key; profile: the connection's.
    CHeldUploads(const CString& folderPath, const CConProfile& profile);
    ~CHeldUploads();
    CHeldUploads(const CHeldUploads&) = delete;
    CHeldUploads& operator=(const CHeldUploads&) = delete;

    // Set by the connection once the folder's creation has been dealt with.
    HANDLE DoneEvent() const { return m_hDone; }
    const CString& GetFolderPath() const { return m_strFolder; }
    BOOL IsReleased() const;

    // Queues the upload now when the folder has been made, else holds it.
    BOOL Add(const CString& localPath, const CString& remoteFolder, const CString& remoteName);
    // Forgets the held uploads and refuses later ones (the connection ends).
    void Drop();
    // Waits for the done event or the cancel event (on a waiter thread):
    // the held uploads are queued or dropped. 1 when they were queued.
    DWORD Run(HANDLE cancelEvent);

private:
    struct Upload {
        CString local, folder, name;
    };

    const CString m_strFolder;
    const CConProfile m_profile;
    HANDLE m_hDone;  // manual reset
    mutable std::mutex m_lock;
    bool m_bReleased = false;
    bool m_bDropped = false;
    std::vector<Upload> m_held;
};
