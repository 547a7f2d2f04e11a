// CLogQueue: the program-wide queue of FTP log texts. Connection threads and
// transfer workers push; the log writer pops, oldest first.
#pragma once

#include "collections.h"
#include "sync.h"

class CLogQueue : public CStringList {
public:
    CLogQueue();
    ~CLogQueue() override;
    CLogQueue(const CLogQueue&) = delete;
    CLogQueue& operator=(const CLogQueue&) = delete;

    // Appends a copy of the text and signals m_hEvent.
    void Push(LPCTSTR text);
    // Removes the oldest text into text; FALSE (text untouched) when empty.
    BOOL Pop(CString& text);

    HANDLE m_hEvent;    // automatic reset, set by every push
    CMutex* m_pMutex;   // held for every push and pop
};

extern CLogQueue g_logQueue;
