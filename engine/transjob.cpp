// CTransJob and CTransQueue (see transjob.h).
#include "transjob.h"

#include <algorithm>

#include "ftpitem.h"
#include "stringlists.h"

CTransQueue g_transQueue;
std::atomic<int> g_nTransferMode{0};

namespace {

constexpr long long kSecondsFrom1601To1970 = 11644473600LL;

enum Column { COL_NAME = 0, COL_SITE = 1, COL_FROM = 2, COL_TO = 3, COL_STATUS = 4, COL_PROGRESS = 5, COL_BPS = 6 };

BOOL AsciiFor(const CString& name) {
    if (g_asciiExtensions.Contains(GetPathExt(name))) return TRUE;
    return g_nTransferMode.load() == 1 ? TRUE : FALSE;
}

std::unique_ptr<CConProfile> CopyOf(const CConProfile* profile) {
    return profile ? std::make_unique<CConProfile>(*profile) : nullptr;
}

// The local time of a file time (100 ns since 1601 UTC).
COleDateTime LocalTimeOf(const FILETIME& ft) {
    const auto seconds = static_cast<long long>(FileTimeValue(ft) / 10000000ULL) - kSecondsFrom1601To1970;
    return COleDateTime::FromUtcTime(static_cast<time_t>(seconds));
}

}  // namespace

ULONGLONG RunRate(ULONGLONG bytes, ULONGLONG elapsedUs) {
    if (elapsedUs == 0) return 0;
    // In 128 bits: a 64-bit count times a million does not fit in 64.
    return static_cast<ULONGLONG>(static_cast<unsigned __int128>(bytes) * 1000000u / elapsedUs);
}

CString JobStateText(int state) {
    switch (state) {
        case JOB_PENDING: return "Pending";
        case JOB_ACTIVE: return "Active";
        case JOB_COMPLETE: return "Complete";
        case JOB_ERROR: return "Error";
        case JOB_CANCELLED: return "Cancelled";
        default: return "Invalid";
    }
}

// --- CTransJob ---------------------------------------------------------------

CTransJob::CTransJob(const CConProfile* profile, const CFTPItem* item, LPCTSTR localPath)
    : m_strName(item->GetName()),
      m_strFrom(item->GetFullPath()),
      m_strTo(localPath),
      m_pProfile(CopyOf(profile)),
      m_dwSize(item->GetSize()),
      m_date(item->GetDate()) {
    m_bAscii = AsciiFor(m_strName);
}

CTransJob::CTransJob(const CConProfile* profile, LPCTSTR localPath, LPCTSTR remoteFolder, LPCTSTR remoteName)
    : m_strFrom(localPath), m_pProfile(CopyOf(profile)), m_bUpload(TRUE) {
    WIN32_FIND_DATA found;
    if (FindFileData(localPath, found)) {
        m_strName = found.cFileName;
        m_dwSize = found.FileSize();
        m_date = LocalTimeOf(found.ftLastWriteTime);
    } else {
        // Nothing to look at: the path's own name, no size, no date.
        m_strName = GetPathFileName(localPath);
        m_date.m_dt = 0;
        m_date.SetStatus(COleDateTime::invalid);
    }
    if (remoteName && *remoteName) m_strName = remoteName;
    m_strTo.Format("%s%s", remoteFolder ? remoteFolder : "", m_strName);
    m_bAscii = AsciiFor(m_strName);
}

CTransJob::CTransJob(LPCTSTR folderPath) : m_strName(folderPath), m_bMarker(TRUE) {}

CTransJob::~CTransJob() = default;

void CTransJob::UpdateRow(ITransRows& rows) const {
    if (m_bMarker) return;
    int row = rows.FindRow(this);
    if (row < 0) {
        row = rows.InsertRow(m_strName, this);
        if (row < 0) return;
    }
    rows.SetText(row, COL_SITE, m_pProfile ? m_pProfile->m_strName : CString());
    rows.SetText(row, COL_FROM, m_strFrom);
    rows.SetText(row, COL_TO, m_strTo);
    const int state = m_nState.load();
    // A Complete job moved the whole file: the row may never have seen its
    // last moments while it was Active.
    if (state == JOB_ACTIVE || state == JOB_COMPLETE) {
        CString percent, rate;
        percent.Format("%.0f%%", state == JOB_COMPLETE ? 100.0 : m_dPercent.load());
        rate.Format("%llu", static_cast<unsigned long long>(m_dwBytesPerSec.load()));
        rows.SetText(row, COL_PROGRESS, percent);
        rows.SetText(row, COL_BPS, rate);
    }
    rows.SetImage(row, state);
    rows.SetText(row, COL_STATUS, JobStateText(state));
}

BOOL CTransJob::GetModifiedFileTime(FILETIME* out) const {
    if (!out || m_date.GetStatus() != COleDateTime::valid) return FALSE;
    time_t utc = 0;
    if (!m_date.GetAsUtcTime(utc) || utc < -kSecondsFrom1601To1970) return FALSE;
    *out = FileTimeFromTime(utc);
    return TRUE;
}

// --- CTransQueue -------------------------------------------------------------

CTransQueue::CTransQueue() : m_hEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)), m_pMutex(new CMutex(FALSE)) {}

CTransQueue::~CTransQueue() {
    m_jobs.clear();
    delete m_pMutex;
    CloseHandle(m_hEvent);
}

BOOL CTransQueue::Append(std::unique_ptr<CTransJob> job) {
    CSingleLock lock(m_pMutex, TRUE);
    m_jobs.push_back(std::move(job));
    SetEvent(m_hEvent);
    return TRUE;
}

BOOL CTransQueue::AddDownload(const CConProfile* profile, const CFTPItem* item, LPCTSTR localPath, BOOL fetchWhole) {
    auto job = std::make_unique<CTransJob>(profile, item, localPath);
    job->m_bFetchWhole = fetchWhole ? TRUE : FALSE;
    return Append(std::move(job));
}

BOOL CTransQueue::AddUpload(const CConProfile* profile, LPCTSTR localPath, LPCTSTR remoteFolder,
                            LPCTSTR remoteName) {
    return Append(std::make_unique<CTransJob>(profile, localPath, remoteFolder, remoteName));
}

BOOL CTransQueue::AddMarker(LPCTSTR folderPath) { return Append(std::make_unique<CTransJob>(folderPath)); }

CTransJob* CTransQueue::TakeNextPending() {
    CSingleLock lock(m_pMutex, TRUE);
    for (auto& job : m_jobs) {
        if (job->m_nState.load() == JOB_PENDING) {
            job->m_nState = JOB_ACTIVE;
            return job.get();
        }
    }
    return nullptr;
}

int CTransQueue::CountPending() {
    CSingleLock lock(m_pMutex, TRUE);
    return static_cast<int>(std::count_if(m_jobs.begin(), m_jobs.end(),
                                          [](const auto& job) { return job->m_nState.load() == JOB_PENDING; }));
}

void CTransQueue::UpdateList(ITransRows& rows) {
    CSingleLock lock(m_pMutex, TRUE);
    for (const auto& job : m_jobs) job->UpdateRow(rows);
}

BOOL CTransQueue::ChangeState(CTransJob* job, int from, int to) {
    CSingleLock lock(m_pMutex, TRUE);
    int expected = from;
    return job && job->m_nState.compare_exchange_strong(expected, to) ? TRUE : FALSE;
}

std::vector<CTransJob*> CTransQueue::Jobs() {
    CSingleLock lock(m_pMutex, TRUE);
    std::vector<CTransJob*> out;
    out.reserve(m_jobs.size());
    for (const auto& job : m_jobs) out.push_back(job.get());
    return out;
}
