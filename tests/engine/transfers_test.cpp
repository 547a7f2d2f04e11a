// Listings, files fetched whole, downloads and uploads: against pyftpdlib in
// passive and in active mode, and against the scripted server for the replies
// and data connections pyftpdlib never produces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "datasocket.h"
#include "file.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "logqueue.h"
#include "msgbox.h"
#include "log_helpers.h"
#include "transfer_helpers.h"
#include "registry_sandbox.h"
#include "transjob.h"
#include "transprogress.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Lf2CrLf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}


class TransferFixture {
protected:
    void Open(bool passive) {
        DrainLog();
        m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_sock = std::make_unique<CFTPControlSocket>(m_stop, passive ? TRUE : FALSE);
        ASSERT_TRUE(m_sock->Create());
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            m_boxes.push_back(text.str());
            m_boxFlags = flags;
            return ENGINE_IDOK;
        });
    }
    void Close() {
        SetEngineMessageBoxHandler(nullptr);
        m_sock.reset();
        CloseHandle(m_stop);
        CloseHandle(m_cancel);
        DrainLog();
    }

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    HANDLE m_stop = nullptr;
    HANDLE m_cancel = nullptr;
    std::unique_ptr<CFTPControlSocket> m_sock;
    std::vector<std::string> m_boxes;
    UINT m_boxFlags = 0;
};

// --- Against pyftpdlib, passive and active --------------------------------------

class PyTransfers : public TransferFixture, public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Open(GetParam());
        ASSERT_TRUE(m_sock->ConnectToHost("127.0.0.1", m_server.port()));
        ASSERT_TRUE(m_sock->Login("anonymous", "guest@example.test"));
        DrainLog();
    }
    void TearDown() override { Close(); }
    fs::path Local(const char* name) const { return m_sandbox.file(name); }
    fs::path Remote(const char* name) const { return m_server.root() / name; }
    // The next command still gets its own reply.
    void ExpectInStep() {
        fs::create_directories(m_server.root() / "after");
        EXPECT_TRUE(m_sock->ChangeDir("/after/"));
        EXPECT_EQ(m_sock->GetCurrentDir(), "/after/");
        EXPECT_FALSE(m_sock->TestAndClearLost());
    }

    PyFtpd m_server{m_sandbox};
};

INSTANTIATE_TEST_SUITE_P(Modes, PyTransfers, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// A listing longer than its bound: cut off there, the server's reply to the
// closed data connection read, and the next listing whole.
TEST_P(PyTransfers, AListingPastItsBoundIsCutOffAndTheConnectionStaysInStep) {
    for (int i = 0; i < 2000; ++i) WriteWholeFile(m_server.root() / ("file-" + std::string(60, 'n') + std::to_string(i)), "");
    constexpr ULONGLONG kBound = 4096;
    CMemFile cut;
    EXPECT_FALSE(m_sock->ListToFile(&cut, kBound));
    EXPECT_LE(cut.GetLength(), kBound);
    EXPECT_TRUE(AnyBegins(DrainLog(), "Listing refused: it is longer than 4096 bytes"));
    EXPECT_FALSE(m_sock->IsBusy());
    ExpectInStep();
    ASSERT_TRUE(m_sock->ChangeDir("/"));
    CMemFile whole;
    EXPECT_TRUE(m_sock->ListToFile(&whole));
    EXPECT_NE(whole.Data().find(std::string(60, 'n') + "1999\r\n"), std::string::npos);
}

TEST_P(PyTransfers, ListsAFolderAndAnEmptyFolderIntoTheListingFile) {
    WriteWholeFile(Remote("a.txt"), "abc");
    WriteWholeFile(Remote("b.bin"), "0123456789");
    fs::create_directory(Remote("empty"));
    const std::string syst = m_sock->m_strSystLine.str();
    ASSERT_EQ(syst.rfind("SYST=215 ", 0), 0u);
    ASSERT_EQ(syst.substr(syst.size() - 4), "\r\n\r\n") << "the SYST line, then an empty line";

    CMemFile listing;
    EXPECT_TRUE(m_sock->ListToFile(&listing));
    const std::string text = listing.Data();
    ASSERT_EQ(text.rfind(syst, 0), 0u);
    const std::string raw = text.substr(syst.size());
    EXPECT_NE(raw.find(" a.txt\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find(" b.bin\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find(" empty\r\n"), std::string::npos) << raw;
    EXPECT_FALSE(m_sock->IsBusy());

    ASSERT_TRUE(m_sock->ChangeDir("/empty/"));
    CMemFile empty;
    EXPECT_TRUE(m_sock->ListToFile(&empty));
    EXPECT_EQ(empty.Data(), syst);
    EXPECT_EQ(GetTransferBytesText(), "");
}

TEST_P(PyTransfers, DownloadsFilesByteForByteAndStampsTheRemoteDate) {
    struct Case {
        const char* name;
        std::int64_t size;
    } cases[] = {{"small.bin", 1000}, {"large.bin", 9 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = PatternBytes({c.size, 0, ""});
        WriteWholeFile(Remote(c.name), content);
        auto job = MakeJob(c.name, std::string("/") + c.name, Local(c.name), content.size(), false);
        const time_t date = 1500000000;
        job->m_date = COleDateTime::FromUtcTime(date);
        CTransProgressDlg progress(m_cancel, std::unique_ptr<IProgressView>());
        progress.Start(job.get());

        EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, &progress));
        EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
        EXPECT_TRUE(ReadWholeFile(Local(c.name)) == content);
        EXPECT_EQ(progress.m_pJob, nullptr) << "the dialog let go of the job";
        struct stat st{};
        ASSERT_EQ(stat(Local(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, date);
        const auto log = DrainLog();
        EXPECT_TRUE(AnyBegins(log, std::string(c.name) + " transfer complete.  Received " + std::to_string(c.size) +
                                       " bytes in "));
        EXPECT_FALSE(AnyHolds(Commands(log), "REST")) << "no local file: no REST";
    }
    ExpectInStep();
}

TEST_P(PyTransfers, ResumesAPartialLocalFileInBinaryMode) {
    const std::string content = PatternBytes({3 << 20, 0, ""});
    WriteWholeFile(Remote("part.bin"), content);
    // What is there stays: a resumed download never fetches it again.
    const std::string head = PatternBytes({1 << 20, 0, "local"});
    WriteWholeFile(Local("part.bin"), head);
    auto job = MakeJob("part.bin", "/part.bin", Local("part.bin"), content.size(), false);

    EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
    EXPECT_EQ(job->m_dwStartOffset.load(), head.size());
    EXPECT_TRUE(ReadWholeFile(Local("part.bin")) == head + content.substr(head.size()));
    const auto log = DrainLog();
    EXPECT_TRUE(AnyHolds(Commands(log), "REST 1048576\r\n"));
    EXPECT_TRUE(AnyBegins(log, "part.bin transfer complete.  Received 3145728 bytes"))
        << "the count includes the resumed part";
}

TEST_P(PyTransfers, AsciiModeFetchesTheWholeFileOverAPartialOne) {
    const std::string text = "line one\nline two\nline three\n";
    WriteWholeFile(Remote("notes.txt"), text);
    WriteWholeFile(Local("notes.txt"), "line one\r\nline");
    auto job = MakeJob("notes.txt", "/notes.txt", Local("notes.txt"), text.size(), false, true);

    EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
    EXPECT_EQ(ReadWholeFile(Local("notes.txt")), text);
    EXPECT_EQ(job->m_dwStartOffset.load(), 0u);
    const auto commands = Commands(DrainLog());
    EXPECT_TRUE(AnyHolds(commands, "TYPE A\r\n"));
    EXPECT_FALSE(AnyHolds(commands, "REST")) << "offsets of converted text mean nothing";
}

// pyftpdlib keeps text with LF and sends it with CR LF: text moved in ASCII
// mode arrives as it was on the other side, over many blocks.
TEST_P(PyTransfers, AsciiTransfersKeepTheLineEndsOfEachSide) {
    std::string text;
    for (int i = 0; text.size() < (700u << 10); ++i) text += "line " + std::to_string(i) + (i % 97 ? "\n" : "\rcr\n");
    fs::create_directory(Remote("in"));
    WriteWholeFile(Remote("down.txt"), text);
    // A CR LF of a local file is text too: the server gets it back.
    const std::string up = text + "windows line\r\n";
    WriteWholeFile(Local("up.txt"), up);

    auto down = MakeJob("down.txt", "/down.txt", Local("down.txt"), text.size(), false, true);
    EXPECT_TRUE(m_sock->Download(down.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(down->m_nState.load(), JOB_COMPLETE);
    EXPECT_TRUE(ReadWholeFile(Local("down.txt")) == text);

    auto upload = MakeJob("up.txt", Local("up.txt"), "/in/up.txt", up.size(), true, true);
    CTransProgressDlg progress(m_cancel, std::unique_ptr<IProgressView>());
    progress.Start(upload.get());
    EXPECT_TRUE(m_sock->Upload(upload.get(), m_stop, m_cancel, &progress));
    EXPECT_EQ(upload->m_nState.load(), JOB_COMPLETE);
    EXPECT_TRUE(ReadWholeFile(m_server.root() / "in" / "up.txt") == up);
    const auto log = DrainLog();
    EXPECT_TRUE(AnyBegins(log, "up.txt transfer complete.  Received " + std::to_string(up.size()) + " bytes"))
        << "an upload counts the bytes of the file";

    // Fetched into memory: a file for the disk gets LF, a description keeps
    // the network's line ends.
    for (BOOL local : {TRUE, FALSE}) {
        SCOPED_TRACE(local ? "local" : "network");
        CMemFile file;
        EXPECT_TRUE(m_sock->RetrieveToFile(&file, "/down.txt", TRUE, local));
        EXPECT_TRUE(file.Data() == (local ? text : Lf2CrLf(text)));
    }
    ExpectInStep();
}

TEST_P(PyTransfers, UploadsFilesByteForByteIntoTheRemoteFolder) {
    fs::create_directory(Remote("in"));
    struct Case {
        const char* name;
        std::int64_t size;
    } cases[] = {{"small.dat", 2500}, {"large.dat", 9 << 20}, {"empty.dat", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = PatternBytes({c.size, 0, ""});
        WriteWholeFile(Local(c.name), content);
        auto job = MakeJob(c.name, Local(c.name), std::string("/in/") + c.name, content.size(), true);

        EXPECT_TRUE(m_sock->Upload(job.get(), m_stop, m_cancel, nullptr));
        EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
        EXPECT_TRUE(ReadWholeFile(m_server.root() / "in" / c.name) == content);
        EXPECT_TRUE(AnyBegins(DrainLog(), std::string(c.name) + " transfer complete."));
    }
    EXPECT_EQ(m_sock->m_strCurrentDir, "/in/");
    ExpectInStep();
}

TEST_P(PyTransfers, CancelInTheMiddleEndsTheTransferAndKeepsTheConnectionInStep) {
    constexpr off_t kSize = 1LL << 30;  // sparse: costs no disk to send
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        ResetEvent(m_cancel);
        const fs::path local = Local(upload ? "up.img" : "down.img");
        const fs::path remote = Remote(upload ? "up.img" : "down.img");
        const fs::path target = upload ? remote : local;
        WriteWholeFile(upload ? local : remote, "");
        ASSERT_EQ(truncate((upload ? local : remote).c_str(), kSize), 0);
        auto job = upload ? MakeJob("up.img", local, "/up.img", kSize, true)
                          : MakeJob("down.img", "/down.img", local, kSize, false);
        CTransProgressDlg progress(m_cancel, std::unique_ptr<IProgressView>());
        progress.Start(job.get());
        {
            SetWhen cancel(m_cancel, [&] { return SizeOf(target) > 0; });
            EXPECT_FALSE(upload ? m_sock->Upload(job.get(), m_stop, m_cancel, &progress)
                                : m_sock->Download(job.get(), m_stop, m_cancel, &progress));
        }
        EXPECT_EQ(job->m_nState.load(), JOB_CANCELLED);
        EXPECT_EQ(progress.m_pJob, nullptr);
        const auto log = DrainLog();
        EXPECT_TRUE(AnyHolds(log, (upload ? "up.img" : "down.img") + std::string(" transfer incomplete")));
        EXPECT_EQ(AnyHolds(Commands(log), "ABOR\r\n"), !upload) << "a download is aborted, an upload just closed";
        ExpectInStep();
        ASSERT_TRUE(m_sock->ChangeDir("/"));
        DrainLog();
    }
}

TEST_P(PyTransfers, ARefusedRetrLeavesTheLocalFileUntouched) {
    for (bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ascii" : "binary");
        WriteWholeFile(Local("keep.txt"), "precious bytes");
        auto job = MakeJob("keep.txt", "/missing.txt", Local("keep.txt"), 100, false, ascii);
        EXPECT_FALSE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
        EXPECT_EQ(job->m_nState.load(), JOB_ERROR);
        EXPECT_EQ(ReadWholeFile(Local("keep.txt")), "precious bytes");
        EXPECT_TRUE(m_boxes.empty()) << "only local files show a box";
        DrainLog();
    }
    ExpectInStep();
}

TEST_P(PyTransfers, LocalFilesThatCannotBeOpenedShowTheirBox) {
    WriteWholeFile(Remote("r.bin"), "remote");
    fs::create_directory(Local("folder"));
    auto down = MakeJob("r.bin", "/r.bin", Local("nowhere/r.bin"), 6, false);
    EXPECT_FALSE(m_sock->Download(down.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(down->m_nState.load(), JOB_ERROR);
    auto up = MakeJob("gone.bin", Local("gone.bin"), "/gone.bin", 6, true);
    EXPECT_FALSE(m_sock->Upload(up.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(up->m_nState.load(), JOB_ERROR);
    EXPECT_EQ(m_boxes, (std::vector<std::string>{"Unable to open output file: " + Local("nowhere/r.bin").string(),
                                                  "Unable to open input file: " + Local("gone.bin").string()}));
    EXPECT_EQ(m_boxFlags, ENGINE_MB_ICONSTOP | ENGINE_MB_OK);
    EXPECT_FALSE(fs::exists(Remote("gone.bin"))) << "no STOR for a file that is not there";
    ExpectInStep();
}

// A server that stops sending but still answers: after the data time-out its
// answers to the abort arrive within the short wait and the connection stays.
class PyTransfersStalled : public TransferFixture, public ::testing::Test {};

TEST_F(PyTransfersStalled, ADataTimeOutKeepsAConnectionWhoseServerAnswersTheAbort) {
    PyFtpd::Options options;
    options.rateBytesPerSecond = 1;  // the first burst, then a pause of hours
    PyFtpd server(m_sandbox, options);
    WriteWholeFile(server.root() / "big.bin", std::string(1 << 20, 'x'));
    fs::create_directories(server.root() / "after");
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        Open(passive);
        ASSERT_TRUE(m_sock->ConnectToHost("127.0.0.1", server.port()));
        ASSERT_TRUE(m_sock->Login("anonymous", "guest@example.test"));
        m_sock->m_nTimeout = 1000;
        auto job = MakeJob("big.bin", "/big.bin", m_sandbox.file("big.bin"), 1 << 20, false);
        EXPECT_FALSE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
        EXPECT_EQ(job->m_nState.load(), JOB_ERROR);
        EXPECT_TRUE(m_sock->m_bConnected);
        m_sock->m_nTimeout = 10000;
        EXPECT_TRUE(m_sock->ChangeDir("/after/"));
        EXPECT_EQ(m_sock->GetCurrentDir(), "/after/");
        EXPECT_FALSE(m_sock->TestAndClearLost());
        Close();
    }
}

TEST_P(PyTransfers, AnUploadNeverOpensAPipeASocketOrADevice) {
    const fs::path pipe = Local("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, Local("pipe-link"));
    fs::create_symlink("/dev/zero", Local("zero"));
    transfer_helpers::SocketFile socketFile(Local("sock"));
    ASSERT_TRUE(socketFile.bound());
    for (const char* name : {"sock", "pipe", "pipe-link", "zero"}) {
        SCOPED_TRACE(name);
        ResetEvent(m_cancel);
        const fs::path remote = Remote(name);
        auto job = MakeJob(name, Local(name).string(), std::string("/") + name, 0, true);
        {
            // Should a read begin all the same, it is ended, not waited on for ever.
            SetWhen end(m_cancel, [&] {
                const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
                return writer >= 0 || SizeOf(remote) > 0;
            });
            EXPECT_FALSE(m_sock->Upload(job.get(), m_stop, m_cancel, nullptr));
        }
        EXPECT_EQ(job->m_nState.load(), JOB_ERROR);
        EXPECT_TRUE(AnyHolds(DrainLog(), "Skipped: " + Local(name).string() + " is neither a regular file nor a folder"));
        EXPECT_FALSE(fs::exists(remote));
    }
    EXPECT_TRUE(m_boxes.empty());
    ExpectInStep();
}

// --- Against the scripted server -------------------------------------------------

class ScriptedTransfers : public TransferFixture, public ::testing::Test {
protected:
    void SetUp() override { Open(true); }
    void TearDown() override { Close(); }
    static FtpScript Greeting() {
        FtpScript script;
        script.connection().send("220 Hi\r\n");
        return script;
    }
    void ConnectTo(const ScriptedFtpd& server, bool passive = true) {
        m_sock->m_bPassive = passive ? TRUE : FALSE;
        ASSERT_TRUE(m_sock->ConnectToHost("127.0.0.1", server.port()));
        DrainLog();
    }
    // Closes the connection and returns every line the server received.
    std::vector<std::string> Finish(const ScriptedFtpd& server) {
        m_sock.reset();
        EXPECT_TRUE(server.waitForEvent("client-closed"));
        EXPECT_TRUE(server.mismatches().empty());
        return server.transcript();
    }
};

TEST_F(ScriptedTransfers, AListingAnsweredWith125IsAcceptedAnd425Refused) {
    auto script = Greeting();
    script.expect("TYPE A").send("200 ok\r\n").expect("PASV").pasv().expect("LIST").send("125 Go\r\n");
    script.dataSend("-rw-r--r-- 1 a b 3 Mar 12  2020 x\r\n").send("226 Done\r\n");
    // The type is still in effect for the second listing.
    script.expect("PASV").pasv().expect("LIST").send("425 No data\r\n");
    script.expect("PWD").send("257 \"/\"\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    CMemFile first, second;
    EXPECT_TRUE(m_sock->ListToFile(&first));
    EXPECT_EQ(first.Data(), "-rw-r--r-- 1 a b 3 Mar 12  2020 x\r\n") << "no SYST asked: no SYST line";
    EXPECT_FALSE(m_sock->ListToFile(&second));
    EXPECT_FALSE(m_sock->IsBusy());
    EXPECT_EQ(m_sock->GetCurrentDir(), "/");
    Finish(server);
}

TEST_F(ScriptedTransfers, ALargeBlockClosedAtOnceArrivesWhole) {
    const DataPattern pattern{8 << 20, 0, ""};
    auto script = Greeting();
    for (int i = 0; i < 2; ++i) {
        if (i == 0) script.expect("TYPE I").send("200 ok\r\n");
        script.expect("PASV").pasv();
        if (i == 1) script.expect("REST 4").send("350 ok\r\n");
        script.expect("RETR /big.bin").send("150 Go\r\n").dataSend(pattern).send("226 Done\r\n");
    }
    script.silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    CMemFile file;
    file.Write("head", 4);
    EXPECT_TRUE(m_sock->RetrieveToFile(&file, "/big.bin", FALSE));
    EXPECT_TRUE(file.Data() == "head" + PatternBytes(pattern)) << "appended, every byte";

    WriteWholeFile(m_sandbox.file("big.bin"), "head");
    auto job = MakeJob("big.bin", "/big.bin", m_sandbox.file("big.bin"), pattern.size + 4, false);
    EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_TRUE(ReadWholeFile(m_sandbox.file("big.bin")) == "head" + PatternBytes(pattern));
    Finish(server);
}

TEST_F(ScriptedTransfers, AShortTransferIsAnErrorAndIsAborted) {
    auto script = Greeting();
    script.expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv();
    script.expect("RETR /f.bin").send("150 Go\r\n").dataSend(DataPattern{3000, 0, ""}).send("226 Done\r\n");
    script.expect("ABOR").send("225 Nothing to abort\r\n").expect("NOOP").send("200 NOOP ok\r\n");
    script.expect("PWD").send("257 \"/\"\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    auto job = MakeJob("f.bin", "/f.bin", m_sandbox.file("f.bin"), 5000, false);
    EXPECT_FALSE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(job->m_nState.load(), JOB_ERROR);
    EXPECT_TRUE(AnyHolds(DrainLog(), "f.bin transfer incomplete"));
    EXPECT_EQ(SizeOf(m_sandbox.file("f.bin")), 3000u) << "kept, for a later resume";
    EXPECT_EQ(m_sock->GetCurrentDir(), "/") << "the stale 226 is not taken for the PWD";
    Finish(server);
    const auto entries = server.entries();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [](const TranscriptEntry& e) { return e.isLine() && e.line == "ABOR"; });
    ASSERT_NE(it, entries.end());
    EXPECT_NE(std::find(it->telnet.begin(), it->telnet.end(), 244), it->telnet.end()) << "Telnet IP before ABOR";
}

TEST_F(ScriptedTransfers, ARefusedRestFetchesTheWholeFileOverThePartialOne) {
    auto script = Greeting();
    script.expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv();
    script.expect("REST 1000").send("502 No REST\r\n");
    script.expect("RETR /f.bin").send("150 Go\r\n").dataSend(DataPattern{5000, 0, ""}).send("226 Done\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    WriteWholeFile(m_sandbox.file("f.bin"), std::string(1000, 'x'));
    auto job = MakeJob("f.bin", "/f.bin", m_sandbox.file("f.bin"), 5000, false);
    EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(job->m_dwStartOffset.load(), 0u);
    EXPECT_TRUE(ReadWholeFile(m_sandbox.file("f.bin")) == PatternBytes({5000, 0, ""}));
    Finish(server);
}

TEST_F(ScriptedTransfers, ARestAnsweredTooLateFailsAndLeavesThePartialFileAlone) {
    // The server may still apply the offset: fetching "from the start" over
    // the partial file would write the tail at its head.
    auto script = Greeting();
    script.expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv();
    script.expect("REST 1000").sleepMs(1500).send("350 Restarting\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    m_sock->m_nTimeout = 1000;
    WriteWholeFile(m_sandbox.file("f.bin"), std::string(1000, 'x'));
    auto job = MakeJob("f.bin", "/f.bin", m_sandbox.file("f.bin"), 5000, false);
    EXPECT_FALSE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(job->m_nState.load(), JOB_ERROR);
    EXPECT_EQ(ReadWholeFile(m_sandbox.file("f.bin")), std::string(1000, 'x'));
    // The server may still apply the offset to the next transfer: the
    // connection is not used again.
    EXPECT_FALSE(m_sock->ChangeDir("/pub/"));
    EXPECT_TRUE(m_sock->TestAndClearLost());
    EXPECT_FALSE(m_sock->m_bConnected);
    const auto lines = Finish(server);
    EXPECT_FALSE(Contains(lines, "RETR /f.bin"));
    EXPECT_FALSE(Contains(lines, "CWD /pub/"));
}

TEST_F(ScriptedTransfers, ALocalFileAsLongAsTheRemoteOneOrLongerIsFetchedWhole) {
    for (const size_t have : {5000u, 8000u}) {
        SCOPED_TRACE(have);
        auto script = Greeting();
        script.expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv();
        script.expect("RETR /f.bin").send("150 Go\r\n").dataSend(DataPattern{5000, 0, ""}).send("226 Done\r\n");
        ScriptedFtpd server(script.silent());
        ConnectTo(server);
        WriteWholeFile(m_sandbox.file("f.bin"), std::string(have, 'x'));
        auto job = MakeJob("f.bin", "/f.bin", m_sandbox.file("f.bin"), 5000, false);
        EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
        EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
        EXPECT_EQ(job->m_dwStartOffset.load(), 0u);
        EXPECT_TRUE(ReadWholeFile(m_sandbox.file("f.bin")) == PatternBytes({5000, 0, ""}));
        const auto lines = Finish(server);
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("REST", 0) == 0; }));
        Close();
        Open(true);
    }
}

// VMS sizes are counted in blocks: a file shorter than its listed size is
// complete when the server says so, and still incomplete when it does not.
TEST_F(ScriptedTransfers, OnVmsAFileShorterThanItsBlocksIsCompleteOnlyWithThe226) {
    struct Case {
        const char* name;
        const char* reply;  // after the data
        int state;
    };
    for (const Case c : {Case{"226", "226 Transfer complete\r\n", JOB_COMPLETE},
                         Case{"426", "426 Connection broken\r\n", JOB_ERROR}}) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        script.connection().send("220 Hi\r\n").expect("USER a").send("230 In\r\n");
        script.expect("SYST").send("215 VMS MultiNet V5.5\r\n");
        script.expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv();
        script.expect("RETR [000000]F.TXT").send("150 Go\r\n").dataSend(DataPattern{700, 0, ""}).send(c.reply);
        ScriptedFtpd server(script.silent());
        ConnectTo(server);
        ASSERT_TRUE(m_sock->Login("a", "b"));
        const auto local = m_sandbox.file(std::string(c.name) + ".txt");
        auto job = MakeJob("F.TXT", "/F.TXT", local, 2 * 450, false);
        EXPECT_EQ(m_sock->Download(job.get(), m_stop, m_cancel, nullptr), c.state == JOB_COMPLETE);
        EXPECT_EQ(job->m_nState.load(), c.state);
        EXPECT_TRUE(ReadWholeFile(local) == PatternBytes({700, 0, ""}));
        const auto log = DrainLog();
        EXPECT_FALSE(AnyHolds(Commands(log), "ABOR\r\n")) << "the server ended the transfer itself";
        Finish(server);
        Close();
        Open(true);
    }
}

// Some servers send the 226 only once the client has closed its end.
TEST_F(ScriptedTransfers, TheDataConnectionIsClosedBeforeTheReplyIsAwaited) {
    auto script = Greeting();
    script.expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv();
    script.expect("RETR /f.bin").send("150 Go\r\n");
    script.step(R"({"data_send": {"size": 4000, "close": "linger", "timeout_ms": 20000}})");
    script.send("226 Done\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    m_sock->m_nTimeout = 10000;
    auto job = MakeJob("f.bin", "/f.bin", m_sandbox.file("f.bin"), 4000, false);
    const DWORD start = GetTickCount();
    EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
    Finish(server);
}

TEST_F(ScriptedTransfers, ADataConnectionOnWhichNothingMovesFailsAfterTheTimeout) {
    auto script = Greeting();
    script.expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv();
    script.expect("RETR /f.bin").send("150 Go\r\n").dataHold({.timeoutMs = 20000});
    script.expect("ABOR").send("426 Aborted\r\n").send("226 Done\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    m_sock->m_nTimeout = 1000;
    auto job = MakeJob("f.bin", "/f.bin", m_sandbox.file("f.bin"), 5000, false);
    EXPECT_FALSE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(job->m_nState.load(), JOB_ERROR) << "a stalled connection is an error, not the user's cancel";
    Finish(server);
}

// The server's blocks end anywhere, also between the CR and the LF of a
// line end; a CR not followed by LF is text. Each case on a connection of
// its own.
TEST_F(ScriptedTransfers, DownloadedTextGetsLocalLineEndsWhereverTheBlocksEnd) {
    enum Way { Job, Retrieve, RetrieveRaw };
    const std::string sent = "one\r\ntwo\r\nthree\rfour\r\r\nfive\r";
    const std::string local = "one\ntwo\nthree\rfour\r\nfive\r";
    const struct {
        const char* name;
        Way way;
        std::int64_t chunk;
    } cases[] = {
        {"job, at once", Job, 0},          {"job, CR LF split", Job, 4},
        {"job, byte by byte", Job, 1},     {"retrieval, CR LF split", Retrieve, 4},
        {"retrieval, byte by byte", Retrieve, 1}, {"description file", RetrieveRaw, 4},
    };
    FtpScript script;
    for (const auto& c : cases) {
        script.connection().send("220 Hi\r\n").expect("TYPE A").send("200 ok\r\n").expect("PASV").pasv();
        script.expect("RETR /t.txt").send("150 Go\r\n");
        script.dataSend(sent, DataSendOptions{.chunk = c.chunk, .delayMs = c.chunk ? 20 : 0}).send("226 Done\r\n");
        script.waitClose();
    }
    ScriptedFtpd server(script);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sock = std::make_unique<CFTPControlSocket>(m_stop, TRUE);
        ASSERT_TRUE(m_sock->Create());
        ConnectTo(server);
        if (c.way == Job) {
            const fs::path to = m_sandbox.file("t.txt");
            auto job = MakeJob("t.txt", "/t.txt", to, sent.size(), false, true);
            EXPECT_TRUE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
            EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE) << "the server's size counts the bytes that arrived";
            EXPECT_EQ(ReadWholeFile(to), local);
            fs::remove(to);
        } else {
            CMemFile file;
            EXPECT_TRUE(m_sock->RetrieveToFile(&file, "/t.txt", TRUE, c.way == Retrieve));
            EXPECT_EQ(file.Data(), c.way == Retrieve ? local : sent);
        }
        m_sock.reset();
        DrainLog();
    }
    EXPECT_TRUE(server.mismatches().empty());
}

// What goes on the network, byte for byte: every LF with a CR before it,
// also over blocks that double in size.
TEST_F(ScriptedTransfers, UploadedTextGoesWithNetworkLineEnds) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"lines", "one\ntwo\r\nthree\rfour\n"},
        {"line ends only, over several blocks", std::string(600 << 10, '\n') + "end"},
        {"empty", ""},
    };
    FtpScript script;
    for (size_t i = 0; i < std::size(cases); ++i) {
        script.connection().send("220 Hi\r\n").expect("CWD /in/").send("250 ok\r\n");
        script.expect("TYPE A").send("200 ok\r\n").expect("PASV").pasv();
        script.expect("STOR up.txt").send("150 Go\r\n").dataRecv("up" + std::to_string(i)).send("226 Done\r\n");
        script.waitClose();
    }
    ScriptedFtpd server(script);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        m_sock = std::make_unique<CFTPControlSocket>(m_stop, TRUE);
        ASSERT_TRUE(m_sock->Create());
        ConnectTo(server);
        WriteWholeFile(m_sandbox.file("up.txt"), c.text);
        auto job = MakeJob("up.txt", m_sandbox.file("up.txt"), "/in/up.txt", c.text.size(), true, true);
        EXPECT_TRUE(m_sock->Upload(job.get(), m_stop, m_cancel, nullptr));
        EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
        m_sock.reset();
        DrainLog();
        ASSERT_TRUE(WaitFor([&] { return server.events("data-received").size() == i + 1; }, 10s));
        EXPECT_TRUE(ReadWholeFile(server.savedFile("up" + std::to_string(i))) == Lf2CrLf(c.text));
    }
    EXPECT_TRUE(server.mismatches().empty());
}

// After a data time-out the link may be dead: the server's answer gets a
// short while, not a second whole time-out, and a connection that stays
// silent is closed.
TEST_F(ScriptedTransfers, AfterADataTimeOutTheAnswerIsAwaitedBrieflyAndASilentConnectionIsClosed) {
    enum class Kind { Download, Upload, Listing };
    constexpr int kTimeoutMs = 3000;
    struct Case {
        Kind kind;
        int answerAfterMs;  // from the data time-out; -1: never
        bool kept;
    };
    std::vector<Case> cases;
    for (Kind kind : {Kind::Download, Kind::Upload, Kind::Listing})
        for (const auto& [after, kept] : {std::pair{-1, false}, {1500, false}, {0, true}})
            cases.push_back({kind, after, kept});
    const std::string content = PatternBytes({32 << 20, 0, ""});
    WriteWholeFile(m_sandbox.file("up.bin"), content);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " answering after " << c.answerAfterMs);
        auto script = Greeting();
        if (c.kind == Kind::Upload) script.expect("CWD /in/").send("250 ok\r\n");
        script.expect(c.kind == Kind::Listing ? "TYPE A" : "TYPE I").send("200 ok\r\n").expect("PASV").pasv();
        if (c.kind == Kind::Download) {
            script.expect("RETR /f.bin").send("150 Go\r\n").dataHold({.timeoutMs = 20000});
            script.expect("ABOR").expect("NOOP");
        } else if (c.kind == Kind::Listing) {
            script.expect("LIST").send("150 Go\r\n").dataHold({.timeoutMs = 20000});
        } else {
            // Takes one byte and reads no more: the client's sends stall.
            script.expect("STOR up.bin").send("150 Go\r\n");
            script.dataRecv("cut.bin", DataRecvOptions{.maxBytes = 1, .close = DataClose::Keep});
            // The time-out runs from about here.
            if (c.answerAfterMs > 0) script.sleepMs(kTimeoutMs);
        }
        if (c.answerAfterMs > 0) script.sleepMs(c.answerAfterMs);
        if (c.answerAfterMs >= 0)
            script.send(c.kind == Kind::Download ? "426 Aborted\r\n226 Done\r\n200 NOOP ok\r\n" : "426 Broken\r\n");
        if (c.kept) script.expect("PWD").send("257 \"/\"\r\n");
        ScriptedFtpd server(script.silent());
        ConnectTo(server);
        m_sock->m_nTimeout = kTimeoutMs;
        m_sock->m_nDeadLinkWait = 100;
        if (c.kind == Kind::Download) {
            auto job = MakeJob("f.bin", "/f.bin", m_sandbox.file("f.bin"), 5000, false);
            EXPECT_FALSE(m_sock->Download(job.get(), m_stop, m_cancel, nullptr));
            EXPECT_EQ(job->m_nState.load(), JOB_ERROR);
        } else if (c.kind == Kind::Upload) {
            auto job = MakeJob("up.bin", m_sandbox.file("up.bin"), "/in/up.bin", content.size(), true);
            EXPECT_FALSE(m_sock->Upload(job.get(), m_stop, m_cancel, nullptr));
            EXPECT_EQ(job->m_nState.load(), JOB_ERROR);
        } else {
            CMemFile listing;
            EXPECT_FALSE(m_sock->ListToFile(&listing));
        }
        EXPECT_EQ(m_sock->m_bConnected, c.kept ? TRUE : FALSE);
        if (c.kept) {
            EXPECT_EQ(m_sock->GetCurrentDir(), "/") << "the answers are not taken for the PWD's";
        } else {
            EXPECT_TRUE(server.waitForEvent("client-closed")) << "closed as lost";
            EXPECT_FALSE(m_sock->TestAndClearLost()) << "not a reason to run the command again";
        }
        Close();
        EXPECT_TRUE(server.waitForEvent("client-closed"));
        EXPECT_TRUE(server.mismatches().empty());
        Open(true);
    }
}

TEST_F(ScriptedTransfers, AnUploadTheServerCutsOffIsAnErrorAndTheProgramLivesOn) {
    auto script = Greeting();
    script.expect("CWD /in/").send("250 ok\r\n").expect("TYPE I").send("200 ok\r\n").expect("PASV").pasv();
    script.expect("STOR big.bin").send("150 Go\r\n").dataRecv("cut.bin", DataRecvOptions{.maxBytes = 100000});
    script.send("426 Connection closed; transfer aborted.\r\n").expect("PWD").send("257 \"/in/\"\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    const std::string content = PatternBytes({16 << 20, 0, ""});
    WriteWholeFile(m_sandbox.file("big.bin"), content);
    auto job = MakeJob("big.bin", m_sandbox.file("big.bin"), "/in/big.bin", content.size(), true);
    EXPECT_FALSE(m_sock->Upload(job.get(), m_stop, m_cancel, nullptr));
    EXPECT_EQ(job->m_nState.load(), JOB_ERROR);
    EXPECT_TRUE(AnyHolds(DrainLog(), "big.bin transfer incomplete"));
    EXPECT_EQ(m_sock->GetCurrentDir(), "/in/") << "the 426 was read as the upload's answer";
    Finish(server);
}

TEST_F(ScriptedTransfers, PassiveRepliesAreCheckedAndOnlyThePeerIsConnected) {
    struct Case {
        const char* reply;
        BOOL ok;
        const char* address;
        UINT port;
    } cases[] = {
        {"227 Entering Passive Mode (192,168,1,2,19,137).\r\n", TRUE, "192.168.1.2", 5001},
        {"227 Entering Passive Mode ( 10, 0, 0, 1, 255, 255 )\r\n", TRUE, "10.0.0.1", 65535},
        {"227 Entering Passive Mode 127,0,0,1,4,1\r\n", FALSE, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,256,1).\r\n", FALSE, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,4).\r\n", FALSE, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,4,1,7).\r\n", FALSE, "", 0},
        {"227 Entering Passive Mode (127,0,0,x,4,1).\r\n", FALSE, "", 0},
        {"227 Entering Passive Mode (127,0,0,-1,4,1).\r\n", FALSE, "", 0},
        {"500 No passive\r\n", FALSE, "", 0},
    };
    auto script = Greeting();
    for (const auto& c : cases) script.expect("PASV").send(c.reply);
    // A reply naming another host: logged, and the peer is connected all the same.
    script.expect("TYPE A").send("200 ok\r\n").expect("PASV").pasv(PasvOptions{.replyHost = "10.9.8.7"});
    script.expect("LIST").send("150 Go\r\n").dataSend("listed\r\n").send("226 Done\r\n");
    // An impossible number: nothing more goes out.
    script.expect("PASV").pasv(PasvOptions{.rawReply = "227 (127,0,0,1,{p1},300)\r\n"});
    script.expect("PWD").send("257 \"/\"\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        CString address;
        UINT port = 0;
        EXPECT_EQ(m_sock->EnterPassive(address, port), c.ok);
        if (c.ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
    }
    DrainLog();
    CMemFile listing;
    EXPECT_TRUE(m_sock->ListToFile(&listing));
    EXPECT_EQ(listing.Data(), "listed\r\n");
    EXPECT_TRUE(AnyHolds(DrainLog(), "The server named 10.9.8.7 for the data connection; connecting to 127.0.0.1"));
    CMemFile refused;
    EXPECT_FALSE(m_sock->ListToFile(&refused));
    EXPECT_EQ(m_sock->GetCurrentDir(), "/");
    const auto lines = Finish(server);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "LIST"), 1) << "no LIST without a data connection";
    EXPECT_EQ(server.events("data-accepted").size(), 1u);
}

TEST_F(ScriptedTransfers, PortSendsTheAddressAndPortAsSixNumbers) {
    auto script = Greeting();
    script.expect("PORT 10,0,0,5,4,6").send("200 ok\r\n").expect("PORT 10,0,0,5,4,6").send("500 no\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server);
    EXPECT_TRUE(m_sock->SendPort("10.0.0.5", 1030));
    EXPECT_FALSE(m_sock->SendPort("10.0.0.5", 1030));
    Finish(server);
}

TEST_F(ScriptedTransfers, AnActiveConnectionFromAnotherAddressIsRefused) {
    auto script = Greeting();
    script.expect("TYPE A").send("200 ok\r\n").port().expect("LIST").send("150 Go\r\n");
    script.portConnect(PortConnectOptions{.from = "127.0.0.2", .extra = true, .bytes = "intruder\r\n"});
    script.dataSend("genuine\r\n").send("226 Done\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server, false);
    CMemFile listing;
    EXPECT_TRUE(m_sock->ListToFile(&listing));
    EXPECT_EQ(listing.Data(), "genuine\r\n");
    EXPECT_TRUE(AnyHolds(DrainLog(), "Data connection from 127.0.0.2 refused: only 127.0.0.1 may connect"));
    Finish(server);
    // Watched on a thread of its own, it can end after the control connection.
    EXPECT_TRUE(server.waitForEvent("data-extra"));
    const auto extra = server.events("data-extra");
    ASSERT_EQ(extra.size(), 1u);
    // Closed by us; a reset when its bytes were still unread.
    EXPECT_TRUE(extra[0].end == "client-closed" || extra[0].end == "reset") << extra[0].end;
}

TEST_F(ScriptedTransfers, CancelEndsTheWaitForAnActiveConnection) {
    auto script = Greeting();
    script.expect("CWD /in/").send("250 ok\r\n").expect("TYPE I").send("200 ok\r\n").port();
    script.expect("STOR up.bin").send("150 Go\r\n");
    // The server is told to stop trying to connect.
    script.expect("ABOR").send("226 Aborted\r\n").expect("NOOP").send("200 NOOP ok\r\n").silent();
    ScriptedFtpd server(script);
    ConnectTo(server, false);
    WriteWholeFile(m_sandbox.file("up.bin"), "data");
    auto job = MakeJob("up.bin", m_sandbox.file("up.bin"), "/in/up.bin", 4, true);
    {
        SetWhen cancel(m_cancel, [&] { return server.transcript().size() >= 4; });
        EXPECT_FALSE(m_sock->Upload(job.get(), m_stop, m_cancel, nullptr));
    }
    EXPECT_EQ(job->m_nState.load(), JOB_CANCELLED);
    EXPECT_TRUE(m_sock->m_bConnected);
    Finish(server);
    EXPECT_TRUE(server.events("data-accepted").empty());
}

}  // namespace
