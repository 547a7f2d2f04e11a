// The engine against vsftpd, in passive and in active mode: login, listing,
// downloads, uploads, resumed downloads, cancelled transfers, and the folder
// and file commands. vsftpd names files by their real paths (it cannot chroot
// as the test's user), so remote paths come from Vsftpd::path().
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "log_helpers.h"
#include "transfer_helpers.h"
#include "logqueue.h"
#include "msgbox.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "transjob.h"
#include "transprogress.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTimeoutSeconds = 5;          // a hang costs seconds
constexpr DWORD kCancelTimeoutMs = 10000;   // twice the bound: a cancel that waits for it fails
constexpr auto kCancelBound = 5s;           // a cancel ends within about a second


long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class VsftpdFixture {
protected:
    // Starts vsftpd (or skips the test) and logs in anonymously.
    void Open(bool passive) {
        WriteSetting(settings::kConnectTimeout, kTimeoutSeconds);
        Vsftpd::StartOrSkip(m_server, m_sandbox);
        if (!m_server) return;
        DrainLog();
        m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        SetEngineMessageBoxHandler([this](const CString& text, UINT) {
            m_boxes.push_back(text.str());
            return ENGINE_IDOK;
        });
        m_sock = std::make_unique<CFTPControlSocket>(m_stop, passive ? TRUE : FALSE);
        ASSERT_TRUE(m_sock->Create());
        ASSERT_TRUE(m_sock->ConnectToHost("127.0.0.1", m_server->port()));
        ASSERT_TRUE(m_sock->Login("anonymous", "guest@example.test"));
        DrainLog();
    }
    void Close() {
        m_sock.reset();
        SetEngineMessageBoxHandler(nullptr);
        if (m_stop) CloseHandle(m_stop);
        if (m_cancel) CloseHandle(m_cancel);
        EXPECT_EQ(m_boxes, std::vector<std::string>{});
        DrainLog();
    }
    fs::path Local(const std::string& name) const { return m_sandbox.file(name); }
    fs::path Remote(const std::string& name) const { return m_server->root() / name; }
    // A remote folder as the engine names it: the server's path and "/".
    std::string Folder(const std::string& name = {}) const { return m_server->path(name) + "/"; }

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    std::unique_ptr<Vsftpd> m_server;
    HANDLE m_stop = nullptr;
    HANDLE m_cancel = nullptr;
    std::unique_ptr<CFTPControlSocket> m_sock;
    std::vector<std::string> m_boxes;
};

// --- Transfers, passive and active ------------------------------------------------

class VsftpdTransfers : public VsftpdFixture, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Open(GetParam()); }
    void TearDown() override { Close(); }

    // A large transfer cancelled once its first bytes have landed: it ends
    // at once, and the next commands get their own replies at once.
    void CancelInTheMiddle(bool upload);
};

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdTransfers, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_P(VsftpdTransfers, LogsInAtTheServedFolderAndListsIt) {
    WriteWholeFile(Remote("a.txt"), "abc");
    WriteWholeFile(Remote("b.bin"), "0123456789");
    fs::create_directory(Remote("empty"));
    EXPECT_EQ(m_sock->GetCurrentDir(), Folder());
    const std::string syst = m_sock->m_strSystLine.str();
    EXPECT_EQ(syst, "SYST=215 UNIX Type: L8\r\n\r\n");
    EXPECT_EQ(m_sock->m_nServerType, SERVER_OTHER);

    CMemFile listing;
    EXPECT_TRUE(m_sock->ListToFile(&listing));
    const std::string text = listing.Data();
    ASSERT_EQ(text.rfind(syst, 0), 0u) << text;
    for (const char* name : {" a.txt\r\n", " b.bin\r\n", " empty\r\n"})
        EXPECT_NE(text.find(name), std::string::npos) << name << " in\n" << text;

    ASSERT_TRUE(m_sock->ChangeDir(Folder("empty")));
    CMemFile empty;
    EXPECT_TRUE(m_sock->ListToFile(&empty));
    EXPECT_EQ(empty.Data(), syst);
    EXPECT_FALSE(m_sock->IsBusy());
    EXPECT_FALSE(m_sock->TestAndClearLost());
}

// A listing longer than its bound: cut off there, the server's reply to the
// closed data connection read, and the next listing whole.
TEST_P(VsftpdTransfers, AListingPastItsBoundIsCutOffAndTheConnectionStaysInStep) {
    for (int i = 0; i < 2000; ++i) WriteWholeFile(Remote("file-" + std::string(60, 'n') + std::to_string(i)), "");
    constexpr ULONGLONG kBound = 4096;
    CMemFile cut;
    EXPECT_FALSE(m_sock->ListToFile(&cut, kBound));
    EXPECT_LE(cut.GetLength(), kBound);
    EXPECT_TRUE(AnyBegins(DrainLog(), "Listing refused: it is longer than 4096 bytes"));
    EXPECT_FALSE(m_sock->IsBusy());
    fs::create_directory(Remote("after"));
    EXPECT_TRUE(m_sock->ChangeDir(Folder("after")));
    EXPECT_EQ(m_sock->GetCurrentDir(), Folder("after"));
    ASSERT_TRUE(m_sock->ChangeDir(Folder()));
    CMemFile whole;
    EXPECT_TRUE(m_sock->ListToFile(&whole));
    EXPECT_NE(whole.Data().find(std::string(60, 'n') + "1999\r\n"), std::string::npos);
    EXPECT_FALSE(m_sock->TestAndClearLost());
}

TEST_P(VsftpdTransfers, DownloadsFilesByteForByte) {
    const struct {
        const char* name;
        std::int64_t size;
    } cases[] = {{"small.bin", 1000}, {"large.bin", 9 << 20}, {"empty.bin", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = PatternBytes({c.size, 0, ""});
        WriteWholeFile(Remote(c.name), content);
        auto job = MakeJob(c.name, m_server->path(c.name), Local(c.name), content.size(), false);

        EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
        EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
        EXPECT_EQ(SizeOf(Local(c.name)), content.size());
        EXPECT_TRUE(ReadWholeFile(Local(c.name)) == content);
        const auto log = DrainLog();
        EXPECT_TRUE(AnyBegins(log, std::string(c.name) + " transfer complete.  Received " + std::to_string(c.size) +
                                       " bytes in "));
        EXPECT_FALSE(AnyHolds(Commands(log), "REST")) << "no local file: no REST";
    }
    EXPECT_EQ(m_sock->GetCurrentDir(), Folder());
}

TEST_P(VsftpdTransfers, UploadsFilesByteForByteIntoTheRemoteFolder) {
    fs::create_directory(Remote("in"));
    const struct {
        const char* name;
        std::int64_t size;
    } cases[] = {{"small.dat", 2500}, {"large.dat", 9 << 20}, {"empty.dat", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = PatternBytes({c.size, 0, ""});
        WriteWholeFile(Local(c.name), content);
        auto job = MakeJob(c.name, Local(c.name), m_server->path(std::string("in/") + c.name), content.size(), true);

        EXPECT_TRUE(m_sock->Upload(job.get(), m_stop, m_cancel, nullptr));
        EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
        EXPECT_EQ(SizeOf(Remote("in") / c.name), content.size());
        EXPECT_TRUE(ReadWholeFile(Remote("in") / c.name) == content);
        EXPECT_TRUE(AnyBegins(DrainLog(), std::string(c.name) + " transfer complete."));
    }
    EXPECT_EQ(m_sock->m_strCurrentDir, Folder("in"));
    EXPECT_EQ(m_sock->GetCurrentDir(), Folder("in"));
}

// vsftpd moves ASCII data as it is (no ascii_download_enable or
// ascii_upload_enable): its files show the network form byte for byte.
TEST_P(VsftpdTransfers, AsciiTransfersWriteLfLocallyAndSendCrLf) {
    std::string local;
    for (int i = 0; local.size() < (600u << 10); ++i) local += "README line " + std::to_string(i) + (i % 50 ? "\n" : "\r\n");
    local += "no line end";
    std::string network;
    for (char c : local) {
        if (c == '\n') network += '\r';
        network += c;
    }
    fs::create_directory(Remote("in"));
    WriteWholeFile(Remote("README.txt"), network);
    WriteWholeFile(Local("up.txt"), local);

    auto down = MakeJob("README.txt", m_server->path("README.txt"), Local("README.txt"), network.size(), false, true);
    EXPECT_TRUE(m_sock->Download(down.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(down->m_nState.load(), JOB_COMPLETE) << "the listed size is the network form's";
    EXPECT_EQ(SizeOf(Local("README.txt")), local.size());
    EXPECT_TRUE(ReadWholeFile(Local("README.txt")) == local);

    auto up = MakeJob("up.txt", Local("up.txt"), m_server->path("in/up.txt"), local.size(), true, true);
    EXPECT_TRUE(m_sock->Upload(up.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(up->m_nState.load(), JOB_COMPLETE);
    EXPECT_EQ(SizeOf(Remote("in") / "up.txt"), network.size());
    EXPECT_TRUE(ReadWholeFile(Remote("in") / "up.txt") == network);

    CMemFile quiet;
    EXPECT_TRUE(m_sock->RetrieveToFile(&quiet, m_server->path("README.txt"), TRUE, TRUE));
    EXPECT_TRUE(quiet.Data() == local);
    DrainLog();
}

TEST_P(VsftpdTransfers, ResumesAShorterLocalFileToTheWholeRemoteFile) {
    const std::string content = PatternBytes({3 << 20, 0, ""});
    const std::size_t have = 1 << 20;
    WriteWholeFile(Remote("part.bin"), content);
    WriteWholeFile(Local("part.bin"), content.substr(0, have));
    auto job = MakeJob("part.bin", m_server->path("part.bin"), Local("part.bin"), content.size(), false);

    EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
    EXPECT_EQ(job->m_dwStartOffset.load(), have);
    EXPECT_EQ(SizeOf(Local("part.bin")), content.size());
    EXPECT_TRUE(ReadWholeFile(Local("part.bin")) == content);
    const auto log = DrainLog();
    EXPECT_TRUE(AnyHolds(Commands(log), "REST 1048576\r\n"));
    EXPECT_TRUE(AnyBegins(log, "part.bin transfer complete.  Received 3145728 bytes"))
        << "the count includes the resumed part";
    EXPECT_EQ(m_sock->GetCurrentDir(), Folder());
}

TEST_P(VsftpdTransfers, ALocalFileAsLongOrLongerEndsEqualToTheRemoteFile) {
    // vsftpd takes a REST at or beyond the end and sends nothing: what the
    // local file has past the remote file's end must not stay.
    const std::string content = PatternBytes({1000, 0, ""});
    const struct {
        const char* name;
        std::string local;
    } cases[] = {{"longer.bin", std::string(3000, 'x')}, {"same.bin", content}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(Remote(c.name), content);
        WriteWholeFile(Local(c.name), c.local);
        auto job = MakeJob(c.name, m_server->path(c.name), Local(c.name), content.size(), false);

        EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
        EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
        EXPECT_EQ(SizeOf(Local(c.name)), content.size());
        EXPECT_TRUE(ReadWholeFile(Local(c.name)) == content) << "the local file is the remote one";
        DrainLog();
    }
    EXPECT_EQ(m_sock->GetCurrentDir(), Folder());
}

void VsftpdTransfers::CancelInTheMiddle(bool upload) {
    constexpr off_t kSize = 1LL << 30;  // sparse: costs no disk to send
    m_sock->m_nTimeout = kCancelTimeoutMs;
    const std::string name = upload ? "up.img" : "down.img";
    const fs::path source = upload ? Local(name) : Remote(name);
    const fs::path target = upload ? Remote(name) : Local(name);
    WriteWholeFile(source, "");
    ASSERT_EQ(truncate(source.c_str(), kSize), 0);
    fs::create_directory(Remote("after"));
    WriteWholeFile(Remote("after") / "marker.txt", "m");
    auto job = upload ? MakeJob(name, Local(name), m_server->path(name), kSize, true)
                      : MakeJob(name, m_server->path(name), Local(name), kSize, false);
    CTransProgressDlg progress(m_cancel, std::unique_ptr<IProgressView>());
    progress.Start(job.get());

    Clock::time_point setAt, ended;
    {
        SetWhen cancel(m_cancel, [&] { return SizeOf(target) > 0; });
        EXPECT_FALSE(upload ? m_sock->Upload(job.get(), m_stop, m_cancel, &progress)
                            : m_sock->Download(job.get(), m_stop, m_cancel, &progress));
        ended = Clock::now();
        ASSERT_TRUE(cancel.fired()) << "the transfer ended before the cancel";
        setAt = cancel.setAt();
    }
    const long long cancelMs = Ms(ended - setAt);
    std::printf("[ vsftpd   ] %s %s: the cancel took %lld ms\n", GetParam() ? "passive" : "active", name.c_str(),
                cancelMs);
    EXPECT_LT(cancelMs, Ms(kCancelBound)) << "the cancel waited for a time-out";
    EXPECT_EQ(job->m_nState.load(), JOB_CANCELLED);
    EXPECT_EQ(progress.m_pJob, nullptr);
    EXPECT_LT(SizeOf(target), static_cast<ULONGLONG>(kSize));
    EXPECT_TRUE(AnyHolds(DrainLog(), name + " transfer incomplete"));

    // The next commands get their own replies, at once.
    const auto next = Clock::now();
    EXPECT_TRUE(m_sock->ChangeDir(Folder("after")));
    EXPECT_EQ(m_sock->GetCurrentDir(), Folder("after"));
    CMemFile listing;
    EXPECT_TRUE(m_sock->ListToFile(&listing));
    EXPECT_NE(listing.Data().find(" marker.txt\r\n"), std::string::npos) << listing.Data();
    const long long nextMs = Ms(Clock::now() - next);
    std::printf("[ vsftpd   ] %s %s: CWD, PWD and LIST after it took %lld ms\n", GetParam() ? "passive" : "active",
                name.c_str(), nextMs);
    EXPECT_LT(nextMs, Ms(kCancelBound));
    EXPECT_FALSE(m_sock->TestAndClearLost());
    EXPECT_TRUE(m_sock->m_bConnected);
}

TEST_P(VsftpdTransfers, CancelsADownloadInTheMiddleAndStaysInStep) { CancelInTheMiddle(false); }

TEST_P(VsftpdTransfers, CancelsAnUploadInTheMiddleAndStaysInStep) { CancelInTheMiddle(true); }

// --- Folder and file commands ------------------------------------------------------

class VsftpdCommands : public VsftpdFixture, public ::testing::Test {
protected:
    void SetUp() override { Open(true); }
    void TearDown() override { Close(); }
};

TEST_F(VsftpdCommands, MakesRenamesAndRemovesFoldersAndFiles) {
    const std::string docs = m_server->path("docs");
    EXPECT_TRUE(m_sock->MakeDir(docs));
    EXPECT_TRUE(fs::is_directory(Remote("docs")));
    EXPECT_FALSE(m_sock->MakeDir(docs)) << "it exists";

    WriteWholeFile(Remote("docs") / "a.txt", "abc");
    EXPECT_TRUE(m_sock->Rename(docs + "/a.txt", docs + "/b.txt"));
    EXPECT_FALSE(fs::exists(Remote("docs") / "a.txt"));
    EXPECT_EQ(ReadWholeFile(Remote("docs") / "b.txt"), "abc");
    DrainLog();
    EXPECT_FALSE(m_sock->Rename(docs + "/missing", docs + "/c"));
    EXPECT_EQ(Commands(DrainLog()), std::vector<std::string>{"RNFR " + docs + "/missing\r\n"})
        << "no RNTO after a refused RNFR";

    EXPECT_FALSE(m_sock->RemoveDir(docs)) << "not empty";
    EXPECT_TRUE(fs::is_directory(Remote("docs")));
    EXPECT_TRUE(m_sock->RemoveFile(docs + "/b.txt"));
    EXPECT_FALSE(fs::exists(Remote("docs") / "b.txt"));
    EXPECT_FALSE(m_sock->RemoveFile(docs + "/b.txt")) << "gone";

    // The current folder: left with CDUP, then removed.
    ASSERT_TRUE(m_sock->ChangeDir(docs + "/"));
    DrainLog();
    EXPECT_TRUE(m_sock->RemoveDir(docs));
    EXPECT_FALSE(fs::exists(Remote("docs")));
    EXPECT_EQ(Commands(DrainLog()), (std::vector<std::string>{"CDUP\r\n", "RMD " + docs + "\r\n"}));
    EXPECT_EQ(m_sock->m_strCurrentDir, "");
    EXPECT_EQ(m_sock->GetCurrentDir(), Folder());
    EXPECT_FALSE(m_sock->RemoveDir(docs)) << "gone";
    EXPECT_FALSE(m_sock->IsBusy());
    EXPECT_FALSE(m_sock->TestAndClearLost());
}

}  // namespace
