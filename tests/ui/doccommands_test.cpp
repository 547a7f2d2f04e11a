// The document's own commands in the main window under Xvfb, against
// pyftpdlib on 127.0.0.1: Quick Connect, Quote, Cancel, Ascii and Binary,
// Remember, Go To, Upload, the Transfer Manager command and Debug.
#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conprofile.h"
#include "corvanedoc.h"
#include "ftp_servers.h"
#include "ftpdir.h"
#include "gotodlg.h"
#include "logindlg.h"
#include "asyncsocket.h"
#include "hostlookup.h"
#include "logview.h"
#include "mainframe.h"
#include "mainmenus.h"
#include "mainwnd.h"
#include "msgbox.h"
#include "quickconnectdlg.h"
#include "quotedlg.h"
#include "reghelpers.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "settings.h"
#include "stringlists.h"
#include "transfer_helpers.h"
#include "transjob.h"
#include "transmandlg.h"
#include "transprogress.h"
#include "uiquestion.h"
#include "frame_test_support.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kToolsRemember = 32822;
constexpr int kWindowTransferManager = 32826;
constexpr int kToolsDebug = 32847;
constexpr int kToolsQuote = 32851;
constexpr const char* kEmail = "me@example.test";

struct UpdateState {
    bool enabled;
    bool checked;
};

class DocCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSetting(settings::kEmail, kEmail);
        SetEngineMessageBoxHandler([](const CString&, UINT) { return IDNO; });
    }
    void TearDown() override {
        if (m_frame) Close();
        SetEngineMessageBoxHandler({});
    }

    void Open() {
        ASSERT_TRUE(OpenMainFrame(m_frame, m_handle, wxSize(900, 640), [this](CMainFrame&) {
            Doc()->m_runModal = [this](wxDialog& dlg) {
                ++m_dialogs;
                return m_answer ? m_answer(dlg) : wxID_CANCEL;
            };
        }));
    }
    void Close() {
        RunOnUiThread([&] {
            Doc()->Disconnect();
            m_frame->Close();
        });
        ASSERT_TRUE(WaitDestroyed(m_handle, m_frame, 30s));
        m_frame = nullptr;
    }
    CCorvaneDoc* Doc() const { return m_frame->GetDocument(); }
    void Run(const std::function<void()>& fn) { ASSERT_TRUE(RunOnUiThread(fn)); }
    // A command as the menus, tool bar and keys give it to the window.
    void Command(int id) {
        Run([&] {
            wxCommandEvent event(wxEVT_MENU, WxCommandId(id));
            m_frame->GetEventHandler()->ProcessEvent(event);
        });
    }
    UpdateState Update(int id) {
        return OnUi<UpdateState>([&] {
            wxUpdateUIEvent event(WxCommandId(id));
            m_frame->GetEventHandler()->ProcessEvent(event);
            return UpdateState{!event.GetSetEnabled() || event.GetEnabled(), event.GetChecked()};
        });
    }
    void ConnectTo(std::uint16_t port) {
        const CConProfile p = LoopbackProfile("Site", port);
        Run([&] { Doc()->Connect(&p); });
        ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));
    }
    // The current folder is path and a listing of it has been read.
    bool ListedAt(const char* path) {
        return OnUi<bool>([&] {
            CFTPDir* folder = Doc()->GetCurrentPath() == path ? Doc()->FindFolder(path) : nullptr;
            return folder && !folder->m_bListing && !folder->m_bNotListed;
        });
    }
    std::string CurrentPath() {
        return OnUi<std::string>([&] { return std::string(Doc()->GetCurrentPath()); });
    }
    std::string LogText() {
        return OnUi<std::string>([&] { return m_frame->m_pLog->GetValue().utf8_string(); });
    }
    // The line logged right after the last one holding the command; empty
    // when none.
    std::string ReplyAfter(const std::string& command) {
        const std::string log = LogText();
        const auto at = log.rfind(command);
        if (at == std::string::npos) return {};
        const auto start = log.find('\n', at);
        if (start == std::string::npos) return {};
        std::string line = log.substr(start + 1, log.find('\n', start + 1) - start - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    bool WaitersEnded() {
        return OnUi<bool>([&] {
            for (HANDLE thread : Doc()->m_waitThreads)
                if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
            return true;
        });
    }
    static int CommandCount(const PyFtpd& server, const std::string& verb) {
        int n = 0;
        for (const PyFtpdEvent& e : server.events()) n += e.event == "command" && e.name.ends_with(verb);
        return n;
    }
    static bool HasCommand(const PyFtpd& server, const std::string& verb) { return CommandCount(server, verb) > 0; }
    // Quote through its dialog.
    void Quote(const char* line) {
        m_answer = [line](wxDialog& dlg) {
            auto* quote = dynamic_cast<CQuoteDlg*>(&dlg);
            if (!quote) return wxID_CANCEL;
            quote->m_strCommand = line;
            return wxID_OK;
        };
        Command(kToolsQuote);
    }

    RegistrySandbox m_registry;
    CMainFrame* m_frame = nullptr;
    UiWindowHandle m_handle;
    std::function<int(wxDialog&)> m_answer;  // empty: every dialog is cancelled
    int m_dialogs = 0;
};

// ---- Quick Connect ----

struct QuickCase {
    const char* text;
    bool downloadFile;
    const char* host;
    const char* user;
    const char* password;  // nullptr: Settings "Email"
    const char* folder;
    const char* file;
    unsigned port = 21;
};

TEST(QuickConnectProfile, TakesAHostWholeAndSplitsAnFtpUrlKeepingItsCase) {
    RegistrySandbox registry;
    WriteSetting(settings::kEmail, kEmail);
    const QuickCase cases[] = {
        {"ftp.example.com", true, "ftp.example.com", "anonymous", nullptr, "", ""},
        {"ftp.example.com:2121", false, "ftp.example.com:2121", "anonymous", nullptr, "", ""},
        {"http://host/a.txt", true, "http://host/a.txt", "anonymous", nullptr, "", ""},
        {"ftp://Host.Example.COM", true, "Host.Example.COM", "anonymous", nullptr, "", ""},
        {"FTP://Bob:PassWord@Host/Pub/File.TXT", false, "Host", "Bob", "PassWord", "/Pub/File.TXT", ""},
        {"fTp://Bob:PassWord@Host/Pub/File.TXT", true, "Host", "Bob", "PassWord", "/Pub", "File.TXT"},
        {"ftp://host/pub/", true, "host", "anonymous", nullptr, "/pub/", ""},
        {"ftp://host/", true, "host", "anonymous", nullptr, "/", ""},
        {"ftp://host/a.zip", true, "host", "anonymous", nullptr, "", "a.zip"},
        {"ftp://bob@host/pub", false, "host", "bob", nullptr, "/pub", ""},
        {"ftp://a:b:c@host/", false, "host", "a:b", "c", "/", ""},
        {"ftp://bob:@host", false, "host", "bob", "", "", ""},
        {"ftp://me@mail@host/x", false, "host", "me@mail", nullptr, "/x", ""},
        {"ftp://u:p@host/mail@box/f.txt", true, "host", "u", "p", "/mail@box", "f.txt"},
        {"ftp://host/in@box/", false, "host", "anonymous", nullptr, "/in@box/", ""},
        {"ftp://u:p@host:2121/pub", false, "host", "u", "p", "/pub", "", 2121},
        {"ftp://u:p@host:2121/pub/f.txt", true, "host", "u", "p", "/pub", "f.txt", 2121},
        {"ftp://user:pw@[::1]:2121/", false, "[::1]", "user", "pw", "/", "", 2121},
        {"ftp://host:0/", false, "host:0", "anonymous", nullptr, "/", ""},
        {"ftp://host:65536/", false, "host:65536", "anonymous", nullptr, "/", ""},
        {"ftp://host:abc/", false, "host:abc", "anonymous", nullptr, "/", ""},
        {"ftp://host:/", false, "host:", "anonymous", nullptr, "/", ""},
        {"ftp://", true, "", "anonymous", nullptr, "", ""},
    };
    for (const QuickCase& c : cases) {
        SCOPED_TRACE(c.text);
        const CConProfile p = CCorvaneDoc::QuickConnectProfile(c.text, c.downloadFile);
        EXPECT_EQ(std::string(p.m_strName), c.host);
        EXPECT_EQ(std::string(p.m_strHost), c.host);
        EXPECT_EQ(std::string(p.m_strLogin), c.user);
        EXPECT_EQ(std::string(p.m_strPassword), c.password ? c.password : kEmail);
        EXPECT_EQ(std::string(p.m_strInitialPath), c.folder);
        EXPECT_EQ(std::string(p.m_strFetchFile), c.file);
        EXPECT_TRUE(p.m_bAnonLogin);
        EXPECT_EQ(p.m_nPort, c.port);
    }
}

TEST_F(DocCommandsTest, QuickConnectRemembersTheAddressWithoutItsPasswordAndConnectsWithIt) {
    struct Case {
        const char* text;
        const char* password;  // what the connection logs in with
        const char* remembered;
    };
    const Case cases[] = {
        {"ftp://bob:s3cret@127.0.0.1/pub/", "s3cret", "ftp://bob@127.0.0.1/pub/"},
        {"FTP://bob:s3cret@127.0.0.1", "s3cret", "FTP://bob@127.0.0.1"},
        {"ftp://bob:x:s3cret@127.0.0.1/", "s3cret", "ftp://bob:x:@127.0.0.1/"},  // user "bob:x"
        {"ftp://bob:s3c@ret@127.0.0.1/in@box/", "s3c@ret", "ftp://bob@127.0.0.1/in@box/"},
        {"ftp://bob:s3cret@127.0.0.1/pub/a@b.txt", "s3cret", "ftp://bob@127.0.0.1/pub/a@b.txt"},
        {"127.0.0.1", kEmail, "127.0.0.1"},
    };
    Open();
    std::string previous;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string preset = "-";
        m_answer = [&](wxDialog& dlg) {
            auto* quick = dynamic_cast<CQuickConnectDlg*>(&dlg);
            if (!quick) return wxID_CANCEL;
            preset = std::string(quick->m_strSite);
            quick->m_strSite = c.text;
            return wxID_OK;
        };
        // The connection's profile is read in the command's own turn: with
        // nothing listening at the address the connection ends soon after,
        // and the next case waits until it has.
        SetStatusText("");
        CConProfile used("");
        bool connected = false;
        Run([&] {
            wxCommandEvent event(wxEVT_MENU, WxCommandId(ID_TOOLS_QUICK_CONNECT));
            m_frame->GetEventHandler()->ProcessEvent(event);
            if (const CConProfile* p = Doc()->GetConnectionProfile()) {
                used = CConProfile(*p);
                connected = true;
            }
        });
        EXPECT_EQ(preset, previous);
        const std::string stored(ReadSetting(settings::kQuickConnect));
        EXPECT_EQ(stored, c.remembered);
        if (std::string(c.password) != kEmail) {
            EXPECT_EQ(stored.find(c.password), std::string::npos);
        }
        ASSERT_TRUE(connected);
        EXPECT_EQ(std::string(used.m_strHost), "127.0.0.1");
        EXPECT_EQ(std::string(used.m_strPassword), c.password);
        EXPECT_TRUE(WaitFor([] { return GetStatusText() == "Error connecting to: 127.0.0.1"; }, kDeadline));
        previous = stored;
    }
    // Cancelled: no connection made, nothing remembered.
    Run([&] { Doc()->Disconnect(); });
    m_answer = {};
    Command(ID_TOOLS_QUICK_CONNECT);
    EXPECT_EQ(std::string(ReadSetting(settings::kQuickConnect)), previous);
    EXPECT_FALSE(OnUi<bool>([&] { return Doc()->IsConnected() != FALSE; }));
    CConProfile stored("127.0.0.1");
    EXPECT_FALSE(stored.Load()) << "the profile is not saved";
}

TEST_F(DocCommandsTest, AnFtpUrlWithAPortAndDownloadFileGoesToTheFilesFolderAndFetchesIt) {
    PyFtpd::Options options;
    options.anonymous = false;
    options.user = "bob";
    options.password = "s3cret";
    PyFtpd server(options);
    WriteWholeFile(server.root() / "pub" / "Notes.TXT", "the notes\n");
    Sandbox box;
    // The host is an address without the port: no name is looked up.
    struct Asked {
        std::mutex lock;
        std::vector<std::string> names;
    };
    auto asked = std::make_shared<Asked>();
    HostResolver previous = SetHostResolver([asked](const std::string& name, std::vector<in_addr>&) {
        std::lock_guard<std::mutex> guard(asked->lock);
        asked->names.push_back(name);
        return WSAHOST_NOT_FOUND;
    });
    Open();
    const std::string url = "ftp://bob:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/pub/Notes.TXT";
    CConProfile p = CCorvaneDoc::QuickConnectProfile(url.c_str(), TRUE);
    p.m_strDownloadPath = box.path().c_str();
    Run([&] { Doc()->Connect(&p); });
    const bool listed = WaitFor([&] { return ListedAt("/pub/"); }, kDeadline);
    SetHostResolver(previous);
    {
        std::lock_guard<std::mutex> guard(asked->lock);
        EXPECT_EQ(asked->names, std::vector<std::string>{});
    }
    ASSERT_TRUE(listed) << CurrentPath();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(box.path() / "Notes.TXT"); }, kDeadline));
    EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(box.path() / "Notes.TXT") == "the notes\n"; }, kDeadline));
}

// ---- Quote and Cancel ----

TEST_F(DocCommandsTest, QuoteSendsTheLineAsItStandsAndTheReplyReachesTheLog) {
    PyFtpd::Options options;
    options.recordEvents = true;
    PyFtpd server(options);
    Open();
    EXPECT_FALSE(Update(kToolsQuote).enabled);
    Quote("HELP NOOP");
    EXPECT_EQ(m_dialogs, 0) << "no dialog while not connected";
    ConnectTo(server.port());
    EXPECT_TRUE(Update(kToolsQuote).enabled);
    Quote("HELP NOOP");
    EXPECT_EQ(m_dialogs, 1);
    ASSERT_TRUE(WaitFor([&] { return ReplyAfter("HELP NOOP").starts_with("214"); }, kDeadline)) << LogText();
    const auto events = server.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const PyFtpdEvent& e) {
        return e.event == "command" && e.name == "HELP" && e.arg == "NOOP";
    }));
    m_answer = {};
    Command(kToolsQuote);
    EXPECT_EQ(m_dialogs, 2);
    EXPECT_EQ(LogText().find("HELP NOOP"), LogText().rfind("HELP NOOP")) << "Cancel sends nothing";
}

TEST_F(DocCommandsTest, CancelBreaksOffALongListingOrDownloadAndTheNextCommandGetsItsOwnReply) {
    for (const bool listing : {true, false}) {
        SCOPED_TRACE(listing ? "listing" : "download");
        PyFtpd::Options options;
        options.recordEvents = true;
        options.rateBytesPerSecond = 16 * 1024;  // full speed for the first 32 KB only
        PyFtpd server(options);
        for (int i = 0; i < 5000; ++i) WriteWholeFile(server.root() / "big" / ("file" + std::to_string(i)), "");
        WriteWholeFile(server.root() / "big.bin", std::string(2 << 20, 'x'));
        Sandbox box;
        WriteSetting(settings::kTransDlgThreshold, 1 << 20);  // a quiet retrieval
        WriteSetting(settings::kBgTransThreshold, 1 << 20);
        Open();
        EXPECT_FALSE(Update(ID_TOOLS_CANCEL).enabled) << "not connected";
        ConnectTo(server.port());
        ASSERT_TRUE(WaitFor([&] { return !Update(ID_TOOLS_CANCEL).enabled; }, kDeadline)) << "idle";
        if (listing) {
            Run([&] { Doc()->GoToFolder("/big/", nullptr); });
            // The first listing was the login folder's.
            ASSERT_TRUE(WaitFor([&] { return CommandCount(server, "LIST") == 2; }, kDeadline));
        } else {
            // The root may be listed again after the cached one was shown.
            ASSERT_TRUE(WaitFor(
                [&] {
                    return OnUi<bool>([&] {
                        CFTPDir* root = Doc()->FindFolder("/");
                        return root && !root->m_bListing && root->FindFileEntry("big.bin") != nullptr;
                    });
                },
                kDeadline));
            Run([&] {
                CFTPDir* root = Doc()->FindFolder("/");
                CFTPItem* entry = root ? root->FindFileEntry("big.bin") : nullptr;
                ASSERT_NE(entry, nullptr);
                EXPECT_TRUE(Doc()->DownloadItem(entry, (box.path() / "big.bin").c_str()));
            });
            ASSERT_TRUE(WaitFor([&] { return HasCommand(server, "RETR"); }, kDeadline));
        }
        EXPECT_TRUE(Update(ID_TOOLS_CANCEL).enabled);
        Command(ID_TOOLS_CANCEL);
        // The Telnet interrupt goes before it, on the same line for the server.
        ASSERT_TRUE(WaitFor([&] { return CommandCount(server, "ABOR") > 0; }, kDeadline));
        Quote("HELP NOOP");
        ASSERT_TRUE(WaitFor([&] { return !ReplyAfter("HELP NOOP").empty(); }, kDeadline)) << LogText();
        EXPECT_TRUE(ReplyAfter("HELP NOOP").starts_with("214")) << LogText();
        if (listing) {
            EXPECT_TRUE(OnUi<bool>([&] { return !Doc()->FindFolder("/big/")->m_bListing; })) << "the listing has ended";
        } else {
            ASSERT_TRUE(WaitFor([&] { return WaitersEnded(); }, kDeadline));
            EXPECT_FALSE(fs::exists(box.path() / "big.bin")) << "a broken-off retrieval writes nothing";
        }
        ASSERT_TRUE(WaitFor([&] { return !Update(ID_TOOLS_CANCEL).enabled; }, kDeadline));
        Close();
    }
}

// ---- Ascii and Binary ----

TEST_F(DocCommandsTest, AsciiAndBinaryShowOneCheckMarkThatSurvivesARestart) {
    struct Step {
        int command;  // 0: none, only the restart
        int mode;
    };
    const Step steps[] = {{0, 0}, {ID_TOOLS_ASCII, 1}, {ID_TOOLS_ASCII, 1}, {ID_TOOLS_BINARY, 0}, {ID_TOOLS_ASCII, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        Open();
        if (s.command) Command(s.command);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(Update(ID_TOOLS_ASCII).checked, s.mode == 1);
            EXPECT_EQ(Update(ID_TOOLS_BINARY).checked, s.mode == 0);
            Run([&] {
                wxMenuBar* bar = m_frame->GetMenuBar();
                for (size_t i = 0; i < bar->GetMenuCount(); ++i) bar->GetMenu(i)->UpdateUI(m_frame);
                EXPECT_EQ(bar->IsChecked(WxCommandId(ID_TOOLS_ASCII)), s.mode == 1);
                EXPECT_EQ(bar->IsChecked(WxCommandId(ID_TOOLS_BINARY)), s.mode == 0);
            });
            EXPECT_TRUE(Update(ID_TOOLS_ASCII).enabled);
            EXPECT_TRUE(Update(ID_TOOLS_BINARY).enabled);
            EXPECT_EQ(g_nTransferMode.load(), s.mode);
            if (s.command) {
                EXPECT_EQ(ReadSetting(settings::kTransferMode), static_cast<UINT>(s.mode));
            }
            // The next start reads the setting.
            Close();
            g_nTransferMode = 5;
            Open();
        }
        Close();
    }
    g_nTransferMode = 0;
}

// Binary governs the files outside the ASCII list: the item says which
// types still go as ASCII, so the checked item tells what a transfer does.
TEST_F(DocCommandsTest, TheBinaryItemNamesTheTypesThatStillGoAsAscii) {
    const auto kept = *g_asciiExtensions.Snapshot();
    const struct {
        CRegStringList::Entries types;
        const char* shown;
    } cases[] = {
        {{".txt", ".htm", ".html"}, "Binary (Ascii for .txt .htm .html)"},
        {{}, "Binary"},
        {{".c", ".h", ".txt", ".log", ".md"}, "Binary (Ascii for .c .h .txt .log ...)"},
        {{".a&b"}, "Binary (Ascii for .a&b)"},
    };
    // The menu is sized before its first update: it is named in full from the start.
    g_asciiExtensions.Replace({".txt", ".htm", ".html"});
    Open();
    Run([&] {
        EXPECT_EQ(m_frame->GetMenuBar()->FindItem(WxCommandId(ID_TOOLS_BINARY))->GetItemLabelText().utf8_string(),
                  "Binary (Ascii for .txt .htm .html)");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        g_asciiExtensions.Replace(c.types);
        Run([&] {
            wxMenuBar* bar = m_frame->GetMenuBar();
            for (size_t i = 0; i < bar->GetMenuCount(); ++i) bar->GetMenu(i)->UpdateUI(m_frame);
            EXPECT_EQ(bar->FindItem(WxCommandId(ID_TOOLS_BINARY))->GetItemLabelText().utf8_string(), c.shown);
            EXPECT_EQ(bar->FindItem(WxCommandId(ID_TOOLS_ASCII))->GetItemLabelText().utf8_string(), "Ascii");
            EXPECT_TRUE(bar->IsChecked(WxCommandId(ID_TOOLS_BINARY)));
            EXPECT_EQ(m_frame->GetToolBar()->GetToolShortHelp(WxCommandId(ID_TOOLS_BINARY)), "Binary Mode");
        });
    }
    g_asciiExtensions.Replace(kept);
    Close();
}

// ---- Remember ----

TEST_F(DocCommandsTest, RememberSavesAQuickConnectionAsAnAnonymousProfileWithoutItsPassword) {
    PyFtpd::Options options;
    options.anonymous = false;
    options.user = "bob";
    options.password = "s3cret";
    PyFtpd server(options);
    fs::create_directories(server.root() / "sub");
    Open();
    EXPECT_FALSE(Update(kToolsRemember).enabled);
    CConProfile p = CCorvaneDoc::QuickConnectProfile("ftp://bob:s3cret@127.0.0.1/", FALSE);
    p.m_nPort = server.port();
    Run([&] { Doc()->Connect(&p); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));
    Run([&] { Doc()->GoToFolder("/sub/", nullptr); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/sub/"); }, kDeadline));
    EXPECT_TRUE(Update(kToolsRemember).enabled);
    Command(kToolsRemember);

    HKEY key = OpenRegKeyPath(HKEY_CURRENT_USER, "Software\\Corvane\\Profiles\\127.0.0.1");
    ASSERT_NE(key, nullptr);
    CString value;
    EXPECT_FALSE(ReadRegString(key, "Type", value)) << "no password stored";
    RegCloseKey(key);
    CConProfile stored("127.0.0.1");
    ASSERT_TRUE(stored.Load());
    EXPECT_TRUE(stored.m_bAnonLogin);
    EXPECT_EQ(std::string(stored.m_strHost), "127.0.0.1");
    EXPECT_EQ(std::string(stored.m_strLogin), "bob");
    EXPECT_EQ(std::string(stored.m_strInitialPath), "/sub");
    EXPECT_EQ(std::string(stored.m_strPassword), kEmail) << "the Email setting takes its place";
}

TEST_F(DocCommandsTest, RememberOnAQuickConnectionChangesOnlyTheFolderOfAStoredProfileOfThatName) {
    PyFtpd server;
    fs::create_directories(server.root() / "sub");
    CConProfile mine("127.0.0.1");
    mine.m_strHost = "127.0.0.1";
    mine.m_bAnonLogin = FALSE;
    mine.m_strLogin = "bob";
    mine.m_strPassword = "s3cret";
    mine.m_strDescription = "Bob's own";
    mine.m_strDownloadPath = "/tmp/bob";
    mine.m_nPort = 2121;
    mine.m_strInitialPath = "/home/bob";
    ASSERT_TRUE(mine.Save());
    Open();
    CConProfile p = CCorvaneDoc::QuickConnectProfile("127.0.0.1", FALSE);
    p.m_nPort = server.port();
    Run([&] { Doc()->Connect(&p); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));
    Run([&] { Doc()->GoToFolder("/sub/", nullptr); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/sub/"); }, kDeadline));
    Command(kToolsRemember);

    CConProfile stored("127.0.0.1");
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(std::string(stored.m_strInitialPath), "/sub");
    EXPECT_FALSE(stored.m_bAnonLogin);
    EXPECT_EQ(std::string(stored.m_strHost), "127.0.0.1");
    EXPECT_EQ(std::string(stored.m_strLogin), "bob");
    EXPECT_EQ(std::string(stored.m_strPassword), "s3cret");
    EXPECT_EQ(std::string(stored.m_strDescription), "Bob's own");
    EXPECT_EQ(std::string(stored.m_strDownloadPath), "/tmp/bob");
    EXPECT_EQ(stored.m_nPort, 2121u);
}

TEST_F(DocCommandsTest, RememberAfterTheLoginPromptStoresOnlyTheFolder) {
    PyFtpd::Options options;
    options.anonymous = false;
    options.user = "bob";
    options.password = "s3cret";
    PyFtpd server(options);
    fs::create_directories(server.root() / "sub");
    CConProfile mine = LoopbackProfile("Work", server.port());
    mine.m_bAnonLogin = FALSE;
    mine.m_strLogin = "alice";
    mine.m_strPassword = "";
    mine.m_strInitialPath = "/";
    ASSERT_TRUE(mine.Save());
    Open();
    m_frame->m_addRecent = [](LPCTSTR) {};
    m_frame->m_runModal = [](wxDialog& dlg) {
        auto* login = dynamic_cast<CLoginDlg*>(&dlg);
        if (!login) return wxID_CANCEL;
        login->m_strLogin = "bob";
        login->m_strPassword = "s3cret";
        return wxID_OK;
    };
    Run([&] { m_frame->ConnectToProfile("Work"); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));
    Run([&] { Doc()->GoToFolder("/sub/", nullptr); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/sub/"); }, kDeadline));
    Command(kToolsRemember);

    CConProfile stored("Work");
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(std::string(stored.m_strInitialPath), "/sub");
    EXPECT_EQ(std::string(stored.m_strLogin), "alice");
    EXPECT_TRUE(stored.m_strPassword.IsEmpty());
    EXPECT_FALSE(stored.m_bAnonLogin);
}

// ---- Go To ----

TEST_F(DocCommandsTest, GoToTakesBackslashesAsSlashes) {
    PyFtpd server;
    fs::create_directories(server.root() / "a" / "b");
    Open();
    EXPECT_FALSE(Update(ID_TOOLS_GOTO).enabled);
    ConnectTo(server.port());
    EXPECT_TRUE(Update(ID_TOOLS_GOTO).enabled);
    struct Case {
        const char* typed;
        const char* folder;
    };
    const Case cases[] = {{"\\a\\b", "/a/b/"}, {"/", "/"}, {"\\a\\b\\", "/a/b/"}, {"\\a", "/a/"},
                          {"b\\", "/a/b/"}, {"/a/b", "/a/b/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        bool offered = false;
        m_answer = [&](wxDialog& dlg) {
            auto* go = dynamic_cast<CGoToDlg*>(&dlg);
            if (!go) return wxID_CANCEL;
            // The cached folders are offered.
            offered = go->m_pFolders && std::any_of(go->m_pFolders->begin(), go->m_pFolders->end(),
                                                    [](CFTPDir* f) { return f->GetPath() == "/"; });
            go->m_strFolder = c.typed;
            return wxID_OK;
        };
        Command(ID_TOOLS_GOTO);
        EXPECT_TRUE(offered);
        EXPECT_EQ(CurrentPath(), c.folder);
        ASSERT_TRUE(WaitFor([&] { return ListedAt(c.folder); }, kDeadline));
    }
    m_answer = {};
    Command(ID_TOOLS_GOTO);
    EXPECT_EQ(CurrentPath(), "/a/b/") << "cancelled: no move";
}

// ---- Upload ----

TEST_F(DocCommandsTest, UploadSendsTheChosenFilesByteForByteIntoTheCurrentFolder) {
    PyFtpd::Options options;
    options.recordEvents = true;
    PyFtpd server(options);
    fs::create_directories(server.root() / "in");
    Sandbox box;
    std::string big(300 << 10, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    const std::string small = "line one\r\nline two\n\x00\xff";
    WriteWholeFile(box.path() / "big.bin", big);
    WriteWholeFile(box.path() / "small.bin", small);
    Open();
    EXPECT_FALSE(Update(ID_FILE_UPLOAD).enabled);
    CConProfile p = LoopbackProfile("Site", server.port());
    p.m_strInitialPath = "/in/";
    p.m_strDownloadPath = box.path().c_str();
    Run([&] { Doc()->Connect(&p); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/in/"); }, kDeadline));
    EXPECT_TRUE(Update(ID_FILE_UPLOAD).enabled);

    std::string startFolder;
    std::vector<CString> chosen;
    Doc()->m_askUploadFiles = [&](const CString& folder, std::vector<CString>& files) {
        startFolder = std::string(folder);
        files = chosen;
        return !chosen.empty();
    };
    Command(ID_FILE_UPLOAD);  // cancelled
    EXPECT_EQ(startFolder, box.path().string());
    chosen = {(box.path() / "big.bin").c_str(), (box.path() / "small.bin").c_str()};
    Command(ID_FILE_UPLOAD);
    ASSERT_TRUE(WaitFor(
        [&] {
            return fs::exists(server.root() / "in" / "big.bin") && fs::exists(server.root() / "in" / "small.bin") &&
                   ReadWholeFile(server.root() / "in" / "big.bin").size() == big.size();
        },
        kDeadline));
    EXPECT_EQ(ReadWholeFile(server.root() / "in" / "big.bin"), big);
    EXPECT_EQ(ReadWholeFile(server.root() / "in" / "small.bin"), small);
    // The folder is listed again once the transfers have passed.
    ASSERT_TRUE(WaitFor(
        [&] {
            return OnUi<bool>([&] {
                CFTPDir* in = Doc()->FindFolder("/in/");
                return in && !in->m_bListing && in->FindFileEntry("big.bin") && in->FindFileEntry("small.bin");
            });
        },
        kDeadline));
    int stores = 0;
    for (const PyFtpdEvent& e : server.events()) stores += e.event == "command" && e.name == "STOR";
    EXPECT_EQ(stores, 2) << "the cancelled dialog queued nothing";
}

// ---- The Transfer Manager ----

TEST_F(DocCommandsTest, TheTransferManagerCommandOpensOneWindowAndBringsItBack) {
    Open();
    Run([&] { EXPECT_EQ(Doc()->GetTransferManager(), nullptr); });
    std::shared_ptr<std::atomic<bool>> mapped;
    Run([&] {
        wxCommandEvent event(wxEVT_MENU, WxCommandId(kWindowTransferManager));
        m_frame->GetEventHandler()->ProcessEvent(event);
        if (CTransManDlg* opened = Doc()->GetTransferManager()) mapped = WatchMap(opened);
    });
    CTransManDlg* first = OnUi<CTransManDlg*>([&] { return Doc()->GetTransferManager(); });
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitFor([&] { return mapped->load(); }, kDeadline));
    const UiWindowHandle window = OnUi<UiWindowHandle>([&] { return TrackWindow(first); });
    EXPECT_TRUE(OnUi<bool>([&] { return first->IsShown(); }));
    // While open: the same window, brought forward.
    Command(kWindowTransferManager);
    EXPECT_EQ(OnUi<CTransManDlg*>([&] { return Doc()->GetTransferManager(); }), first);
    // Closed by the user: shown again.
    Run([&] { first->Close(); });
    EXPECT_FALSE(OnUi<bool>([&] { return first->IsShown(); }));
    Command(kWindowTransferManager);
    EXPECT_EQ(OnUi<CTransManDlg*>([&] { return Doc()->GetTransferManager(); }), first);
    EXPECT_TRUE(OnUi<bool>([&] { return first->IsShown(); }));
    // The transfer code's notice refreshes its list.
    const int before = OnUi<int>([&] { return first->GetRefreshCount(); });
    Run([&] { m_frame->OnEngineMessage(WM_COMMAND, ID_TRANSFERS_CHANGED, 0); });
    EXPECT_TRUE(WaitFor([&] { return OnUi<int>([&] { return first->GetRefreshCount(); }) > before; }, kDeadline));
    // It goes with the document.
    Close();
    EXPECT_TRUE(WaitDestroyed(window, first, 30s));
}

// ---- Debug ----

TEST_F(DocCommandsTest, TheDebugItemLeavesTheToolsMenuBeforeItOpens) {
    Open();
    Run([&] {
        wxMenuBar* bar = m_frame->GetMenuBar();
        wxMenu* tools = bar->GetMenu(bar->FindMenu("Tools"));
        ASSERT_NE(tools, nullptr);
        ASSERT_NE(tools->FindItem(WxCommandId(kToolsDebug)), nullptr);
        for (int opening = 0; opening < 2; ++opening) {
            wxMenuEvent open(wxEVT_MENU_OPEN, 0, tools);
            open.SetEventObject(tools);
            m_frame->GetEventHandler()->ProcessEvent(open);
            EXPECT_EQ(tools->FindItem(WxCommandId(kToolsDebug)), nullptr);
            EXPECT_EQ(bar->FindItem(WxCommandId(kToolsDebug)), nullptr);
        }
        // The rest of the menu is still there.
        EXPECT_NE(tools->FindItem(WxCommandId(ID_TOOLS_QUICK_CONNECT)), nullptr);
        EXPECT_NE(tools->FindItem(WxCommandId(ID_TOOLS_IMPORT)), nullptr);
    });
}

}  // namespace
