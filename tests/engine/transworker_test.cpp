// The background transfer dispatcher and its workers against pyftpdlib: how
// many workers run, when a connection is reused, markers, failed connects,
// cancel and resubmit, the close when idle, and the program's end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conprofile.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "log_helpers.h"
#include "main_window_thread.h"
#include "mainwnd.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "transfer_helpers.h"
#include "transjob.h"
#include "transprogress.h"
#include "transworker.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The term i * 7 % 251 is taken before the seed is added, so the pattern repeats after 251 bytes.
// With seed 'a' (97) the bytes run 97, 104, 111, and at i = 36 the step wraps (252 % 251 = 1) to
// 98. Since 251 divides no power of two, a block of 4096 bytes that is lost or sent twice shifts
// the pattern (4096 % 251 = 80) and shows in a comparison.
std::string Bytes(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

// The dispatcher on its own thread for one test; stopped and joined at the end.
class Dispatcher {
public:
    // The event is made first because m_stop is declared before m_thread, and the thread needs it.
    // It is a manual-reset event, so once set it stays set for whoever waits on it. Tests declare
    // the Dispatcher after the server, the window and the variables their callbacks refer to, so
    // that it is destroyed, and its thread joined, before those go.
    Dispatcher() : m_stop(CreateEvent(nullptr, TRUE, FALSE, nullptr)), m_thread(StartTransferDispatcher(m_stop)) {}
    ~Dispatcher() {
        Stop();
        CloseHandle(m_stop);
    }
    // Sets the stop event; TRUE when the dispatcher ended within the time.
    bool Stop(DWORD ms = 30000) {
        // A test may call Stop itself; the destructor's second call then finds no thread and
        // returns at once.
        if (!m_thread) return true;
        SetEvent(m_stop);
        // On a time-out the thread handle is kept, so a later Stop can wait for the same thread
        // again.
        if (WaitForSingleObject(m_thread, ms) != WAIT_OBJECT_0) return false;
        CloseHandle(m_thread);
        m_thread = nullptr;
        return true;
    }

private:
    HANDLE m_stop;
    HANDLE m_thread;
};

// Progress views that note where their transfer goes, so a test can press
// Cancel in the window of one job.
class Views {
public:
    // The factory holds a pointer to this Views object, and its windows a reference, so the object
    // has to outlive the dispatcher that makes them.
    ProgressViewFactory Factory() {
        return [this](HANDLE cancel) { return std::make_unique<View>(*this, cancel); };
    }
    // Sets the cancel event of the window showing a transfer to a path
    // holding part; false when none shows it (yet).
    bool Cancel(const std::string& part) {
        // The lock is held over both the search and SetEvent. A view takes the same lock in its
        // destructor, so it cannot leave the map between being found and having its event set.
        std::lock_guard<std::mutex> g(m_lock);
        // The map holds one destination per cancel event, so a window that goes on to another job
        // is found under its latest path only.
        for (auto& [cancel, to] : m_to)
            if (to.find(part) != std::string::npos) return SetEvent(cancel) != FALSE;
        return false;
    }
    // Counts the windows ever made, including those already destroyed.
    int Made() const { return m_made.load(); }

private:
    struct View : SilentProgressView {
        View(Views& views, HANDLE cancel) : m_views(views), m_cancel(cancel) { ++views.m_made; }
        // Removes the entry, so that Cancel cannot find a window that is gone. A view that never
        // got its texts has no entry, and erase then does nothing.
        ~View() override {
            std::lock_guard<std::mutex> g(m_views.m_lock);
            m_views.m_to.erase(m_cancel);
        }
        void SetTexts(const ProgressTexts& texts) override {
            std::lock_guard<std::mutex> g(m_views.m_lock);
            m_views.m_to[m_cancel] = texts.to.str();
        }
        Views& m_views;
        HANDLE m_cancel;
    };
    std::mutex m_lock;
    std::map<HANDLE, std::string> m_to;
    std::atomic<int> m_made{0};
};

// Shared set-up for the worker tests. The queue g_transQueue is global and outlives a single test,
// so the fixture notes its length at the start and treats the jobs from there on as its own. A
// test typically writes the settings, starts a server, queues jobs, creates a Dispatcher and waits
// for the jobs to end.
class TransferWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrainLog();
        ResetCloseWhenIdle();
        m_firstJob = g_transQueue.Jobs().size();
    }
    // Hooks and view factories refer to local variables of the test body, which are gone by now,
    // so they are taken out before another test can start a worker.
    void TearDown() override {
        SetTransferWorkerHooks({});
        SetProgressViewFactory(nullptr);
        ResetCloseWhenIdle();
        DrainLog();
    }

    // Method 0 runs the jobs in line on one worker, and method 1 runs them side by side. With
    // method 1, most caps the number of workers while limit is 1; with limit 0 the cap is not
    // applied. Tests write these before they create the Dispatcher.
    static void Settings(int method, int limit, int most) {
        WriteSetting(settings::kTransferMethod, method);
        WriteSetting(settings::kLimitTransfers, limit);
        WriteSetting(settings::kMaxTransfers, most);
    }
    static CConProfile Profile(const char* name, std::uint16_t port) { return LoopbackProfile(name, port); }
    // Puts a file of size bytes on the server and queues its download into
    // the sandbox; returns the job.
    CTransJob* QueueDownload(const CConProfile& profile, PyFtpd& server, const std::string& name, std::size_t size) {
        // The file is written before the job is queued, because a dispatcher that is already
        // running may take the job at once. The first letter of the name seeds the content.
        WriteWholeFile(server.root() / name, Bytes(size, name[0]));
        return QueueDownload(profile, name, size);
    }
    // Queues the download of a file said to be on the server.
    CTransJob* QueueDownload(const CConProfile& profile, const std::string& name, std::size_t size) {
        int type = SERVER_UNIX_SVR4;
        // The item is built from a Unix listing line, just as a server would send it. Size and
        // date come from this text, so a job can name a size for a file that does not exist. With
        // the folder "/" and the name "a1" the worker asks for "/a1".
        const std::string line = "-rw-r--r--   1 u g " + std::to_string(size) + " Jan 01  2020 " + name;
        CFTPItem item(&type, "/", line.c_str(), nullptr);
        const std::string local = (m_sandbox.path() / name).string();
        EXPECT_TRUE(g_transQueue.AddDownload(&profile, &item, local.c_str()));
        // The last job is the new one only as long as nobody else adds to the queue meanwhile; the
        // tests queue from a single thread.
        return g_transQueue.Jobs().back();
    }
    // Returns a snapshot from m_firstJob to the end of the queue. It relies on the queue not
    // becoming shorter than m_firstJob.
    std::vector<CTransJob*> MyJobs() const {
        auto jobs = g_transQueue.Jobs();
        return {jobs.begin() + static_cast<std::ptrdiff_t>(m_firstJob), jobs.end()};
    }
    // Waits until none of this test's jobs is Pending or Active, noting the
    // most workers seen running meanwhile.
    bool WaitAllEnded(std::chrono::milliseconds deadline = 60s) {
        return WaitFor(
            [&] {
                // This is a sample taken about every 2 ms, so a very short overlap of workers can
                // be missed. Tests that check m_mostWorkers slow their transfers for that reason.
                m_mostWorkers = std::max(m_mostWorkers, g_nRunningWorkers.load());
                // Error and cancelled jobs count as ended too. A true result speaks of jobs only:
                // a worker may still be running, so tests that need it gone also wait for
                // g_nRunningWorkers to reach 0.
                for (CTransJob* job : MyJobs())
                    if (job->m_nState == JOB_PENDING || job->m_nState == JOB_ACTIVE) return false;
                return true;
            },
            deadline, 2ms);
    }
    bool SameAsOnServer(PyFtpd& server, const std::string& name) {
        return ReadWholeFile(m_sandbox.path() / name) == ReadWholeFile(server.root() / name);
    }
    static int Count(const std::vector<PyFtpdEvent>& events, const std::string& kind) {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.event == kind; }));
    }
    // Takes the largest number of open connections noted with an event; without events the result
    // is 0.
    static int MostOpen(const std::vector<PyFtpdEvent>& events) {
        int most = 0;
        for (const auto& e : events) most = std::max(most, e.open);
        return most;
    }

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    // Tests that loop over several methods move this forward in each round, so that MyJobs leaves
    // out the jobs of the round before.
    std::size_t m_firstJob = 0;
    int m_mostWorkers = 0;
};

// rate: the server's data speed limit in bytes per second. pyftpdlib first
// pauses a transfer (for about two seconds) once it has sent twice as many.
PyFtpd::Options Recorded(int rate = 0) {
    PyFtpd::Options o;
    o.recordEvents = true;
    o.rateBytesPerSecond = rate;
    return o;
}

// --- How many workers run ------------------------------------------------------

struct WorkerCountCase {
    const char* name;
    int method, limit, most;
    // One number serves for both because a worker logs in once and keeps its connection for the
    // next job of the same profile.
    int workers;  // the most at once, and the logins of five jobs of one profile
    int rate;     // slows the transfers so that the workers overlap
};

class WorkerCountTest : public TransferWorkerTest, public ::testing::WithParamInterface<WorkerCountCase> {};

TEST_P(WorkerCountTest, FivePendingJobsRunOnAsManyWorkersAsTheSettingsAllow) {
    const auto& c = GetParam();
    Settings(c.method, c.limit, c.most);
    PyFtpd server(Recorded(c.rate));
    const CConProfile profile = Profile("site", server.port());
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back("file" + std::to_string(i) + ".bin");
        // At 512 KB per second the server pauses after 1024 KB. A file of 1280 KB passes that mark
        // with 256 KB still to come, so a throttled download lasts about two seconds and the
        // workers are sure to be seen together.
        QueueDownload(profile, server, names.back(), 1280 << 10);
    }
    // The dispatcher starts only after the five jobs are queued, so it finds them together and can
    // start as many workers as the settings allow.
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitAllEnded());
    for (CTransJob* job : MyJobs()) EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE) << job->m_strName.str();
    for (const auto& name : names) EXPECT_TRUE(SameAsOnServer(server, name)) << name;
    EXPECT_EQ(m_mostWorkers, c.workers);
    // The last job ends before its worker does. Waiting for the count to fall to 0 also checks
    // that the workers give up their places when nothing is left to do.
    ASSERT_TRUE(WaitFor([&] { return g_nRunningWorkers.load() == 0; }, 10s));
    const auto events = server.events();
    EXPECT_EQ(Count(events, "login"), c.workers);
    // The server's own count confirms the sampled one: the connections were really open at the
    // same time, not one after another.
    EXPECT_EQ(MostOpen(events), c.workers);
}

// NoLimit shows that a cap of 3 is ignored when the limit is off, so five jobs get five workers.
// InLine shows that method 0 wins over a cap of 3 and keeps to one worker.
INSTANTIATE_TEST_SUITE_P(Settings, WorkerCountTest,
                         ::testing::Values(WorkerCountCase{"ThreeAtMost", 1, 1, 3, 3, 512 << 10},
                                           WorkerCountCase{"NoLimit", 1, 0, 3, 5, 512 << 10},
                                           WorkerCountCase{"InLine", 0, 1, 3, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferWorkerTest, InLineJobsRunStrictlyOneAfterAnother) {
    // The cap of 5 would permit a worker for each of the four jobs; method 0 has to hold them back
    // to one.
    Settings(0, 1, 5);
    PyFtpd server(Recorded());
    const CConProfile profile = Profile("site", server.port());
    for (int i = 0; i < 4; ++i) QueueDownload(profile, server, "seq" + std::to_string(i), 256 << 10);
    Dispatcher dispatcher;
    // Never two Active or two workers at once (as far as sampling sees) ...
    std::size_t mostActive = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::size_t now = 0;
            for (CTransJob* job : MyJobs()) now += job->m_nState == JOB_ACTIVE ? 1 : 0;
            mostActive = std::max(mostActive, now);
            // A failure here is recorded but does not stop the polling, so the jobs still run to
            // their end before the test is judged.
            EXPECT_LE(g_nRunningWorkers.load(), 1);
            for (CTransJob* job : MyJobs())
                if (job->m_nState == JOB_PENDING || job->m_nState == JOB_ACTIVE) return false;
            return true;
        },
        60s, 1ms));
    EXPECT_LE(mostActive, 1u);
    // ... and, for certain, the files fetched in queue order on one connection.
    std::vector<std::string> fetched;
    int connections = 0;
    for (const auto& e : server.events()) {
        if (e.event == "connect") ++connections;
        // The server records commands in the order it gets them, so the RETR arguments give the
        // true order of the downloads, which sampling cannot prove.
        if (e.event == "command" && e.name == "RETR") fetched.push_back(e.arg);
    }
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(fetched, (std::vector<std::string>{"/seq0", "/seq1", "/seq2", "/seq3"}));
}

// --- Reuse of a worker's connection --------------------------------------------

TEST_F(TransferWorkerTest, AConnectionServesConsecutiveJobsOfOneProfileUntilATransferFails) {
    Settings(0, 1, 5);
    PyFtpd server(Recorded());
    // The three profiles point to the same server and port and differ only in name. A new login
    // between them therefore shows that the worker tells profiles apart by name.
    const CConProfile a = Profile("site A", server.port());
    const CConProfile b = Profile("site B", server.port());
    const CConProfile lowerB = Profile("site b", server.port());
    QueueDownload(a, server, "a1", 1000);
    QueueDownload(a, server, "a2", 2000);
    QueueDownload(b, server, "b1", 3000);                  // another profile: a new login
    // Nothing is written to the server for this job, so RETR is refused. The job runs on the
    // connection that b1 opened, and that connection is not used again afterwards.
    QueueDownload(b, "missing", 10);        // fails: the connection goes
    QueueDownload(b, server, "b2", 4000);                  // same profile, logs in anew
    QueueDownload(lowerB, server, "b3", 5000);             // names compare case-sensitively
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitAllEnded());
    std::vector<int> states;
    for (CTransJob* job : MyJobs()) states.push_back(job->m_nState);
    EXPECT_EQ(states, (std::vector<int>{JOB_COMPLETE, JOB_COMPLETE, JOB_COMPLETE, JOB_ERROR, JOB_COMPLETE,
                                        JOB_COMPLETE}));
    // Four connections are expected: one for a1 and a2, one for b1 and the missing file, one for
    // b2 and one for b3. The last is dropped only when the worker ends, after its job, so the test
    // waits for the fourth disconnect before it reads the events.
    ASSERT_TRUE(WaitFor([&] { return Count(server.events(), "disconnect") == 4; }, 10s));
    const auto events = server.events();
    EXPECT_EQ(Count(events, "login"), 4);
    // A connection is dropped, never ended with QUIT.
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](auto& e) { return e.name == "QUIT"; }));
}

// --- Markers -------------------------------------------------------------------

TEST_F(TransferWorkerTest, AMarkerListsItsFolderAgainOnceTheDownloadsBeforeItEnded) {
    Settings(0, 1, 5);
    PyFtpd server;
    const CConProfile profile = Profile("site", server.port());
    CTransJob* first = QueueDownload(profile, server, "one.bin", 512 << 10);
    CTransJob* second = QueueDownload(profile, server, "two.bin", 512 << 10);
    // The marker is queued behind both downloads, and with method 0 it is reached only when they
    // have ended.
    ASSERT_TRUE(g_transQueue.AddMarker("/pub/incoming/"));
    CTransJob* marker = g_transQueue.Jobs().back();

    std::mutex lock;
    std::vector<std::string> seen;
    // The callback runs on the window's thread, hence the lock around seen. The job pointers it
    // reads are set before the dispatcher starts.
    MainWindowThread window([&](UINT message, WPARAM, LPARAM lParam) {
        if (message != WM_REFRESHFOLDER) return;
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(reinterpret_cast<LPCTSTR>(lParam));
        // The three states are taken while the message is being handled. "Active" for the marker
        // means that the worker completes it only after the window has dealt with the message.
        // Were the message sent too early, one of the downloads would not read "Complete".
        seen.push_back(JobStateText(first->m_nState).str() + "," + JobStateText(second->m_nState).str() + "," +
                       JobStateText(marker->m_nState).str());
    });
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitAllEnded());
    std::lock_guard<std::mutex> g(lock);
    // Two strings mean exactly one message; a second refresh would add two more.
    EXPECT_EQ(seen, (std::vector<std::string>{"/pub/incoming/", "Complete,Complete,Active"}));
    EXPECT_EQ(marker->m_nState.load(), JOB_COMPLETE);
}

// --- Failed connects -----------------------------------------------------------

TEST_F(TransferWorkerTest, ARefusedHostEndsInErrorAfterTheProfilesAttemptsAndDelay) {
    Settings(1, 1, 5);
    CConProfile profile = Profile("refused", RefusedPort());
    // The value counts the attempts altogether, not the repeats after the first. With 2 attempts
    // and a delay of 1 second there is one pause between them and none after the last, so the job
    // takes at least 1 second.
    profile.m_nRetries = 2;
    profile.m_nRetryDelay = 1;
    const auto start = Clock::now();
    CTransJob* job = QueueDownload(profile, "never.bin", 100);
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitAllEnded(30s));
    const auto took = Clock::now() - start;
    EXPECT_EQ(job->m_nState.load(), JOB_ERROR);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s);
    const auto log = DrainLog();
    EXPECT_TRUE(AnyHolds(log, "Pausing 1 seconds before retrying..."));
    EXPECT_TRUE(AnyHolds(log, "Connecting to: refused  (Attempt #2)"));
    EXPECT_TRUE(AnyHolds(log, "Unable to connect to: refused  (2 Attempts)"));
    // The local file must not be created before a connection exists, or a failed connect would
    // leave an empty file behind.
    EXPECT_FALSE(fs::exists(m_sandbox.path() / "never.bin"));
}

TEST_F(TransferWorkerTest, AWorkerThatCannotMakeItsSocketLeavesNoJobActive) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        // Has to come before the queueing, so that MyJobs holds just the two jobs of this round.
        m_firstJob = g_transQueue.Jobs().size();
        Settings(method, 1, 5);
        // The first hook returning true makes the worker act as if its socket could not be
        // created. The second hook stays empty.
        SetTransferWorkerHooks({[] { return true; }, {}});
        PyFtpd server;
        const CConProfile profile = Profile("site", server.port());
        CTransJob* one = QueueDownload(profile, server, "one", 10);
        CTransJob* two = QueueDownload(profile, server, "two", 10);
        Dispatcher dispatcher;
        ASSERT_TRUE(WaitAllEnded(20s));
        // Both jobs have to end in error, including the one no worker may have taken yet; a job
        // left Pending or Active would keep WaitAllEnded waiting until its deadline.
        EXPECT_EQ(one->m_nState.load(), JOB_ERROR);
        EXPECT_EQ(two->m_nState.load(), JOB_ERROR);
        EXPECT_TRUE(AnyHolds(DrainLog(), "Error creating socket"));
        // The early way out of a worker must lower the count as well. A place that is never given
        // back would keep later workers from starting.
        ASSERT_TRUE(WaitFor([] { return g_nRunningWorkers.load() == 0; }, 5s));
    }
}

TEST_F(TransferWorkerTest, FirewallSettingsApplyToWorkersToo) {
    // The firewall is the scripted server: USER user@host, as the connection
    // thread logs in through a firewall of type 0.
    Settings(0, 1, 5);
    // The script is one fixed exchange for a single connection: login, SYST, binary type, passive
    // mode, then the file. A command that differs or comes out of order is noted as a mismatch.
    FtpScript script;
    script.connection()
        .send("220 Firewall\r\n")
        .expect("USER anonymous@ftp.example.test")
        .send("331 Password\r\n")
        .expect("PASS guest@example.test")
        .send("230 In\r\n")
        .expect("SYST")
        .send("215 UNIX Type: L8\r\n")
        .expect("TYPE I")
        .send("200 Type set\r\n")
        .expect("PASV")
        .pasv()
        .expect("RETR /f.txt")
        .send("150 Here\r\n")
        .dataSend("hello")
        .send("226 Done\r\n")
        .waitClose();
    ScriptedFtpd firewall(script);
    WriteSetting(settings::kFirewallType, 0);
    WriteSetting(settings::kFirewallHost, "127.0.0.1");
    // The port is known only once the scripted server is up, so the firewall settings are written
    // after it and before the dispatcher starts.
    WriteSetting(settings::kFirewallPort, firewall.port());
    CConProfile profile = Profile("behind", 21);
    // Names under .test are reserved and do not resolve in public DNS. A worker that ignored the
    // firewall would fail to connect, and the job could not complete.
    profile.m_strHost = "ftp.example.test";
    profile.m_bUseFirewall = TRUE;
    CTransJob* job = QueueDownload(profile, "f.txt", 5);
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitAllEnded(30s));
    EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
    EXPECT_EQ(ReadWholeFile(m_sandbox.path() / "f.txt"), "hello");
    // Lists the commands that differed from the script, which explains a failure better than the
    // job's state alone.
    for (const auto& m : firewall.mismatches()) ADD_FAILURE() << m.line << " instead of " << m.expected;
}

// --- Cancel and resubmit -------------------------------------------------------

TEST_F(TransferWorkerTest, CancelInOneProgressWindowLeavesTheOtherJobsRunning) {
    Settings(1, 1, 3);
    Views views;
    SetProgressViewFactory(views.Factory());
    PyFtpd server(Recorded(512 << 10));
    const CConProfile profile = Profile("site", server.port());
    CTransJob* one = QueueDownload(profile, server, "one.bin", 1280 << 10);
    CTransJob* two = QueueDownload(profile, server, "two.bin", 1280 << 10);
    CTransJob* three = QueueDownload(profile, server, "three.bin", 1280 << 10);
    Dispatcher dispatcher;
    // Repeats until the worker for two.bin has shown its path in a window. The throttled server
    // pauses after 1024 of the 1280 KB, which leaves about two seconds for the cancel to land in a
    // running transfer.
    ASSERT_TRUE(WaitFor([&] { return views.Cancel("two.bin"); }, 20s, 5ms));
    ASSERT_TRUE(WaitAllEnded());
    EXPECT_EQ(one->m_nState.load(), JOB_COMPLETE);
    EXPECT_EQ(two->m_nState.load(), JOB_CANCELLED);
    EXPECT_EQ(three->m_nState.load(), JOB_COMPLETE);
    EXPECT_TRUE(SameAsOnServer(server, "one.bin"));
    EXPECT_TRUE(SameAsOnServer(server, "three.bin"));
    // Three jobs and a cap of 3 give three workers, and each of them makes its own window.
    EXPECT_EQ(views.Made(), 3);  // one window per worker
}

TEST_F(TransferWorkerTest, AResubmittedErrorJobRunsAgain) {
    Settings(0, 1, 5);
    PyFtpd server(Recorded());
    const CConProfile profile = Profile("site", server.port());
    // Queued without a file on the server, so the first run fails with a refused RETR.
    CTransJob* job = QueueDownload(profile, "late.bin", 4096);
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitAllEnded());
    ASSERT_EQ(job->m_nState.load(), JOB_ERROR);
    WriteWholeFile(server.root() / "late.bin", Bytes(4096, 'l'));
    ASSERT_TRUE(g_transQueue.ChangeState(job, JOB_ERROR, JOB_PENDING));
    // The event wakes the dispatcher. It is set after the change of state, so that the dispatcher
    // finds the job Pending when it looks. WaitAllEnded cannot return early here either, since the
    // job already counts as not ended.
    SetEvent(g_transQueue.m_hEvent);
    ASSERT_TRUE(WaitAllEnded());
    EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
    EXPECT_TRUE(SameAsOnServer(server, "late.bin"));
}

// --- The end of a job ------------------------------------------------------------

// Notes every time the worker drives its window while the job shown is
// already Complete, that is, while another worker could have taken it again.
struct WatchingView : SilentProgressView {
    WatchingView(std::atomic<CTransJob*>& job, std::atomic<int>& late) : m_job(job), m_late(late) {}
    void Look() {
        // The pointer is loaded once, so the check for null and the look at the state concern the
        // same job. It is null until the test has queued its job.
        const CTransJob* job = m_job.load();
        if (job && job->m_nState == JOB_COMPLETE) ++m_late;
    }
    void Show() override { Look(); }
    void SetTexts(const ProgressTexts&) override { Look(); }
    void SetCaption(const CString&) override { Look(); }
    void SetRange(int) override { Look(); }
    void SetPosition(int) override { Look(); }
    std::atomic<CTransJob*>& m_job;
    std::atomic<int>& m_late;
};

TEST_F(TransferWorkerTest, AJobIsCompleteOnlyOnceItsWorkerIsDoneWithIt) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        m_firstJob = g_transQueue.Jobs().size();
        Settings(method, 1, 5);
        std::atomic<CTransJob*> watched{nullptr};
        std::atomic<int> late{0};
        // The views refer to the two atomics of this round. Both are declared before the
        // dispatcher and so outlive its workers.
        SetProgressViewFactory([&](HANDLE) { return std::make_unique<WatchingView>(watched, late); });
        PyFtpd server;
        const CConProfile profile = Profile("site", server.port());
        CTransJob* job = QueueDownload(profile, server, "dated.bin", 3000);
        // Set before the dispatcher starts, so that no call to a window goes by without a job to
        // look at.
        watched = job;
        Dispatcher dispatcher;
        ASSERT_TRUE(WaitAllEnded());
        ASSERT_EQ(job->m_nState.load(), JOB_COMPLETE);
        // Joins the workers before the count is read; a late call to the window could otherwise
        // still come after the check.
        ASSERT_TRUE(dispatcher.Stop());
        EXPECT_EQ(late.load(), 0);
        // The file has the listed date.
        time_t listed = 0;
        ASSERT_TRUE(job->m_date.GetAsUtcTime(listed));
        struct stat st {};
        ASSERT_EQ(::stat((m_sandbox.path() / "dated.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, listed);
        // The factory refers to variables that end with this round, so it is taken out before they
        // go.
        SetProgressViewFactory(nullptr);
        // The second round downloads the same name and has to start without a local copy, not
        // resume a finished one.
        fs::remove(m_sandbox.path() / "dated.bin");
    }
}

// --- Close when idle -----------------------------------------------------------

TEST_F(TransferWorkerTest, TheLastWorkerClosesTheHiddenWindowOnce) {
    Settings(1, 1, 5);
    PyFtpd server(Recorded(256 << 10));
    const CConProfile profile = Profile("site", server.port());
    // At 256 KB per second the server pauses after 512 KB, with 128 KB of this file still to come.
    // The worker therefore stays busy for about two seconds, time enough to ask for the close.
    CTransJob* slow = QueueDownload(profile, server, "slow.bin", 640 << 10);
    std::atomic<int> closes{0};
    std::atomic<BOOL> closedNow{FALSE};
    MainWindowThread window([&](UINT message, WPARAM, LPARAM) {
        if (message != WM_CLOSE) return;
        ++closes;
        // Asks again when WM_CLOSE arrives. The first call returns FALSE because a worker is
        // running; this one has to return TRUE, since by then none is left.
        closedNow = CloseWhenIdle();
    });
    Dispatcher dispatcher;
    // Once the close is under way the worker takes no job: it must have its own.
    ASSERT_TRUE(WaitFor([&] { return g_nRunningWorkers.load() == 1 && slow->m_nState == JOB_ACTIVE; }, 10s, 1ms));
    EXPECT_FALSE(CloseWhenIdle());  // hidden while the worker runs
    ASSERT_TRUE(WaitAllEnded());
    ASSERT_TRUE(WaitFor([&] { return closes.load() == 1; }, 10s));
    EXPECT_TRUE(closedNow.load());
    // No worker starts for jobs added while the window is hidden.
    CTransJob* late = QueueDownload(profile, server, "late.bin", 10);
    // That no worker starts can only be shown by giving one ample time to do so.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(late->m_nState.load(), JOB_PENDING);
    EXPECT_EQ(closes.load(), 1);
    // The queue is shared, so a job left Pending would be picked up by the dispatcher of a later
    // test.
    ASSERT_TRUE(g_transQueue.ChangeState(late, JOB_PENDING, JOB_CANCELLED));
}

// The close while jobs run: the running ones finish, the waiting one is
// never started, and the last worker to end closes the window.
struct CloseCase {
    const char* name;
    int method, limit, most;
    // How many jobs the settings let run at once. The test queues this many slow jobs and one more
    // behind them, which then has to wait.
    int running;
};

class CloseUnderWayTest : public TransferWorkerTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseUnderWayTest, NoPendingJobIsTakenOnceTheCloseIsUnderWay) {
    const auto& c = GetParam();
    Settings(c.method, c.limit, c.most);
    PyFtpd server(Recorded(256 << 10));
    const CConProfile profile = Profile("site", server.port());
    std::vector<CTransJob*> running;
    for (int i = 0; i < c.running; ++i)
        running.push_back(QueueDownload(profile, server, "run" + std::to_string(i) + ".bin", 640 << 10));
    // Queued last, so it finds the places taken. It is small and would be finished at once if a
    // worker took it by mistake.
    CTransJob* waiting = QueueDownload(profile, server, "waiting.bin", 10);
    std::atomic<int> closes{0};
    std::atomic<BOOL> closedNow{FALSE};
    MainWindowThread window([&](UINT message, WPARAM, LPARAM) {
        if (message != WM_CLOSE) return;
        ++closes;
        closedNow = CloseWhenIdle();
    });
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitFor(
        [&] {
            return std::all_of(running.begin(), running.end(), [](CTransJob* j) { return j->m_nState == JOB_ACTIVE; });
        },
        10s, 1ms));
    EXPECT_FALSE(CloseWhenIdle());  // hidden while the workers run
    // WaitAllEnded is of no use here, since the waiting job is meant to stay Pending. The message
    // to the window marks the end instead.
    ASSERT_TRUE(WaitFor([&] { return closes.load() == 1; }, 60s));
    EXPECT_TRUE(closedNow.load());
    for (CTransJob* job : running) EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE) << job->m_strName.str();
    EXPECT_EQ(waiting->m_nState.load(), JOB_PENDING);
    EXPECT_EQ(g_nRunningWorkers.load(), 0);
    // The job's state alone could not tell whether a worker had touched the file for a moment; the
    // server's record shows that no command ever named it.
    for (const auto& e : server.events()) EXPECT_FALSE(e.event == "command" && e.arg == "/waiting.bin") << e.name;
    ASSERT_TRUE(g_transQueue.ChangeState(waiting, JOB_PENDING, JOB_CANCELLED));
}

INSTANTIATE_TEST_SUITE_P(Close, CloseUnderWayTest,
                         ::testing::Values(CloseCase{"InLine", 0, 1, 5, 1}, CloseCase{"TwoThreads", 1, 1, 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferWorkerTest, AWindowClosedAsTheLastWorkerEndsClosesOnce) {
    // The window closes between the last worker's decrement and its look at
    // the flag: the window closes at once and no WM_CLOSE follows.
    Settings(1, 1, 5);
    PyFtpd server;
    const CConProfile profile = Profile("site", server.port());
    std::atomic<int> closes{0};
    MainWindowThread window([&](UINT message, WPARAM, LPARAM) {
        if (message == WM_CLOSE) ++closes;
    });
    std::atomic<int> uiCloses{0};
    // The second hook gets the number of workers left after the decrement and runs before the
    // worker looks at the close flag. At 0 CloseWhenIdle returns TRUE, so the window closes
    // through this call and the worker must not ask for a second close.
    SetTransferWorkerHooks({{}, [&](int left) {
                                if (left == 0 && CloseWhenIdle()) ++uiCloses;
                            }});
    QueueDownload(profile, server, "quick.bin", 10);
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitAllEnded());
    ASSERT_TRUE(WaitFor([&] { return uiCloses.load() == 1; }, 10s));
    // Leaves time for a WM_CLOSE that should not come.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(closes.load(), 0);
    EXPECT_TRUE(CloseWhenIdle());  // asked again: still closing
}

// --- The program's end ---------------------------------------------------------

TEST_F(TransferWorkerTest, TheStopEventEndsWorkersOnAStuckServerAndJoinsThem) {
    // Without a limit the two jobs get a worker each, so one can hang while the other is
    // transferring.
    Settings(1, 0, 5);
    PyFtpd stuck;
    PyFtpd slow(Recorded(256 << 10));
    const CConProfile hanging = Profile("hanging", stuck.port());
    const CConProfile crawling = Profile("crawling", slow.port());
    stuck.process().signal(SIGSTOP);  // accepts in the kernel, never greets
    QueueDownload(hanging, "a.bin", 10);
    // 4 MB at 256 KB per second takes far longer than the test waits, so this transfer is
    // certainly under way when the stop comes.
    QueueDownload(crawling, slow, "b.bin", 4 << 20);
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitFor([] { return g_nRunningWorkers.load() == 2; }, 10s, 1ms));
    ASSERT_TRUE(WaitFor([&] { return Count(slow.events(), "login") == 1; }, 10s));
    // Lets the crawling job move on from its login to the data, so that the stop meets a running
    // transfer as well as a wait for a greeting.
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    // The wait of 10 seconds is longer than the bound checked next, so a slow stop is reported
    // with its own failure.
    ASSERT_TRUE(dispatcher.Stop(10000));
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(g_nRunningWorkers.load(), 0);  // every worker ended before the dispatcher
    // Both jobs were taken by a worker. In which state the stop leaves them is not fixed here,
    // only that they do not go back to Pending.
    for (CTransJob* job : MyJobs()) EXPECT_NE(job->m_nState.load(), JOB_PENDING);
    // A stopped process does not act on an ordinary signal to end until it is continued.
    stuck.process().signal(SIGCONT);
}

TEST_F(TransferWorkerTest, TheStopEventDuringTheRetryDelayLeavesTheJobActive) {
    Settings(0, 1, 5);
    CConProfile profile = Profile("refused", RefusedPort());
    profile.m_nRetries = 3;
    // A pause of 60 seconds cannot run out within the test, so only the stop event can end it in
    // under 2 seconds.
    profile.m_nRetryDelay = 60;
    CTransJob* job = QueueDownload(profile, "never.bin", 100);
    Dispatcher dispatcher;
    // DrainLog empties the log at each poll. The message is found in the one poll that takes it
    // out, which is enough to end the wait.
    ASSERT_TRUE(WaitFor([&] { return AnyHolds(DrainLog(), "Pausing 60 seconds"); }, 10s));
    const auto start = Clock::now();
    ASSERT_TRUE(dispatcher.Stop(10000));
    EXPECT_LT(Clock::now() - start, 2s);
    // The job has neither failed nor been cancelled: attempts were still left when the program
    // ended, so its state is not changed.
    EXPECT_EQ(job->m_nState.load(), JOB_ACTIVE);
    EXPECT_EQ(g_nRunningWorkers.load(), 0);
}

}  // namespace
