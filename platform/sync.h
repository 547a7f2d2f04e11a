// Waitable kernel-style objects behind HANDLE: events, mutexes, threads and
// processes, with WaitForSingleObject / WaitForMultipleObjects semantics.
// Every wait serves the messages other threads send to the waiting thread
// (see msgqueue.h), so two threads that send to each other never deadlock.
#pragma once

#include <sys/types.h>

#include <functional>

#include "wintypes.h"

struct KernelObject;
using HANDLE = KernelObject*;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, LPCTSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
HANDLE CreateMutex(void* security, BOOL initialOwner, LPCTSTR name);
BOOL ReleaseMutex(HANDLE h);
// Adds a reference; each reference is released by CloseHandle.
HANDLE DuplicateHandleRef(HANDLE h);
BOOL CloseHandle(HANDLE h);

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Threads. The function's result becomes the exit code; the handle is
// signalled when the thread has ended.
using ThreadProc = std::function<DWORD()>;
HANDLE StartThread(ThreadProc proc, DWORD* threadId = nullptr);
BOOL GetExitCodeThread(HANDLE h, DWORD* code);
DWORD GetCurrentThreadId();

// Processes: a handle over a child process and its pidfd (the handle owns
// both); signalled when the process has ended, which also reaps it.
HANDLE CreateProcessHandle(pid_t pid, int pidfd);
BOOL GetExitCodeProcess(HANDLE h, DWORD* code);
pid_t GetProcessId(HANDLE h);

// Sleeps, still serving messages sent to this thread.
void Sleep(DWORD milliseconds);

// Steady milliseconds since an arbitrary start; wraps at 2^32.
DWORD GetTickCount();

// Thread-local last error (Win32 and Winsock codes share it).
DWORD GetLastError();
void SetLastError(DWORD code);

// Class-library style wrappers.
class CSyncObject {
public:
    virtual ~CSyncObject();
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;
    virtual BOOL Lock(DWORD timeout = INFINITE);
    virtual BOOL Unlock() = 0;
    HANDLE m_hObject = nullptr;
    operator HANDLE() const { return m_hObject; }

protected:
    CSyncObject() = default;
};

class CMutex : public CSyncObject {
public:
    explicit CMutex(BOOL initiallyOwn = FALSE);
    BOOL Unlock() override;
};

class CEvent : public CSyncObject {
public:
    explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE);
    BOOL SetEvent();
    BOOL ResetEvent();
    BOOL Unlock() override { return TRUE; }
};

class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* obj, BOOL initialLock = FALSE);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    BOOL Lock(DWORD timeout = INFINITE);
    BOOL Unlock();
    BOOL IsLocked() const { return m_locked; }

private:
    CSyncObject* m_obj;
    BOOL m_locked = FALSE;
};
