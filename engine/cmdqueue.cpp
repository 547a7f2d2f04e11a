#include "cmdqueue.h"

CCommandQueue::CCommandQueue() : m_hEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)), m_pMutex(new CMutex(FALSE)) {}

CCommandQueue::~CCommandQueue() {
    m_list.clear();
    CloseHandle(m_hEvent);
    delete m_pMutex;
}

BOOL CCommandQueue::Post(int command, CObject* object, LPCTSTR text, HANDLE doneEvent, std::shared_ptr<void> keep) {
    auto record = std::make_unique<CQueuedCommand>(command, object, text, doneEvent, std::move(keep));
    CSingleLock lock(m_pMutex, TRUE);
    m_list.push_back(std::move(record));
    SetEvent(m_hEvent);
    return TRUE;
}

BOOL CCommandQueue::Take(int& command, CObject*& object, CString& text, HANDLE& doneEvent) {
    std::shared_ptr<void> keep;
    return Take(command, object, text, doneEvent, keep);
}

BOOL CCommandQueue::Take(int& command, CObject*& object, CString& text, HANDLE& doneEvent,
                         std::shared_ptr<void>& keep) {
    std::unique_ptr<CQueuedCommand> head;
    {
        CSingleLock lock(m_pMutex, TRUE);
        if (m_list.empty()) return FALSE;
        head = std::move(m_list.front());
        m_list.pop_front();
    }
    command = head->m_nCommand;
    object = head->m_pObject;
    text = std::move(head->m_strText);
    doneEvent = head->m_hDoneEvent;
    keep = std::move(head->m_keep);
    return TRUE;
}

void CCommandQueue::Clear() {
    std::deque<std::unique_ptr<CQueuedCommand>> dropped;
    {
        CSingleLock lock(m_pMutex, TRUE);
        dropped.swap(m_list);
    }
}

int CCommandQueue::GetCount() const {
    CSingleLock lock(m_pMutex, TRUE);
    return static_cast<int>(m_list.size());
}

void CLimitedMemFile::Write(const void* buf, UINT count) {
    if (count > m_limit || GetPosition() > m_limit - count) {
        m_bOverflowed = true;
        throw CFileException(CFileException::diskFull, 0, CString());
    }
    CMemFile::Write(buf, count);
}
