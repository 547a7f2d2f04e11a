// The document's file operations against pyftpdlib and the scripted server:
// the three ways to download by size, the free-space check, the ASCII
// question, the line ends of text in every way it moves, uploads of files
// and folder trees (with the case conversion of the remote name and
// background uploads held until their folder exists), rename, folder
// creation and recursive deletion, Open and Quick View, and quiet downloads
// that end badly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conprofile.h"
#include "corvanedoc.h"
#include "desktopopen.h"
#include "doc_test_support.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "logqueue.h"
#include "mainwnd.h"
#include "msgbox.h"
#include "pump.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "siteconn.h"
#include "file.h"
#include "transfer_helpers.h"
#include "transjob.h"
#include "transworker.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace doc_test;

namespace {

constexpr UINT kYesNoQuestion = 0x4 | 0x20;
constexpr UINT kYesNoExclamation = 0x4 | 0x30;
constexpr UINT kStop = 0x10;

std::string Box(const std::string& text, UINT flags) { return text + " | " + std::to_string(flags); }

// Every file under root with its bytes, by relative path; folders end in "/".
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::is_directory(root)) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) tree[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) tree[rel + "/"] = "";
        else tree[rel] = ReadWholeFile(it->path());
    }
    return tree;
}

std::string Bytes(size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
    return s;
}

void SetSetting(const char* key, int value) { WriteProfileInt("Settings", key, value); }

// A passive listing that sends lines; TYPE A first unless ASCII is in
// effect on the connection already.
FtpScript& ListingLines(FtpScript& s, const std::string& lines, bool setsType = true) {
    if (setsType) s.expect("TYPE A").send("200 Ok\r\n");
    return s.expect("PASV")
        .pasv()
        .expect("LIST")
        .send("150 Here\r\n")
        .dataSend(lines)
        .send("226 Done\r\n");
}

// The listing of a folder entered with CWD.
FtpScript& FolderListing(FtpScript& s, const std::string& folder, const std::string& lines, bool setsType = true) {
    return ListingLines(s.expect("CWD " + folder).send("250 Ok\r\n"), lines, setsType);
}

// The login and the listing of the first folder "/".
FtpScript& LoginAndRootListing(FtpScript& s, const std::string& lines) {
    return ListingLines(Login(s).expect("PWD").send("257 \"/\"\r\n"), lines);
}

class DocOpsTest : public ::testing::Test {
protected:
    DocOpsTest()
        : m_dataHome("XDG_DATA_HOME", m_sandbox.file("data").string()),
          m_systemDir("CORVANE_SYSTEM_DIR", m_sandbox.makeFolder("system").string()) {
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_boxes.push_back(Box(text.str(), flags));
            return m_answer.load();
        });
        SetDesktopOpenHandler([this](const CString& path) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_opened.push_back(path.str());
        });
        m_window.CreateTarget();
        SetMainWindowTarget(m_window.m_hWnd);
        m_doc = std::make_unique<CCorvaneDoc>();
        m_window.m_doc = m_doc.get();
        m_doc->AddView(&m_list);
        m_doc->AddView(&m_tree);
        m_doc->m_strTempPath = m_sandbox.makeFolder("temp").string();
        g_nTransferMode = 0;
    }
    ~DocOpsTest() override {
        m_doc.reset();
        SetMainWindowTarget(nullptr);
        m_window.DestroyWindow();
        SetEngineMessageBoxHandler(nullptr);
        SetDesktopOpenHandler(nullptr);
        CString line;
        while (g_logQueue.Pop(line)) {
        }
        // Jobs left pending would be taken by a later test's dispatcher.
        for (CTransJob* job : g_transQueue.Jobs()) g_transQueue.ChangeState(job, JOB_PENDING, JOB_CANCELLED);
        g_nTransferMode = 0;
    }

    static CConProfile Profile(std::uint16_t port) { return AnonymousLoopback("site", port); }
    // Connects and waits for the first folder's listing.
    CFTPDir* ConnectTo(std::uint16_t port, bool waitForListing = true) {
        CConProfile profile = Profile(port);
        EXPECT_TRUE(m_doc->Connect(&profile));
        if (waitForListing) {
            EXPECT_TRUE(Serve([&] { return !m_window.m_listed.empty(); }));
        }
        return m_doc->m_pCurrentDir;
    }
    static bool Serve(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 10s) {
        return WaitFor(
            [&] {
                PumpMessages(0);
                return cond();
            },
            deadline);
    }
    // The entry of that name in the folder's current list, kept alive.
    CFTPItem* Entry(CFTPDir* folder, const std::string& name) {
        auto entries = folder->GetEntries();
        m_keep.push_back(entries);
        for (CFTPItem* item : entries->m_items)
            if (item->GetName().str() == name) return item;
        ADD_FAILURE() << "no entry " << name;
        return nullptr;
    }
    // Sets the folder's entries from listing lines, as a listing would.
    void SetListing(CFTPDir* folder, const std::vector<std::string>& lines) {
        auto entries = std::make_shared<CFTPEntries>();
        int type = SERVER_UNIX_SVR4;
        for (const auto& line : lines) folder->AddListingLine(*entries, line, &type);
        folder->SetEntries(entries);
        folder->m_bNotListed = FALSE;
    }
    bool WaitersEnded() {
        for (HANDLE h : m_doc->m_waitThreads)
            if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
        return true;
    }
    // The log lines so far (kept across calls).
    const std::vector<std::string>& Log() {
        CString line;
        while (g_logQueue.Pop(line)) m_log.push_back(line.str());
        return m_log;
    }
    bool Logged(const std::string& part) {
        const auto& log = Log();
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> boxes;
        boxes.swap(m_boxes);
        return boxes;
    }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_opened;
    }
    static std::vector<std::string> FolderFiles(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<CTransJob*> JobsTo(const std::string& to) {
        std::vector<CTransJob*> jobs;
        for (CTransJob* job : g_transQueue.Jobs())
            if (job->m_strTo.str() == to && job->m_nState == JOB_PENDING) jobs.push_back(job);
        return jobs;
    }

    void DownloadFolderAndCheckDates(const fs::path& serverRoot, std::uint16_t port);

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    ScopedEnv m_dataHome;
    ScopedEnv m_systemDir;
    std::mutex m_lock;  // boxes and opened files come from waiter threads too
    std::vector<std::string> m_boxes;
    std::vector<std::string> m_opened;
    std::atomic<int> m_answer{6};  // Yes
    std::vector<std::string> m_seen;
    FakeView m_list{"list", m_seen};
    FakeView m_tree{"tree", m_seen};
    std::vector<std::string> m_log;
    std::vector<std::shared_ptr<const CFTPEntries>> m_keep;
    DocWindow m_window;
    std::unique_ptr<CCorvaneDoc> m_doc;
};

TEST_F(DocOpsTest, DownloadsGoQuietlyInTheForegroundOrInTheBackgroundBySize) {
    PyFtpd server;
    enum Way { Quiet, Foreground, Background };
    struct Case {
        const char* name;
        size_t size;
        Way way;
    } cases[] = {
        {"empty.bin", 0, Quiet},
        {"quiet.bin", 5 * 1024, Quiet},
        {"fore.bin", 5 * 1024 + 1, Foreground},
        {"fore50.bin", 50 * 1024, Foreground},
        {"back.bin", 50 * 1024 + 1, Background},
    };
    for (const auto& c : cases) WriteWholeFile(server.root() / c.name, Bytes(c.size));
    CFTPDir* root = ConnectTo(server.port());
    const fs::path out = m_sandbox.makeFolder("out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path local = out / "deeper" / c.name;  // missing folders are made
        ASSERT_TRUE(m_doc->DownloadItem(Entry(root, c.name), local.c_str()));
        const auto jobs = JobsTo(local.string());
        EXPECT_EQ(jobs.size(), c.way == Background ? 1u : 0u);
        if (c.way == Background) {
            EXPECT_EQ(jobs.front()->m_strFrom.str(), std::string("/") + c.name);
            EXPECT_FALSE(fs::exists(local));
            continue;
        }
        ASSERT_TRUE(Serve([&] { return WaitersEnded() && !m_doc->m_pConnection->IsBusy() && fs::exists(local); }));
        ASSERT_TRUE(Serve([&] { return ReadWholeFile(local) == Bytes(c.size); }));
        // The file may be whole before the transfer's end is logged.
        const std::string end = std::string(c.name) + " transfer complete";
        if (c.way == Foreground) EXPECT_TRUE(Serve([&] { return Logged(end); }));
        else EXPECT_FALSE(Logged(end)) << "only the foreground transfer logs its end";
        EXPECT_EQ(fs::status(local).permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                                     fs::perms::others_exec),
                  fs::perms::none);
    }
    EXPECT_EQ(FolderFiles(out / "deeper"),
              (std::vector<std::string>{"empty.bin", "fore.bin", "fore50.bin", "quiet.bin"}))
        << "nothing left beside the files";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DocOpsTest, ADownloadMustFitTheFreeSpace) {
    PyFtpd server;
    WriteWholeFile(server.root() / "f.bin", Bytes(4000));
    CFTPDir* root = ConnectTo(server.port());
    struct Case {
        ULONGLONG free;
        bool fits;
    } cases[] = {{4000, true}, {3999, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        std::vector<std::string> asked;
        m_doc->m_diskFreeBytes = [&](LPCTSTR path) {
            asked.push_back(path);
            return c.free;
        };
        const fs::path local = m_sandbox.file("free" + std::to_string(c.free)) / "f.bin";
        const size_t waiters = m_doc->m_waitThreads.size();
        EXPECT_EQ(m_doc->DownloadItem(Entry(root, "f.bin"), local.c_str()), c.fits);
        EXPECT_EQ(asked, std::vector<std::string>{local.string()});
        if (c.fits) {
            EXPECT_TRUE(Boxes().empty());
            ASSERT_TRUE(Serve([&] { return fs::exists(local); }));
        } else {
            EXPECT_EQ(Boxes(), std::vector<std::string>{Box(
                                   "There is insufficient space available to download this file to the "
                                   "specified path:\r\n\r\n" + local.string(),
                                   kStop)});
            EXPECT_EQ(m_doc->m_waitThreads.size(), waiters) << "nothing started";
        }
    }
}

TEST_F(DocOpsTest, TheAsciiQuestionSwitchesEveryLaterTransferToBinary) {
    PyFtpd server;
    for (const char* name : {"a.zip", "b.exe", "c.gif", "t.txt"}) WriteWholeFile(server.root() / name, "data");
    CFTPDir* root = ConnectTo(server.port());
    const fs::path out = m_sandbox.makeFolder("out");
    const std::string question =
        "\r\n\r\nThis file appears to be a binary file and ASCII transfer mode is selected.\r\n\r\n"
        "Would you like to switch to BINARY transfer mode?";
    g_nTransferMode = 1;
    struct Step {
        const char* name;
        int answer;
        bool asked;
        int modeAfter;
    } steps[] = {
        {"t.txt", 6, false, 1},  // not a binary type
        {"a.zip", 7, true, 1},   // No keeps ASCII ...
        {"b.exe", 6, true, 0},   // ... so the next binary file asks again; Yes switches
        {"c.gif", 7, false, 0},  // and the question does not come back
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        m_answer = s.answer;
        EXPECT_TRUE(m_doc->DownloadItem(Entry(root, s.name), (out / s.name).c_str())) << "goes on either way";
        EXPECT_EQ(Boxes(), s.asked ? std::vector<std::string>{Box(s.name + question, kYesNoQuestion)}
                                   : std::vector<std::string>{});
        EXPECT_EQ(g_nTransferMode.load(), s.modeAfter);
    }
    ASSERT_TRUE(Serve([&] { return WaitersEnded() && fs::exists(out / "c.gif"); }));

    // An upload asks with the local path.
    g_nTransferMode = 1;
    m_answer = 7;
    const fs::path up = m_sandbox.writeFile("up.zip", "zip");
    EXPECT_TRUE(m_doc->UploadFile(up.c_str(), nullptr));
    EXPECT_EQ(Boxes(), std::vector<std::string>{Box(up.string() + question, kYesNoQuestion)});
    EXPECT_TRUE(Serve([&] { return fs::exists(server.root() / "up.zip"); }));
}

TEST_F(DocOpsTest, AFolderNeverListedIsListedThenDownloadedWithEverythingInIt) {
    PyFtpd server;
    WriteWholeFile(server.root() / "pub" / "a.txt", "alpha");
    WriteWholeFile(server.root() / "pub" / "sub" / "b.bin", Bytes(3000, 7));
    fs::create_directories(server.root() / "pub" / "empty");
    CFTPDir* root = ConnectTo(server.port());
    ASSERT_EQ(m_doc->FindFolder("/pub/"), nullptr) << "pub was never listed";
    const fs::path out = m_sandbox.makeFolder("out");
    ASSERT_TRUE(m_doc->DownloadItem(Entry(root, "pub"), (out / "pub").c_str()));
    EXPECT_TRUE(Serve([&] { return WaitersEnded() && !m_doc->m_pConnection->IsBusy(); }));
    EXPECT_EQ(Tree(out / "pub"), Tree(server.root() / "pub"));
    for (const char* path : {"/pub/", "/pub/sub/", "/pub/empty/"}) EXPECT_NE(m_doc->FindFolder(path), nullptr) << path;
}

// Quiet, foreground and background downloads by size: every file of the
// folder gets the date the server lists.
void DocOpsTest::DownloadFolderAndCheckDates(const fs::path& serverRoot, std::uint16_t port) {
    const struct {
        const char* path;
        size_t size;
    } files[] = {{"pub/empty.bin", 0},        {"pub/quiet.txt", 100},       {"pub/fore.bin", 20 * 1024},
                 {"pub/back.bin", 60 * 1024}, {"pub/sub/deep.bin", 3000}, {"pub/sub/fore2.bin", 10 * 1024}};
    const time_t remote = 1614859200;  // 2021-03-04 12:00 UTC: listed as "Mar 04  2021"
    for (const auto& f : files) {
        WriteWholeFile(serverRoot / f.path, Bytes(f.size));
        ASSERT_TRUE(SetFileTimes((serverRoot / f.path).c_str(), remote, remote));
    }
    std::tm day{};
    day.tm_year = 2021 - 1900;
    day.tm_mon = 2;
    day.tm_mday = 4;
    day.tm_isdst = -1;
    const time_t listed = std::mktime(&day);  // the listing's date in local time
    CFTPDir* root = ConnectTo(port);
    ASSERT_NE(root, nullptr);
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE dispatcher = StartTransferDispatcher(stop);
    const fs::path out = m_sandbox.makeFolder("out");
    EXPECT_TRUE(m_doc->DownloadItem(Entry(root, "pub"), (out / "pub").c_str()));
    auto dated = [&](const char* path) {
        struct stat st {};
        return ::stat((out / path).c_str(), &st) == 0 && st.st_mtime == listed;
    };
    EXPECT_TRUE(Serve([&] { return std::all_of(std::begin(files), std::end(files), [&](auto& f) { return dated(f.path); }); },
                      20s));
    for (const auto& f : files) {
        EXPECT_TRUE(fs::exists(out / f.path) && ReadWholeFile(out / f.path) == Bytes(f.size)) << f.path;
        EXPECT_TRUE(dated(f.path)) << f.path;
    }
    SetEvent(stop);
    WaitForSingleObject(dispatcher, INFINITE);
    CloseHandle(dispatcher);
    CloseHandle(stop);
}

TEST_F(DocOpsTest, EveryFileOfADownloadedFolderKeepsTheServersDate) {
    PyFtpd server;
    DownloadFolderAndCheckDates(server.root(), server.port());
}

TEST_F(DocOpsTest, EveryFileOfADownloadedFolderKeepsTheServersDateOnVsftpd) {
    std::unique_ptr<Vsftpd> server;
    Vsftpd::StartOrSkip(server, m_sandbox);
    if (!server) return;
    DownloadFolderAndCheckDates(server->root(), server->port());
}

TEST_F(DocOpsTest, UploadsAFileAndAFolderTreeByteForByte) {
    PyFtpd::Options options;
    options.recordEvents = true;
    PyFtpd server(options);
    auto made = [&] {
        int n = 0;
        for (const auto& e : server.events()) n += e.event == "command" && e.name == "MKD";
        return n;
    };
    CFTPDir* root = ConnectTo(server.port());
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE dispatcher = StartTransferDispatcher(stop);

    const fs::path single = m_sandbox.writeFile("single.bin", Bytes(3000, 1));
    ASSERT_TRUE(m_doc->UploadFile(single.c_str(), nullptr));

    const fs::path top = m_sandbox.makeFolder("local/top");
    WriteWholeFile(top / "a.bin", Bytes(100, 2));
    WriteWholeFile(top / "big.bin", Bytes(60 * 1024, 3));  // a background upload
    WriteWholeFile(top / "sub" / "b.bin", Bytes(7000, 4));
    WriteWholeFile(top / "sub" / "deeper" / "c.bin", "");
    fs::create_directories(top / "sub" / "empty");
    fs::create_symlink("..", top / "sub" / "loop");  // back to top: not followed
    ASSERT_TRUE(m_doc->UploadFile(top.c_str(), root));

    fs::remove(top / "sub" / "loop");
    const auto expected = Tree(top);
    EXPECT_TRUE(Serve([&] { return Tree(server.root() / "top") == expected; }, 20s));
    EXPECT_EQ(ReadWholeFile(server.root() / "single.bin"), Bytes(3000, 1));
    EXPECT_TRUE(Logged("Link not followed: " + (top / "sub" / "loop").string()));
    for (const char* path : {"/top/", "/top/sub/", "/top/sub/deeper/", "/top/sub/empty/"})
        EXPECT_NE(m_doc->FindFolder(path), nullptr) << path;
    EXPECT_EQ(made(), 4);

    // Again into the cached folders: no folder is made.
    WriteWholeFile(top / "sub" / "b.bin", Bytes(9000, 5));
    ASSERT_TRUE(m_doc->UploadFile(top.c_str(), root));
    EXPECT_TRUE(Serve([&] { return ReadWholeFile(server.root() / "top" / "sub" / "b.bin") == Bytes(9000, 5); }));
    ASSERT_TRUE(Serve([&] { return !m_doc->m_pConnection->IsBusy(); }));
    EXPECT_EQ(made(), 4);

    SetEvent(stop);
    WaitForSingleObject(dispatcher, INFINITE);
    CloseHandle(dispatcher);
    CloseHandle(stop);
}

// Text of n bytes with LF line ends and a CR inside a line; withCrLf adds
// a line that ends in CR LF on this side.
std::string Text(size_t n, bool withCrLf = false) {
    std::string s = withCrLf ? "a line of another system\r\n" : "";
    for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + (i == 3 ? " with\ra CR\n" : "\n");
    s.resize(n - 1);
    return s + "\n";
}

// pyftpdlib keeps text with LF and sends it with CR LF; every way of
// moving a file in ASCII mode leaves the text as it was on the other side.
TEST_F(DocOpsTest, TextKeepsItsLineEndsInEveryWayOfDownloadAndUpload) {
    PyFtpd server;
    const struct {
        const char* name;
        size_t size;
    } downloads[] = {{"quiet.txt", 4 * 1024}, {"fore.txt", 40 * 1024}, {"back.txt", 300 * 1024}},
      uploads[] = {{"up-fore.txt", 40 * 1024}, {"up-back.txt", 300 * 1024}};
    for (const auto& d : downloads) WriteWholeFile(server.root() / d.name, Text(d.size));
    const fs::path out = m_sandbox.makeFolder("out");
    for (const auto& u : uploads) WriteWholeFile(out / u.name, Text(u.size, true));
    CFTPDir* root = ConnectTo(server.port());
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE dispatcher = StartTransferDispatcher(stop);
    g_nTransferMode = 1;

    for (const auto& d : downloads) ASSERT_TRUE(m_doc->DownloadItem(Entry(root, d.name), (out / d.name).c_str()));
    for (const auto& u : uploads) ASSERT_TRUE(m_doc->UploadFile((out / u.name).c_str(), root));
    for (const auto& d : downloads) {
        SCOPED_TRACE(d.name);
        EXPECT_TRUE(Serve([&] { return fs::exists(out / d.name) && ReadWholeFile(out / d.name) == Text(d.size); }, 20s));
    }
    for (const auto& u : uploads) {
        SCOPED_TRACE(u.name);
        const fs::path remote = server.root() / u.name;
        EXPECT_TRUE(Serve([&] { return fs::exists(remote) && ReadWholeFile(remote) == Text(u.size, true); }, 20s));
    }
    EXPECT_TRUE(Boxes().empty());

    SetEvent(stop);
    WaitForSingleObject(dispatcher, INFINITE);
    CloseHandle(dispatcher);
    CloseHandle(stop);
}

// Sizes of 4 GiB and more are not cut to 32 bits on the way to the
// threshold (the files are sparse; no transfer runs here).
TEST_F(DocOpsTest, AnUploadGoesInTheBackgroundByItsWholeSize) {
    PyFtpd server;
    CFTPDir* root = ConnectTo(server.port());
    const struct {
        const char* name;
        off_t size;
        bool background;
    } cases[] = {
        {"at.img", 50 * 1024, false},
        {"above.img", 50 * 1024 + 1, true},
        {"huge.img", (4LL << 30) + 1024, true},
        {"huger.img", (8LL << 30) + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path local = m_sandbox.writeFile(c.name, "");
        ASSERT_EQ(truncate(local.c_str(), c.size), 0);
        if (!c.background) {
            ASSERT_TRUE(m_doc->UploadFile(local.c_str(), root));
            EXPECT_TRUE(Serve([&] { return fs::exists(server.root() / c.name) && !m_doc->m_pConnection->IsBusy(); }));
            EXPECT_TRUE(JobsTo(std::string("/") + c.name).empty());
            continue;
        }
        ASSERT_TRUE(m_doc->UploadFile(local.c_str(), root));
        const auto jobs = JobsTo(std::string("/") + c.name);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs.front()->m_dwSize, static_cast<ULONGLONG>(c.size));
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DocOpsTest, AnUploadedFolderTakesOnlyRegularFilesAndFolders) {
    PyFtpd server;
    CFTPDir* root = ConnectTo(server.port());
    const fs::path top = m_sandbox.makeFolder("local/top");
    WriteWholeFile(top / "a.txt", "alpha");
    WriteWholeFile(top / "sub" / "c.txt", "gamma");
    const fs::path outside = m_sandbox.writeFile("outside.bin", Bytes(200));
    fs::create_symlink(outside, top / "b-link.bin");  // a link to a regular file is one
    ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0600), 0);
    fs::create_symlink(top / "pipe", top / "pipe-link");
    fs::create_symlink("/dev/zero", top / "zero");
    transfer_helpers::SocketFile socketFile(top / "sock");
    ASSERT_TRUE(socketFile.bound());
    ASSERT_TRUE(m_doc->UploadFile(top.c_str(), root));
    // What is queued behind the folder still goes through.
    const fs::path later = m_sandbox.writeFile("later.txt", "later");
    ASSERT_TRUE(m_doc->UploadFile(later.c_str(), root));
    const fs::path arrived = server.root() / "later.txt";
    EXPECT_TRUE(Serve([&] { return fs::exists(arrived) && ReadWholeFile(arrived) == "later"; }, 20s));
    EXPECT_EQ(Tree(server.root() / "top"), (std::map<std::string, std::string>{{"a.txt", "alpha"},
                                                                             {"b-link.bin", Bytes(200)},
                                                                             {"sub/", ""},
                                                                             {"sub/c.txt", "gamma"}}));
    for (const char* name : {"pipe", "pipe-link", "sock", "zero"})
        EXPECT_TRUE(Logged("Skipped: " + (top / name).string() + " is neither a regular file nor a folder")) << name;
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DocOpsTest, ConvertCaseChangesOnlyTheRemoteNameOfShortNames) {
    PyFtpd server;
    ConnectTo(server.port());
    const fs::path local = m_sandbox.makeFolder("local");
    WriteWholeFile(local / "README.TXT", "short");
    WriteWholeFile(local / "Long File Name.TXT", "long");
    struct Case {
        int convert;
        std::vector<std::string> remote;
    } cases[] = {
        {0, {"Long File Name.TXT", "readme.txt"}},
        {1, {"Long File Name.TXT", "Readme.txt"}},
        {2, {"Long File Name.TXT", "README.TXT"}},
        {7, {"Long File Name.TXT", "README.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.convert);
        SetSetting("ConvertCase", c.convert);
        const std::string name = "c" + std::to_string(c.convert);
        fs::create_directories(server.root() / name);
        auto* folder = new CFTPDir(m_doc->m_pConnection, ("/" + name + "/").c_str());
        m_doc->AddFolder(folder);
        for (const char* file : {"README.TXT", "Long File Name.TXT"})
            ASSERT_TRUE(m_doc->UploadFile((local / file).c_str(), folder));
        ASSERT_TRUE(Serve([&] {
            return FolderFiles(server.root() / name) == c.remote &&
                   ReadWholeFile(server.root() / name / c.remote[0]) == "long" &&
                   ReadWholeFile(server.root() / name / c.remote[1]) == "short";  // read from the path given
        }));
    }
    // A background upload is renamed the same way.
    SetSetting("ConvertCase", 0);
    WriteWholeFile(local / "BIG.BIN", Bytes(60 * 1024));
    ASSERT_TRUE(m_doc->UploadFile((local / "BIG.BIN").c_str(), m_doc->FindFolder("/c0/")));
    const auto jobs = JobsTo("/c0/big.bin");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->m_strFrom.str(), (local / "BIG.BIN").string());
    EXPECT_EQ(FolderFiles(local), (std::vector<std::string>{"BIG.BIN", "Long File Name.TXT", "README.TXT"}));
    EXPECT_FALSE(Logged("Unable to open input file"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(DocOpsTest, RenameListsTheFolderAgainOnlyWhenItsEntriesChange) {
    PyFtpd::Options options;
    options.recordEvents = true;
    PyFtpd server(options);
    WriteWholeFile(server.root() / "a.txt", "a");
    WriteWholeFile(server.root() / "b.txt", "b");
    fs::create_directories(server.root() / "d");
    CFTPDir* root = ConnectTo(server.port());
    auto lists = [&] {
        int n = 0;
        for (const auto& e : server.events()) n += e.event == "command" && e.name == "LIST";
        return n;
    };
    struct Case {
        const char* from;
        const char* to;
        bool relisted;
        std::vector<std::string> files;  // in the server's root afterwards
    } cases[] = {
        {"a.txt", "c.txt", false, {"b.txt", "c.txt", "d"}},
        {"c.txt", "b.txt", true, {"b.txt", "d"}},  // replaces a file
        {"b.txt", "d/b.txt", true, {"d"}},         // moves elsewhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        ASSERT_TRUE(Serve([&] { return !root->m_bListing; }));
        const int before = lists();
        const size_t listed = m_window.m_listed.size();
        CFTPItem* item = Entry(root, c.from);
        m_seen.clear();
        ASSERT_TRUE(m_doc->RenameItem(item, c.to));
        // The new name is announced once the server took it.
        ASSERT_TRUE(Serve([&] { return m_window.m_listed.size() > listed; }));
        EXPECT_EQ(m_window.m_listed[listed], root);
        EXPECT_EQ(item->GetName().str(), std::string(c.to).substr(std::string(c.to).rfind('/') + 1));
        EXPECT_EQ(m_seen.front(), "list 1 /");
        ASSERT_TRUE(Serve([&] { return !root->m_bListing && !m_doc->m_pConnection->IsBusy(); }));
        EXPECT_FALSE(Serve([&] { return lists() > before + (c.relisted ? 1 : 0); }, 300ms));
        EXPECT_EQ(lists(), before + (c.relisted ? 1 : 0));
        EXPECT_EQ(FolderFiles(server.root()), c.files);
    }
    EXPECT_TRUE(fs::exists(server.root() / "d" / "b.txt"));
}

TEST_F(DocOpsTest, CreatesAndDeletesFoldersWithEverythingInThem) {
    PyFtpd server;
    fs::create_directories(server.root() / "victim" / "sub" / "subsub");
    WriteWholeFile(server.root() / "victim" / "f1.txt", "1");
    WriteWholeFile(server.root() / "victim" / "f2.txt", "2");
    WriteWholeFile(server.root() / "victim" / "sub" / "g1.txt", "g");
    WriteWholeFile(server.root() / "victim" / "sub" / "subsub" / "h1.txt", "h");
    WriteWholeFile(server.root() / "keep" / "precious.txt", "p");
    fs::create_symlink("../keep", server.root() / "victim" / "link");
    CFTPDir* root = ConnectTo(server.port());

    ASSERT_TRUE(m_doc->CreateFolder("made"));
    ASSERT_TRUE(Serve([&] { return fs::is_directory(server.root() / "made"); }));

    // Not cached: nothing happens.
    CFTPItem* victim = Entry(root, "victim");
    ASSERT_NE(victim, nullptr);
    EXPECT_FALSE(m_doc->DeleteItem(victim));

    m_doc->AddFolder(new CFTPDir(m_doc->m_pConnection, "/victim/"));
    ASSERT_TRUE(m_doc->DeleteItem(victim));
    EXPECT_TRUE(Serve([&] { return !fs::exists(server.root() / "victim"); }, 20s));
    EXPECT_EQ(ReadWholeFile(server.root() / "keep" / "precious.txt"), "p") << "a link is deleted, not followed";
    for (const char* path : {"/victim/", "/victim/sub/", "/victim/sub/subsub/", "/victim/link/"})
        EXPECT_EQ(m_doc->FindFolder(path), nullptr) << path;
    EXPECT_NE(m_doc->FindFolder("/"), nullptr);
}

TEST_F(DocOpsTest, OpenHandsOnlyHarmlessTypesToTheDesktop) {
    PyFtpd server;
    struct Case {
        const char* name;
        std::string bytes;
        bool opened;
    } cases[] = {
        {"notes.txt", "plain words", true},
        {"picture.png", "\x89PNG\r\n", true},
        {"run.sh", "echo hi", false},
        {"script", "#!/bin/sh\necho hi\n", false},
        {"tool", "\x7F" "ELF\x02\x01", false},
        {"app.desktop", "[Desktop Entry]\nExec=rm -rf ~\n", false},
        {"hidden-entry.txt", "# notes\n[Desktop Entry]\nExec=x\n", false},
        {"setup.EXE", "MZ", false},
    };
    for (const auto& c : cases) WriteWholeFile(server.root() / c.name, c.bytes);
    CFTPDir* root = ConnectTo(server.port());
    const fs::path temp(m_doc->m_strTempPath.str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Opened().size();
        m_doc->OpenItem(Entry(root, c.name));
        ASSERT_TRUE(Serve([&] { return WaitersEnded() && !m_doc->m_waitThreads.empty(); }));
        const auto opened = Opened();
        const std::string local = (temp / c.name).string();
        if (c.opened) {
            ASSERT_EQ(opened.size(), before + 1);
            EXPECT_EQ(opened.back(), local);
            EXPECT_EQ(ReadWholeFile(local), c.bytes);
            EXPECT_EQ(fs::status(local).permissions(), fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_TRUE(Boxes().empty());
        } else {
            EXPECT_EQ(opened.size(), before);
            EXPECT_FALSE(fs::exists(local));
            const auto boxes = Boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].substr(0, std::string(c.name).size()), c.name);
            EXPECT_NE(boxes[0].find("This file was not opened"), std::string::npos);
            EXPECT_TRUE(boxes[0].ends_with(" | " + std::to_string(kStop)));
        }
    }
}

TEST_F(DocOpsTest, OpenAndQuickViewAskBeforeALargeItem) {
    PyFtpd server;
    WriteWholeFile(server.root() / "edge.txt", std::string(50 * 1024, 'e'));
    WriteWholeFile(server.root() / "large.txt", std::string(50 * 1024 + 1, 'l'));
    CFTPDir* root = ConnectTo(server.port());
    m_answer = 7;  // No
    struct Case {
        const char* name;
        bool view;
        int warning;  // "OpenWarning"
        std::string asked;
    } cases[] = {
        {"edge.txt", false, 1, ""},
        {"large.txt", false, 1, "This item's size is 51201 bytes.  Are you sure you want to open this item?"},
        {"large.txt", true, 1, "This item's size is 51201 bytes.  Are you sure you want to QuickView this item?"},
        {"large.txt", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.view ? " view" : " open") + std::to_string(c.warning));
        SetSetting("OpenWarning", c.warning);
        const size_t opened = Opened().size();
        if (c.view) m_doc->QuickViewItem(Entry(root, c.name));
        else m_doc->OpenItem(Entry(root, c.name));
        EXPECT_EQ(Boxes(), c.asked.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{Box(c.asked, kYesNoExclamation)});
        ASSERT_TRUE(Serve([&] { return WaitersEnded(); }));
        EXPECT_EQ(Opened().size(), opened + (c.asked.empty() ? 1 : 0)) << "No: nothing fetched";
    }
}

TEST_F(DocOpsTest, QuickViewRunsTheSystemViewerOrSaysItCannot) {
    PyFtpd server;
    WriteWholeFile(server.root() / "doc.txt", "view me");
    CFTPDir* root = ConnectTo(server.port());
    const fs::path temp(m_doc->m_strTempPath.str());

    // No viewer installed.
    m_doc->QuickViewItem(Entry(root, "doc.txt"));
    ASSERT_TRUE(Serve([&] { return WaitersEnded(); }));
    EXPECT_EQ(Boxes(), std::vector<std::string>{Box("Unable to view item", kStop)});
    EXPECT_FALSE(fs::exists(temp / "doc.txt")) << "the fetched file goes";

    // A viewer that notes its arguments.
    const fs::path viewer = m_sandbox.file("system") / "viewers" / "quikview";
    const fs::path noted = m_sandbox.file("noted.txt");
    WriteWholeFile(viewer, "#!/bin/sh\nprintf '%s' \"$1\" > '" + noted.string() + "'\n");
    fs::permissions(viewer, fs::perms::owner_all);
    m_doc->QuickViewItem(Entry(root, "doc.txt"));
    ASSERT_TRUE(Serve([&] { return WaitersEnded() && fs::exists(noted) && !ReadWholeFile(noted).empty(); }));
    EXPECT_EQ(ReadWholeFile(noted), "-f:" + (temp / "doc.txt").string());
    EXPECT_EQ(ReadWholeFile(temp / "doc.txt"), "view me") << "the viewed file stays";
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(Opened().empty());
}

TEST_F(DocOpsTest, AQuietDownloadThatDoesNotArriveWholeLeavesTheOldFile) {
    FtpScript script;
    LoginAndRootListing(script.connection(), "-rw-r--r--   1 u g 3000 Jan 01  2020 f.bin\r\n")
        .expect("TYPE I")
        .send("200 Ok\r\n")
        .expect("PASV")
        .pasv()
        .expect("RETR /f.bin")
        .send("150 Here\r\n")
        .dataSend(std::string(1000, 'n'))
        .send("451 Local error\r\n");
    ScriptedFtpd server(script);
    CFTPDir* root = ConnectTo(server.port());
    ASSERT_NE(root, nullptr);
    const fs::path out = m_sandbox.makeFolder("out");
    WriteWholeFile(out / "f.bin", "the old file");
    ASSERT_TRUE(m_doc->DownloadItem(Entry(root, "f.bin"), (out / "f.bin").c_str()));
    ASSERT_TRUE(Serve([&] { return WaitersEnded(); }));
    EXPECT_EQ(ReadWholeFile(out / "f.bin"), "the old file");
    EXPECT_EQ(FolderFiles(out), std::vector<std::string>{"f.bin"}) << "nothing written apart is left";
    EXPECT_TRUE(Logged((out / "f.bin").string() + " did not arrive whole"));
    EXPECT_TRUE(server.mismatches().empty());
}

TEST_F(DocOpsTest, AQuietDownloadOverAFileKeepsItsPermissionsLessExecute) {
    PyFtpd server;
    WriteWholeFile(server.root() / "private.txt", "new text");
    CFTPDir* root = ConnectTo(server.port());
    const fs::path out = m_sandbox.makeFolder("out");
    const fs::path target = out / "private.txt";
    WriteWholeFile(target, "old");
    fs::permissions(target, fs::perms::owner_all);  // 0700
    ASSERT_TRUE(m_doc->DownloadItem(Entry(root, "private.txt"), target.c_str(), TRUE));
    ASSERT_TRUE(Serve([&] { return WaitersEnded() && ReadWholeFile(target) == "new text"; }));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(FolderFiles(out), std::vector<std::string>{"private.txt"});
}

TEST_F(DocOpsTest, DisconnectingDuringAQuietDownloadLeavesTheOldFile) {
    PyFtpd::Options options;
    options.rateBytesPerSecond = 1024;
    options.recordEvents = true;
    PyFtpd server(options);
    WriteWholeFile(server.root() / "slow.bin", Bytes(5 * 1024));
    CFTPDir* root = ConnectTo(server.port());
    const fs::path out = m_sandbox.makeFolder("out");
    WriteWholeFile(out / "slow.bin", "the old file");
    ASSERT_TRUE(m_doc->DownloadItem(Entry(root, "slow.bin"), (out / "slow.bin").c_str()));
    ASSERT_TRUE(Serve([&] {
        for (const auto& e : server.events())
            if (e.event == "command" && e.name == "RETR") return true;
        return false;
    }));
    m_keep.clear();
    m_doc->Disconnect();
    EXPECT_TRUE(m_doc->m_waitThreads.empty());
    EXPECT_EQ(ReadWholeFile(out / "slow.bin"), "the old file");
    EXPECT_EQ(FolderFiles(out), std::vector<std::string>{"slow.bin"});
}

// A listing of hostile names and a folder whose link leads back up: nothing
// lands outside the chosen folder, and the link is not followed.
TEST_F(DocOpsTest, HostileNamesAndLinkLoopsStayInsideTheChosenFolder) {
    auto retrieve = [](FtpScript& s, const std::string& path, const std::string& bytes) -> FtpScript& {
        return s.expect("TYPE I")
            .send("200 Ok\r\n")
            .expect("PASV")
            .pasv()
            .expect("RETR " + path)
            .send("150 Here\r\n")
            .dataSend(bytes)
            .send("226 Done\r\n");
    };
    FtpScript script;
    LoginAndRootListing(script.connection(), "drwxr-xr-x   2 u g 4096 Jan 01  2020 top\r\n"
                                             "-rw-r--r--   1 u g 4 Jan 01  2020 ../../escape.bin\r\n");
    FolderListing(script, "/top/",
            "-rw-r--r--   1 u g 4 Jan 01  2020 good.bin\r\n"
            "-rw-r--r--   1 u g 4 Jan 01  2020 ../evil.bin\r\n"
            "-rw-r--r--   1 u g 4 Jan 01  2020 back\\slash.bin\r\n"
            "-rw-r--r--   1 u g 4 Jan 01  2020 ctl\x01.bin\r\n"
            "-rw-r--r--   1 u g 4 Jan 01  2020 line\nfeed.bin\r\n"
            "lrwxrwxrwx   1 u g 2 Jan 01  2020 up -> ..\r\n"
            "lrwxrwxrwx   1 u g 2 Jan 01  2020 self -> /top\r\n"
            "drwxr-xr-x   2 u g 4096 Jan 01  2020 sub\r\n",
            false);
    retrieve(script, "/top/good.bin", "good");
    // Back to ASCII after the binary download.
    FolderListing(script, "/top/sub/", "lrwxrwxrwx   1 u g 2 Jan 01  2020 again -> ../..\r\n"
                                 "-rw-r--r--   1 u g 4 Jan 01  2020 inner.bin\r\n");
    retrieve(script, "/top/sub/inner.bin", "innr");
    ScriptedFtpd server(script);

    CFTPDir* root = ConnectTo(server.port());
    ASSERT_NE(root, nullptr);
    const fs::path chosen = m_sandbox.makeFolder("chosen");
    const auto outside = Tree(m_sandbox.path());

    EXPECT_FALSE(m_doc->DownloadItem(Entry(root, "../../escape.bin"), (chosen / "x").c_str()));
    m_doc->OpenItem(Entry(root, "../../escape.bin"));
    m_doc->QuickViewItem(Entry(root, "../../escape.bin"));
    EXPECT_TRUE(m_doc->m_waitThreads.empty()) << "nothing fetched";

    ASSERT_TRUE(m_doc->DownloadItem(Entry(root, "top"), (chosen / "top").c_str()));
    ASSERT_TRUE(Serve([&] { return WaitersEnded() && fs::exists(chosen / "top" / "sub" / "inner.bin"); }));
    ASSERT_TRUE(Serve([&] { return ReadWholeFile(chosen / "top" / "sub" / "inner.bin") == "innr"; }));
    EXPECT_EQ(Tree(chosen), (std::map<std::string, std::string>{{"top/", ""},
                                                                 {"top/good.bin", "good"},
                                                                 {"top/sub/", ""},
                                                                 {"top/sub/inner.bin", "innr"}}));
    auto after = Tree(m_sandbox.path());
    std::erase_if(after, [](const auto& e) { return e.first.starts_with("chosen/"); });
    auto before = outside;
    std::erase_if(before, [](const auto& e) { return e.first.starts_with("chosen/"); });
    EXPECT_EQ(after, before) << "nothing written outside the chosen folder";
    for (const char* name : {"../../escape.bin", "../evil.bin", "back\\slash.bin", "ctl\x01.bin", "line\nfeed.bin"})
        EXPECT_TRUE(Logged(std::string("Name refused: \"") + name + "\"")) << name;
    for (const char* link : {"/top/up", "/top/self", "/top/sub/again"})
        EXPECT_TRUE(Logged(std::string("Link not followed: ") + link)) << link;
    EXPECT_TRUE(server.mismatches().empty());
}

// Links that lead to further links: a chain back into the folder being
// downloaded and a ring of links are not followed; a chain that ends at
// another folder is.
TEST_F(DocOpsTest, ChainsOfLinksAreFollowedToTheirEndBeforeTheLoopCheck) {
    std::string top;
    for (int i = 0; i < 9; ++i)
        top += "lrwxrwxrwx   1 u g 6 Jan 01  2020 chain" + std::to_string(i) + " -> chain" + std::to_string(i + 1) + "\r\n";
    top += "lrwxrwxrwx   1 u g 4 Jan 01  2020 chain9 -> /top\r\n"
           "lrwxrwxrwx   1 u g 5 Jan 01  2020 ring0 -> ring1\r\n"
           "lrwxrwxrwx   1 u g 7 Jan 01  2020 ring1 -> ./ring0\r\n"
           "lrwxrwxrwx   1 u g 3 Jan 01  2020 via -> hop\r\n"
           "lrwxrwxrwx   1 u g 3 Jan 01  2020 hop -> sub\r\n"
           "drwxr-xr-x   2 u g 4096 Jan 01  2020 sub\r\n";
    FtpScript script;
    LoginAndRootListing(script.connection(), "drwxr-xr-x   2 u g 4096 Jan 01  2020 top\r\n");
    FolderListing(script, "/top/", top, false);
    for (const char* followed : {"/top/via/", "/top/hop/", "/top/sub/"}) FolderListing(script, followed, "", false);
    ScriptedFtpd server(script);

    CFTPDir* root = ConnectTo(server.port());
    ASSERT_NE(root, nullptr);
    const fs::path chosen = m_sandbox.makeFolder("chosen");
    ASSERT_TRUE(m_doc->DownloadItem(Entry(root, "top"), (chosen / "top").c_str()));
    ASSERT_TRUE(Serve([&] { return WaitersEnded() && !m_doc->m_pConnection->IsBusy(); }));
    EXPECT_EQ(Tree(chosen), (std::map<std::string, std::string>{
                                {"top/", ""}, {"top/via/", ""}, {"top/hop/", ""}, {"top/sub/", ""}}));
    for (int i = 0; i < 10; ++i) {
        const std::string link = "/top/chain" + std::to_string(i);
        EXPECT_TRUE(Logged("Link not followed: " + link + " leads into a folder already being downloaded")) << link;
    }
    for (const char* ring : {"/top/ring0", "/top/ring1"})
        EXPECT_TRUE(Logged(std::string("Link not followed: ") + ring + " leads on through more than 40 links")) << ring;
    EXPECT_TRUE(server.mismatches().empty());
}

TEST_F(DocOpsTest, ARecursiveDeleteNeverReachesOutsideTheFolder) {
    FtpScript script;
    LoginAndRootListing(script.connection(), "drwxr-xr-x   2 u g 4096 Jan 01  2020 doomed\r\n");
    // ASCII is in effect from the first listing on.
    FolderListing(script, "/doomed/",
            "-rw-r--r--   1 u g 4 Jan 01  2020 ok.txt\r\n"
            "-rw-r--r--   1 u g 4 Jan 01  2020 ../outside.txt\r\n"
            "lrwxrwxrwx   1 u g 1 Jan 01  2020 lnk -> /\r\n"
            "drwxr-xr-x   2 u g 4096 Jan 01  2020 sub\r\n",
            false);
    script.expect("DELE /doomed/ok.txt").send("250 Ok\r\n").expect("DELE /doomed/lnk").send("250 Ok\r\n");
    // The connection leaves a folder before it removes it.
    FolderListing(script, "/doomed/sub/", "", false)
        .expect("CDUP")
        .send("250 Ok\r\n")
        .expect("RMD /doomed/sub")
        .send("250 Ok\r\n")
        .expect("RMD /doomed")
        .send("250 Ok\r\n");
    ScriptedFtpd server(script);
    CFTPDir* root = ConnectTo(server.port());
    m_doc->AddFolder(new CFTPDir(m_doc->m_pConnection, "/doomed/"));
    ASSERT_TRUE(m_doc->DeleteItem(Entry(root, "doomed")));
    EXPECT_TRUE(WaitFor([&] { return !server.transcript().empty() && server.transcript().back() == "RMD /doomed"; },
                        10s));
    EXPECT_TRUE(Logged("Name refused: \"../outside.txt\""));
    EXPECT_EQ(m_doc->FindFolder("/doomed/lnk/"), nullptr) << "no folder object for a link";
    EXPECT_TRUE(server.mismatches().empty());
}

TEST_F(DocOpsTest, ARecursiveDownloadStopsAtTheDepthBound) {
    // Every folder holds a folder "d": the server never runs out of them.
    FtpScript script;
    LoginAndRootListing(script.connection(), "drwxr-xr-x   2 u g 4096 Jan 01  2020 d\r\n");
    std::string path = "/";
    for (int level = 0; level < 32; ++level) {
        path += "d/";
        // ASCII is in effect from the first listing on.
        script.expect("CWD " + path)
            .send("250 Ok\r\n")
            .expect("PASV")
            .pasv()
            .expect("LIST")
            .send("150 Here\r\n")
            .dataSend("drwxr-xr-x   2 u g 4096 Jan 01  2020 d\r\n")
            .send("226 Done\r\n");
    }
    ScriptedFtpd server(script);
    CFTPDir* root = ConnectTo(server.port());
    const fs::path chosen = m_sandbox.makeFolder("chosen");
    EXPECT_TRUE(m_doc->DownloadItem(Entry(root, "d"), (chosen / "d").c_str()));
    EXPECT_TRUE(Logged("Folder left alone: " + path + "d lies more than 32 folders deep"));
    EXPECT_TRUE(fs::is_directory(chosen / std::string(path).substr(1)));
    EXPECT_TRUE(server.mismatches().empty());
}

// The waits for a listing end when the user disconnects, when the folder is
// removed and when the connection gives up; the folder is never touched
// after it has gone.
TEST_F(DocOpsTest, TheWaitsForAListingEnd) {
    enum End { Disconnect, Removal, GiveUp };
    struct Case {
        const char* what;
        End end;
        bool deletion;
    } cases[] = {
        {"download, disconnect", Disconnect, false}, {"download, removal", Removal, false},
        {"download, give-up", GiveUp, false},        {"delete, disconnect", Disconnect, true},
        {"delete, removal", Removal, true},          {"delete, give-up", GiveUp, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A server that never greets keeps the listing queued. To give up,
        // the connection logs in, loses the connection at the listing and
        // cannot make it again.
        FtpScript script;
        if (c.end != GiveUp) {
            script.connection().silent();
        } else {
            LoginAndRootListing(script.connection(), "drwxr-xr-x   2 u g 4096 Jan 01  2020 top\r\n")
                .expect("CWD /top/")
                .send("421 Going away\r\n")
                .close();
            script.connection().send("421 Too busy\r\n").close();
        }
        ScriptedFtpd server(script);
        CFTPDir* root = ConnectTo(server.port(), c.end == GiveUp);
        SetListing(root, {"drwxr-xr-x   2 u g 4096 Jan 01  2020 top"});
        CFTPItem* top = Entry(root, "top");
        if (c.deletion) m_doc->AddFolder(new CFTPDir(m_doc->m_pConnection, "/top/"));
        int turns = 0;
        m_doc->m_waitPump = [&] {
            PumpMessages(20);
            if (++turns != 3) return;
            if (c.end == Disconnect) m_doc->Disconnect();
            if (c.end == Removal) m_doc->RemoveFolder(m_doc->FindFolder("/top/"));
        };
        const fs::path local = m_sandbox.file(std::string("out") + std::to_string(c.end) + (c.deletion ? "d" : ""));
        const BOOL result = c.deletion ? m_doc->DeleteItem(top) : m_doc->DownloadItem(top, local.c_str());
        EXPECT_EQ(result, c.end == GiveUp) << "only a listing that ended goes on";
        if (c.end == GiveUp) EXPECT_LT(turns, 1000);
        else EXPECT_GE(turns, 3);
        EXPECT_EQ(m_doc->FindFolder("/top/") != nullptr, c.end == GiveUp && !c.deletion);
        EXPECT_EQ(m_doc->IsConnected(), c.end != Disconnect);
        m_doc->m_waitPump = nullptr;
        m_keep.clear();
        m_doc->Disconnect();
        m_window.m_listed.clear();
    }
}

TEST_F(DocOpsTest, BackgroundUploadsIntoANewFolderWaitForItsCreation) {
    FtpScript script;
    // The connection is in "/" already: no CWD before the MKD.
    LoginAndRootListing(script.connection(), "")
        .expect("MKD /fresh")
        .sleepMs(1500)
        .send("257 \"/fresh\" created\r\n")
        .expect("PASV")
        .pasv()
        .expect("LIST")
        .send("150 Here\r\n")
        .dataSend("drwxr-xr-x   2 u g 4096 Jan 01  2020 fresh\r\n")
        .send("226 Done\r\n");
    ScriptedFtpd server(script);
    CFTPDir* root = ConnectTo(server.port());
    const fs::path fresh = m_sandbox.makeFolder("fresh");
    WriteWholeFile(fresh / "big1.bin", Bytes(60 * 1024));
    WriteWholeFile(fresh / "big2.bin", Bytes(70 * 1024));
    ASSERT_TRUE(m_doc->UploadFile(fresh.c_str(), root));
    // Another upload into the same folder while it is still being made.
    const fs::path later = m_sandbox.writeFile("later.bin", Bytes(80 * 1024));
    ASSERT_TRUE(m_doc->UploadFile(later.c_str(), m_doc->FindFolder("/fresh/")));

    ASSERT_TRUE(WaitFor([&] { return !server.transcript().empty() && server.transcript().back() == "MKD /fresh"; },
                        10s));
    EXPECT_TRUE(JobsTo("/fresh/big1.bin").empty()) << "held while the folder is made";
    EXPECT_TRUE(JobsTo("/fresh/later.bin").empty());
    ASSERT_TRUE(Serve([&] { return !JobsTo("/fresh/later.bin").empty(); }));
    for (const char* name : {"big1.bin", "big2.bin", "later.bin"})
        EXPECT_EQ(JobsTo(std::string("/fresh/") + name).size(), 1u) << name;
    const auto lines = server.transcript();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MKD /fresh"), lines.end());

    // Held uploads go with the connection.
    ASSERT_TRUE(Serve([&] { return !root->m_bListing; }));
    m_keep.clear();
    m_doc->Disconnect();
    EXPECT_TRUE(server.mismatches().empty());
}

TEST_F(DocOpsTest, HeldUploadsAreDroppedWhenTheConnectionEndsFirst) {
    FtpScript script;
    script.connection().silent();
    ScriptedFtpd server(script);
    CFTPDir* root = ConnectTo(server.port(), false);
    SetListing(root, {});
    const fs::path fresh = m_sandbox.makeFolder("gone");
    WriteWholeFile(fresh / "big.bin", Bytes(60 * 1024));
    ASSERT_TRUE(m_doc->UploadFile(fresh.c_str(), root));
    m_doc->Disconnect();
    EXPECT_FALSE(Serve([&] { return !JobsTo("/gone/big.bin").empty(); }, 300ms));
}

// A question serves messages while it is open: what it served may end the
// connection or remove the folder, and the operation then ends untouched.
TEST_F(DocOpsTest, AnOperationEndsWhenItsQuestionServedADisconnectOrARemoval) {
    PyFtpd server;
    WriteWholeFile(server.root() / "a.zip", "zip");
    WriteWholeFile(server.root() / "large.txt", std::string(60 * 1024, 'l'));
    const fs::path up = m_sandbox.writeFile("up.zip", "zip");
    enum Op { Download, Upload, Open };
    struct Case {
        const char* what;
        Op op;
        bool removal;  // else a disconnect
    } cases[] = {{"download, disconnect", Download, false}, {"upload, disconnect", Upload, false},
                 {"open, disconnect", Open, false},         {"download, removal", Download, true},
                 {"upload, removal", Upload, true},         {"open, removal", Open, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_window.m_listed.clear();
        ConnectTo(server.port());
        auto* sub = new CFTPDir(m_doc->m_pConnection, "/sub/");
        m_doc->AddFolder(sub);
        SetListing(sub, {"-rw-r--r--   1 u g 3 Jan 01  2020 a.zip",
                         "-rw-r--r--   1 u g 61440 Jan 01  2020 large.txt"});
        CFTPItem* item = Entry(sub, c.op == Open ? "large.txt" : "a.zip");
        m_keep.clear();  // only the folder holds its entries now
        g_nTransferMode = 1;
        SetEngineMessageBoxHandler([&](const CString&, UINT) {
            if (c.removal) m_doc->RemoveFolder(m_doc->FindFolder("/sub/"));
            else m_doc->Disconnect();
            return 6;
        });
        BOOL result = TRUE;
        if (c.op == Download) result = m_doc->DownloadItem(item, m_sandbox.file("a.zip").c_str());
        if (c.op == Upload) result = m_doc->UploadFile(up.c_str(), sub);
        if (c.op == Open) {
            m_doc->OpenItem(item);
            result = FALSE;
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(m_doc->FindFolder("/sub/"), nullptr);
        EXPECT_TRUE(m_doc->m_waitThreads.empty()) << "nothing fetched";
        m_doc->Disconnect();
    }
    EXPECT_FALSE(fs::exists(m_sandbox.file("a.zip")));
    EXPECT_TRUE(Opened().empty());
}

TEST_F(DocOpsTest, RefreshListsAgainUnlessAListingRuns) {
    PyFtpd server;
    WriteWholeFile(server.root() / "now.txt", "n");
    CFTPDir* root = ConnectTo(server.port());
    ASSERT_TRUE(Serve([&] { return !root->m_bListing; }));

    // While a listing runs nothing changes.
    SetListing(root, {"-rw-r--r--   1 u g 1 Jan 01  2020 then.txt"});
    root->m_bListing = TRUE;
    EXPECT_TRUE(root->Refresh(TRUE));
    EXPECT_EQ(Names(root), std::vector<std::string>{"then.txt"});
    EXPECT_FALSE(root->m_bNotListed);
    root->m_bListing = FALSE;

    const size_t listed = m_window.m_listed.size();
    EXPECT_TRUE(root->Refresh(FALSE));
    EXPECT_TRUE(Names(root).empty()) << "the entries go at once";
    EXPECT_TRUE(root->m_bNotListed);
    EXPECT_TRUE(root->m_bListing);
    ASSERT_TRUE(Serve([&] { return m_window.m_listed.size() > listed; }));
    EXPECT_EQ(Names(root), std::vector<std::string>{"now.txt"});
    EXPECT_FALSE(root->m_bNotListed);
    EXPECT_FALSE(root->m_bListing);

    // Without a connection nothing can be listed.
    CFTPDir alone(nullptr, "/alone/");
    EXPECT_FALSE(alone.Refresh(FALSE));
    EXPECT_FALSE(alone.m_bListing);
}

TEST_F(DocOpsTest, SetNameAnnouncesTheFolderToTheMainWindow) {
    CFTPDir folder(nullptr, "/f/");
    SetListing(&folder, {"-rw-r--r--   1 u g 1 Jan 01  2020 old.txt"});
    CFTPItem* item = Entry(&folder, "old.txt");
    m_window.m_doc = nullptr;
    std::string nameSeen;
    m_window.m_onListed = [&](CFTPDir*) { nameSeen = item->GetName().str(); };
    // From another thread, as the connection thread does: it waits for the window.
    BOOL result = FALSE;
    HANDLE thread = StartThread([&] {
        result = item->SetName("new.txt");
        return 0u;
    });
    ASSERT_TRUE(Serve([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }));
    CloseHandle(thread);
    EXPECT_TRUE(result);
    EXPECT_EQ(m_window.m_listed, std::vector<CFTPDir*>{&folder});
    EXPECT_EQ(nameSeen, "new.txt") << "the name changes before the announcement";
}

}  // namespace
