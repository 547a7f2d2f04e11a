// CCommandQueue: the first-in, first-out hand-over of numbered commands from
// the threads that ask for FTP work to the one connection thread that runs
// them. Every Post sets the automatic-reset m_hEvent; one wake-up may stand
// for several commands, so the consumer drains with Take until it fails.
#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include "archive.h"
#include "cstring.h"
#include "file.h"
#include "sync.h"

// One queued command. The record never owns its object or done event; m_keep
// holds whatever must outlive the waiter (a retrieval's file and event).
class CQueuedCommand : public CObject {
public:
    CQueuedCommand(int command, CObject* object, LPCTSTR text, HANDLE doneEvent, std::shared_ptr<void> keep)
        : m_nCommand(command), m_pObject(object), m_strText(text ? text : ""), m_hDoneEvent(doneEvent),
          m_keep(std::move(keep)) {}
    ~CQueuedCommand() override = default;

    int m_nCommand;
    CObject* m_pObject;
    CString m_strText;
    HANDLE m_hDoneEvent;
    std::shared_ptr<void> m_keep;
};

class CCommandQueue : public CObject {
public:
    CCommandQueue();
    // Frees what is still queued; no done event is set.
    ~CCommandQueue() override;
    CCommandQueue(const CCommandQueue&) = delete;
    CCommandQueue& operator=(const CCommandQueue&) = delete;

    // Appends a command (a NULL text becomes empty) and sets m_hEvent. TRUE.
    BOOL Post(int command, CObject* object, LPCTSTR text, HANDLE doneEvent, std::shared_ptr<void> keep = nullptr);
    // Removes the oldest command into the out-parameters; FALSE, with them
    // untouched, when the queue is empty.
    BOOL Take(int& command, CObject*& object, CString& text, HANDLE& doneEvent);
    BOOL Take(int& command, CObject*& object, CString& text, HANDLE& doneEvent, std::shared_ptr<void>& keep);
    // Drops every queued command without setting its done event.
    void Clear();
    int GetCount() const;

    HANDLE m_hEvent;
    CMutex* m_pMutex;

private:
    std::deque<std::unique_ptr<CQueuedCommand>> m_list;
};

// A memory file that refuses to grow past its limit: a Write that would
// pass it throws CFileException (diskFull) and marks the file overflowed.
class CLimitedMemFile : public CMemFile {
public:
    explicit CLimitedMemFile(ULONGLONG limit = ~0ull) : m_limit(limit) {}
    void Write(const void* buf, UINT count) override;
    void SetLimit(ULONGLONG limit) { m_limit = limit; }
    bool Overflowed() const { return m_bOverflowed; }

private:
    ULONGLONG m_limit;
    bool m_bOverflowed = false;
};

// A retrieval into memory (connection command 3) that the waiter may give up
// on: the command holds it through m_keep, so the file and the event stay
// valid until the command has run. The connection thread fills the file, sets
// succeeded when the transfer ended well, then sets done.
struct CRetrieval {
    CRetrieval() : done(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}
    ~CRetrieval() {
        if (done) CloseHandle(done);
    }
    CRetrieval(const CRetrieval&) = delete;
    CRetrieval& operator=(const CRetrieval&) = delete;

    CLimitedMemFile file;
    HANDLE done;  // automatic reset
    std::atomic<bool> succeeded{false};
    // The bytes become a local file: text fetched in ASCII mode gets LF line
    // ends. Otherwise (a description file) it keeps the network's.
    bool localLineEnds = false;
};
