// CTransJob: one file transfer (or a marker asking for a folder to be listed
// again), and CTransQueue / g_transQueue: the background transfer queue, in
// the order jobs were added, never shortened while the program runs.
//
// Sizes and offsets are 64-bit. Fields a worker changes while the
// user-interface thread reads them are atomics; state changes from or to
// Pending are made under the queue's mutex.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "conprofile.h"
#include "cstring.h"
#include "datetime.h"
#include "helpers.h"
#include "sync.h"

class CFTPItem;

enum JobState { JOB_PENDING = 0, JOB_ACTIVE = 1, JOB_COMPLETE = 2, JOB_ERROR = 3, JOB_CANCELLED = 4 };

// The row of a list that shows jobs (the Transfer Manager supplies the real
// one; tests a fake). Rows are found by the job they show.
class ITransRows {
public:
    virtual ~ITransRows() = default;
    // The row showing the job, or -1.
    virtual int FindRow(const void* job) = 0;
    // Appends a row with the text in column 0; -1 when it cannot.
    virtual int InsertRow(const CString& text, const void* job) = 0;
    virtual void SetText(int row, int column, const CString& text) = 0;
    virtual void SetImage(int row, int image) = 0;
};

class CTransJob {
public:
    // Download of a remote entry into a local path.
    CTransJob(const CConProfile* profile, const CFTPItem* item, LPCTSTR localPath);
    // Upload of a local file into a remote folder (ending in "/"), under
    // remoteName when one is given, else under the local file's name.
    CTransJob(const CConProfile* profile, LPCTSTR localPath, LPCTSTR remoteFolder, LPCTSTR remoteName = nullptr);
    // Marker: list this folder again once the jobs before it were taken.
    explicit CTransJob(LPCTSTR folderPath);
    virtual ~CTransJob();
    CTransJob(const CTransJob&) = delete;
    CTransJob& operator=(const CTransJob&) = delete;

    // Shows the job in its row (made when missing); markers get none.
    void UpdateRow(ITransRows& rows) const;
    // The job's date as a UTC file time; FALSE when the date is not valid.
    BOOL GetModifiedFileTime(FILETIME* out) const;

    CString m_strName;
    CString m_strFrom;
    CString m_strTo;
    std::unique_ptr<CConProfile> m_pProfile;  // private copy; null for a marker
    std::atomic<int> m_nState{JOB_PENDING};
    BOOL m_bAscii = FALSE;
    BOOL m_bUpload = FALSE;
    BOOL m_bMarker = FALSE;
    BOOL m_bFetchWhole = FALSE;  // a download never resumes from a shorter local file
    ULONGLONG m_dwSize = 0;
    std::atomic<ULONGLONG> m_dwStartOffset{0};
    COleDateTime m_date;
    std::atomic<ULONGLONG> m_dwBytesPerSec{0};
    std::atomic<double> m_dPercent{0.0};
};

// The status text of a state ("Invalid" outside 0 to 4).
CString JobStateText(int state);

// Bytes per second of a run that moved bytes in elapsedUs microseconds; 0
// when no time at all was measured.
ULONGLONG RunRate(ULONGLONG bytes, ULONGLONG elapsedUs);
// The log line of a transfer that went through: its name, bytes, seconds
// and rate.
CString TransferCompleteText(const CString& name, ULONGLONG bytes, ULONGLONG elapsedUs);

class CTransQueue {
public:
    CTransQueue();
    ~CTransQueue();
    CTransQueue(const CTransQueue&) = delete;
    CTransQueue& operator=(const CTransQueue&) = delete;

    BOOL AddDownload(const CConProfile* profile, const CFTPItem* item, LPCTSTR localPath, BOOL fetchWhole = FALSE);
    BOOL AddUpload(const CConProfile* profile, LPCTSTR localPath, LPCTSTR remoteFolder,
                   LPCTSTR remoteName = nullptr);
    BOOL AddMarker(LPCTSTR folderPath);
    // The first Pending job, already Active; NULL when none.
    CTransJob* TakeNextPending();
    int CountPending();
    void UpdateList(ITransRows& rows);

    // Changes a job's state from or to Pending under the lock (the Transfer
    // Manager's Cancel and Resubmit): FALSE when the job was not in the state
    // expected.
    BOOL ChangeState(CTransJob* job, int from, int to);
    // A copy of the job list, taken under the lock, for walks elsewhere.
    std::vector<CTransJob*> Jobs();

    HANDLE m_hEvent;  // automatic reset: set by every addition and by Resubmit
    CMutex* m_pMutex;

private:
    BOOL Append(std::unique_ptr<CTransJob> job);
    std::vector<std::unique_ptr<CTransJob>> m_jobs;
};

extern CTransQueue g_transQueue;
// The default transfer type: 1 ASCII, 0 binary.
extern std::atomic<int> g_nTransferMode;
