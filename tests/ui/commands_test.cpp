// The main window's session commands under Xvfb: Up One Level, the enabling
// of Connect and Disconnect, the password prompt, the start-up prompts, Save
// Log As and the outside search program; and the commands the application
// handles on the window: the help, the About box and File New.
#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aboutdlg.h"
#include "archienotfounddlg.h"
#include "confirmdeletedlg.h"
#include "connectdlg.h"
#include "conprofile.h"
#include "corvaneapp.h"
#include "corvanedoc.h"
#include "desktopopen.h"
#include "ftp_servers.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "ftplist.h"
#include "helpers.h"
#include "listctrl.h"
#include "logindlg.h"
#include "logview.h"
#include "mainframe.h"
#include "mainmenus.h"
#include "msgbox.h"
#include "optionssheet.h"
#include "reghelpers.h"
#include "registry.h"
#include "registry_sandbox.h"
#include "sandbox.h"
#include "sessioncommands.h"
#include "settings.h"
#include "siteconn.h"
#include "mainwnd.h"
#include "threadctx.h"
#include "transfer_helpers.h"
#include "transjob.h"
#include "frame_test_support.h"
#include "ui_test_support.h"
#include "uiquestion.h"

namespace fs = std::filesystem;

namespace {

// One message box the code under test asked for, kept by the handler that SetUp installs, so tests
// can check both wording and flags.
struct Box {
    std::string text;
    UINT flags;
};

// A modal dialog the frame showed, and what the test answered.
struct Shown {
    std::string kind;  // "connect", "login", "about", "archie", "other"
    std::string login;  // the login dialog's filled-in user name; the archie offer's home page
};

class SessionCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stands in for the real message box: it records the box, then returns the oldest queued
        // answer. The lock covers both the record and the queue.
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.push_back({std::string(text), flags});
            // With nothing queued the reply is IDNO, so a box the test did not expect cannot hang
            // it; it shows up in the count of boxes instead.
            if (m_answers.empty()) return IDNO;
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
    }
    void TearDown() override {
        // The frame goes first, while the handler is still installed, so a box raised during
        // closing is recorded too. The handler captures this and must be gone before the fixture
        // is.
        if (m_frame) Close();
        SetEngineMessageBoxHandler({});
    }

    void Open() {
        ASSERT_TRUE(OpenMainFrame(m_frame, m_handle, wxSize(900, 640), [this](CMainFrame&) {
            // The application's commands, bound as the program binds them.
            CCorvaneApp::BindCommands(m_frame);
            // Dialogs are answered here instead of being shown.
            m_frame->m_runModal = [this](wxDialog& dlg) {
                Shown shown{"other", ""};
                int rc = wxID_CANCEL;
                if (auto* connect = dynamic_cast<CConnectDlg*>(&dlg)) {
                    shown.kind = "connect";
                    if (!m_connectTo.empty()) {
                        connect->m_strName = m_connectTo.c_str();
                        rc = wxID_OK;
                    }
                } else if (auto* offer = dynamic_cast<CArchieNotFoundDlg*>(&dlg)) {
                    shown.kind = "archie";
                    shown.login = offer->m_strHomePage.str();
                    if (m_archieYes) rc = wxID_OK;
                } else if (dynamic_cast<CAboutDlg*>(&dlg)) {
                    shown.kind = "about";
                } else if (auto* login = dynamic_cast<CLoginDlg*>(&dlg)) {
                    shown.kind = "login";
                    shown.login = login->m_strLogin.c_str();
                    if (m_loginOk) {
                        login->m_strLogin = "bob";
                        login->m_strPassword = "s3cret";
                        rc = wxID_OK;
                    }
                }
                m_shown.push_back(shown);
                return rc;
            };
            m_frame->m_addRecent = [this](LPCTSTR name) { m_recent.push_back(name); };
            m_frame->m_runProgram = [this](const CString& program, const std::vector<CString>& args) {
                m_started.push_back(std::string(program));
                for (const CString& a : args) m_started.push_back(std::string(a));
                return m_startFails ? INVALID_HANDLE_VALUE : CreateEvent(nullptr, TRUE, FALSE, nullptr);
            };
        }));
    }
    void Close() {
        RunOnUiThread([&] {
            m_frame->GetDocument()->Disconnect();
            m_frame->Close();
        });
        ASSERT_TRUE(WaitDestroyed(m_handle, m_frame, 30s));
        m_frame = nullptr;
    }
    void Run(const std::function<void()>& fn) { ASSERT_TRUE(RunOnUiThread(fn)); }
    // Runs a command that starts a connection and tells, in the same turn of
    // the window's thread, whether one is there: a connection that cannot
    // log in (nothing listens on the test profiles' port) soon ends itself.
    bool RunConnects(const std::function<void()>& fn, const std::function<void()>& then = {}) {
        bool connected = false;
        Run([&] {
            fn();
            connected = m_frame->GetDocument()->IsConnected() != FALSE;
            if (then) then();
        });
        return connected;
    }
    // On the window's thread: holds it until the connection thread has sent
    // it the listing, then queues then(); the fill runs it from inside the
    // listing's message. False when no listing came.
    bool ThenInsideTheFill(const std::function<void()>& then) {
        platform_detail::ThreadContext& ui = platform_detail::Current();
        const bool sent = WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(ui.lock);
                return std::any_of(ui.sent.begin(), ui.sent.end(),
                                   [](const auto& m) { return m->message == WM_FOLDERLISTED; });
            },
            kDeadline, 1ms);
        m_frame->CallAfter(then);
        return sent;
    }
    // A command as the menus, the tool bar and the accelerators send it.
    void Command(int id) {
        Run([&] {
            wxCommandEvent event(wxEVT_MENU, WxCommandId(id));
            m_frame->GetEventHandler()->ProcessEvent(event);
        });
    }
    // The tool bar button of a command, brought up to date.
    bool ToolEnabled(int id) {
        return OnUi<bool>([&] {
            m_frame->GetToolBar()->UpdateWindowUI();
            return m_frame->GetToolBar()->GetToolEnabled(WxCommandId(id));
        });
    }
    // The menu item of a command, brought up to date.
    bool MenuEnabled(int id) {
        return OnUi<bool>([&] {
            wxMenuBar* bar = m_frame->GetMenuBar();
            for (size_t i = 0; i < bar->GetMenuCount(); ++i) bar->GetMenu(i)->UpdateUI(m_frame);
            return bar->IsEnabled(WxCommandId(id));
        });
    }
    bool MenuChecked(int id) {
        return OnUi<bool>([&] {
            wxMenuBar* bar = m_frame->GetMenuBar();
            for (size_t i = 0; i < bar->GetMenuCount(); ++i) bar->GetMenu(i)->UpdateUI(m_frame);
            return bar->IsChecked(WxCommandId(id));
        });
    }
    std::vector<Box> Boxes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boxes;
    }
    void Answer(int answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(answer);
    }
    int Count(const std::string& kind) const {
        int n = 0;
        for (const Shown& s : m_shown) n += s.kind == kind;
        return n;
    }
    bool Connected() {
        return OnUi<bool>([&] { return m_frame->GetDocument()->IsConnected() != FALSE; });
    }
    CString CurrentPath() {
        return OnUi<CString>([&] { return m_frame->GetDocument()->GetCurrentPath(); });
    }
    // The current folder is path and its listing has ended.
    bool ListedAt(const char* path) {
        return OnUi<bool>([&] {
            CCorvaneDoc* doc = m_frame->GetDocument();
            CFTPDir* folder = doc->GetCurrentPath() == path ? doc->FindFolder(path) : nullptr;
            return folder && !folder->m_bListing;
        });
    }
    void StoreProfile(const char* name, const char* login, const char* password, std::uint16_t port = 1) {
        CConProfile p = LoopbackProfile(name, port);
        p.m_strLogin = login;
        p.m_strPassword = password;
        p.m_bAnonLogin = FALSE;
        ASSERT_TRUE(p.Save());
    }

    // Declared first, so it is built before the other members and destroyed after them.
    RegistrySandbox m_registry;
    CMainFrame* m_frame = nullptr;
    UiWindowHandle m_handle;
    // Guards m_boxes and m_answers. The records of the frame's hooks have no lock: the UI thread
    // fills them and the test reads them between its calls to Run.
    std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::deque<int> m_answers;
    // How the dialogs are answered, and what the frame did (UI thread).
    std::string m_connectTo;  // empty: the Connect dialog is cancelled
    // True answers the login dialog with bob and s3cret; false cancels it.
    bool m_loginOk = false;
    bool m_archieYes = false;
    // Makes the m_runProgram hook return INVALID_HANDLE_VALUE, which is how the frame sees a
    // program that could not be started.
    bool m_startFails = false;
    std::vector<Shown> m_shown;
    std::vector<std::string> m_recent;
    std::vector<std::string> m_started;
};

// ---- Up One Level ----

TEST(UpOneLevel, GoesToTheParentAndNowhereFromTheRoot) {
    struct Case {
        const char* path;
        const char* up;  // "" : nothing happens
        bool enabled;
    };
    // A parent keeps its trailing slash, and a missing one on the input makes no difference:
    // "/pub/win95/" gives "/pub/" and "/a/b" gives "/a/". "pub/" has no folder above it, so its
    // parent is empty, yet going up counts as enabled; the two functions are therefore checked
    // separately. "//" still goes up to "/", while "/" and the empty path go nowhere.
    const Case cases[] = {
        {"/pub/win95/", "/pub/", true}, {"/pub/", "/", true}, {"/", "", false},      {"", "", false},
        {"/a/b", "/a/", true},          {"pub/", "", true},   {"//", "/", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(ParentFolderPath(c.path)), c.up) << c.path;
        EXPECT_EQ(CanGoUpFrom(c.path), c.enabled) << c.path;
    }
}

TEST_F(SessionCommandsTest, UpOneLevelWalksToTheRootAndIsThenDisabled) {
    PyFtpd server;
    // The folders must exist on the server, because the test waits for a finished listing of each
    // level on the way up.
    fs::create_directories(server.root() / "a" / "b");
    CConProfile p = LoopbackProfile("Deep", server.port());
    p.m_strInitialPath = "/a/b/";
    ASSERT_TRUE(p.Save());
    Open();
    EXPECT_FALSE(ToolEnabled(ID_UP_ONE_LEVEL)) << "no folder yet";
    Run([&] { m_frame->ConnectToProfile("Deep"); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/a/b/"); }, kDeadline));
    EXPECT_TRUE(ToolEnabled(ID_UP_ONE_LEVEL));
    Run([&] { m_frame->OnUpOneLevel(); });
    // Checked without a wait: the current path changes with the command itself, and the listing
    // follows later. The same holds for the next step up.
    EXPECT_EQ(std::string(CurrentPath()), "/a/");
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/a/"); }, kDeadline));
    Run([&] { m_frame->GoUpOneLevel(); });
    EXPECT_EQ(std::string(CurrentPath()), "/");
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));
    EXPECT_FALSE(ToolEnabled(ID_UP_ONE_LEVEL));
    // Calls the handler directly, past the disabled button, to show that the handler itself stays
    // put at the root.
    Run([&] { m_frame->OnUpOneLevel(); });
    EXPECT_EQ(std::string(CurrentPath()), "/");
}

// ---- Connect and Disconnect ----

TEST_F(SessionCommandsTest, ConnectIsOffWhileConnectingAndDisconnectOnWhileConnectingAndConnected) {
    // A server that greets late keeps the connection in its connecting state.
    FtpScript script;
    // The greeting comes 1500 ms after the connection, so the checks of the connecting state, up
    // to the Disconnect, have to fit in that time. The later pause of 2500 ms outlasts it by a
    // second.
    script.connection().sleepMs(1500).send("220 late\r\n").waitClose();
    ScriptedFtpd slow(script);
    CConProfile p = LoopbackProfile("Slow", slow.port());
    ASSERT_TRUE(p.Save());
    Open();
    EXPECT_TRUE(ToolEnabled(ID_TOOLS_CONNECT));
    EXPECT_FALSE(ToolEnabled(ID_TOOLS_DISCONNECT));
    Run([&] { m_frame->ConnectToProfile("Slow"); });
    // The connecting state may not be reached the moment ConnectToProfile returns, so it is polled
    // before the buttons are checked.
    ASSERT_TRUE(WaitFor([&] { return OnUi<bool>([&] { return m_frame->GetDocument()->IsConnecting() != FALSE; }); },
                        kDeadline));
    EXPECT_FALSE(ToolEnabled(ID_TOOLS_CONNECT));
    EXPECT_TRUE(ToolEnabled(ID_TOOLS_DISCONNECT));
    EXPECT_FALSE(MenuEnabled(ID_TOOLS_CONNECT));
    Run([&] {
        // The command does nothing while disabled.
        wxCommandEvent event(wxEVT_MENU, WxCommandId(ID_TOOLS_CONNECT));
        // ProcessEvent does not check the item's state by itself, so this shows that a disabled
        // command has no effect even when its event arrives. A dialog shown regardless would be
        // counted below.
        m_frame->GetEventHandler()->ProcessEvent(event);
    });
    EXPECT_EQ(Count("connect"), 0);
    Run([&] { m_frame->OnToolsDisconnect(); });
    EXPECT_FALSE(Connected());
    EXPECT_TRUE(ToolEnabled(ID_TOOLS_CONNECT));
    EXPECT_FALSE(ToolEnabled(ID_TOOLS_DISCONNECT));
    // The withdrawn connection's thread ends once the late greeting came.
    std::this_thread::sleep_for(2500ms);

    PyFtpd server;
    CConProfile q = LoopbackProfile("Quick", server.port());
    ASSERT_TRUE(q.Save());
    Run([&] { m_frame->ConnectToProfile("Quick"); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));
    // Polled, because the end of the listing and the end of the connecting state need not be seen
    // at the same moment.
    ASSERT_TRUE(WaitFor([&] { return ToolEnabled(ID_TOOLS_CONNECT); }, kDeadline));
    EXPECT_TRUE(ToolEnabled(ID_TOOLS_DISCONNECT));
    // The withdrawn connection stays in the list: a profile is entered when connecting starts, not
    // when it succeeds.
    EXPECT_EQ(m_recent, (std::vector<std::string>{"Slow", "Quick"}));
}

// A refused login, from a stored profile or an ftp URL: the window shows no
// site, the status says why, Disconnect is off and Connect on.
TEST_F(SessionCommandsTest, ARefusedLoginLeavesTheWindowNotConnected) {
    PyFtpd::Options options;
    options.anonymous = false;
    options.user = "bob";
    options.password = "secret";
    PyFtpd server(options);
    StoreProfile("Refused", "bob", "wrong", server.port());
    const std::string url = "ftp://bob:wrong@127.0.0.1:" + std::to_string(server.port()) + "/";
    struct Case {
        const char* name;
        std::function<void()> connect;
        const char* status;
    } cases[] = {
        {"profile", [&] { m_frame->ConnectToProfile("Refused"); }, "Error logging on to: Refused"},
        {"ftp URL",
         [&] {
             CConProfile p = CCorvaneDoc::QuickConnectProfile(url.c_str(), TRUE);
             m_frame->GetDocument()->Connect(&p);
         },
         "Error logging on to: 127.0.0.1"},
    };
    Open();
    // The status bar hears of status texts as the program's does.
    struct StatusThread {
        StatusThread() { SetStatusTextThread(GetUiThreadId()); }
        ~StatusThread() { SetStatusTextThread(0); }
    } statusThread;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RunConnects(c.connect));
        ASSERT_TRUE(WaitFor([&] { return !Connected(); }, kDeadline));
        EXPECT_FALSE(ToolEnabled(ID_TOOLS_DISCONNECT));
        EXPECT_FALSE(MenuEnabled(ID_TOOLS_DISCONNECT));
        EXPECT_TRUE(ToolEnabled(ID_TOOLS_CONNECT));
        EXPECT_EQ(OnUi<std::string>([&] { return m_frame->GetTitle().utf8_string(); }), "Corvane");
        auto status = [&] {
            return OnUi<std::string>([&] { return m_frame->GetStatusBar()->GetStatusText(1).utf8_string(); });
        };
        EXPECT_TRUE(WaitFor([&] { return status() == c.status; }, kDeadline)) << status();
        EXPECT_TRUE(OnUi<bool>([&] { return m_frame->GetDocument()->m_dirCache.IsEmpty(); }));
    }
}

// ---- The password prompt ----

struct PromptCase {
    // Also becomes the suffix of the test's name, so it may hold letters and digits only.
    const char* name;
    const char* login;
    const char* password;
    int passwordPrompt;  // Settings "PasswordPrompt"; -1 unset
    bool prompts;
};

class PasswordPrompt : public SessionCommandsTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PasswordPrompt, ShowsTheLoginDialogOnlyForANamedUserWithoutPassword) {
    const PromptCase& c = GetParam();
    if (c.passwordPrompt >= 0) WriteSetting(settings::kPasswordPrompt, c.passwordPrompt);
    StoreProfile("Site", c.login, c.password);
    Open();
    const bool connected = RunConnects([&] { m_frame->ConnectToProfile("Site"); });
    EXPECT_EQ(Count("login"), c.prompts ? 1 : 0);
    // A cancelled prompt connects nothing; no prompt connects at once.
    EXPECT_EQ(connected, !c.prompts);
    EXPECT_EQ(m_recent, std::vector<std::string>{"Site"});
}

// One case differs from NamedUser in one respect at a time: the user name in several spellings, a
// stored password, or the setting at 0. AnonymousMixed also sets the prompt to 1, to show that
// asking for prompts does not bring one up for an anonymous user.
INSTANTIATE_TEST_SUITE_P(Cases, PasswordPrompt,
                         ::testing::Values(PromptCase{"NamedUser", "bob", "", -1, true},
                                           PromptCase{"Anonymous", "Anonymous", "", -1, false},
                                           PromptCase{"AnonymousCaps", "ANONYMOUS", "", -1, false},
                                           PromptCase{"AnonymousMixed", "aNoNyMoUs", "", 1, false},
                                           PromptCase{"StoredPassword", "bob", "pw", -1, false},
                                           PromptCase{"PromptOff", "bob", "", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionCommandsTest, TheLoginAnswerServesOneConnectionAndNoPasswordReachesTitleOrRecentList) {
    StoreProfile("Work site", "alice", "");
    Open();
    m_loginOk = true;
    const bool connected = RunConnects([&] { m_frame->ConnectToProfile("Work site"); }, [&] {
        const CConProfile* used = m_frame->GetDocument()->GetConnectionProfile();
        ASSERT_NE(used, nullptr);
        EXPECT_EQ(std::string(used->m_strLogin), "bob");
        EXPECT_EQ(std::string(used->m_strPassword), "s3cret");
        const std::string title = m_frame->GetTitle().utf8_string();
        EXPECT_NE(title.find("Work site"), std::string::npos) << title;
        EXPECT_EQ(title.find("s3cret"), std::string::npos) << title;
    });
    ASSERT_EQ(Count("login"), 1);
    EXPECT_EQ(m_shown[0].login, "alice");
    EXPECT_TRUE(connected);
    EXPECT_EQ(m_recent, std::vector<std::string>{"Work site"});
    // Nothing was stored, so the next connection asks again.
    CConProfile stored("Work site");
    ASSERT_TRUE(stored.Load());
    EXPECT_EQ(std::string(stored.m_strLogin), "alice");
    EXPECT_TRUE(stored.m_strPassword.IsEmpty());
    m_loginOk = false;
    Run([&] { m_frame->ConnectToProfile("Work site"); });
    EXPECT_EQ(Count("login"), 2);
}

TEST_F(SessionCommandsTest, AProfileGivenToInitialConnectConnectsWithoutAnyPrompt) {
    StoreProfile("Recent", "bob", "");
    Open();
    CConProfile p("Recent");
    ASSERT_TRUE(p.Load());
    EXPECT_TRUE(RunConnects([&] { m_frame->InitialConnect(&p); }));
    EXPECT_TRUE(m_shown.empty());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(m_recent.empty());
}

TEST_F(SessionCommandsTest, AProfileThatDoesNotLoadStillEntersTheRecentListAndConnectsNothing) {
    Open();
    // No such profile was saved. The name is entered before loading is known to work, and the
    // failure shows no dialog.
    Run([&] { m_frame->ConnectToProfile("Missing"); });
    EXPECT_FALSE(Connected());
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(m_recent, std::vector<std::string>{"Missing"});
}

// ---- Start-up prompts ----

class EmailPrompt : public SessionCommandsTest, public ::testing::WithParamInterface<int> {};

TEST_P(EmailPrompt, IsAskedOnceWhateverTheAnswerAndTheConnectDialogFollows) {
    Open();
    Answer(GetParam());
    Run([&] { m_frame->InitialConnect(nullptr); });
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].text.find("You have not specified an email address."), std::string::npos);
    EXPECT_EQ(Boxes()[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(ReadSetting(settings::kEmailPrompt), 0u);
    EXPECT_EQ(Count("connect"), 1);
    // Yes opens the Options sheet on the page of the address, beside it.
    Run([&] {
        COptionsSheet* sheet = m_frame->GetOptionsSheet();
        ASSERT_EQ(sheet != nullptr, GetParam() == IDYES);
        if (!sheet) return;
        EXPECT_EQ(sheet->GetActiveIndex(), COptionsSheet::kGeneral);
        EXPECT_TRUE(sheet->IsShown());
        Click(sheet->FindWindow(wxID_CANCEL));
    });
    EXPECT_TRUE(WaitFor([&] { return OnUi<bool>([&] { return m_frame->GetOptionsSheet() == nullptr; }); }, kDeadline));
    Run([&] { m_frame->InitialConnect(nullptr); });
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Count("connect"), 2);
    EXPECT_FALSE(Connected());
}

INSTANTIATE_TEST_SUITE_P(Answers, EmailPrompt, ::testing::Values(IDYES, IDNO),
                         [](const auto& info) { return std::string(info.param == IDYES ? "Yes" : "No"); });

TEST_F(SessionCommandsTest, AStoredAddressSkipsTheQuestionAndStartupConnectOffSkipsTheDialog) {
    WriteSetting(settings::kEmail, "me@example.test");
    WriteSetting(settings::kStartupConnect, 0);
    Open();
    Run([&] { m_frame->InitialConnect(nullptr); });
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(m_shown.empty());
    // The question was skipped, not used up: the setting still reads 1, where asking would have
    // set it to 0.
    EXPECT_EQ(ReadSetting(settings::kEmailPrompt), 1u);
}

TEST_F(SessionCommandsTest, TheConnectDialogConnectsToTheChosenProfileAndItsCancelChangesNothing) {
    WriteSetting(settings::kEmail, "me@example.test");
    StoreProfile("Chosen", "anonymous", "");
    Open();
    Run([&] { m_frame->OnToolsConnect(); });
    EXPECT_EQ(Count("connect"), 1);
    EXPECT_FALSE(Connected());
    EXPECT_TRUE(m_recent.empty());
    m_connectTo = "Chosen";
    EXPECT_TRUE(RunConnects([&] { m_frame->InitialConnect(nullptr); }));
    EXPECT_EQ(m_recent, std::vector<std::string>{"Chosen"});
}

// ---- Save Log As ----

TEST_F(SessionCommandsTest, SaveLogAsWritesThePanesTextExactly) {
    Sandbox box;
    Open();
    const std::string text = "220 Welcome\r\nUSER anonymous\r\n331 \xc3\xa9t\xc3\xa9\r\n";
    Run([&] { m_frame->m_pLog->SetValue(wxString::FromUTF8(text)); });
    const std::string pane = OnUi<std::string>([&] { return m_frame->m_pLog->GetValue().utf8_string(); });
    // Checks the premise first: the pane must hand back the line ends and the two-byte UTF-8
    // letters unchanged, or comparing it with the file would prove little.
    ASSERT_EQ(pane, text);
    const fs::path path = box.path() / "kivo.log";
    WriteWholeFile(path, std::string(10000, 'x'));  // an existing file is replaced whole
    // Takes the place of the file dialog: it fills in the path, and true means a file was chosen.
    m_frame->m_chooseLogFile = [&](CString& chosen) {
        chosen = path.c_str();
        return true;
    };
    Run([&] { m_frame->OnFileSaveLogAs(); });
    EXPECT_EQ(ReadWholeFile(path), pane);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SessionCommandsTest, SaveLogAsCancelledOrUnopenableWritesNothing) {
    Sandbox box;
    Open();
    Run([&] { m_frame->m_pLog->SetValue("line\r\n"); });
    // The parent folder is missing, so the file cannot be created. The same path serves the
    // cancelled and the failing attempt.
    const fs::path path = box.path() / "no-such-folder" / "kivo.log";
    bool ok = false;
    m_frame->m_chooseLogFile = [&](CString& chosen) {
        chosen = path.c_str();
        // The path is filled in even when this returns false, so the first attempt shows that the
        // result counts and not the text.
        return ok;
    };
    Run([&] { m_frame->OnFileSaveLogAs(); });
    EXPECT_TRUE(Boxes().empty());
    ok = true;
    Run([&] { m_frame->OnFileSaveLogAs(); });
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Unable to open output file: " + path.string());
    EXPECT_EQ(Boxes()[0].flags, static_cast<UINT>(MB_ICONSTOP));
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(SessionCommandsTest, SaveLogAsThatCannotBeWrittenWholeIsReportedAndLeavesNoCutFile) {
    Sandbox box;
    Open();
    std::string text;
    while (text.size() < 256 * 1024) text += "150 Opening BINARY mode data connection\r\n";
    Run([&] { m_frame->m_pLog->SetValue(text); });
    // Files grow to 64 KiB at most while the command writes, as on a full disk.
    constexpr rlim_t kRoom = 64 * 1024;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct Case {
        const char* name;
        const char* old;  // nullptr: no file of that name yet
    } cases[] = {{"new.log", nullptr}, {"old.log", "the old log\r\n"}};
    size_t boxes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = box.path() / c.name;
        if (c.old) WriteWholeFile(path, c.old);
        m_frame->m_chooseLogFile = [&](CString& chosen) {
            chosen = path.c_str();
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = before;
            small.rlim_cur = kRoom;
            setrlimit(RLIMIT_FSIZE, &small);
            return true;
        };
        Run([&] { m_frame->OnFileSaveLogAs(); });
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, SIG_DFL);
        ASSERT_EQ(Boxes().size(), ++boxes);
        EXPECT_EQ(Boxes().back().text, "Unable to open output file: " + path.string());
        EXPECT_EQ(Boxes().back().flags, static_cast<UINT>(MB_ICONSTOP));
        if (c.old) EXPECT_EQ(ReadWholeFile(path), c.old);
        else EXPECT_FALSE(fs::exists(path));
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(box.path())) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, c.old ? std::vector<std::string>{c.name} : std::vector<std::string>{}) << "nothing apart left";
        fs::remove(path);
    }
}

// ---- The search program, New Window, Options and Import ----

TEST(ArchieUninstallEntry, GivesTheCommandBeforeUninstallOrNothing) {
    struct Case {
        const char* entry;
        const char* command;
    };
    // The command is what stands before " /uninstall", with surrounding quotes removed, so a path
    // with a blank in it survives. The word is matched by case: "/UNINSTALL" gives nothing, as
    // does an entry without it.
    const Case cases[] = {
        {"/opt/fparchie/fparchie /uninstall", "/opt/fparchie/fparchie"},
        {"\"/opt/fp archie/fparchie\" /uninstall", "/opt/fp archie/fparchie"},
        {"/opt/fparchie/fparchie", ""},
        {"/opt/fparchie/fparchie /UNINSTALL", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(ArchieCommandFromUninstall(c.entry)), c.command) << c.entry;
}

void WriteArchieEntry(const char* uninstall) {
    HKEY key = CreateRegKeyPath(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\fpArchie");
    ASSERT_NE(key, nullptr);
    // The size of a REG_SZ value includes the terminating NUL, hence the added 1.
    ASSERT_EQ(RegSetValueEx(key, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(uninstall),
                            static_cast<DWORD>(std::strlen(uninstall) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(SessionCommandsTest, AnEntryWithoutUninstallCountsAsNotInstalled) {
    WriteArchieEntry("/opt/fparchie/fparchie");
    Open();
    // The entry exists but lacks /uninstall, so no command can be taken from it. The frame then
    // offers the program instead of starting something.
    Run([&] { m_frame->OnFindFiles(); });
    EXPECT_TRUE(m_started.empty());
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].kind, "archie");
    EXPECT_EQ(m_shown[0].login, std::string(ReadSetting(settings::kArchieHomePage)));
    EXPECT_FALSE(Connected()) << "No connects nothing";
}

TEST_F(SessionCommandsTest, TheOfferConnectsToTheArchiveAnonymously) {
    WriteSetting(settings::kArchieHost, "127.0.0.1");
    Open();
    m_archieYes = true;
    // Read in the command's own turn: with nothing listening at the address
    // the connection ends soon after.
    Run([&] {
        m_frame->OnFindFiles();
        const CConProfile* p = m_frame->GetDocument()->GetConnectionProfile();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p->m_strName), "Papa Winsock-L");
        EXPECT_EQ(std::string(p->m_strHost), "127.0.0.1");
        EXPECT_EQ(std::string(p->m_strLogin), "anonymous");
        EXPECT_EQ(std::string(p->m_strPassword), std::string(ReadSetting(settings::kEmail)));
        EXPECT_EQ(std::string(p->m_strInitialPath), "/winsock-l/Windows95/Archie");
        m_frame->GetDocument()->Disconnect();
    });
    CConProfile stored("Papa Winsock-L");
    EXPECT_FALSE(stored.Load()) << "the profile is not saved";
}

TEST_F(SessionCommandsTest, AnInstalledSearchProgramStartsAndAFailedStartIsReported) {
    WriteArchieEntry("/opt/fparchie/fparchie /uninstall");
    Open();
    Run([&] { m_frame->OnFindFiles(); });
    // A single entry means the program was started without arguments: /uninstall was cut off and
    // not passed on.
    EXPECT_EQ(m_started, std::vector<std::string>{"/opt/fparchie/fparchie"});
    EXPECT_TRUE(Boxes().empty());
    m_startFails = true;
    Run([&] { m_frame->OnFindFiles(); });
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Unable to start fpArchie");
    EXPECT_EQ(Boxes()[0].flags, static_cast<UINT>(MB_ICONSTOP));
}

TEST_F(SessionCommandsTest, NewWindowStartsThisProgramAndOptionsAndImportAreEnabled) {
    Open();
    m_startFails = true;  // not reported
    Run([&] { m_frame->OnFileNewWindow(); });
    EXPECT_EQ(m_started, std::vector<std::string>{(fs::read_symlink("/proc/self/exe").parent_path() / "kivo").string()});
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(MenuEnabled(ID_VIEW_OPTIONS));
    EXPECT_TRUE(MenuEnabled(ID_TOOLS_IMPORT));
    EXPECT_TRUE(MenuEnabled(ID_FILE_SAVE_LOG_AS));
    EXPECT_TRUE(MenuEnabled(ID_FIND_FILES));
}

TEST_F(SessionCommandsTest, TheToolBarHasItsEntriesWithTipsAndTheLogButtonFollowsThePane) {
    Open();
    Run([&] {
        wxToolBar* bar = m_frame->GetToolBar();
        // GetToolsCount includes the separators, so adding or removing one changes this number
        // too.
        EXPECT_EQ(bar->GetToolsCount(), 24u);
        EXPECT_EQ(bar->GetToolShortHelp(WxCommandId(ID_UP_ONE_LEVEL)), "Up One Level");
        EXPECT_EQ(bar->GetToolLongHelp(WxCommandId(ID_UP_ONE_LEVEL)), "Goes to the folder one level up.");
        EXPECT_EQ(bar->GetToolShortHelp(WxCommandId(ID_TOOLS_ASCII)), "Ascii Mode");
        bar->UpdateWindowUI();
        EXPECT_TRUE(bar->GetToolState(WxCommandId(ID_VIEW_FTPLOG)));
        // Toggles the log pane. The button changes on the next UI update, which is forced here
        // before its state is read again.
        m_frame->OnViewFtpLog();
        bar->UpdateWindowUI();
        EXPECT_FALSE(bar->GetToolState(WxCommandId(ID_VIEW_FTPLOG)));
    });
}

// ---- The application's commands ----

TEST_F(SessionCommandsTest, EveryHelpCommandOpensTheHelpPageAndAMissingPageIsNamed) {
    std::vector<std::string> opened;
    SetDesktopOpenHandler([&](const CString& path) { opened.push_back(std::string(path)); });
    Open();
    const std::string page = std::string(CCorvaneApp::HelpFilePath());
    EXPECT_EQ(page, (fs::read_symlink("/proc/self/exe").parent_path() / "kivo.html").string());
    ASSERT_FALSE(fs::exists(page));
    // Contents, Topics, F1 and Shift+F1.
    for (int id : {ID_HELP_CONTENTS, ID_HELP_FINDER, ID_HELP, ID_CONTEXT_HELP}) Command(id);
    const std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 4u);
    for (const Box& box : boxes) {
        EXPECT_EQ(box.text, "Corvane's help is not installed: the file " + page + " is missing.");
        EXPECT_EQ(box.flags, static_cast<UINT>(MB_ICONEXCLAMATION));
    }
    EXPECT_TRUE(opened.empty());
    Sandbox box;
    const fs::path installed = box.path() / "kivo.html";
    WriteWholeFile(installed, "<html></html>\n");
    Run([&] { CCorvaneApp::ShowHelp(installed.c_str()); });
    EXPECT_EQ(opened, std::vector<std::string>{installed.string()});
    EXPECT_EQ(Boxes().size(), 4u);
    SetDesktopOpenHandler({});
}

TEST_F(SessionCommandsTest, AboutShowsTheAboutBox) {
    Open();
    Command(ID_APP_ABOUT);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].kind, "about");
}

TEST_F(SessionCommandsTest, FileNewEndsTheConnectionAndTakesTheStoredTransferType) {
    PyFtpd server;
    CConProfile p = LoopbackProfile("Site", server.port());
    ASSERT_TRUE(p.Save());
    Open();
    Run([&] { m_frame->ConnectToProfile("Site"); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));
    // Starts from 0 so that the 1 checked below can come from the stored setting alone. The
    // variable is global and is put back at the end for the tests that follow.
    g_nTransferMode = 0;
    WriteSetting(settings::kTransferMode, 1);
    Command(ID_FILE_NEW);
    EXPECT_FALSE(Connected());
    EXPECT_TRUE(CurrentPath().IsEmpty());
    EXPECT_EQ(g_nTransferMode.load(), 1);
    // With the connection gone the title holds the program's name alone, without the profile.
    EXPECT_EQ(OnUi<std::string>([&] { return m_frame->GetTitle().utf8_string(); }), "Corvane");
    g_nTransferMode = 0;
}

TEST_F(SessionCommandsTest, SaveAndOpenCarryTheFolderCacheThroughADocumentFile) {
    Sandbox box;
    PyFtpd server;
    fs::create_directories(server.root() / "pub");
    CConProfile p = LoopbackProfile("Site", server.port());
    ASSERT_TRUE(p.Save());
    std::vector<std::string> asked;
    fs::path answer;
    bool cancel = false;
    // A static hook, unlike those on the frame, so it outlives this test's window. It refers to
    // locals and has to be cleared at the end. Each call is noted with the path proposed on entry,
    // before the answer replaces it.
    CCorvaneApp::s_chooseDocumentFile = [&](bool save, CString& path) {
        asked.push_back((save ? "save " : "open ") + std::string(path));
        if (cancel) return false;
        path = answer.c_str();
        return true;
    };
    auto title = [&] { return OnUi<std::string>([&] { return m_frame->GetTitle().utf8_string(); }); };
    auto holdsRoot = [&] { return OnUi<bool>([&] { return m_frame->GetDocument()->FindFolder("/") != nullptr; }); };
    Open();
    Run([&] { m_frame->ConnectToProfile("Site"); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));

    const fs::path file = box.path() / "site.corvo";
    answer = file;
    Command(ID_FILE_SAVE);
    EXPECT_EQ(asked, std::vector<std::string>{"save Site"}) << "the title is proposed";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(title(), "site.corvo - Corvane");
    Command(ID_FILE_SAVE);
    // Still one question after two saves: the second one wrote to the file chosen the first time.
    EXPECT_EQ(asked.size(), 1u) << "the document keeps its file";

    // The file itself, and through a link to it.
    const fs::path link = box.path() / "link.corvo";
    fs::create_symlink(file, link);
    // File New empties the cache before each round, so a root folder found after File Open can
    // only have come from the file.
    for (const fs::path& opened : {file, link}) {
        SCOPED_TRACE(opened.string());
        Command(ID_FILE_NEW);
        EXPECT_FALSE(Connected());
        EXPECT_FALSE(holdsRoot());
        answer = opened;
        Command(ID_FILE_OPEN);
        EXPECT_FALSE(Connected()) << "the folders belong to no connection";
        EXPECT_TRUE(holdsRoot());
        // The title shows the name that was opened, so the link's own name appears and not that of
        // the file it points to.
        EXPECT_EQ(title(), opened.filename().string() + " - Corvane");
        EXPECT_TRUE(Boxes().empty());
    }

    // A file that is no document leaves the document as it was; then one
    // that cannot be written, and Cancel.
    const fs::path bad = box.path() / "notes.txt";
    WriteWholeFile(bad, "not a folder cache\n");
    answer = bad;
    Command(ID_FILE_OPEN);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Failed to open document " + bad.string() + ".");
    EXPECT_TRUE(holdsRoot());
    // The failed open kept the folders and also the title of the last document opened, which was
    // the link.
    EXPECT_EQ(title(), "link.corvo - Corvane");
    // Gives up the document's file; otherwise Save would write to the known path without asking,
    // and the unwritable one would not be tried.
    Command(ID_FILE_NEW);
    answer = box.path() / "no-such-folder" / "site.corvo";
    Command(ID_FILE_SAVE);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, "Failed to save document " + answer.string() + ".");
    EXPECT_FALSE(fs::exists(answer.parent_path()));
    cancel = true;
    asked.clear();
    Command(ID_FILE_OPEN);
    Command(ID_FILE_SAVE);
    // The blank ends show that neither dialog proposed a name: the document is new, and the failed
    // save did not give it one.
    EXPECT_EQ(asked, (std::vector<std::string>{"open ", "save "}));
    EXPECT_EQ(Boxes().size(), 2u);
    CCorvaneApp::s_chooseDocumentFile = {};
}

TEST_F(SessionCommandsTest, AnOpenedDocumentWithoutAConnectionCannotBeRefreshed) {
    Sandbox box;
    PyFtpd server;
    WriteWholeFile(server.root() / "a.txt", "a\n");
    const fs::path file = box.path() / "site.corvo";
    // Save and Open both get the same file, so the commands below form a round trip through it.
    CCorvaneApp::s_chooseDocumentFile = [&](bool, CString& path) {
        path = file.c_str();
        return true;
    };
    auto holdsFile = [&] {
        return OnUi<bool>([&] {
            CFTPDir* root = m_frame->GetDocument()->FindFolder("/");
            return root && root->FindFileEntry("a.txt") != nullptr;
        });
    };
    CConProfile p = LoopbackProfile("Site", server.port());
    Open();
    // Connects through the document itself, so the profile need not be saved first.
    Run([&] { m_frame->GetDocument()->Connect(&p); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/") && holdsFile(); }, kDeadline));
    EXPECT_TRUE(MenuEnabled(ID_VIEW_REFRESH));
    Command(ID_FILE_SAVE);
    Command(ID_FILE_NEW);
    Command(ID_FILE_OPEN);
    ASSERT_TRUE(holdsFile());
    EXPECT_FALSE(MenuEnabled(ID_VIEW_REFRESH));
    // Sent although the item is disabled. Without a connection the folder could not be listed
    // again, so a refresh that dropped its entries would lose them.
    Command(ID_VIEW_REFRESH);
    EXPECT_TRUE(holdsFile());
    // What is saved again still holds it.
    Command(ID_FILE_SAVE);
    Command(ID_FILE_NEW);
    Command(ID_FILE_OPEN);
    EXPECT_TRUE(holdsFile());
    CCorvaneApp::s_chooseDocumentFile = {};
}

TEST_F(SessionCommandsTest, WithoutAConnectionTheServersCommandsAreOffAndLeaveTheCachedFolderAsItWas) {
    Sandbox box;
    PyFtpd server;
    WriteWholeFile(server.root() / "a.txt", "a\n");
    fs::create_directories(server.root() / "pub");
    const fs::path file = box.path() / "site.corvo";
    CCorvaneApp::s_chooseDocumentFile = [&](bool, CString& path) {
        path = file.c_str();
        return true;
    };
    auto cached = [&] {
        return OnUi<bool>([&] {
            CCorvaneDoc* doc = m_frame->GetDocument();
            CFTPDir* root = doc->FindFolder("/");
            return root && root->FindFileEntry("a.txt") && root->GetEntries()->m_items.size() == 2 &&
                   doc->FindFolder("/pub/");
        });
    };
    CFTPList* list = nullptr;
    auto selectAll = [&] {
        Run([&] {
            CListCtrl* control = list->GetListCtrl();
            for (long row = 0; row < list->RowCount(); ++row) {
                control->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                // The focus on the file, so that Quick View is offered too.
                if (!list->RowEntry(row)->IsFolder()) control->SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
            }
        });
    };
    // Open, Quick View, Download, Download To, Delete, Rename, New Folder.
    const int commands[] = {32800, 32799, 32827, 32795, 32796, 32797, 32819};
    CConProfile p = LoopbackProfile("Site", server.port());
    Open();
    list = m_frame->m_pList;
    int deletes = 0, targets = 0;
    list->m_askDelete = [&](CConfirmDeleteDlg&) {
        ++deletes;
        return IDOK;
    };
    list->m_askTarget = [&](CFTPItem*, wxString&) {
        ++targets;
        return false;
    };
    Run([&] { m_frame->GetDocument()->Connect(&p); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));
    Run([&] { m_frame->GetDocument()->GoToFolder("/pub/", nullptr); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/pub/"); }, kDeadline));
    Run([&] { m_frame->GetDocument()->GoToFolder("/", nullptr); });
    ASSERT_TRUE(WaitFor([&] { return OnUi<long>([&] { return list->RowCount(); }) == 2 && cached(); }, kDeadline));
    selectAll();
    for (int id : commands) EXPECT_TRUE(MenuEnabled(id)) << id << " while connected";
    Command(ID_FILE_SAVE);
    Command(ID_FILE_NEW);
    Command(ID_FILE_OPEN);
    ASSERT_FALSE(Connected());
    ASSERT_TRUE(cached());
    Run([&] { m_frame->GetDocument()->GoToFolder("/", nullptr); });
    ASSERT_EQ(OnUi<long>([&] { return list->RowCount(); }), 2);

    selectAll();
    for (int id : commands) EXPECT_FALSE(MenuEnabled(id)) << id;
    for (int id : commands) Command(id);
    Run([&] { list->HandleKey(WXK_DELETE, wxMOD_NONE); });
    Run([&] { list->HandleKey(WXK_RETURN, wxMOD_NONE); });
    Run([&] { list->GetListCtrl()->EditLabel(0); });
    EXPECT_FALSE(OnUi<bool>([&] { return list->GetListCtrl()->GetEditControl() != nullptr; })) << "no rename";
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(targets, 0);
    EXPECT_TRUE(cached());
    EXPECT_EQ(OnUi<long>([&] { return list->RowCount(); }), 2);
    // What is saved again still holds it.
    Command(ID_FILE_SAVE);
    Command(ID_FILE_NEW);
    Command(ID_FILE_OPEN);
    EXPECT_TRUE(cached());
    EXPECT_TRUE(Boxes().empty());
    CCorvaneApp::s_chooseDocumentFile = {};
}

TEST_F(SessionCommandsTest, NewAndOpenAskBeforeEndingARunningTransferAndNoKeepsIt) {
    Sandbox box;
    PyFtpd::Options options;
    // At 64 KiB a second the 4 MiB file takes about 64 seconds, so the transfer is still running
    // while the questions are asked.
    options.rateBytesPerSecond = 64 * 1024;
    PyFtpd server(options);
    WriteWholeFile(server.root() / "big.bin", std::string(4 << 20, 'x'));
    const fs::path file = box.path() / "site.corvo";
    CCorvaneApp::s_chooseDocumentFile = [&](bool, CString& path) {
        path = file.c_str();
        return true;
    };
    CConProfile p = LoopbackProfile("Site", server.port());
    Open();
    Run([&] { m_frame->GetDocument()->Connect(&p); });
    ASSERT_TRUE(WaitFor([&] { return ListedAt("/"); }, kDeadline));
    auto listsBig = [&] {
        return OnUi<bool>([&] { return m_frame->GetDocument()->m_pCurrentDir->FindFileEntry("big.bin") != nullptr; });
    };
    ASSERT_TRUE(WaitFor(listsBig, kDeadline));
    // Saved while connected, so that File Open has a valid document to load once the question is
    // answered with Yes.
    Command(ID_FILE_SAVE);
    ASSERT_TRUE(fs::exists(file));
    CSiteConnection* connection = OnUi<CSiteConnection*>([&] { return m_frame->GetDocument()->m_pConnection; });
    Run([&] {
        CFTPItem* big = m_frame->GetDocument()->m_pCurrentDir->FindFileEntry("big.bin");
        ASSERT_NE(big, nullptr);
        ASSERT_TRUE(connection->Download(big, (box.path() / "big.bin").c_str(), FALSE));
    });
    // The question depends on a transfer being active, and Download returns before that is
    // certain, so the flag is polled first.
    ASSERT_TRUE(WaitFor([&] { return connection->m_bTransferring.load() != FALSE; }, kDeadline));

    const std::string question = "A file transfer is currently active.  Do you want to cancel the transfer?";
    for (int id : {ID_FILE_NEW, ID_FILE_OPEN}) {
        SCOPED_TRACE(id);
        const size_t before = Boxes().size();
        Answer(IDNO);
        Command(id);
        ASSERT_EQ(Boxes().size(), before + 1);
        EXPECT_EQ(Boxes().back().text, question);
        // The same pointer as before shows that No kept this very connection and did not replace
        // it with a new one.
        EXPECT_EQ(OnUi<CSiteConnection*>([&] { return m_frame->GetDocument()->m_pConnection; }), connection);
        EXPECT_EQ(CurrentPath(), "/");
    }
    // Yes ends the transfer and its connection, then the open goes ahead. The document loaded from
    // the file has a current folder but no connection.
    Answer(IDYES);
    Command(ID_FILE_OPEN);
    EXPECT_FALSE(Connected());
    EXPECT_EQ(CurrentPath(), "/");
    CCorvaneApp::s_chooseDocumentFile = {};
}

// The window's close asked while the file list fills from the listing the
// connection thread is waiting on: the window still ends (a forced close
// stops the fill; an asked one comes once the fill is done).
TEST_F(SessionCommandsTest, ACloseWhileTheListFillsFromAWaitingListingEndsTheWindow) {
    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "forced" : "asked");
        PyFtpd server;
        // Enough rows for the fill to serve the window's events once.
        for (int i = 0; i < 40; ++i) WriteWholeFile(server.root() / ("file" + std::to_string(i) + ".txt"), "x");
        CConProfile p = LoopbackProfile("Site", server.port());
        Open();
        bool sent = false;
        Run([&] {
            m_frame->GetDocument()->Connect(&p);
            sent = ThenInsideTheFill([frame = m_frame, force] { frame->Close(force); });
        });
        ASSERT_TRUE(sent);
        ASSERT_TRUE(WaitDestroyed(m_handle, m_frame, 30s));
        m_frame = nullptr;
    }
}

// Disconnect chosen while the file list fills from the listing the
// connection thread is waiting on: it runs once the fill is done, and the
// window stays usable.
TEST_F(SessionCommandsTest, ADisconnectWhileTheListFillsFromAWaitingListingRunsAfterIt) {
    PyFtpd server;
    for (int i = 0; i < 40; ++i) WriteWholeFile(server.root() / ("file" + std::to_string(i) + ".txt"), "x");
    CConProfile p = LoopbackProfile("Site", server.port());
    Open();
    bool sent = false;
    Run([&] {
        m_frame->GetDocument()->Connect(&p);
        sent = ThenInsideTheFill([frame = m_frame] {
            wxCommandEvent command(wxEVT_MENU, WxCommandId(ID_TOOLS_DISCONNECT));
            command.SetEventObject(frame);
            frame->ProcessWindowEvent(command);
        });
    });
    ASSERT_TRUE(sent);
    EXPECT_TRUE(WaitFor([&] { return OnUi<bool>([&] { return !m_frame->GetDocument()->IsConnected(); }); }, kDeadline));
    EXPECT_TRUE(OnUi<bool>([&] { return m_frame->GetDocument()->m_pConnection == nullptr; }));
    Close();
}

// A session that ends (SIGTERM) closes the window with force.
TEST_F(SessionCommandsTest, AForcedCloseDuringATransferAsksNothingAndEndsIt) {
    Sandbox box;
    PyFtpd::Options options;
    options.rateBytesPerSecond = 64 * 1024;
    PyFtpd server(options);
    WriteWholeFile(server.root() / "big.bin", std::string(4 << 20, 'x'));
    CConProfile p = LoopbackProfile("Site", server.port());
    Open();
    Run([&] { m_frame->GetDocument()->Connect(&p); });
    ASSERT_TRUE(WaitFor(
        [&] {
            return OnUi<bool>([&] {
                const CFTPDir* folder = m_frame->GetDocument()->m_pCurrentDir;
                return folder && folder->FindFileEntry("big.bin") != nullptr;
            });
        },
        kDeadline));
    CSiteConnection* connection = OnUi<CSiteConnection*>([&] { return m_frame->GetDocument()->m_pConnection; });
    Run([&] {
        CFTPItem* big = m_frame->GetDocument()->m_pCurrentDir->FindFileEntry("big.bin");
        ASSERT_NE(big, nullptr);
        ASSERT_TRUE(connection->Download(big, (box.path() / "big.bin").c_str(), FALSE));
    });
    ASSERT_TRUE(WaitFor([&] { return connection->m_bTransferring.load() != FALSE; }, kDeadline));
    const size_t before = Boxes().size();
    Run([&] { m_frame->Close(true); });
    EXPECT_EQ(Boxes().size(), before);
    ASSERT_TRUE(WaitDestroyed(m_handle, m_frame, 30s));
    m_frame = nullptr;
}

TEST_F(SessionCommandsTest, TheViewStyleMarkFollowsTheListAndTheTransferTypesCanBeChecked) {
    Open();
    const int styles[] = {ID_VIEW_LARGE_ICONS, ID_VIEW_SMALL_ICONS, ID_VIEW_LIST, ID_VIEW_DETAILS};
    // Goes through the styles one by one. After each, the chosen item must be marked and the other
    // three not, so a mark left over from the round before is caught.
    for (int chosen : {ID_VIEW_DETAILS, ID_VIEW_LIST, ID_VIEW_SMALL_ICONS, ID_VIEW_LARGE_ICONS}) {
        Command(chosen);
        EXPECT_TRUE(WaitFor([&] { return MenuChecked(chosen); }, kDeadline)) << chosen;
        for (int id : styles) EXPECT_EQ(MenuChecked(id), id == chosen) << chosen << " marks " << id;
    }
    // From elsewhere (the list's own menu, the stored style): the mark follows.
    Run([&] { m_frame->m_pList->SetListStyle(STYLE_DETAILS); });
    EXPECT_TRUE(MenuChecked(ID_VIEW_DETAILS));
    EXPECT_FALSE(MenuChecked(ID_VIEW_LARGE_ICONS));
    EXPECT_TRUE(MenuChecked(ID_AUTO_ARRANGE_ICONS));
    // A menu item or tool can show a mark only if it was created as a checkable kind, so the kind
    // itself is tested here and not a momentary state.
    Run([&] {
        wxMenuBar* bar = m_frame->GetMenuBar();
        wxToolBar* tools = m_frame->GetToolBar();
        for (int id : {ID_TOOLS_ASCII, ID_TOOLS_BINARY}) {
            EXPECT_TRUE(bar->FindItem(WxCommandId(id))->IsCheckable()) << id;
            EXPECT_TRUE(tools->FindById(WxCommandId(id))->CanBeToggled()) << id;
        }
    });
}

}  // namespace

TEST_F(SessionCommandsTest, WithNoRecentProfilesTheFileMenuShowsADisabledPlaceholder) {
    Open();
    Run([&] {
        wxMenuBar* bar = m_frame->GetMenuBar();
        wxMenu* file = bar->GetMenu(bar->FindMenu("File"));
        ASSERT_NE(file, nullptr);
        int firstSeparators = -1;
        // The second round sends the same menu-open event again, to catch a handler that adds its
        // entries without removing those of the first time.
        for (int opening = 0; opening < 2; ++opening) {  // filled again each time, never twice
            // Built by hand, since no menu is really opened. The event carries the File menu both
            // as its menu and as its event object, so a handler can find it either way.
            wxMenuEvent open(wxEVT_MENU_OPEN, 0, file);
            open.SetEventObject(file);
            m_frame->GetEventHandler()->ProcessEvent(open);
            const wxMenuItem* item = file->FindItem(WxCommandId(ID_FILE_MRU_FILE1));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->GetItemLabelText(), "Recent File");
            EXPECT_FALSE(item->IsEnabled());
            int placeholders = 0, separators = 0;
            for (const wxMenuItem* each : file->GetMenuItems()) {
                placeholders += each->GetItemLabelText() == "Recent File";
                separators += each->IsSeparator();
            }
            EXPECT_EQ(placeholders, 1);
            // The first opening sets the number of separators and the second must match it, so the
            // test does not depend on how many the menu has.
            if (opening == 0) firstSeparators = separators;
            else EXPECT_EQ(separators, firstSeparators) << "no separator piles up";
        }
    });
}
