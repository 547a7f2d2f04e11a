// The main window under Xvfb: the splitter rules, the bars, status texts from
// the engine, and closing with background transfers running.
#include <gtest/gtest.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <filesystem>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "conprofile.h"
#include "ftp_servers.h"
#include "ftpcontrol.h"
#include "ftpitem.h"
#include "ftpsplitter.h"
#include "hsplitter.h"
#include "mainframe.h"
#include "mainwnd.h"
#include <wx/dialog.h>
#include "registry.h"
#include "registry_sandbox.h"
#include "settings.h"
#include "transfer_helpers.h"
#include "transjob.h"
#include "transworker.h"
#include "window_manager.h"
#include "questionhandler.h"
#include "msgbox.h"
#include "uiquestion.h"
#include "uithread.h"
#include "frame_test_support.h"
#include "ui_test_support.h"

namespace {

struct Layout {
    int rows = 0;       // the outer splitter's height
    int log = 0;        // the log row
    int tree = 0;       // the tree's width
    int sash = 0;
    bool toolbar = false;
    bool status = false;
};

class MainFrameTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_frame) Close();
    }

    void Open(wxSize size = wxSize(900, 640)) { ASSERT_TRUE(OpenMainFrame(m_frame, m_handle, size)); }
    // Closes the window and waits until it is gone.
    void Close() {
        RunOnUiThread([&] { m_frame->Close(); });
        ASSERT_TRUE(WaitDestroyed(m_handle, m_frame, 30s));
        m_frame = nullptr;
    }
    Layout Read() {
        Layout l;
        RunOnUiThread([&] {
            l.rows = m_frame->m_wndSplitter->GetClientSize().y;
            l.sash = m_frame->m_wndSplitter->GetSashSize();
            l.log = m_frame->m_wndSplitter->GetLogHeight();
            l.tree = m_frame->m_pInner->GetTreeWidth();
            l.toolbar = m_frame->GetToolBar() && m_frame->GetToolBar()->IsShown();
            l.status = m_frame->GetStatusBar() && m_frame->GetStatusBar()->IsShown();
        });
        return l;
    }
    void Resize(wxSize size) {
        RunOnUiThread([&] { m_frame->SetSize(size); });
        WaitFor([&] { return OnUi<bool>([&] { return m_frame->GetSize() == size; }); }, kDeadline);
        std::this_thread::sleep_for(200ms);
    }

    RegistrySandbox m_registry;
    CMainFrame* m_frame = nullptr;
    UiWindowHandle m_handle;
};

TEST_F(MainFrameTest, AFirstStartGivesTheLogAQuarterAndTheTree200Pixels) {
    Open();
    const Layout l = Read();
    EXPECT_NEAR(l.log, l.rows / 4, 1);
    EXPECT_EQ(l.tree, 200);
    EXPECT_TRUE(l.toolbar);
    EXPECT_TRUE(l.status);
}

struct StoredHeight {
    const char* name;
    int stored;  // -1: the row takes three quarters of the height
};

class StoredLogHeight : public MainFrameTest, public ::testing::WithParamInterface<StoredHeight> {};

TEST_P(StoredLogHeight, GivesTheLogRowItsHeight) {
    WriteProfileInt("Settings", "HSplitHeight", GetParam().stored < 0 ? 5000 : GetParam().stored);
    WriteSetting(settings::kVSplitWidth, 260);
    Open();
    const Layout l = Read();
    if (GetParam().stored < 0) {
        EXPECT_NEAR(l.log, l.rows - l.rows / 4 * 3 - l.sash, 1);
    } else {
        EXPECT_EQ(l.log, GetParam().stored);
    }
    EXPECT_EQ(l.tree, 260);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredLogHeight,
                         ::testing::Values(StoredHeight{"Exact", 150}, StoredHeight{"Hidden", 0},
                                           StoredHeight{"TooTall", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, ResizingKeepsTheLogRowsHeightAndAHiddenLogStaysHidden) {
    Open(wxSize(900, 640));
    const int before = Read().log;
    Resize(wxSize(1000, 760));
    EXPECT_EQ(Read().log, before);
    RunOnUiThread([&] { m_frame->OnViewFtpLog(); });
    EXPECT_EQ(Read().log, 0);
    Resize(wxSize(800, 560));
    EXPECT_EQ(Read().log, 0);
}

// How the user moves the bar while the window is small.
enum class BarMove { None, Drag, Keys };

struct SqueezedLog {
    const char* name;
    wxSize small;
    BarMove move;
};

class LogAfterASmallWindow : public MainFrameTest, public ::testing::WithParamInterface<SqueezedLog> {
protected:
    // Drags the bar by dy through the splitter's own mouse handling.
    void DragBar(int dy) {
        RunOnUiThread([&] {
            CHSplitter* s = m_frame->m_wndSplitter;
            const int x = s->GetClientSize().x / 2;
            const int y = s->GetSashPosition() + s->GetSashSize() / 2;
            auto send = [&](wxEventType type, int atY, bool down) {
                wxMouseEvent e(type);
                e.SetEventObject(s);
                e.m_x = x;
                e.m_y = atY;
                e.m_leftDown = down;
                s->GetEventHandler()->ProcessEvent(e);
            };
            send(wxEVT_LEFT_DOWN, y, true);
            send(wxEVT_MOTION, y + dy, true);
            send(wxEVT_LEFT_UP, y + dy, false);
        });
    }
    void PressKey(int key) {
        RunOnUiThread([&] {
            wxKeyEvent e(wxEVT_CHAR_HOOK);
            e.m_keyCode = key;
            m_frame->ProcessWindowEvent(e);
        });
    }
};

TEST_P(LogAfterASmallWindow, ComesBackAtTheChosenHeightAndIsStoredSo) {
    WindowManager wm;
    ASSERT_TRUE(wm.Running()) << wm.error();
    const SqueezedLog& c = GetParam();
    const wxSize big(900, 640);
    Open(big);
    int chosen = Read().log;
    ASSERT_GT(chosen, 100);
    Resize(c.small);
    const Layout small = Read();
    ASSERT_LT(small.log, chosen) << "the small window squeezes the log";
    if (c.move == BarMove::Drag) {
        DragBar(8);
        chosen = Read().log;
    } else if (c.move == BarMove::Keys) {
        RunOnUiThread([&] { m_frame->OnWindowHorizontalSplit(); });
        PressKey(WXK_DOWN);
        PressKey(WXK_RETURN);
        chosen = Read().log;
    }
    if (c.move != BarMove::None) ASSERT_LT(chosen, small.log) << "the bar moved down";
    Resize(big);
    EXPECT_EQ(Read().log, chosen);
    // A second shrink and enlarge changes nothing either.
    Resize(c.small);
    Resize(big);
    EXPECT_EQ(Read().log, chosen);
    Resize(c.small);
    Close();
    EXPECT_EQ(GetProfileInt("Settings", "HSplitHeight", 0), static_cast<unsigned>(chosen));
}

INSTANTIATE_TEST_SUITE_P(Cases, LogAfterASmallWindow,
                         ::testing::Values(SqueezedLog{"Untouched", wxSize(120, 100), BarMove::None},
                                           SqueezedLog{"UntouchedHalfHeight", wxSize(500, 220), BarMove::None},
                                           SqueezedLog{"Dragged", wxSize(500, 220), BarMove::Drag},
                                           SqueezedLog{"MovedWithTheKeys", wxSize(500, 220), BarMove::Keys}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, TheFtpLogCommandHidesAndShowsAThirdAndTheNextStartKeepsItHidden) {
    Open();
    RunOnUiThread([&] { m_frame->OnViewFtpLog(); });
    EXPECT_EQ(Read().log, 0);
    RunOnUiThread([&] { m_frame->OnViewFtpLog(); });
    const Layout shown = Read();
    EXPECT_NEAR(shown.log, shown.rows - shown.rows / 3 * 2 - shown.sash, 1);
    RunOnUiThread([&] { m_frame->OnViewFtpLog(); });
    Close();
    EXPECT_EQ(GetProfileInt("Settings", "HSplitHeight", -1), 0u);
    Open();
    EXPECT_EQ(Read().log, 0);
}

TEST_F(MainFrameTest, BarsFollowTheirCommandsAndSettings) {
    WriteSetting(settings::kToolBar, 0);
    Open();
    EXPECT_FALSE(Read().toolbar);
    RunOnUiThread([&] { m_frame->OnViewToolbar(); });
    RunOnUiThread([&] { m_frame->OnViewStatusBar(); });
    const Layout l = Read();
    EXPECT_TRUE(l.toolbar);
    EXPECT_FALSE(l.status);
    EXPECT_EQ(ReadSetting(settings::kToolBar), 1u);
    EXPECT_EQ(ReadSetting(settings::kStatusBar), 0u);
}

TEST_F(MainFrameTest, StatusTextsOfEngineThreadsReachTheStatusBar) {
    Open();
    SetStatusTextThread(GetUiThreadId());
    Worker worker([] { SetStatusText("Listing Folder"); });
    EXPECT_TRUE(WaitFor(
        [&] { return OnUi<bool>([&] { return m_frame->GetStatusBar()->GetStatusText(1) == "Listing Folder"; }); },
        kDeadline));
    SetStatusTextThread(0);
}

// Closing while transfers run hides the window; the running ones finish, a
// waiting one is not started, and the window closes when the last ends.
struct RunningCase {
    const char* name;
    int method, most;
    int running;
};

class ClosingWhileTransfersRun : public MainFrameTest, public ::testing::WithParamInterface<RunningCase> {};

TEST_P(ClosingWhileTransfersRun, HidesUntilTheRunningOnesEndAndStartsNoWaitingOne) {
    const RunningCase& c = GetParam();
    WriteSetting(settings::kTransferMethod, c.method);
    WriteSetting(settings::kMaxTransfers, c.most);
    PyFtpd::Options options;
    options.rateBytesPerSecond = 256 << 10;
    options.recordEvents = true;
    PyFtpd server(options);
    Sandbox local;
    WriteWholeFile(server.root() / "big.bin", std::string(900 << 10, 'b'));
    WriteWholeFile(server.root() / "waiting.bin", "w");
    const CConProfile profile = LoopbackProfile("site", server.port());
    Open();
    int type = SERVER_UNIX_SVR4;
    std::vector<CTransJob*> running;
    for (int i = 0; i < c.running; ++i) {
        CFTPItem item(&type, "/", "-rw-r--r--   1 u g 921600 Jan 01  2020 big.bin", nullptr);
        const std::string to = (local.path() / ("big" + std::to_string(i) + ".bin")).string();
        ASSERT_TRUE(g_transQueue.AddDownload(&profile, &item, to.c_str()));
        running.push_back(g_transQueue.Jobs().back());
    }
    CFTPItem small(&type, "/", "-rw-r--r--   1 u g 1 Jan 01  2020 waiting.bin", nullptr);
    ASSERT_TRUE(g_transQueue.AddDownload(&profile, &small, (local.path() / "waiting.bin").c_str()));
    CTransJob* waiting = g_transQueue.Jobs().back();
    ASSERT_TRUE(WaitFor(
        [&] {
            return std::all_of(running.begin(), running.end(), [](CTransJob* j) { return j->m_nState == JOB_ACTIVE; });
        },
        kDeadline));
    RunOnUiThread([&] { m_frame->Close(); });
    EXPECT_FALSE(OnUi<bool>([&] { return m_handle->Get() && m_frame->IsShown(); }));
    EXPECT_TRUE(OnUi<bool>([&] { return m_handle->Get() != nullptr; }));  // hidden, not closed
    ASSERT_TRUE(WaitDestroyed(m_handle, m_frame, 30s));
    m_frame = nullptr;
    for (CTransJob* job : running) EXPECT_EQ(job->m_nState.load(), JOB_COMPLETE);
    EXPECT_EQ(waiting->m_nState.load(), JOB_PENDING);
    EXPECT_FALSE(std::filesystem::exists(local.path() / "waiting.bin"));
    for (const auto& e : server.events()) EXPECT_NE(e.arg, "/waiting.bin") << e.name;
    EXPECT_EQ(g_nRunningWorkers.load(), 0);
    // A later window's workers would take it.
    EXPECT_TRUE(g_transQueue.ChangeState(waiting, JOB_PENDING, JOB_CANCELLED));
}

INSTANTIATE_TEST_SUITE_P(MainFrame, ClosingWhileTransfersRun,
                         ::testing::Values(RunningCase{"OneThread", 1, 1, 1}, RunningCase{"InLine", 0, 5, 1},
                                           RunningCase{"TwoThreads", 1, 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, ClosingMaximisedStoresTheStateAndKeepsTheNormalRectangle) {
    WindowManager wm;
    ASSERT_TRUE(wm.Running()) << wm.error();
    WriteSetting(settings::kSaveSizePos, 1);
    WriteProfileInt("Settings", "Left", 11);
    WriteProfileInt("Settings", "Width", 700);
    Open();
    // Asked again until it holds: a request the window manager meets while
    // it still sets up the new window's frame can be lost.
    ASSERT_TRUE(WaitFor(
        [&] {
            return OnUi<bool>([&] {
                if (m_frame->IsMaximized()) return true;
                m_frame->Maximize();
                return false;
            });
        },
        kDeadline, 100ms));
    Close();
    EXPECT_EQ(ReadSetting(settings::kWindowState), 3u);
    EXPECT_EQ(GetProfileInt("Settings", "Left", 0), 11u);
    EXPECT_EQ(GetProfileInt("Settings", "Width", 0), 700u);
}

TEST_F(MainFrameTest, OpensAtTheStoredRectangleUnderAWindowManager) {
    WindowManager wm;
    ASSERT_TRUE(wm.Running()) << wm.error();
    WriteSetting(settings::kSaveSizePos, 1);
    WriteProfileInt("Settings", "Left", 40);
    WriteProfileInt("Settings", "Top", 60);
    WriteProfileInt("Settings", "Width", 800);
    WriteProfileInt("Settings", "Height", 600);
    Open(wxSize(800, 600));
    const wxRect stored(40, 60, 800, 600);
    EXPECT_TRUE(WaitFor([&] { return OnUi<wxRect>([&] { return m_frame->GetRect(); }) == stored; }, kDeadline));
    const wxRect rect = OnUi<wxRect>([&] { return m_frame->GetRect(); });
    EXPECT_EQ(rect, stored) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
}

struct StartState {
    const char* name;
    int saveSizePos;
    int windowState;
    bool iconized;
    bool maximized;
};

class MainFrameStartState : public MainFrameTest, public ::testing::WithParamInterface<StartState> {};

TEST_P(MainFrameStartState, ShowsInTheStoredStateWhenThePlacementIsKept) {
    WindowManager wm;
    ASSERT_TRUE(wm.Running()) << wm.error();
    const StartState& c = GetParam();
    WriteSetting(settings::kSaveSizePos, c.saveSizePos);
    WriteSetting(settings::kWindowState, c.windowState);
    bool created = false;
    RunOnUiThread([&] {
        m_frame = new CMainFrame;
        created = m_frame->Create();
        m_handle = TrackWindow(m_frame);
        if (created) m_frame->ShowAtStart();
    });
    ASSERT_TRUE(created);
    auto state = [&] {
        return OnUi<std::pair<bool, bool>>([&] { return std::pair(m_frame->IsIconized(), m_frame->IsMaximized()); });
    };
    const std::pair<bool, bool> wanted(c.iconized, c.maximized);
    // A state the window manager gives arrives a little after the show.
    if (c.iconized || c.maximized) EXPECT_TRUE(WaitFor([&] { return state() == wanted; }, kDeadline));
    EXPECT_EQ(state(), wanted);
    EXPECT_TRUE(OnUi<bool>([&] { return m_frame->IsShown(); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, MainFrameStartState,
                         ::testing::Values(StartState{"Minimised", 1, 2, true, false},
                                           StartState{"Maximised", 1, 3, false, true},
                                           StartState{"Normal", 1, 1, false, false},
                                           StartState{"MinimisedButNotKept", 0, 2, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A main window whose creation fails at one of its bars.
template <bool kToolBar>
class FailingBarFrame : public CMainFrame {
    wxToolBar* OnCreateToolBar(long style, wxWindowID id, const wxString& name) override {
        return kToolBar ? nullptr : CMainFrame::OnCreateToolBar(style, id, name);
    }
    wxStatusBar* OnCreateStatusBar(int number, long style, wxWindowID id, const wxString& name) override {
        return kToolBar ? CMainFrame::OnCreateStatusBar(number, style, id, name) : nullptr;
    }
};

TEST(MainFrameCreation, FailingAtABarLeavesAWindowThatIsDestroyedAtOnce) {
    RegistrySandbox registry;
    for (const bool toolBar : {true, false}) {
        SCOPED_TRACE(toolBar ? "tool bar" : "status bar");
        CMainFrame* frame = nullptr;
        BOOL created = TRUE;
        RunOnUiThread([&] {
            frame = toolBar ? static_cast<CMainFrame*>(new FailingBarFrame<true>)
                            : static_cast<CMainFrame*>(new FailingBarFrame<false>);
            created = frame->Create();
            frame->Destroy();
        });
        EXPECT_FALSE(created);
        // The destruction runs on the UI thread; asked from here without
        // waiting on it, so that a destruction that never ends is seen.
        auto gone = std::make_shared<std::atomic<bool>>(false);
        const bool destroyed = WaitFor(
            [&] {
                PostToUiThread([gone, frame] {
                    if (!wxTheApp->IsScheduledForDestruction(frame) && !wxTopLevelWindows.Find(frame)) *gone = true;
                });
                return gone->load();
            },
            kDeadline, 50ms);
        EXPECT_TRUE(destroyed);
        if (!destroyed) SetEvent(frame->m_hStopEvent);  // let it end
        ASSERT_TRUE(WaitFor([&] { return gone->load(); }, 30s));
    }
}

// The X window of a top-level window (UI thread).
unsigned long XWindowOf(wxWindow* tlw) {
    using GetWindow = void* (*)(void*);
    using GetXid = unsigned long (*)(void*);
    static auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static auto getXid = reinterpret_cast<GetXid>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    void* window = getWindow && tlw->GetHandle() ? getWindow(tlw->GetHandle()) : nullptr;
    return window && getXid ? getXid(window) : 0;
}

void* TransientParentOf(wxWindow* tlw) {
    using GetTransientFor = void* (*)(void*);
    static auto get = reinterpret_cast<GetTransientFor>(dlsym(RTLD_DEFAULT, "gtk_window_get_transient_for"));
    return get && tlw->GetHandle() ? get(tlw->GetHandle()) : nullptr;
}

struct AskedBy {
    const char* name;
    bool worker;  // else the start-up's own question on the UI thread
};

class QuestionOverTheWindow : public MainFrameTest, public ::testing::WithParamInterface<AskedBy> {};

// Asked in the same turn of the loop as the window's first show, before
// the window manager has mapped it.
TEST_P(QuestionOverTheWindow, ComesAboveTheWindowBeingShownAndHasTheFocus) {
    WindowManager wm;
    ASSERT_TRUE(wm.Running()) << wm.error();
    WriteSetting(settings::kStartupConnect, 0);
    InstallEngineQuestionHandler();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<Worker> worker;
    RunOnUiThread([&] {
        m_frame = new CMainFrame;
        ASSERT_TRUE(m_frame->Create());
        m_handle = TrackWindow(m_frame);
        wxTheApp->SetTopWindow(m_frame);
        m_frame->ShowAtStart();
        if (GetParam().worker) {
            worker = std::make_unique<Worker>([answered] {
                AskOnUiThread(UiQuestion{"Resume the transfer?", "", MB_YESNO | MB_ICONQUESTION});
                *answered = true;
            });
        } else {
            // The start-up prompt, its modal loop entered from a later turn.
            m_frame->CallAfter([this, answered] {
                m_frame->InitialConnect(nullptr);
                *answered = true;
            });
        }
    });
    ASSERT_TRUE(WaitFor([&] { return OnUi<bool>([] { return OpenQuestionBox() != nullptr; }); }, kDeadline));
    RunOnUiThread([&] { EXPECT_EQ(TransientParentOf(OpenQuestionBox()), m_frame->GetHandle()); });
    const unsigned long box = OnUi<unsigned long>([] { return XWindowOf(OpenQuestionBox()); });
    const unsigned long frame = OnUi<unsigned long>([&] { return XWindowOf(m_frame); });
    const auto above = [&] {
        const std::vector<unsigned long> stack = WindowManager::Stacking();
        const auto at = [&](unsigned long w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
        return at(frame) < static_cast<long>(stack.size()) && at(box) < static_cast<long>(stack.size()) &&
               at(box) > at(frame);
    };
    EXPECT_TRUE(WaitFor([&] { return above() && WindowManager::ActiveWindow() == box; }, kDeadline))
        << "active " << WindowManager::ActiveWindow() << ", box " << box << ", window " << frame;
    ASSERT_TRUE(OnUi<bool>([] { return AnswerOpenQuestion(IDNO); }));
    EXPECT_TRUE(WaitFor([&] { return answered->load(); }, kDeadline));
    worker.reset();
    SetEngineMessageBoxHandler(nullptr);
    RunOnUiThread([] { wxTheApp->SetTopWindow(nullptr); });
}

INSTANTIATE_TEST_SUITE_P(Cases, QuestionOverTheWindow,
                         ::testing::Values(AskedBy{"EmailQuestionAtStartUp", false}, AskedBy{"WorkersQuestion", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
