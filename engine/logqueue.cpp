/*
 * Passes log texts between threads under one mutex. Several pushes can merge into one wake-up of
 * the auto-reset event, so a reader has to pop until FALSE.
 */
#include "logqueue.h"

CLogQueue g_logQueue;

CLogQueue::CLogQueue() : CStringList(10), m_hEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)), m_pMutex(new CMutex(FALSE)) {}

CLogQueue::~CLogQueue() {
    CloseHandle(m_hEvent);
    delete m_pMutex;
}

void CLogQueue::Push(LPCTSTR text) {
    CSingleLock lock(m_pMutex, TRUE);
    AddTail(CString(text));
    SetEvent(m_hEvent);
}

BOOL CLogQueue::Pop(CString& text) {
    CSingleLock lock(m_pMutex, TRUE);
    if (IsEmpty()) return FALSE;
    text = RemoveHead();
    return TRUE;
}
