// The document against pyftpdlib and the scripted server: connecting and
// disconnecting with the views' hints, folder lookups, moving between
// folders, removing folders (also while the connection lists them), the
// per-profile cache file and the question asked while a transfer runs.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive.h"
#include "conprofile.h"
#include "corvanedoc.h"
#include "doc_test_support.h"
#include "foldercache.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "logqueue.h"
#include "mainwnd.h"
#include "msgbox.h"
#include "msgqueue.h"
#include "pump.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "siteconn.h"
#include "transjob.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace doc_test;

namespace {

std::vector<std::string> CachedPaths(const CCorvaneDoc& doc) {
    std::vector<std::string> paths;
    for (const CFTPDir* folder : doc.m_dirCache.Folders()) paths.push_back(folder->GetPath().str());
    return paths;
}

class DocumentTest : public ::testing::Test {
protected:
    DocumentTest() : m_dataHome("XDG_DATA_HOME", m_sandbox.file("data").string()) {
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            m_questions.push_back(text.str() + " | " + std::to_string(flags));
            return m_answer;
        });
        m_window.CreateTarget();
        SetMainWindowTarget(m_window.m_hWnd);
        m_doc = std::make_unique<CCorvaneDoc>();
        m_window.m_doc = m_doc.get();
        m_doc->AddView(&m_list);
        m_doc->AddView(&m_tree);
        m_doc->m_onTitleChanged = [this, doc = m_doc.get()] { m_titles.push_back(doc->GetTitle().str()); };
    }
    ~DocumentTest() override {
        m_doc.reset();
        SetMainWindowTarget(nullptr);
        m_window.DestroyWindow();
        SetEngineMessageBoxHandler(nullptr);
        CString line;
        while (g_logQueue.Pop(line)) {
        }
    }

    static CConProfile Profile(std::uint16_t port, const char* name = "site") { return AnonymousLoopback(name, port); }
    // Serves the messages sent to the test thread until cond holds.
    static bool Serve(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 10s) {
        return WaitFor(
            [&] {
                PumpMessages(0);
                return cond();
            },
            deadline);
    }
    // What the views were told since the last call.
    std::vector<std::string> Seen() {
        std::vector<std::string> seen;
        seen.swap(m_seen);
        return seen;
    }
    fs::path DataFolder() const { return m_sandbox.file("data") / "corvane"; }
    fs::path CacheFile(const char* profile) const {
        return DataFolder() / CFolderCache::FileName(profile).str();
    }
    // A cache file for the profile: the folders (entries under the first),
    // the current folder's path stored as given.
    void WriteCache(const char* profile, const std::vector<std::string>& paths, const char* current) {
        CCorvaneDoc scratch;
        for (const auto& path : paths) scratch.m_dirCache.Add(new CFTPDir(nullptr, path.c_str()));
        auto entries = std::make_shared<CFTPEntries>();
        int type = SERVER_UNIX_SVR4;
        CFTPDir* first = scratch.m_dirCache.Folders().front();
        first->AddListingLine(*entries, "-rw-r--r--   1 u g 1234 Jan 01  2020 cached.txt", &type);
        first->AddListingLine(*entries, "drwxr-xr-x   2 u g 4096 Jan 01  2020 sub", &type);
        first->SetEntries(entries);
        first->m_bNotListed = FALSE;
        // A current folder outside the cache stores a path that names none.
        CFTPDir outside(nullptr, current ? current : "/");
        CFTPDir* cached = current ? scratch.FindFolder(current) : nullptr;
        scratch.m_pCurrentDir = !current ? nullptr : cached ? cached : &outside;
        scratch.SaveCache(profile);
        scratch.m_pCurrentDir = nullptr;
    }
    void StoreProfile(const CConProfile& profile) { ASSERT_TRUE(CConProfile(profile).Save()); }

    RegistrySandbox m_registry;
    Sandbox m_sandbox;
    ScopedEnv m_dataHome;
    std::vector<std::string> m_seen;
    FakeView m_list{"list", m_seen};
    FakeView m_tree{"tree", m_seen};
    std::vector<std::string> m_questions;
    int m_answer = 6;  // Yes
    std::vector<std::string> m_titles;
    DocWindow m_window;
    std::unique_ptr<CCorvaneDoc> m_doc;
};

TEST_F(DocumentTest, ConnectListsTheFirstFolderAndDisconnectClearsEverything) {
    PyFtpd server;
    fs::create_directories(server.root() / "init");
    WriteWholeFile(server.root() / "init" / "a.txt", "a");
    CConProfile profile = Profile(server.port());
    profile.m_strInitialPath = "/init";
    ASSERT_TRUE(m_doc->Connect(&profile));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 0 -", "tree 0 -"})) << "the views clear first";
    EXPECT_EQ(m_doc->GetTitle().str(), "site");
    EXPECT_EQ(g_strCurProfile.str(), "site");
    ASSERT_NE(m_doc->GetConnectionProfile(), nullptr);
    EXPECT_EQ(m_doc->GetConnectionProfile()->m_nPort, server.port());
    ASSERT_EQ(m_doc->m_dirCache.GetCount(), 1u);
    CFTPDir* root = m_doc->m_pCurrentDir;
    EXPECT_EQ(root, m_doc->m_dirCache.Folders().front());
    EXPECT_EQ(m_doc->m_pPreviousDir, nullptr);

    ASSERT_TRUE(Serve([&] { return !m_seen.empty(); }));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 1 /init/", "tree 1 /init/"}));
    EXPECT_EQ(Names(root), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(m_doc->GetCurrentPath().str(), "/init/");

    m_doc->Disconnect();
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 0 -", "tree 0 -"}));
    EXPECT_EQ(m_doc->m_pConnection, nullptr);
    EXPECT_EQ(m_doc->GetConnectionProfile(), nullptr);
    EXPECT_TRUE(m_doc->m_dirCache.IsEmpty());
    EXPECT_EQ(m_doc->m_pCurrentDir, nullptr);
    EXPECT_EQ(m_doc->m_pPreviousDir, nullptr);
    EXPECT_EQ(m_doc->GetCurrentPath().str(), "");
    EXPECT_EQ(m_titles.back(), "") << "the caption follows the title";
    EXPECT_EQ(g_strCurProfile.str(), "site") << "kept after a disconnect";
    EXPECT_TRUE(m_questions.empty());
}

// A refused login leaves the document not connected: nothing listed, the
// views cleared, no title, the reason in the status; with the cache flag
// the cached folders shown at once go again when the first command's login
// is refused, and the cache file stays.
TEST_F(DocumentTest, ARefusedLoginEndsTheConnection) {
    struct Case {
        const char* name;
        bool cached;
    } cases[] = {{"first folder", false}, {"cached folders", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PyFtpd::Options options;
        options.anonymous = false;
        options.user = "bob";
        options.password = "secret";
        PyFtpd server(m_sandbox, options);
        CConProfile profile = Profile(server.port());
        profile.m_bAnonLogin = FALSE;
        profile.m_strLogin = "bob";
        profile.m_strPassword = "wrong";
        profile.m_bCacheData = c.cached;
        if (c.cached) {
            StoreProfile(profile);
            WriteCache("site", {"/", "/sub/"}, "/");
        }
        ASSERT_TRUE(m_doc->Connect(&profile));
        ASSERT_TRUE(m_doc->IsConnected());
        if (c.cached) {
            EXPECT_EQ(CachedPaths(*m_doc), (std::vector<std::string>{"/", "/sub/"}));
            m_doc->RefreshFolder("/");
        }
        Seen();
        ASSERT_TRUE(Serve([&] { return !m_doc->IsConnected(); }, 20s));
        EXPECT_EQ(Seen(), (std::vector<std::string>{"list 0 -", "tree 0 -"}));
        EXPECT_TRUE(m_doc->m_dirCache.IsEmpty());
        EXPECT_EQ(m_doc->m_pCurrentDir, nullptr);
        EXPECT_EQ(m_doc->GetTitle().str(), "");
        EXPECT_TRUE(m_window.m_listed.empty()) << "nothing was listed";
        EXPECT_EQ(GetStatusText().str(), "Error logging on to: site");
        EXPECT_EQ(fs::exists(CacheFile("site")), c.cached);
        std::vector<std::string> log;
        CString line;
        while (g_logQueue.Pop(line)) log.push_back(line.str());
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("530 ", 0) == 0; }))
            << "the server's refusal is in the log";
        m_doc->OnConnectFailed();  // a late message of the ended connection
        EXPECT_EQ(Seen(), std::vector<std::string>{});
    }
}

TEST_F(DocumentTest, FolderLookupsCompareWholePathKeysWithCase) {
    auto* lower = new CFTPDir(nullptr, "/pub");
    auto* upper = new CFTPDir(nullptr, "/Pub/");
    m_doc->AddFolder(lower);
    m_doc->AddFolder(upper);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"tree 0 /pub/", "tree 0 /Pub/"})) << "added folders go to the tree";
    struct Case {
        const char* path;
        CFTPDir* found;
    } cases[] = {{"/pub/", lower}, {"/pub", lower}, {"/Pub", upper}, {"/PUB/", nullptr},
                 {"/pub//", nullptr}, {"pub/", nullptr}, {"", nullptr}};
    for (const auto& c : cases) EXPECT_EQ(m_doc->FindFolder(c.path), c.found) << c.path;

    // Without a connection nothing new can be listed: the current folder stays.
    m_doc->m_pCurrentDir = lower;
    EXPECT_FALSE(m_doc->GoToFolder("/other/", nullptr));
    EXPECT_EQ(m_doc->m_pCurrentDir, lower);
    EXPECT_EQ(m_doc->FindFolder("/other/"), nullptr);
    EXPECT_EQ(m_doc->m_dirCache.GetCount(), 2u);
    EXPECT_TRUE(Seen().empty());
}

TEST_F(DocumentTest, FolderNotificationsBecomeHints) {
    CConProfile profile = Profile(RefusedPort());
    profile.m_strInitialPath = "/root";
    ASSERT_TRUE(m_doc->Connect(&profile));
    CFTPDir* root = m_doc->m_pCurrentDir;
    auto* other = new CFTPDir(m_doc->m_pConnection, "/other/");
    m_doc->AddFolder(other);
    CFTPDir stranger(nullptr, "/stranger/");
    Seen();

    struct Case {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> seen;
    } cases[] = {
        {"listed current", [&] { m_doc->OnFolderUpdated(root); }, {"list 1 /root/", "tree 1 /root/"}},
        {"listed other", [&] { m_doc->OnFolderUpdated(other); }, {"tree 0 /other/"}},
        {"listed, not cached", [&] { m_doc->OnFolderUpdated(&stranger); }, {}},
        {"descriptions of current", [&] { m_doc->OnFolderContentsChanged(root); }, {"list 2 /root/"}},
        {"descriptions of other", [&] { m_doc->OnFolderContentsChanged(other); }, {}},
        {"refresh of other", [&] { m_doc->RefreshFolder("/other"); }, {}},
        {"refresh of current", [&] { m_doc->RefreshFolder("/root/"); }, {"list 3 -", "tree 3 -"}},
        {"refresh, not cached", [&] { m_doc->RefreshFolder("/stranger/"); }, {}},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_EQ(Seen(), c.seen) << c.what;
    }
    EXPECT_FALSE(stranger.m_bListing) << "a folder that is not cached is not listed";

    m_doc->Disconnect();
    Seen();
    m_doc->OnFolderUpdated(&stranger);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 0 -", "tree 0 -"})) << "not connected: the views clear";
}

TEST_F(DocumentTest, RemovingTheCurrentOrPreviousFolder) {
    struct Case {
        const char* what;
        int current, previous, removed;  // indexes into a, b; -1 none
        const char* currentAfter;        // path, or nullptr
        const char* previousAfter;
        std::vector<std::string> seen;
    } cases[] = {
        {"the current", 1, 0, 1, "/a/", "/a/", {"list 0 /a/"}},
        {"the previous", 1, 0, 0, "/b/", nullptr, {}},
        {"current and previous", 1, 1, 1, nullptr, nullptr, {"list 0 -"}},
        {"another", 1, 1, 0, "/b/", "/b/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFTPDir* folders[] = {new CFTPDir(nullptr, "/a/"), new CFTPDir(nullptr, "/b/")};
        for (CFTPDir* f : folders) m_doc->m_dirCache.Add(f);
        m_doc->m_pCurrentDir = folders[c.current];
        m_doc->m_pPreviousDir = folders[c.previous];
        m_doc->RemoveFolder(folders[c.removed]);
        EXPECT_EQ(m_doc->m_dirCache.GetCount(), 1u);
        EXPECT_EQ(m_doc->FindFolder(c.removed ? "/b/" : "/a/"), nullptr);
        EXPECT_EQ(m_doc->m_pCurrentDir ? m_doc->m_pCurrentDir->GetPath().str() : "-",
                  c.currentAfter ? c.currentAfter : "-");
        EXPECT_EQ(m_doc->m_pPreviousDir ? m_doc->m_pPreviousDir->GetPath().str() : "-",
                  c.previousAfter ? c.previousAfter : "-");
        EXPECT_EQ(Seen(), c.seen);
        m_doc->RemoveFolder(folders[c.removed]);  // no longer cached: nothing
        EXPECT_TRUE(Seen().empty());
        m_doc->DeleteContents();
        Seen();
    }
}

TEST_F(DocumentTest, GoingToCachedAndNewFolders) {
    PyFtpd server;
    fs::create_directories(server.root() / "sub");
    fs::create_directories(server.root() / "new");
    WriteWholeFile(server.root() / "sub" / "s.txt", "s");
    CConProfile profile = Profile(server.port());
    ASSERT_TRUE(m_doc->Connect(&profile));
    CFTPDir* root = m_doc->m_pCurrentDir;
    ASSERT_TRUE(Serve([&] { return m_window.m_listed.size() == 1; }));
    ASSERT_EQ(root->GetPath().str(), "/");
    auto* sub = new CFTPDir(m_doc->m_pConnection, "/sub/");
    m_doc->AddFolder(sub);
    Seen();

    // Cached, never listed: the list empties, the folder is listed and current.
    ASSERT_TRUE(m_doc->GoToFolder("/sub", &m_list));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 3 -", "tree 3 -", "tree 1 /sub/"}));
    EXPECT_EQ(m_doc->m_pCurrentDir, sub);
    EXPECT_EQ(m_doc->m_pPreviousDir, root);
    ASSERT_TRUE(Serve([&] { return !m_seen.empty(); }));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 1 /sub/", "tree 1 /sub/"}));
    EXPECT_EQ(Names(sub), std::vector<std::string>{"s.txt"});

    // New: cached at the end, current, listed.
    ASSERT_TRUE(m_doc->GoToFolder("/new/", &m_tree));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 0 /new/", "tree 0 /new/"}));
    EXPECT_EQ(CachedPaths(*m_doc), (std::vector<std::string>{"/", "/sub/", "/new/"}));
    EXPECT_EQ(m_doc->GetCurrentPath().str(), "/new/");
    EXPECT_EQ(m_doc->m_pPreviousDir, sub);
    ASSERT_TRUE(Serve([&] { return !m_seen.empty(); }));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 1 /new/", "tree 1 /new/"}));

    // Cached and listed: only made current, nothing listed.
    const size_t listings = m_window.m_listed.size();
    ASSERT_TRUE(m_doc->GoToFolder("/", nullptr));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 1 /", "tree 1 /"}));
    EXPECT_FALSE(Serve([&] { return m_window.m_listed.size() > listings; }, 300ms));

    // A folder the server refuses is current at once; its listing says so later.
    ASSERT_TRUE(m_doc->GoToFolder("/missing/", nullptr));
    CFTPDir* missing = m_doc->m_pCurrentDir;
    ASSERT_TRUE(Serve([&] { return m_window.m_listed.size() > listings; }));
    EXPECT_EQ(m_doc->m_pCurrentDir, missing);
    EXPECT_EQ(m_doc->m_pPreviousDir, root);
    EXPECT_EQ(missing->GetPath().str(), "") << "a folder that could not be entered";
}

TEST_F(DocumentTest, RemovingAFolderWhileItsListingIsQueuedOrRunning) {
    std::string listing;
    for (int i = 0; i < 40; ++i) listing += "-rw-r--r--   1 u g 1 Jan 01  2020 f" + std::to_string(i) + ".txt\r\n";
    FtpScript script;
    // The greeting comes late, so the first listing is still queued when its
    // folder goes; the second is running.
    Login(script.connection().sleepMs(800))
        .expect("CWD /b/")
        .send("250 Ok\r\n")
        .expect("TYPE A")
        .send("200 Ok\r\n")
        .expect("PASV")
        .pasv()
        .expect("LIST")
        .send("150 Here\r\n")
        .dataSend(listing, DataSendOptions{DataClose::Fin, 100, 50, 0})
        .send("226 Done\r\n")
        .waitClose();
    ScriptedFtpd server(script);
    WriteCache("site", {"/"}, "/");
    CConProfile profile = Profile(server.port());
    profile.m_bCacheData = TRUE;
    StoreProfile(profile);
    ASSERT_TRUE(m_doc->Connect(&profile));
    CFTPDir* root = m_doc->m_pCurrentDir;
    ASSERT_NE(root, nullptr);

    ASSERT_TRUE(m_doc->GoToFolder("/a/", nullptr));
    m_doc->RemoveFolder(m_doc->FindFolder("/a/"));
    EXPECT_EQ(m_doc->m_pCurrentDir, root);

    ASSERT_TRUE(m_doc->GoToFolder("/b/", nullptr));
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto lines = server.transcript();
            return !lines.empty() && lines.back() == "LIST";
        },
        10s));
    Seen();
    m_doc->RemoveFolder(m_doc->FindFolder("/b/"));
    EXPECT_EQ(m_doc->m_pCurrentDir, root);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 0 /"}));
    EXPECT_EQ(CachedPaths(*m_doc), std::vector<std::string>{"/"});
    ASSERT_TRUE(WaitFor([&] { return !server.events("data-sent").empty(); }, 10s));
    EXPECT_FALSE(Serve([&] { return !m_window.m_listed.empty(); }, 300ms))
        << "no notification about a removed folder";
    EXPECT_TRUE(server.mismatches().empty()) << "the withdrawn listing never ran";
}

TEST_F(DocumentTest, TheCacheIsStoredOnDisconnectAndLoadedWithoutTraffic) {
    PyFtpd::Options options;
    options.recordEvents = true;
    PyFtpd server(options);
    fs::create_directories(server.root() / "sub");
    WriteWholeFile(server.root() / "r.txt", "r");
    WriteWholeFile(server.root() / "sub" / "s.txt", "s");
    CConProfile profile = Profile(server.port());
    profile.m_bCacheData = TRUE;
    StoreProfile(profile);
    ASSERT_TRUE(m_doc->Connect(&profile));
    ASSERT_TRUE(Serve([&] { return m_window.m_listed.size() == 1; }));
    ASSERT_TRUE(m_doc->GoToFolder("/sub/", nullptr));
    ASSERT_TRUE(Serve([&] { return m_window.m_listed.size() == 2; }));
    m_doc->Disconnect();

    const fs::path file = CacheFile("site");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(DataFolder()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(DataFolder()), fs::directory_iterator()), 1)
        << "no new file left behind";
    const std::string bytes = ReadWholeFile(file);
    EXPECT_EQ(bytes.substr(0, 15), std::string("\x02\x00\xFF\xFF\x00\x00\x07\x00" "CFTPDir", 15))
        << "two folders, the first with its new-class tag";
    EXPECT_EQ(bytes.substr(bytes.size() - 6), "\x05/sub/") << "the current path last";

    auto connects = [&] {
        int n = 0;
        for (const auto& e : server.events()) n += e.event == "connect";
        return n;
    };
    const int before = connects();
    Seen();
    ASSERT_TRUE(m_doc->Connect(&profile));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 0 -", "tree 0 -", "list 1 /sub/", "tree 1 /sub/", "tree 0 /"}))
        << "the current folder at once, the other folders into the tree";
    EXPECT_EQ(CachedPaths(*m_doc), (std::vector<std::string>{"/", "/sub/"}));
    EXPECT_EQ(m_doc->GetCurrentPath().str(), "/sub/");
    EXPECT_EQ(m_doc->GetTitle().str(), "site");
    auto rootNames = Names(m_doc->FindFolder("/"));
    std::sort(rootNames.begin(), rootNames.end());
    EXPECT_EQ(rootNames, (std::vector<std::string>{"r.txt", "sub"}));
    EXPECT_EQ(Names(m_doc->m_pCurrentDir), std::vector<std::string>{"s.txt"});
    for (const CFTPDir* folder : m_doc->m_dirCache.Folders()) {
        EXPECT_EQ(folder->m_pSession, m_doc->m_pConnection);
        EXPECT_FALSE(folder->m_bNotListed);
    }
    EXPECT_FALSE(Serve([&] { return connects() > before; }, 500ms)) << "nothing connects before a command";

    m_doc->RefreshFolder("/sub/");
    ASSERT_TRUE(Serve([&] { return m_window.m_listed.size() == 3; }));
    EXPECT_EQ(connects(), before + 1);

    // The stored profile no longer keeps a cache: the file goes.
    profile.m_bCacheData = FALSE;
    StoreProfile(profile);
    m_doc->Disconnect();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DocumentTest, ABrokenCacheFileLeavesNothingInTheCache) {
    WriteCache("site", {"/a/", "/b/"}, "/b/");
    const std::string good = ReadWholeFile(CacheFile("site"));
    const size_t nameAt = good.find("CFTPDir");
    ASSERT_NE(nameAt, std::string::npos);
    std::string schema = good;
    schema[nameAt - 4] = 1;
    std::string unknown = good;
    unknown[nameAt + 6] = 'x';
    WriteCache("site", {"/a/", "/b/"}, "/c/");
    const std::string noSuchCurrent = ReadWholeFile(CacheFile("site"));
    WriteCache("site", {"/a/", "/b/"}, nullptr);
    const std::string noCurrent = ReadWholeFile(CacheFile("site"));

    // As a document file (no connection): all or nothing too.
    {
        CCorvaneDoc opened;
        CArchive whole(CArchive::load, good);
        opened.Serialize(whole);
        EXPECT_EQ(CachedPaths(opened), (std::vector<std::string>{"/a/", "/b/"}));
        EXPECT_EQ(opened.GetCurrentPath().str(), "/b/");
        opened.DeleteContents();
        CArchive cut(CArchive::load, std::string_view(good).substr(0, good.size() - 1));
        EXPECT_THROW(opened.Serialize(cut), CArchiveException);
        EXPECT_TRUE(opened.m_dirCache.IsEmpty());
        EXPECT_EQ(opened.m_pCurrentDir, nullptr);
    }

    struct Case {
        const char* what;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"whole", good, true},
        {"empty", "", false},
        {"the count only", good.substr(0, 2), false},
        {"cut in the first folder", good.substr(0, nameAt + 20), false},
        {"cut in the second folder", good.substr(0, good.rfind("/b/", good.size() - 4) + 2), false},
        {"cut in the current path", good.substr(0, good.size() - 1), false},
        {"another schema", schema, false},
        {"an unknown class", unknown, false},
        {"a current path of no folder", noSuchCurrent, false},
        {"no current path", noCurrent, false},
    };
    CConProfile profile = Profile(RefusedPort());
    profile.m_strInitialPath = "/start";
    profile.m_bCacheData = TRUE;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(CacheFile("site"), c.bytes);
        Seen();
        ASSERT_TRUE(m_doc->Connect(&profile));
        if (c.loads) {
            EXPECT_EQ(CachedPaths(*m_doc), (std::vector<std::string>{"/a/", "/b/"}));
            EXPECT_EQ(m_doc->GetCurrentPath().str(), "/b/");
        } else {
            EXPECT_EQ(CachedPaths(*m_doc), std::vector<std::string>{"/start/"}) << "a fresh first folder only";
            EXPECT_EQ(Seen(), (std::vector<std::string>{"list 0 -", "tree 0 -"}));
        }
        m_doc->Disconnect();  // never stored: the file stays as it was
        EXPECT_EQ(ReadWholeFile(CacheFile("site")), c.bytes);
    }
}

TEST_F(DocumentTest, ProfileNamesMakeDistinctPlainFileNames) {
    EXPECT_EQ(CFolderCache::FileName("site").str(), "site.dat");
    EXPECT_EQ(CFolderCache::FileName("a/b").str(), "a%2Fb.dat");
    EXPECT_EQ(CFolderCache::FileName("a%2Fb").str(), "a%252Fb.dat");
    EXPECT_EQ(CFolderCache::FileName(".x.").str(), "%2Ex..dat");
    EXPECT_EQ(CFolderCache::FileName("My Site (2)").str(), "My Site (2).dat");
    EXPECT_EQ(CFolderCache::FileName(std::string(251, 'a')).str(), std::string(251, 'a') + ".dat");

    const std::vector<std::string> names = {
        "site", "Site", "a/b", "a%2Fb", "a\\b", "a%5Cb", ".hidden", "%2Ehidden", ".", "..", "tab\tname",
        "\xC3\xBC", "%C3%BC", "x*?<>|:\"'$`", std::string(255, '/'), std::string(254, '/') + "%",
        std::string(252, 'a'), std::string(253, 'a'), std::string(200, '%') + "x", std::string(200, '%') + "y",
        std::string(84, '/') + "z"};
    std::set<std::string> files;
    for (const auto& name : names) {
        const std::string file = CFolderCache::FileName(name).str();
        SCOPED_TRACE(name + " -> " + file);
        EXPECT_TRUE(file.ends_with(".dat"));
        EXPECT_LE(file.size(), 255u);
        EXPECT_NE(file.front(), '.');
        for (unsigned char c : file) EXPECT_TRUE(c >= 0x20 && c < 0x7F && c != '/' && c != '\\') << int(c);
        EXPECT_TRUE(files.insert(file).second) << "shared with another name";
    }

    // Through the document: two profiles, two files.
    WriteCache("a/b", {"/one/"}, "/one/");
    WriteCache("a%2Fb", {"/two/"}, "/two/");
    EXPECT_NE(ReadWholeFile(CacheFile("a/b")).find("/one/"), std::string::npos);
    EXPECT_NE(ReadWholeFile(CacheFile("a%2Fb")).find("/two/"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(DataFolder()), fs::directory_iterator()), 2);
}

TEST_F(DocumentTest, TheCacheFolderIsTheUsersDataFolder) {
    const fs::path home = m_sandbox.makeFolder("home");
    ScopedEnv homeEnv("HOME", home.string());
    struct Case {
        std::optional<std::string> dataHome;
        fs::path folder;
    } cases[] = {
        {m_sandbox.file("xdg").string() + "/", m_sandbox.file("xdg") / "corvane"},
        {std::nullopt, home / ".local" / "share" / "corvane"},
        {std::string("relative/data"), home / ".local" / "share" / "corvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        m_dataHome.Set(c.dataHome);
        EXPECT_EQ(CFolderCache::GetFolder().str(), c.folder.string() + "/");
        EXPECT_EQ(fs::status(c.folder).permissions(), fs::perms::owner_all);
        EXPECT_EQ(CFolderCache::FilePath("a/b").str(), (c.folder / "a%2Fb.dat").string());
    }
    // A file in the way: no folder, no path.
    WriteWholeFile(m_sandbox.file("blocked") / "corvane", "x");
    m_dataHome.Set(m_sandbox.file("blocked").string());
    EXPECT_EQ(CFolderCache::GetFolder().str(), "");
    EXPECT_EQ(CFolderCache::FilePath("site").str(), "");
}

TEST_F(DocumentTest, AFailedWriteLeavesTheOldFile) {
    WriteCache("site", {"/a/"}, "/a/");
    const fs::path file = CacheFile("site");
    const std::string old = ReadWholeFile(file);
    const CString path = file.string();

    EXPECT_FALSE(CFolderCache::StoreFile(path, [](CArchive& ar) {
        ar << CString(std::string(10000, 'x'));  // past the first buffer
        throw CArchiveException(CArchiveException::genericException, CString());
    }));
    EXPECT_EQ(ReadWholeFile(file), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(DataFolder()), fs::directory_iterator()), 1);

    if (geteuid() != 0) {
        fs::permissions(DataFolder(), fs::perms::owner_read | fs::perms::owner_exec);
        CCorvaneDoc other;
        other.m_dirCache.Add(new CFTPDir(nullptr, "/new/"));
        other.SaveCache("site");
        fs::permissions(DataFolder(), fs::perms::owner_all);
        EXPECT_EQ(ReadWholeFile(file), old);
    }
    EXPECT_TRUE(CFolderCache::StoreFile(path, [](CArchive& ar) { ar << CString("new"); }));
    EXPECT_EQ(ReadWholeFile(file), "\x03new");
}

TEST_F(DocumentTest, AProfileNeverStoredNeitherWritesNorDeletesItsFile) {
    struct Case {
        const char* what;
        bool cacheFlag;
        bool fileBefore;
    } cases[] = {{"no cache kept", false, true}, {"cache kept, no file", true, false}, {"cache kept", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(CacheFile("quick"));
        if (c.fileBefore) WriteCache("quick", {"/a/"}, "/a/");
        const std::string before = c.fileBefore ? ReadWholeFile(CacheFile("quick")) : "";
        CConProfile profile = Profile(RefusedPort(), "quick");
        profile.m_bCacheData = c.cacheFlag ? TRUE : FALSE;
        ASSERT_TRUE(m_doc->Connect(&profile));
        EXPECT_EQ(m_doc->GetCurrentPath().str(), c.cacheFlag && c.fileBefore ? "/a/" : "/");
        ASSERT_TRUE(m_doc->GoToFolder("/more/", nullptr));
        m_doc->Disconnect();
        EXPECT_EQ(fs::exists(CacheFile("quick")), c.fileBefore);
        if (c.fileBefore) {
            EXPECT_EQ(ReadWholeFile(CacheFile("quick")), before);
        }
    }
}

TEST_F(DocumentTest, ARunningForegroundTransferIsOnlyEndedOnYes) {
    PyFtpd::Options options;
    options.rateBytesPerSecond = 64 * 1024;
    PyFtpd server(options);
    WriteWholeFile(server.root() / "big.bin", std::string(4 << 20, 'x'));
    CConProfile profile = Profile(server.port());
    ASSERT_TRUE(m_doc->Connect(&profile));
    ASSERT_TRUE(Serve([&] { return m_window.m_listed.size() == 1; }));
    std::shared_ptr<const CFTPEntries> keep;
    CFTPItem* big = m_doc->m_pCurrentDir->FindFileEntry("big.bin", &keep);
    ASSERT_NE(big, nullptr);
    CSiteConnection* connection = m_doc->m_pConnection;
    ASSERT_TRUE(connection->Download(big, m_sandbox.file("big.bin").c_str(), FALSE));
    ASSERT_TRUE(Serve([&] { return connection->m_bTransferring.load() != FALSE; }));
    Seen();

    m_answer = 7;  // No
    CConProfile other = Profile(RefusedPort(), "other");
    EXPECT_FALSE(m_doc->Connect(&other));
    m_doc->Disconnect();
    EXPECT_FALSE(m_doc->CanCloseFrame());
    const std::string question =
        "A file transfer is currently active.  Do you want to cancel the transfer? | " + std::to_string(0x4 | 0x30);
    EXPECT_EQ(m_questions, std::vector<std::string>(3, question));
    EXPECT_EQ(m_doc->m_pConnection, connection);
    EXPECT_EQ(m_doc->GetTitle().str(), "site");
    EXPECT_EQ(CachedPaths(*m_doc), std::vector<std::string>{"/"});
    EXPECT_TRUE(Seen().empty());
    EXPECT_EQ(g_strCurProfile.str(), "site");

    m_answer = 6;  // Yes
    EXPECT_TRUE(m_doc->CanCloseFrame());
    EXPECT_EQ(m_questions.size(), 4u);
    EXPECT_EQ(m_doc->m_pConnection, nullptr);
    EXPECT_TRUE(m_doc->m_dirCache.IsEmpty());
}

TEST_F(DocumentTest, ANewDocumentTakesTheTransferMode) {
    struct Case {
        std::optional<int> stored;
        int mode;
    } cases[] = {{std::nullopt, 0}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        if (c.stored) WriteProfileInt("Settings", "TransferMode", *c.stored);
        g_nTransferMode = 5;
        EXPECT_TRUE(m_doc->OnNewDocument());
        EXPECT_EQ(g_nTransferMode.load(), c.mode);
    }
    g_nTransferMode = 0;
}

TEST_F(DocumentTest, AViewRemovedDuringABroadcastIsSkipped) {
    FakeView log("log", m_seen);
    m_doc->AddView(&log);
    EXPECT_EQ(log.GetDocument(), m_doc.get());
    m_list.m_onUpdate = [&] { m_doc->RemoveView(&m_tree); };
    m_doc->UpdateAllViews(nullptr, HINT_FOLDER, nullptr);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"list 0 -", "log 0 -"}));
    EXPECT_EQ(m_tree.GetDocument(), nullptr);
    log.m_onUpdate = [&] { m_doc->RemoveView(&log); };
    m_list.m_onUpdate = nullptr;
    m_doc->UpdateAllViews(&m_list, HINT_CURRENT, nullptr);
    m_doc->UpdateAllViews(nullptr, HINT_CURRENT, nullptr);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"log 1 -", "list 1 -"}));
}

}  // namespace
