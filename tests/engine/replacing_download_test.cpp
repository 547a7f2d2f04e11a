// Downloads over a local file that is there already: the old file stays as
// it was until a whole download takes its place, and a download asked to
// fetch the whole file never resumes from a shorter one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "log_helpers.h"
#include "msgbox.h"
#include "registry_sandbox.h"
#include "siteconn.h"
#include "transfer_helpers.h"
#include "transjob.h"
#include "transprogress.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Downloads from a local FTP server onto names already taken in m_local. The fixture supplies the
// stop and cancel events, the folder and a message box handler that records and answers; Connect
// logs a control socket in. Two tests then run jobs on that socket, and the last goes through
// CSiteConnection. Outcomes are read from the local files, the job's fields and the REST commands
// the server recorded.
constexpr fs::perms kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// Sorted because directory_iterator gives no particular order and callers compare whole lists.
std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file of the folder other than the one named, with bytes in it.
bool OtherFileGrows(const fs::path& folder, const std::string& name) {
    // With ec, a folder that cannot be opened gives an empty loop, and so false, instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename() != name && SizeOf(entry.path()) > 0) return true;
    return false;
}

// Builds the entry from a Unix listing line, so the size a job works with comes from parsed text,
// as it would from a server.
std::unique_ptr<CFTPItem> Entry(const std::string& name, ULONGLONG size) {
    int type = SERVER_UNIX_SVR4;
    const std::string line = "-rw-r--r--   1 u g " + std::to_string(size) + " Jan 01  2020 " + name;
    return std::make_unique<CFTPItem>(&type, "/", line.c_str(), nullptr);
}

// REST sets the offset at which an FTP transfer restarts, so this count shows from the server's
// side whether a download resumed.
int RestCount(const std::vector<PyFtpdEvent>& events) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [](const PyFtpdEvent& e) {
        return e.event == "command" && e.name == "REST";
    }));
}

class ReplacingDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The log queue is global: lines left by an earlier test would otherwise be read as this
        // one's.
        DrainLog();
        m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        SetEngineMessageBoxHandler([this](const CString& text, UINT) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_boxes.push_back(text.str());
            return 6;  // Yes
        });
        m_local = m_sandbox.makeFolder("local");
    }
    void TearDown() override {
        // The socket was given m_stop, so it goes before that handle is closed. The box handler
        // captures this and must not outlive the fixture.
        m_sock.reset();
        SetEngineMessageBoxHandler(nullptr);
        SetProgressViewFactory(nullptr);
        CloseHandle(m_stop);
        CloseHandle(m_cancel);
        DrainLog();
    }
    void Connect(std::uint16_t port) {
        m_sock = std::make_unique<CFTPControlSocket>(m_stop, TRUE);
        ASSERT_TRUE(m_sock->Create());
        ASSERT_TRUE(m_sock->ConnectToHost("127.0.0.1", port));
        ASSERT_TRUE(m_sock->Login("anonymous", "guest@example.test"));
    }
    // An old local file that must survive anything but a whole download.
    fs::path OldFile(const std::string& name, const std::string& bytes) {
        const fs::path path = m_local / name;
        WriteWholeFile(path, bytes);
        // Mode 0750. The execute bits mark the old file: a completed download must end at 0640,
        // and a failed one must leave them in place.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        return path;
    }

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    fs::path m_local;
    HANDLE m_stop = nullptr;
    HANDLE m_cancel = nullptr;
    std::unique_ptr<CFTPControlSocket> m_sock;
    std::mutex m_lock;
    std::vector<std::string> m_boxes;
};

TEST_F(ReplacingDownload, TheOldFileStaysUntilTheWholeFileHasArrived) {
    PyFtpd server(m_sandbox);
    constexpr off_t kHuge = 1LL << 30;  // sparse: costs no disk to send
    WriteWholeFile(server.root() / "huge.img", "");
    ASSERT_EQ(truncate((server.root() / "huge.img").c_str(), kHuge), 0);
    const std::string remote = PatternBytes({300000, 0, ""});
    WriteWholeFile(server.root() / "new.bin", remote);
    Connect(server.port());
    const std::string old = "the old file, longer than nothing";
    // 251 + 4 = 255 characters, the usual limit for one name, so a temporary name made by adding
    // to this one would not fit.
    const std::string longest = std::string(251, 'n') + ".bin";  // as long as a name can be
    // size is what the job is told to expect, not always what the server has: shorter.bin expects
    // 1000 bytes more than new.bin holds and must end in error.
    struct Case {
        const char* name;
        const char* from;
        ULONGLONG size;
        bool cancel;
        int state;
    } cases[] = {
        {"whole.bin", "/new.bin", remote.size(), false, JOB_COMPLETE},
        {longest.c_str(), "/new.bin", remote.size(), false, JOB_COMPLETE},
        {"shorter.bin", "/new.bin", remote.size() + 1000, false, JOB_ERROR},  // the listing promised more
        {"cancelled.img", "/huge.img", static_cast<ULONGLONG>(kHuge), true, JOB_CANCELLED},
        {"refused.bin", "/missing.bin", 100, false, JOB_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // m_cancel is a manual-reset event, so without this the cancelled case would also cancel
        // the one after it.
        ResetEvent(m_cancel);
        const fs::path target = OldFile(c.name, old);
        auto job = MakeJob(c.name, c.from, target.string(), c.size, false);
        job->m_bFetchWhole = TRUE;  // the user chose to replace the shorter file
        job->m_date = COleDateTime::FromUtcTime(1500000000);
        CTransProgressDlg progress(m_cancel, std::unique_ptr<IProgressView>());
        progress.Start(job.get());
        {
            // Cancels only once another file in the folder has bytes, so the transfer is cut
            // midway with partial data to clear up. The inner block ends the watcher before
            // results are checked.
            SetWhen cancel(m_cancel, [&] { return c.cancel && OtherFileGrows(m_local, c.name); });
            EXPECT_EQ(m_sock->Download(job.get(), m_stop, m_cancel, &progress), c.state == JOB_COMPLETE);
        }
        EXPECT_EQ(job->m_nState.load(), c.state);
        if (c.state == JOB_COMPLETE) {
            // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
            EXPECT_TRUE(ReadWholeFile(target) == remote);
            EXPECT_EQ(fs::status(target).permissions() & kExec, fs::perms::none) << "a download runs nothing";
            EXPECT_EQ(fs::status(target).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
                << "the old file's permissions, less execute";
            struct stat st {};
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, 1500000000);
        } else {
            EXPECT_TRUE(ReadWholeFile(target) == old);
            EXPECT_NE(fs::status(target).permissions() & kExec, fs::perms::none) << "the very same file";
        }
        // With the target gone, anything still listed is a leftover of the download.
        fs::remove(target);
        EXPECT_TRUE(FolderNames(m_local).empty()) << "nothing left beside the file";
        // One control connection serves all cases. A command that succeeds here shows that its
        // replies are still in step after a cancelled or refused transfer.
        ASSERT_TRUE(m_sock->ChangeDir("/"));
        EXPECT_FALSE(m_sock->TestAndClearLost());
        DrainLog();
    }
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(ReplacingDownload, AShorterLocalFileIsResumedUnlessTheJobFetchesTheWholeFile) {
    PyFtpdOptions options;
    options.recordEvents = true;
    PyFtpd server(m_sandbox, options);
    const std::string remote = PatternBytes({3 << 20, 0, ""});
    WriteWholeFile(server.root() / "part.bin", remote);
    // head is generated differently from remote, so kept bytes can be told from fetched ones. A
    // resumed file is these 1048576 bytes followed by the last 2097152 of remote.
    const std::string head = PatternBytes({1 << 20, 0, "local"});
    Connect(server.port());
    const CConProfile profile = LoopbackProfile("site", server.port());
    const auto item = Entry("part.bin", remote.size());
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "fetch whole" : "may resume");
        const fs::path target = m_local / "part.bin";
        WriteWholeFile(target, head);
        // The server's events add up over both rounds, so only the difference belongs to this
        // download.
        const int restsBefore = RestCount(server.events());
        CTransQueue queue;
        ASSERT_TRUE(queue.AddDownload(&profile, item.get(), target.c_str(), whole ? TRUE : FALSE));
        CTransJob* job = queue.TakeNextPending();
        ASSERT_NE(job, nullptr);
        EXPECT_TRUE(m_sock->Download(job, m_stop, m_cancel, nullptr));
        EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
        EXPECT_TRUE(ReadWholeFile(target) == (whole ? remote : head + remote.substr(head.size())));
        EXPECT_EQ(job->m_dwStartOffset.load(), whole ? 0u : head.size());
        EXPECT_EQ(RestCount(server.events()) - restsBefore, whole ? 0 : 1) << "as the server saw it";
        fs::remove(target);
        DrainLog();
    }
}

TEST_F(ReplacingDownload, AForegroundDownloadCarriesFetchWholeToItsJob) {
    PyFtpdOptions options;
    options.recordEvents = true;
    PyFtpd server(m_sandbox, options);
    const std::string remote = PatternBytes({200000, 0, ""});
    WriteWholeFile(server.root() / "fore.bin", remote);
    SetProgressViewFactory([](HANDLE) { return std::make_unique<SilentProgressView>(); });
    const fs::path target = m_local / "fore.bin";
    // These 1000 bytes are a true beginning of remote, so a resumed file would come out identical.
    // Only the REST count of 0 below proves that the whole file was fetched.
    WriteWholeFile(target, remote.substr(0, 1000));
    const auto item = Entry("fore.bin", remote.size());
    {
        CSiteConnection conn(LoopbackProfile("site", server.port()));
        ASSERT_TRUE(conn.Download(item.get(), target.c_str(), FALSE, TRUE));
        // Each poll empties the log, so the awaited line is seen only by the poll that drains it,
        // which is enough to end the wait.
        EXPECT_TRUE(WaitFor([&] { return AnyHolds(DrainLog(), "fore.bin transfer complete"); }, 20s));
    }
    EXPECT_TRUE(ReadWholeFile(target) == remote);
    EXPECT_EQ(RestCount(server.events()), 0);
    EXPECT_EQ(FolderNames(m_local), std::vector<std::string>{"fore.bin"});
}

}  // namespace
