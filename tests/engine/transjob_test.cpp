// Transfer jobs and the background queue: what the constructors take from
// the entry or the local file, the ASCII rule, the rows of the Transfer
// Manager, and the queue's order, counts and locking.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "file.h"
#include "ftpitem.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "stringlists.h"
#include "transjob.h"

namespace {

constexpr ULONGLONG kFiveGiB = 5ULL << 30;

// The Transfer Manager's list as far as the jobs see it.
class FakeRows : public ITransRows {
public:
    struct Row {
        const void* job = nullptr;
        std::map<int, std::string> text;
        int image = -1;
    };
    int FindRow(const void* job) override {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].job == job) return static_cast<int>(i);
        return -1;
    }
    int InsertRow(const CString& text, const void* job) override {
        if (failInsert) return -1;
        rows.push_back(Row{job, {{0, text.str()}}, -1});
        return static_cast<int>(rows.size()) - 1;
    }
    void SetText(int row, int column, const CString& text) override { rows.at(row).text[column] = text.str(); }
    void SetImage(int row, int image) override { rows.at(row).image = image; }

    std::vector<Row> rows;
    bool failInsert = false;
};

class TransJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedMode = g_nTransferMode.load();
        g_asciiExtensions.Replace({".txt", ".htm"});
        m_profile.m_strHost = "ftp.example.test";
    }
    void TearDown() override {
        g_nTransferMode = m_savedMode;
        g_asciiExtensions.RemoveAll();
    }
    // A remote entry from a UNIX listing line in /pub/.
    static std::unique_ptr<CFTPItem> Entry(const std::string& name, const std::string& size = "1234") {
        int type = 4;  // UNIX, SVR4
        const std::string line = "-rw-r--r--   1 ftp  ftp  " + size + " Mar 12  2020 " + name;
        return std::make_unique<CFTPItem>(&type, "/pub/", line.c_str(), nullptr);
    }

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    CConProfile m_profile{"Example site"};
    int m_savedMode = 0;
};

TEST_F(TransJobTest, ADownloadJobTakesTheEntrysNamePathSizeAndDate) {
    auto item = Entry("big.iso", "5368709120");
    CTransJob job(&m_profile, item.get(), "/home/me/big.iso");
    EXPECT_EQ(job.m_strName, "big.iso");
    EXPECT_EQ(job.m_strFrom, "/pub/big.iso");
    EXPECT_EQ(job.m_strTo, "/home/me/big.iso");
    EXPECT_EQ(job.m_dwSize, kFiveGiB) << "sizes are 64-bit";
    EXPECT_EQ(job.m_date, item->GetDate());
    EXPECT_EQ(job.m_nState.load(), JOB_PENDING);
    EXPECT_FALSE(job.m_bUpload);
    EXPECT_FALSE(job.m_bMarker);
    ASSERT_TRUE(job.m_pProfile);
    EXPECT_NE(job.m_pProfile.get(), &m_profile) << "a private copy";
    EXPECT_EQ(job.m_pProfile->m_strHost, "ftp.example.test");
}

TEST_F(TransJobTest, TheAsciiListDecidesBeforeTheTransferMode) {
    struct Case {
        const char* name;
        int mode;
        BOOL ascii;
    } cases[] = {
        {"readme.txt", 0, TRUE},
        {"INDEX.HTM", 0, TRUE},
        {"data.bin", 0, FALSE},
        {"data.bin", 1, TRUE},
        {"notes.txt", 1, TRUE},
        {"Makefile", 0, FALSE},
    };
    for (const auto& c : cases) {
        g_nTransferMode = c.mode;
        auto item = Entry(c.name);
        m_sandbox.writeFile(c.name, "x");
        CTransJob download(&m_profile, item.get(), "/tmp/x");
        CTransJob upload(&m_profile, m_sandbox.file(c.name).c_str(), "/pub/");
        EXPECT_EQ(download.m_bAscii, c.ascii) << c.name << " mode " << c.mode;
        EXPECT_EQ(upload.m_bAscii, c.ascii) << c.name << " mode " << c.mode;
    }
}

TEST_F(TransJobTest, AnUploadJobTakesNameSizeAndDateFromTheLocalFile) {
    const auto path = m_sandbox.writeFile("File.TXT", "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kFiveGiB)), 0) << "a sparse file";
    const time_t mtime = 1600000000;
    ASSERT_TRUE(SetFileTimes(path.c_str(), mtime, mtime));

    CTransJob job(&m_profile, path.c_str(), "/pub/");
    EXPECT_EQ(job.m_strName, "File.TXT");
    EXPECT_EQ(job.m_strFrom, path.string());
    EXPECT_EQ(job.m_strTo, "/pub/File.TXT");
    EXPECT_EQ(job.m_dwSize, kFiveGiB);
    EXPECT_EQ(job.m_date, COleDateTime::FromUtcTime(mtime)) << "the last write time in local time";
    EXPECT_TRUE(job.m_bUpload);
    FILETIME ft;
    ASSERT_TRUE(job.GetModifiedFileTime(&ft));
    EXPECT_EQ(FileTimeValue(ft), FileTimeValue(FileTimeFromTime(mtime))) << "back in UTC";
}

TEST_F(TransJobTest, AnUploadJobForAMissingFileHasItsNameButNoSizeOrDate) {
    CTransJob job(&m_profile, m_sandbox.file("gone.bin").c_str(), "/in/");
    EXPECT_EQ(job.m_strName, "gone.bin");
    EXPECT_EQ(job.m_strTo, "/in/gone.bin");
    EXPECT_EQ(job.m_dwSize, 0u);
    EXPECT_NE(job.m_date.GetStatus(), COleDateTime::valid);
    FILETIME ft;
    EXPECT_FALSE(job.GetModifiedFileTime(&ft));
}

TEST_F(TransJobTest, TheRowShowsProgressWhileActiveKeepsItAfterAFailureAndShowsTheWholeFileWhenComplete) {
    auto item = Entry("report.pdf");
    CTransJob job(&m_profile, item.get(), "/home/me/report.pdf");
    FakeRows rows;

    job.m_nState = JOB_ACTIVE;
    job.m_dPercent = 42.6;
    job.m_dwBytesPerSec = 1200;
    job.UpdateRow(rows);
    ASSERT_EQ(rows.rows.size(), 1u);
    const auto& row = rows.rows[0];
    EXPECT_EQ(row.job, &job);
    EXPECT_EQ(row.text.at(0), "report.pdf");
    EXPECT_EQ(row.text.at(1), "Example site");
    EXPECT_EQ(row.text.at(2), "/pub/report.pdf");
    EXPECT_EQ(row.text.at(3), "/home/me/report.pdf");
    EXPECT_EQ(row.text.at(4), "Active");
    EXPECT_EQ(row.text.at(5), "43%");
    EXPECT_EQ(row.text.at(6), "1200");
    EXPECT_EQ(row.image, JOB_ACTIVE);

    job.m_nState = JOB_ERROR;
    job.m_dPercent = 60.0;
    job.m_dwBytesPerSec = 7;
    job.UpdateRow(rows);
    ASSERT_EQ(rows.rows.size(), 1u) << "the row is found again";
    EXPECT_EQ(rows.rows[0].text.at(4), "Error");
    EXPECT_EQ(rows.rows[0].text.at(5), "43%") << "a failed job keeps what it showed";
    EXPECT_EQ(rows.rows[0].text.at(6), "1200");
    EXPECT_EQ(rows.rows[0].image, JOB_ERROR);

    // Complete (after a resubmit) at a moment no update saw: the whole file
    // at the rate the transfer left.
    job.m_nState = JOB_COMPLETE;
    job.m_dPercent = 97.5;
    job.m_dwBytesPerSec = 99;
    job.UpdateRow(rows);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0].text.at(4), "Complete");
    EXPECT_EQ(rows.rows[0].text.at(5), "100%");
    EXPECT_EQ(rows.rows[0].text.at(6), "99");
    EXPECT_EQ(rows.rows[0].image, JOB_COMPLETE);

    job.m_nState = 7;
    job.UpdateRow(rows);
    EXPECT_EQ(rows.rows[0].text.at(4), "Invalid");
}

// A finished run's rate for the Transfer Manager and the log line, from the
// data loop's time in microseconds: a run under a millisecond has its own
// rate, not one taken over a whole millisecond.
TEST(RunRateTest, TheRateAndTheLogLineFollowTheMeasuredTime) {
    const struct {
        ULONGLONG bytes;
        ULONGLONG elapsedUs;
        ULONGLONG rate;
        const char* log;
    } cases[] = {
        {3000, 1500000, 2000, "1.50 seconds (2000 bytes/sec)."},
        {1048576, 400, 2621440000ULL, "0.00 seconds (2621440000 bytes/sec)."},
        {1048576, 999, 1049625625ULL, "0.00 seconds (1049625626 bytes/sec)."},
        {1048576, 1000, 1048576000ULL, "0.00 seconds (1048576000 bytes/sec)."},
        {10, 1, 10000000, "0.00 seconds (10000000 bytes/sec)."},
        {0, 250, 0, "0.00 seconds (0 bytes/sec)."},
        // No time measured at all: no rate rather than an invented one.
        {4096, 0, 0, "0.00 seconds (0 bytes/sec)."},
        {kFiveGiB, 2000000, kFiveGiB / 2, "2.00 seconds (2684354560 bytes/sec)."},
        // Bytes times a million is past 64 bits.
        {1ULL << 50, 1000000, 1ULL << 50, "1.00 seconds (1125899906842624 bytes/sec)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes in " << c.elapsedUs << " us");
        EXPECT_EQ(RunRate(c.bytes, c.elapsedUs), c.rate);
        const std::string line = TransferCompleteText("a.bin", c.bytes, c.elapsedUs).str();
        EXPECT_EQ(line, "a.bin transfer complete.  Received " + std::to_string(c.bytes) + " bytes in " + c.log);
    }
}

TEST_F(TransJobTest, MarkersAndFailedInsertionsGetNoRow) {
    CTransJob marker("/pub/");
    FakeRows rows;
    marker.UpdateRow(rows);
    EXPECT_TRUE(rows.rows.empty());
    EXPECT_TRUE(marker.m_bMarker);
    EXPECT_FALSE(marker.m_pProfile);
    EXPECT_EQ(marker.m_strName, "/pub/");

    auto item = Entry("a.bin");
    CTransJob job(&m_profile, item.get(), "/tmp/a.bin");
    rows.failInsert = true;
    job.UpdateRow(rows);  // nothing to write into
    EXPECT_TRUE(rows.rows.empty());
}

TEST_F(TransJobTest, TheQueueHandsOutPendingJobsInOrderAndSignalsEveryAddition) {
    CTransQueue queue;
    ASSERT_TRUE(queue.AddMarker("/first/"));
    EXPECT_EQ(WaitForSingleObject(queue.m_hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(queue.m_hEvent, 0), WAIT_TIMEOUT) << "automatic reset";
    auto item = Entry("b.bin");
    ASSERT_TRUE(queue.AddDownload(&m_profile, item.get(), "/tmp/b.bin"));
    ASSERT_TRUE(queue.AddUpload(&m_profile, m_sandbox.writeFile("c.bin", "c").c_str(), "/in/"));
    const auto jobs = queue.Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    jobs[0]->m_nState = JOB_COMPLETE;

    EXPECT_EQ(queue.CountPending(), 2);
    CTransJob* taken = queue.TakeNextPending();
    EXPECT_EQ(taken, jobs[1]);
    EXPECT_EQ(taken->m_nState.load(), JOB_ACTIVE);
    EXPECT_EQ(queue.CountPending(), 1);
    EXPECT_EQ(queue.TakeNextPending(), jobs[2]);

    EXPECT_EQ(queue.TakeNextPending(), nullptr);
    EXPECT_EQ(queue.CountPending(), 0);
    EXPECT_EQ(queue.Jobs().size(), 3u) << "finished jobs stay in the queue";

    FakeRows rows;
    queue.UpdateList(rows);
    EXPECT_EQ(rows.rows.size(), 2u) << "the marker has no row";
}

TEST_F(TransJobTest, AMarkerCountsAsPendingUntilAWorkerTakesIt) {
    CTransQueue queue;
    queue.AddMarker("/pub/");
    EXPECT_EQ(queue.CountPending(), 1);
    CTransJob* marker = queue.TakeNextPending();
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->m_bMarker);
    EXPECT_EQ(queue.CountPending(), 0);
}

TEST_F(TransJobTest, ChangeStateOnlyMovesAJobFromTheStateExpected) {
    CTransQueue queue;
    queue.AddMarker("/a/");
    CTransJob* job = queue.Jobs()[0];
    EXPECT_FALSE(queue.ChangeState(job, JOB_COMPLETE, JOB_PENDING));
    EXPECT_TRUE(queue.ChangeState(job, JOB_PENDING, JOB_CANCELLED));
    EXPECT_EQ(queue.TakeNextPending(), nullptr);
    EXPECT_TRUE(queue.ChangeState(job, JOB_CANCELLED, JOB_PENDING)) << "Resubmit";
    EXPECT_EQ(queue.TakeNextPending(), job);
    EXPECT_FALSE(queue.ChangeState(job, JOB_PENDING, JOB_CANCELLED)) << "taken: too late to cancel";
}

TEST_F(TransJobTest, ACancelRacingATakeNeverGivesBoth) {
    constexpr int kJobs = 2000;
    CTransQueue queue;
    for (int i = 0; i < kJobs; ++i) queue.AddMarker("/m/");
    const auto jobs = queue.Jobs();

    std::atomic<bool> go{false};
    std::vector<CTransJob*> taken;
    std::vector<CTransJob*> cancelled;
    std::thread taker([&] {
        while (!go.load()) {
        }
        while (CTransJob* job = queue.TakeNextPending()) taken.push_back(job);
    });
    std::thread canceller([&] {
        while (!go.load()) {
        }
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
            if (queue.ChangeState(*it, JOB_PENDING, JOB_CANCELLED)) cancelled.push_back(*it);
    });
    go = true;
    taker.join();
    canceller.join();
    // A take that came after the last cancel may leave nothing for the taker.
    while (CTransJob* job = queue.TakeNextPending()) taken.push_back(job);

    std::set<CTransJob*> takenSet(taken.begin(), taken.end());
    EXPECT_EQ(takenSet.size(), taken.size()) << "no job is taken twice";
    for (CTransJob* job : cancelled) {
        EXPECT_EQ(takenSet.count(job), 0u) << "taken and cancelled";
        EXPECT_EQ(job->m_nState.load(), JOB_CANCELLED);
    }
    for (CTransJob* job : taken) EXPECT_EQ(job->m_nState.load(), JOB_ACTIVE);
    EXPECT_EQ(taken.size() + cancelled.size(), static_cast<size_t>(kJobs));
}

}  // namespace
