// The data-connection loops on a loopback connection to a plain socket the
// test drives: completeness, resume counting, files that end early, failed
// reads and writes, cancel and stop, and CFileRecvSocket keeping every byte
// of a connection closed at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "datasocket.h"
#include "file.h"
#include "ftp_servers.h"
#include "msgqueue.h"
#include "pump.h"
#include "sandbox.h"
#include "transjob.h"
#include "transprogress.h"

namespace {

// The far end of one data connection: a blocking socket on 127.0.0.1.
class Peer {
public:
    Peer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(m_listen, 1) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            throw std::runtime_error("no loopback listener");
        m_port = ntohs(sa.sin_port);
    }
    ~Peer() {
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
        close(m_listen);
    }
    // Connects the socket to this peer.
    void Connect(CAsyncSocket& s) {
        ASSERT_TRUE(s.Create());
        if (!s.Connect("127.0.0.1", m_port)) ASSERT_EQ(CAsyncSocket::GetLastError(), WSAEWOULDBLOCK);
        m_fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(m_fd, 0);
    }
    // Sends the bytes from a thread of its own, then closes (or not).
    void SendAndClose(std::string bytes, bool closeAfter = true) {
        m_thread = std::thread([this, bytes = std::move(bytes), closeAfter] {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            if (closeAfter) shutdown(m_fd, SHUT_WR);
        });
    }
    // Sends the pieces from a thread of its own, each after the first once
    // ready(bytes sent so far) holds; never closes.
    void SendPieces(std::vector<std::string> pieces, std::function<bool(size_t)> ready) {
        m_thread = std::thread([this, pieces = std::move(pieces), ready = std::move(ready)] {
            size_t sent = 0;
            for (const auto& piece : pieces) {
                if (sent > 0)
                    while (!ready(sent)) std::this_thread::yield();
                for (size_t done = 0; done < piece.size();) {
                    ssize_t n = send(m_fd, piece.data() + done, piece.size() - done, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    done += static_cast<size_t>(n);
                }
                sent += piece.size();
            }
        });
    }
    // Reads until the other side closes, from a thread of its own.
    void ReceiveAll() {
        m_thread = std::thread([this] {
            char buf[65536];
            for (ssize_t n; (n = recv(m_fd, buf, sizeof buf, 0)) > 0;) m_received.append(buf, static_cast<size_t>(n));
        });
    }
    const std::string& Received() {
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }

private:
    int m_listen = -1;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::string m_received;
};

// A memory file that fails, or sets an event, once some bytes went through.
class FlakyFile : public CMemFile {
public:
    ULONGLONG failAfter = ~0ULL;   // throw on the write or read past this many bytes
    HANDLE setAfterFirst = nullptr;  // set this event after the first block
    void Write(const void* buf, UINT count) override {
        Pass(count);
        CMemFile::Write(buf, count);
    }
    UINT Read(void* buf, UINT count) override {
        const UINT n = CMemFile::Read(buf, count);
        Pass(n);
        return n;
    }

private:
    void Pass(UINT count) {
        if (m_done + count > failAfter) throw CFileException(CFileException::diskFull, 28, "flaky");
        m_done += count;
        if (setAfterFirst) SetEvent(setAfterFirst);
    }
    ULONGLONG m_done = 0;
};

std::unique_ptr<CTransJob> MakeJob(ULONGLONG size, bool upload) {
    auto job = std::make_unique<CTransJob>("/");
    job->m_bMarker = FALSE;
    job->m_strName = "data.bin";
    job->m_bUpload = upload ? TRUE : FALSE;
    job->m_dwSize = size;
    return job;
}

class DataSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        CloseHandle(m_stop);
        CloseHandle(m_cancel);
    }
    HANDLE m_stop = nullptr;
    HANDLE m_cancel = nullptr;
};

TEST_F(DataSocketTest, ADownloadIsCompleteOnceTheJobsSizeArrived) {
    struct Case {
        const char* what;
        ULONGLONG already;  // bytes in the local file before (a resume)
        ULONGLONG sent;
        ULONGLONG size;
        int result;
    } cases[] = {
        {"whole file", 0, 5000, 5000, JOB_COMPLETE},
        {"resumed at 1000 of 5000", 1000, 4000, 5000, JOB_COMPLETE},
        {"fewer bytes than the size", 0, 3000, 5000, JOB_ERROR},
        {"resumed and cut short", 1000, 2000, 5000, JOB_ERROR},
        {"size 0", 0, 0, 0, JOB_COMPLETE},
        {"more than the size", 0, 6000, 5000, JOB_COMPLETE},
        {"several megabytes closed at once", 0, 6u << 20, 6u << 20, JOB_COMPLETE},
        // Large enough for a file on disk to be written by a thread of its own.
        {"40 MB", 0, 40u << 20, 40u << 20, JOB_COMPLETE},
        {"40 MB resumed at 3 MB", 3u << 20, 37u << 20, 40u << 20, JOB_COMPLETE},
        {"40 MB cut short", 0, 30u << 20, 40u << 20, JOB_ERROR},
    };
    Sandbox sandbox;
    for (bool onDisk : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (onDisk ? ", on disk" : ", in memory"));
            const std::string head = PatternBytes({static_cast<std::int64_t>(c.already), 0, "resume"});
            const std::string body = PatternBytes({static_cast<std::int64_t>(c.sent), 0, ""});
            auto job = MakeJob(c.size, false);
            CMemFile memory;
            CFile disk;
            const auto path = sandbox.writeFile("down.bin", head);
            if (onDisk) {
                ASSERT_TRUE(disk.Open(path.c_str(), CFile::modeWrite));
                disk.SeekToEnd();
            } else {
                memory.Write(head.data(), static_cast<UINT>(head.size()));
            }
            CTransProgressDlg progress(m_cancel, std::unique_ptr<IProgressView>());
            progress.Start(job.get());
            CFTPDataSocket data(job.get(), onDisk ? static_cast<CFile*>(&disk) : &memory, m_stop, m_cancel, &progress);
            Peer peer;
            peer.Connect(data);
            peer.SendAndClose(body);

            EXPECT_EQ(data.Transfer(), c.result);
            EXPECT_EQ(data.m_dwBytes, c.already + c.sent) << "the resumed part counts";
            EXPECT_EQ(progress.m_nBytesDone, std::min(c.size, c.already + c.sent));
            EXPECT_TRUE((onDisk ? ReadWholeFile(path) : memory.Data()) == head + body) << "every byte in order";
            progress.StopTimer();
        }
    }
}

TEST_F(DataSocketTest, AnUploadSendsExactlyTheJobsSizeAndFailsWhenTheFileEndsFirst) {
    struct Case {
        const char* what;
        ULONGLONG fileSize;
        ULONGLONG jobSize;
        int result;
        ULONGLONG received;
    } cases[] = {
        {"2500 bytes", 2500, 2500, JOB_COMPLETE, 2500},
        {"several blocks", 3 * kDataBlockSize + 17, 3 * kDataBlockSize + 17, JOB_COMPLETE, 3 * kDataBlockSize + 17},
        {"the file grew", 3000, 2500, JOB_COMPLETE, 2500},
        {"the file shrank", 1000, 2500, JOB_ERROR, 1000},
        {"empty", 0, 0, JOB_COMPLETE, 0},
    };
    // A memory file goes through the buffer, a file on disk straight from
    // the file system to the socket.
    Sandbox sandbox;
    for (bool onDisk : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (onDisk ? ", on disk" : ", in memory"));
            const std::string content = PatternBytes({static_cast<std::int64_t>(c.fileSize), 0, ""});
            auto job = MakeJob(c.jobSize, true);
            CMemFile memory;
            CFile disk;
            if (onDisk) {
                const auto path = sandbox.writeFile("up.bin", content);
                ASSERT_TRUE(disk.Open(path.c_str(), CFile::modeRead));
            } else {
                memory.Write(content.data(), static_cast<UINT>(content.size()));
                memory.SeekToBegin();
            }
            CFTPDataSocket data(job.get(), onDisk ? static_cast<CFile*>(&disk) : &memory, m_stop, m_cancel, nullptr);
            Peer peer;
            peer.Connect(data);
            peer.ReceiveAll();

            EXPECT_EQ(data.Transfer(), c.result);
            EXPECT_EQ(data.m_dwBytes, c.received);
            EXPECT_TRUE(peer.Received() == content.substr(0, c.received)) << "the server saw the end at once";
        }
    }
}

TEST_F(DataSocketTest, AnUploadIntoABrokenConnectionIsAnErrorNotTheProgramsEnd) {
    // Sending on a connection that can no longer send raises SIGPIPE, whose
    // default action ends the process.
    Sandbox sandbox;
    const std::string content = PatternBytes({1 << 20, 0, ""});
    CFile disk;
    ASSERT_TRUE(disk.Open(sandbox.writeFile("up.bin", content).c_str(), CFile::modeRead));
    auto job = MakeJob(content.size(), true);
    CFTPDataSocket data(job.get(), &disk, m_stop, m_cancel, nullptr);
    Peer peer;
    peer.Connect(data);
    peer.ReceiveAll();
    ASSERT_TRUE(data.ShutDown(SHUT_WR));
    EXPECT_EQ(data.Transfer(), JOB_ERROR);
    EXPECT_EQ(peer.Received(), "");
}

TEST_F(DataSocketTest, AFailedLocalReadOrWriteEndsTheTransferAsAnError) {
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const std::string content = PatternBytes({4 * kDataBlockSize, 0, ""});
        auto job = MakeJob(content.size(), upload);
        FlakyFile file;
        if (upload) {
            file.CMemFile::Write(content.data(), static_cast<UINT>(content.size()));
            file.SeekToBegin();
        }
        file.failAfter = 1000;
        CFTPDataSocket data(job.get(), &file, m_stop, m_cancel, nullptr);
        Peer peer;
        peer.Connect(data);
        if (upload) peer.ReceiveAll();
        else peer.SendAndClose(content);
        EXPECT_EQ(data.Transfer(), JOB_ERROR);
        if (upload) EXPECT_EQ(peer.Received(), "") << "no byte of a failed read went out";
    }
}

TEST_F(DataSocketTest, ADownloadIntoAFullDiskIsAnError) {
    // The larger one is written by a thread of its own.
    for (std::int64_t size : {std::int64_t{1} << 20, std::int64_t{40} << 20}) {
        SCOPED_TRACE(size);
        CFile full;
        ASSERT_TRUE(full.Open("/dev/full", CFile::modeWrite));
        const std::string content = PatternBytes({size, 0, ""});
        auto job = MakeJob(content.size(), false);
        CFTPDataSocket data(job.get(), &full, m_stop, m_cancel, nullptr);
        Peer peer;
        peer.Connect(data);
        // The server goes on sending: the failed write alone ends the transfer.
        peer.SendAndClose(content, false);
        EXPECT_EQ(data.Transfer(), JOB_ERROR);
        EXPECT_EQ(data.m_dwBytes, 0u) << "nothing written, nothing counted";
        data.Close();
    }
}

TEST_F(DataSocketTest, ALargeDownloadCancelledInTheMiddleHasWrittenWhatItCounted) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> pieces;  // each after the one before is in the file
        ULONGLONG cancelAt;                // bytes in the file
    } cases[] = {
        {"40 MB", {40 << 20}, 1},
        // Less than the loop waits for, sent while it waits: read all the same.
        {"small pieces, then silence", {1000, 1000}, 2000},
    };
    Sandbox sandbox;
    const auto path = sandbox.writeFile("down.bin", "");
    auto inFile = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        return ec ? 0 : static_cast<ULONGLONG>(size);
    };
    for (const auto& c : cases) {
        for (bool stop : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (stop ? ", stop" : ", cancel"));
            ResetEvent(m_stop);
            ResetEvent(m_cancel);
            CFile disk;
            ASSERT_TRUE(disk.Open(path.c_str(), CFile::modeWrite | CFile::modeCreate));
            // Large enough for the writing thread.
            auto job = MakeJob(80u << 20, false);
            CFTPDataSocket data(job.get(), &disk, m_stop, m_cancel, nullptr);
            std::vector<std::string> pieces;
            std::string content;
            for (std::int64_t size : c.pieces) {
                pieces.push_back(PatternBytes({size, static_cast<std::int64_t>(content.size()), ""}));
                content += pieces.back();
            }
            std::atomic<bool> ended{false};
            Peer peer;
            peer.Connect(data);
            peer.SendPieces(pieces, [&](size_t sent) { return ended || inFile() >= sent; });
            std::thread signaller([&] {
                while (!ended && inFile() < c.cancelAt) std::this_thread::yield();
                SetEvent(stop ? m_stop : m_cancel);
            });
            EXPECT_EQ(data.Transfer(), JOB_CANCELLED);
            ended = true;
            signaller.join();
            data.Close();
            EXPECT_GE(data.m_dwBytes, c.cancelAt);
            const std::string written = ReadWholeFile(path);
            EXPECT_EQ(written.size(), data.m_dwBytes) << "every byte counted is in the file";
            EXPECT_TRUE(written == content.substr(0, written.size())) << "in order";
            peer.Received();
        }
    }
}

TEST_F(DataSocketTest, CancelOrStopInTheMiddleEndsEitherDirectionAsCancelled) {
    for (bool upload : {false, true}) {
        for (bool stop : {false, true}) {
            SCOPED_TRACE(std::string(upload ? "upload" : "download") + (stop ? ", stop" : ", cancel"));
            ResetEvent(m_stop);
            ResetEvent(m_cancel);
            const std::string content = PatternBytes({8 * kDataBlockSize, 0, ""});
            auto job = MakeJob(content.size() * 2, upload);
            FlakyFile file;
            if (upload) {
                file.CMemFile::Write(content.data(), static_cast<UINT>(content.size()));
                file.SeekToBegin();
            }
            file.setAfterFirst = stop ? m_stop : m_cancel;
            CFTPDataSocket data(job.get(), &file, m_stop, m_cancel, nullptr);
            Peer peer;
            peer.Connect(data);
            // The download's server never closes: only the event ends it.
            if (upload) peer.ReceiveAll();
            else peer.SendAndClose(content, false);
            EXPECT_EQ(data.Transfer(), JOB_CANCELLED);
            EXPECT_GT(data.m_dwBytes, 0u);
            EXPECT_LT(data.m_dwBytes, content.size());
            peer.Received();
        }
    }
}

// --- CFileRecvSocket ---------------------------------------------------------

class FileRecvTest : public DataSocketTest {
protected:
    void SetUp() override {
        DataSocketTest::SetUp();
        SetTransferBytesThread(GetCurrentThreadId());
        SetThreadMessageHandler([this](const MSG& m) {
            if (m.message == WM_TRANSFERBYTES) ++m_posts;
        });
    }
    void TearDown() override {
        SetThreadMessageHandler(nullptr);
        SetTransferBytesThread(0);
        DataSocketTest::TearDown();
    }
    int m_posts = 0;
};

TEST_F(FileRecvTest, KeepsEveryByteOfAConnectionClosedAtOnceAndAppendsThem) {
    struct Case {
        std::int64_t size;
        bool closedBeforeTheFirstRead;  // small enough to wait in the socket buffers
    } cases[] = {{64 << 10, true}, {6 << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        m_posts = 0;
        const std::string body = PatternBytes({c.size, 0, ""});
        CMemFile file;
        file.Write("head", 4);
        {
            CFileRecvSocket receiver(&file, m_stop, nullptr);
            EXPECT_EQ(GetTransferBytesText(), "0");
            Peer peer;
            peer.Connect(receiver);
            peer.SendAndClose(body);
            if (c.closedBeforeTheFirstRead) peer.Received();
            receiver.WaitUntilClosed();
            EXPECT_FALSE(receiver.HasFailed());
            EXPECT_EQ(receiver.m_dwBytes, body.size());
            EXPECT_EQ(GetTransferBytesText(), std::to_string(body.size()));
        }
        EXPECT_EQ(GetTransferBytesText(), "");
        EXPECT_TRUE(file.Data() == "head" + body);
        PumpMessages(0);
        EXPECT_GE(m_posts, 2) << "at least the start and the end";
    }
}

TEST_F(FileRecvTest, AnEmptyListingShowsZeroThenNothing) {
    CMemFile file;
    {
        CFileRecvSocket receiver(&file, m_stop, nullptr);
        EXPECT_EQ(GetTransferBytesText(), "0");
        Peer peer;
        peer.Connect(receiver);
        peer.SendAndClose("");
        receiver.WaitUntilClosed();
        EXPECT_FALSE(receiver.HasFailed());
        EXPECT_EQ(GetTransferBytesText(), "0");
    }
    EXPECT_EQ(GetTransferBytesText(), "");
    PumpMessages(0);
    EXPECT_EQ(m_posts, 2);
    EXPECT_EQ(file.Data(), "");
}

TEST_F(FileRecvTest, AFailedWriteAStopAndSilenceEachEndTheWaitAsAFailure) {
    enum class Ending { FailedWrite, Stop, Abort, Silence };
    for (Ending ending : {Ending::FailedWrite, Ending::Stop, Ending::Abort, Ending::Silence}) {
        SCOPED_TRACE(static_cast<int>(ending));
        ResetEvent(m_stop);
        ResetEvent(m_cancel);  // stands for the abort event here
        FlakyFile file;
        if (ending == Ending::FailedWrite) file.failAfter = 10;
        if (ending == Ending::Stop) file.setAfterFirst = m_stop;
        if (ending == Ending::Abort) file.setAfterFirst = m_cancel;
        CFileRecvSocket receiver(&file, m_stop, m_cancel, ending == Ending::Silence ? 200 : INFINITE);
        Peer peer;
        peer.Connect(receiver);
        // The server sends a little and then neither sends nor closes.
        peer.SendAndClose(ending == Ending::Silence ? "" : "0123456789abcdef", false);
        receiver.WaitUntilClosed();
        EXPECT_TRUE(receiver.HasFailed());
        EXPECT_FALSE(receiver.m_bOpen);
        peer.Received();
    }
}

}  // namespace
