/*
 * Keeps uploads in a list until Run wakes, then passes them to g_transQueue; from then on Add
 * queues directly. One mutex guards the list and both flags, so an upload added while Run finishes
 * is either in the list handed over or queued by Add itself.
 */
#include "heldupload.h"

#include "transjob.h"

CHeldUploads::CHeldUploads(const CString& folderPath, const CConProfile& profile)
    : m_strFolder(folderPath), m_profile(profile), m_hDone(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

CHeldUploads::~CHeldUploads() { CloseHandle(m_hDone); }

BOOL CHeldUploads::IsReleased() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bReleased;
}

BOOL CHeldUploads::Add(const CString& localPath, const CString& remoteFolder, const CString& remoteName) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bDropped) return FALSE;
    if (m_bReleased) return g_transQueue.AddUpload(&m_profile, localPath, remoteFolder, remoteName);
    m_held.push_back({localPath, remoteFolder, remoteName});
    return TRUE;
}

void CHeldUploads::Drop() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bReleased = m_bDropped = true;
    m_held.clear();
}

DWORD CHeldUploads::Run(HANDLE cancelEvent) {
    HANDLE events[2] = {cancelEvent, m_hDone};
    // When both events are set the wait reports the lower index, so a cancel wins over a finished
    // folder.
    const bool made = WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bDropped) return 0;
    m_bReleased = true;
    m_bDropped = !made;
    if (made)
        for (const Upload& u : m_held) g_transQueue.AddUpload(&m_profile, u.local, u.folder, u.name);
    m_held.clear();
    return made ? 1 : 0;
}
